// The credential store on Linux: the desktop's Secret Service over D-Bus,
// reached through libsecret.
//
// libsecret's blocking calls wait as long as D-Bus lets them (and a locked
// keyring may wait for a prompt nobody sees), so every call is made with the
// asynchronous API on one worker thread that runs a GLib main loop of its
// own; the caller waits for the answer up to a deadline and otherwise
// cancels the call and answers an error.
#include <libsecret/secret.h>

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "platform/credential_store.hpp"

namespace morvane::platform {
namespace {

// Items carry both names as attributes, so any Secret Service browser shows
// and finds them; the schema name is not matched on lookup.
const SecretSchema* Schema() {
  static const SecretSchema schema = {
      "org.freedesktop.Secret.Generic",
      SECRET_SCHEMA_DONT_MATCH_NAME,
      {
          {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {"username", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {nullptr, SecretSchemaAttributeType(0)},
      },
      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,  // reserved
  };
  return &schema;
}

enum class Op { kSet, kGet, kDelete };

// One call, shared by the waiting caller and the worker thread; whoever
// lets go last frees it.
struct Call {
  Call(Op o, std::string_view s, std::string_view u) : op(o), service(s), user(u) {
    cancellable = g_cancellable_new();
  }
  ~Call() {
    // The secret leaves no copy behind in freed memory.
    std::fill(secret.begin(), secret.end(), '\0');
    g_object_unref(cancellable);
  }
  Call(const Call&) = delete;
  Call& operator=(const Call&) = delete;

  const Op op;
  const std::string service;
  const std::string user;
  std::string secret;  // in for kSet, out for kGet
  GCancellable* cancellable;

  std::mutex mu;
  std::condition_variable cv;
  bool done = false;                 // guarded by mu
  std::optional<std::string> error;  // guarded by mu
  bool found = false;                // guarded by mu; kGet
};

using CallPtr = std::shared_ptr<Call>;

std::string ErrorText(const GError* error) {
  if (error == nullptr || error->message == nullptr) return "unknown error";
  return error->message;
}

void Finish(const CallPtr& call, std::optional<std::string> error, std::optional<std::string> secret) {
  std::lock_guard lock(call->mu);
  call->error = std::move(error);
  if (secret) {
    call->secret = std::move(*secret);
    call->found = true;
  }
  call->done = true;
  call->cv.notify_all();
}

void OnStored(GObject*, GAsyncResult* result, gpointer data) {
  std::unique_ptr<CallPtr> call(static_cast<CallPtr*>(data));
  GError* error = nullptr;
  if (!secret_password_store_finish(result, &error)) {
    Finish(*call, "cannot store secret: " + ErrorText(error), std::nullopt);
  } else {
    Finish(*call, std::nullopt, std::nullopt);
  }
  g_clear_error(&error);
}

void OnLookedUp(GObject*, GAsyncResult* result, gpointer data) {
  std::unique_ptr<CallPtr> call(static_cast<CallPtr*>(data));
  GError* error = nullptr;
  gchar* secret = secret_password_lookup_finish(result, &error);
  if (error != nullptr) {
    Finish(*call, "cannot read secret: " + ErrorText(error), std::nullopt);
  } else if (secret == nullptr) {
    Finish(*call, kSecretNotFound, std::nullopt);
  } else {
    Finish(*call, std::nullopt, std::string(secret));
  }
  secret_password_free(secret);  // wipes the daemon's copy in our memory
  g_clear_error(&error);
}

void OnCleared(GObject*, GAsyncResult* result, gpointer data) {
  std::unique_ptr<CallPtr> call(static_cast<CallPtr*>(data));
  GError* error = nullptr;
  // False without an error means there was nothing to remove.
  secret_password_clear_finish(result, &error);
  if (error != nullptr) {
    Finish(*call, "cannot delete secret: " + ErrorText(error), std::nullopt);
  } else {
    Finish(*call, std::nullopt, std::nullopt);
  }
  g_clear_error(&error);
}

// Runs on the worker thread: starts the asynchronous call, whose callback
// arrives on the same thread.
gboolean Start(gpointer data) {
  const CallPtr& call = *static_cast<CallPtr*>(data);
  auto* keep = new CallPtr(call);
  const char* service = call->service.c_str();
  const char* user = call->user.c_str();
  switch (call->op) {
    case Op::kSet: {
      std::string label = call->service + ":" + call->user;
      secret_password_store(Schema(), SECRET_COLLECTION_DEFAULT, label.c_str(),
                            call->secret.c_str(), call->cancellable, OnStored, keep, "service",
                            service, "username", user, nullptr);
      break;
    }
    case Op::kGet:
      secret_password_lookup(Schema(), call->cancellable, OnLookedUp, keep, "service", service,
                             "username", user, nullptr);
      break;
    case Op::kDelete:
      secret_password_clear(Schema(), call->cancellable, OnCleared, keep, "service", service,
                            "username", user, nullptr);
      break;
  }
  return G_SOURCE_REMOVE;
}

void DropCall(gpointer data) { delete static_cast<CallPtr*>(data); }

class SecretServiceStore final : public CredentialStore {
 public:
  explicit SecretServiceStore(std::chrono::milliseconds timeout)
      : timeout_(timeout), context_(g_main_context_new()), loop_(g_main_loop_new(context_, FALSE)) {
    worker_ = std::thread([this] {
      g_main_context_push_thread_default(context_);
      g_main_loop_run(loop_);
      g_main_context_pop_thread_default(context_);
    });
  }

  ~SecretServiceStore() override {
    // Calls still pending were abandoned by their callers already.
    g_main_context_invoke(
        context_,
        [](gpointer loop) -> gboolean {
          g_main_loop_quit(static_cast<GMainLoop*>(loop));
          return G_SOURCE_REMOVE;
        },
        loop_);
    worker_.join();
    g_main_loop_unref(loop_);
    g_main_context_unref(context_);
  }

  SecretServiceStore(const SecretServiceStore&) = delete;
  SecretServiceStore& operator=(const SecretServiceStore&) = delete;

  Status Set(std::string_view service, std::string_view user, std::string_view secret) override {
    auto call = std::make_shared<Call>(Op::kSet, service, user);
    call->secret.assign(secret);
    if (auto failed = Run(call)) return Fail(*failed);
    return {};
  }

  Result<std::string> Get(std::string_view service, std::string_view user) override {
    auto call = std::make_shared<Call>(Op::kGet, service, user);
    if (auto failed = Run(call)) return Fail(*failed);
    std::lock_guard lock(call->mu);
    return call->secret;
  }

  Status Delete(std::string_view service, std::string_view user) override {
    auto call = std::make_shared<Call>(Op::kDelete, service, user);
    if (auto failed = Run(call)) return Fail(*failed);
    return {};
  }

 private:
  // Hands the call to the worker and waits for it up to the deadline. The
  // answer is the call's error, or nothing on success.
  std::optional<std::string> Run(const CallPtr& call) {
    g_main_context_invoke_full(context_, G_PRIORITY_DEFAULT, Start, new CallPtr(call), DropCall);
    std::unique_lock lock(call->mu);
    if (!call->cv.wait_for(lock, timeout_, [&] { return call->done; })) {
      lock.unlock();
      // The worker finishes the call on its own; its answer is dropped.
      g_cancellable_cancel(call->cancellable);
      return "credential store did not answer within " + std::to_string(timeout_.count()) + " ms";
    }
    return call->error;
  }

  const std::chrono::milliseconds timeout_;
  GMainContext* const context_;
  GMainLoop* const loop_;
  std::thread worker_;
};

}  // namespace

std::unique_ptr<CredentialStore> NewCredentialStore(std::chrono::milliseconds timeout) {
  return std::make_unique<SecretServiceStore>(timeout);
}

}  // namespace morvane::platform
