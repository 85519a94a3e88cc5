// The Secret Service store against a real keyring daemon, and against a
// session bus where no Secret Service runs or where one never answers.
// Run through scripts/with-keyring.sh, which says which of these it set up
// in MORVANE_TEST_KEYRING.
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <libsecret/secret.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "base/uuid.hpp"
#include "platform/credential_store.hpp"

namespace morvane::platform {
namespace {

using namespace std::chrono_literals;

std::string KeyringMode() {
  const char* mode = std::getenv("MORVANE_TEST_KEYRING");
  // getenv returns null for an unset variable, and a std::string must not be built from a null
  // pointer.
  return mode ? mode : "";
}

// A macro rather than a function, because GTEST_SKIP returns from the function it stands in. Used
// in SetUp it keeps the test body from running; used in a test it must come before the work it
// guards.
#define REQUIRE_KEYRING(mode)                                                   \
  if (KeyringMode() != (mode)) {                                                \
    GTEST_SKIP() << "needs scripts/with-keyring.sh" << ((std::string(mode) == "none") ? " --none" : ""); \
  }

// A call that does not return fails here rather than at ctest's timeout.
constexpr auto kHangLimit = 30s;

// Runs f once, writes the elapsed time to *took and hands back f's result. f must return a value,
// since the result is held while the end time is read. The steady clock keeps a change of the
// system time out of the measurement.
template <typename F>
auto Timed(F&& f, std::chrono::steady_clock::duration* took) {
  auto start = std::chrono::steady_clock::now();
  auto result = f();
  *took = std::chrono::steady_clock::now() - start;
  return result;
}

// gtest builds a new fixture for each test, and store_ is made before SetUp runs, so it exists
// even for a test that then skips. The tests leave entries behind in the keyring; they stay apart
// because each test makes its user names with NewUuid.
class RunningKeyringTest : public ::testing::Test {
 protected:
  void SetUp() override { REQUIRE_KEYRING("running"); }
  std::unique_ptr<CredentialStore> store_ = NewCredentialStore();
  const std::string service_ = "Morvane";
};

TEST_F(RunningKeyringTest, SecretsComeBackAsStored) {
  // Quotes, a backslash, shell characters, multi-byte UTF-8 and 4096 bytes: a store that quoted,
  // expanded, re-encoded or cut the value on its way would give back something else.
  const std::vector<std::string> secrets = {
      "test pass 'q\"",
      "",
      "päss wörd ✓ \\ $HOME ; --",
      std::string(4096, 'x'),
  };
  for (const std::string& secret : secrets) {
    // Cuts the long value down to 40 bytes in the failure output. The accented one is 28 bytes, so
    // it is not split inside a character.
    SCOPED_TRACE(secret.substr(0, 40));
    const std::string user = NewUuid();
    ASSERT_TRUE(store_->Set(service_, user, secret)) << "set";
    auto got = store_->Get(service_, user);
    ASSERT_TRUE(got) << got.error().message;
    EXPECT_EQ(*got, secret);
  }
}

TEST_F(RunningKeyringTest, SetReplacesAndDeleteRemoves) {
  const std::string user = NewUuid();
  ASSERT_TRUE(store_->Set(service_, user, "first"));
  // The second Set uses the same pair of names, so it has to overwrite the entry and not fail or
  // add another beside it.
  ASSERT_TRUE(store_->Set(service_, user, "second"));
  // value_or turns a failed Get into "?", which shows up as a plain mismatch instead of reading a
  // value that is not there.
  EXPECT_EQ(store_->Get(service_, user).value_or("?"), "second");

  ASSERT_TRUE(store_->Delete(service_, user));
  auto gone = store_->Get(service_, user);
  ASSERT_FALSE(gone);
  // The exact message matters: it tells a missing entry apart from a keyring that could not be
  // asked.
  EXPECT_EQ(gone.error().message, kSecretNotFound);
  // Deleting what is not there is not a failure.
  EXPECT_TRUE(store_->Delete(service_, user));
  // This name was never stored, whereas the one before was stored and then removed.
  EXPECT_TRUE(store_->Delete(service_, NewUuid()));
}

// Three entries, of which the second and third each differ from the first in one name only. A
// lookup that ignored the service would confuse "mine" with "theirs", and one that ignored the
// user would confuse "mine" with "next door".
TEST_F(RunningKeyringTest, BothNamesSelectTheEntry) {
  const std::string user = NewUuid();
  const std::string other_user = NewUuid();
  ASSERT_TRUE(store_->Set(service_, user, "mine"));
  ASSERT_TRUE(store_->Set("Other", user, "theirs"));
  ASSERT_TRUE(store_->Set(service_, other_user, "next door"));

  EXPECT_EQ(store_->Get(service_, user).value_or("?"), "mine");
  EXPECT_EQ(store_->Get("Other", user).value_or("?"), "theirs");
  EXPECT_EQ(store_->Get(service_, other_user).value_or("?"), "next door");

  // Both entries share the user, so a delete that matched on the user alone would take "mine" as
  // well.
  ASSERT_TRUE(store_->Delete("Other", user));
  EXPECT_EQ(store_->Get(service_, user).value_or("?"), "mine");
  EXPECT_FALSE(store_->Get("Other", user));
}

// What another Secret Service client sees: an item found by its two
// attributes alone, labelled with both names.
TEST_F(RunningKeyringTest, OtherClientsFindTheItemByItsAttributes) {
  const std::string user = NewUuid();
  ASSERT_TRUE(store_->Set(service_, user, "visible"));

  // The table has no destroy functions and only borrows its pointers, so service_ and user must
  // outlive it. The casts are there because GLib takes non-const pointers.
  GHashTable* attributes = g_hash_table_new(g_str_hash, g_str_equal);
  g_hash_table_insert(attributes, const_cast<char*>("service"), const_cast<char*>(service_.c_str()));
  g_hash_table_insert(attributes, const_cast<char*>("username"), const_cast<char*>(user.c_str()));
  GError* error = nullptr;
  // No schema is passed, so the match rests on the attributes. SECRET_SEARCH_ALL asks for more
  // than the first match, without which the count below could not reveal a duplicate;
  // SECRET_SEARCH_LOAD_SECRETS is what makes the secret available from the item.
  GList* items = secret_service_search_sync(
      nullptr, nullptr, attributes,
      static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK |
                                     SECRET_SEARCH_LOAD_SECRETS),
      nullptr, &error);
  g_hash_table_unref(attributes);
  // The streamed part is evaluated only when the assertion fails, so error->message is not read
  // while error is null.
  ASSERT_EQ(error, nullptr) << error->message;
  ASSERT_EQ(g_list_length(items), 1u);

  auto* item = static_cast<SecretItem*>(items->data);
  // The label is a copy owned by the caller and the secret a reference owned by the caller, so
  // each is released here, apart from the list and its items.
  gchar* label = secret_item_get_label(item);
  EXPECT_EQ(std::string(label), service_ + ":" + user);
  g_free(label);
  SecretValue* value = secret_item_get_secret(item);
  ASSERT_NE(value, nullptr);
  EXPECT_STREQ(secret_value_get_text(value), "visible");
  secret_value_unref(value);
  g_list_free_full(items, g_object_unref);
}

// All threads share one store_. The vectors get their full size before the first thread starts,
// and each thread touches only the slot of its own i, so they need no lock. i is captured by value
// because the loop goes on changing it.
TEST_F(RunningKeyringTest, CallsFromManyThreadsEachGetTheirOwnAnswer) {
  constexpr int kThreads = 8;
  std::vector<std::string> users(kThreads);
  std::vector<std::string> answers(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    users[i] = NewUuid();
    threads.emplace_back([&, i] {
      const std::string secret = "secret " + std::to_string(i);
      // Returning early leaves this thread's answer unset, which the comparison on the main thread
      // then reports.
      if (!store_->Set(service_, users[i], secret)) return;
      answers[i] = store_->Get(service_, users[i]).value_or("failed");
    });
  }
  // The joins must come before the answers are read; they make the threads' writes visible here.
  for (auto& t : threads) t.join();
  for (int i = 0; i < kThreads; ++i) EXPECT_EQ(answers[i], "secret " + std::to_string(i));
}

// No Secret Service on the bus: every call fails at once, none hangs, and
// a missing service is not mistaken for a missing entry.
TEST(NoSecretServiceTest, CallsFailQuietly) {
  REQUIRE_KEYRING("none");
  auto store = NewCredentialStore(2s);
  std::chrono::steady_clock::duration took{};

  auto set = Timed([&] { return store->Set("Morvane", "someone", "pw"); }, &took);
  EXPECT_FALSE(set);
  EXPECT_LT(took, kHangLimit);

  auto get = Timed([&] { return store->Get("Morvane", "someone"); }, &took);
  // ASSERT and not EXPECT, because the next line reads the error, which exists only if the call
  // failed.
  ASSERT_FALSE(get);
  EXPECT_NE(get.error().message, kSecretNotFound);
  EXPECT_LT(took, kHangLimit);

  auto del = Timed([&] { return store->Delete("Morvane", "someone"); }, &took);
  EXPECT_FALSE(del);
  EXPECT_LT(took, kHangLimit);
}

// Takes the Secret Service's name on the bus and drops every call made to
// it, so a client waits for answers that never come.
class SilentSecretService {
 public:
  // A constructor cannot return an error, so each failing step records its message in failure_ and
  // stops; the test checks failure() before relying on the object.
  SilentSecretService() {
    GError* error = nullptr;
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (address == nullptr) {
      failure_ = error->message;
      g_error_free(error);
      return;
    }
    // A private connection rather than GLib's shared one, so that the filter and the close in the
    // destructor affect nothing else in the process. The flags make GDBus do the client handshake
    // and register with the bus.
    connection_ = g_dbus_connection_new_for_address_sync(
        address,
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    g_free(address);
    if (connection_ == nullptr) {
      failure_ = error->message;
      g_error_free(error);
      return;
    }
    // Installed before the name is requested; otherwise a call arriving in between could still get
    // an answer.
    g_dbus_connection_add_filter(connection_, DropCalls, nullptr, nullptr);
    GVariant* reply = g_dbus_connection_call_sync(
        connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "RequestName", g_variant_new("(su)", "org.freedesktop.secrets", 4u /* do not queue */),
        G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
    if (reply == nullptr) {
      failure_ = error->message;
      g_error_free(error);
      return;
    }
    guint32 code = 0;
    g_variant_get(reply, "(u)", &code);
    g_variant_unref(reply);
    // With queueing refused, a name that already has an owner gives a code other than 1 straight
    // away, such as 3, recorded as "name taken: 3".
    if (code != 1 /* primary owner */) failure_ = "name taken: " + std::to_string(code);
  }

  // connection_ is null when the constructor stopped before connecting. Closing the connection
  // makes the bus release the name, so it does not linger for later tests.
  ~SilentSecretService() {
    if (connection_ == nullptr) return;
    g_dbus_connection_close_sync(connection_, nullptr, nullptr);
    g_object_unref(connection_);
  }

  const std::string& failure() const { return failure_; }

 private:
  // A filter owns the message it is given: to drop it, it must release it and return null. GDBus
  // then never sees the call and sends no error reply, which would end the client's wait. Other
  // messages pass, among them the reply to RequestName that the constructor waits for.
  static GDBusMessage* DropCalls(GDBusConnection*, GDBusMessage* message, gboolean incoming,
                                 gpointer) {
    if (incoming && g_dbus_message_get_message_type(message) == G_DBUS_MESSAGE_TYPE_METHOD_CALL) {
      g_object_unref(message);
      return nullptr;
    }
    return message;
  }

  GDBusConnection* connection_ = nullptr;
  std::string failure_;
};

TEST(NoSecretServiceTest, AServiceThatNeverAnswersRunsIntoTheDeadline) {
  REQUIRE_KEYRING("none");
  // Declared before the store and so destroyed after it: the name is still held, and still silent,
  // while the store is torn down.
  SilentSecretService silent;
  ASSERT_EQ(silent.failure(), "");

  auto store = NewCredentialStore(500ms);
  std::chrono::steady_clock::duration took{};
  auto set = Timed([&] { return store->Set("Morvane", "someone", "test pass 'q\""); }, &took);
  ASSERT_FALSE(set);
  EXPECT_EQ(set.error().message, "credential store did not answer within 500 ms");
  // The secret passed to Set must not find its way into the error text.
  EXPECT_EQ(set.error().message.find("test pass"), std::string::npos);
  EXPECT_LT(took, kHangLimit);

  // Comes after an abandoned Set on the same store, so it also shows that a pending call does not
  // keep the next one from meeting its own deadline.
  auto get = Timed([&] { return store->Get("Morvane", "someone"); }, &took);
  ASSERT_FALSE(get);
  EXPECT_EQ(get.error().message, "credential store did not answer within 500 ms");
  EXPECT_LT(took, kHangLimit);

  auto del = Timed([&] { return store->Delete("Morvane", "someone"); }, &took);
  EXPECT_FALSE(del);
  EXPECT_LT(took, kHangLimit);
  // The store is destroyed here with abandoned calls still pending.
}

}  // namespace
}  // namespace morvane::platform
