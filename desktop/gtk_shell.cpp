// The Linux shell: a GTK 3 window holding a WebKitGTK 4.1 web view.
//
// Threads: GTK and WebKit objects are touched on the main thread only (the
// one that calls Run). Bridge calls run on threads of their own and hand
// their answers back to the main thread through idle sources; window calls
// and dialogs from any thread do the same.
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <csignal>
#include <exception>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "app/window_calls.hpp"
#include "base/log.hpp"
#include "base/memory.hpp"
#include "desktop/page_script.hpp"
#include "desktop/shell.hpp"

namespace morvane::desktop {
namespace {

constexpr char kScheme[] = "morvane";
// Every page of the program lives under this prefix; nothing else loads.
constexpr std::string_view kOrigin = "morvane://app/";
constexpr char kStartUri[] = "morvane://app/index.html";

#if defined(__x86_64__)
constexpr char kArch[] = "amd64";
#elif defined(__aarch64__)
constexpr char kArch[] = "arm64";
#elif defined(__i386__)
constexpr char kArch[] = "386";
#else
constexpr char kArch[] = "unknown";
#endif

// Queues fn on the main loop; never runs it on the calling thread, also not
// when the loop has ended (it then never runs).
void PostToMain(std::function<void()> fn) {
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      new std::function<void()>(std::move(fn)),
      [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

// What the main thread knows of the window. Main thread only.
struct UiState {
  GtkWindow* window = nullptr;
  WebKitWebView* view = nullptr;
  bool closed = false;  // destroyed: queued window work is dropped
  // A close the page agreed to (its Quit) or the system asked for: it goes
  // through without asking the page again.
  bool close_confirmed = false;
  // When the page was last asked whether the window may close, and whether
  // it has answered; a page that does not answer cannot keep it open.
  gint64 close_asked_at = 0;
  bool close_answered = true;
  int reloads = 0;      // after the page's process ended
  // The last primary press in the web view, where a window move starts.
  bool pressed = false;
  guint button = 0;
  gint root_x = 0;
  gint root_y = 0;
  guint32 time = 0;
};

class GtkWindowCalls final : public Window {
 public:
  explicit GtkWindowCalls(UiState& ui) : ui_(ui) {}

  Environment GetEnvironment() override { return {"production", "linux", kArch}; }
  bool IsFullscreen() override { return fullscreen_.load(); }
  void Minimise() override {
    OnWindow([](GtkWindow* w) { gtk_window_iconify(w); });
  }
  void ToggleMaximise() override {
    OnWindow([](GtkWindow* w) {
      if (gtk_window_is_maximized(w)) {
        gtk_window_unmaximize(w);
      } else {
        gtk_window_maximize(w);
      }
    });
  }
  void Quit() override {
    PostToMain([this] {
      if (ui_.closed) return;
      ui_.close_confirmed = true;
      gtk_window_close(ui_.window);
    });
  }

  // From the window's state events, on the main thread.
  void SetFullscreen(bool on) { fullscreen_.store(on); }

 private:
  void OnWindow(void (*fn)(GtkWindow*)) {
    PostToMain([this, fn] {
      if (!ui_.closed) fn(ui_.window);
    });
  }

  UiState& ui_;
  std::atomic<bool> fullscreen_{false};
};

class GtkDialogs final : public Dialogs {
 public:
  explicit GtkDialogs(UiState& ui) : ui_(ui) {}

  Result<std::string> OpenFile(const std::string& title,
                               const std::vector<Filter>& filters) override {
    return Ask(title, GTK_FILE_CHOOSER_ACTION_OPEN, "_Open", filters, "");
  }
  Result<std::string> SelectFolder(const std::string& title) override {
    return Ask(title, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, "_Select", {}, "");
  }
  Result<std::string> SaveFile(const std::string& title,
                               const std::string& suggested_name) override {
    return Ask(title, GTK_FILE_CHOOSER_ACTION_SAVE, "_Save", {}, suggested_name);
  }
  Status OpenFolder(const std::string& path) override {
    GError* error = nullptr;
    char* uri = g_filename_to_uri(path.c_str(), nullptr, &error);
    if (uri == nullptr) {
      std::string text = error ? error->message : "not a local path";
      g_clear_error(&error);
      return Fail("cannot open " + path + ": " + text);
    }
    // The desktop's file manager, as for any folder opened from a program.
    const gboolean launched = g_app_info_launch_default_for_uri(uri, nullptr, &error);
    g_free(uri);
    if (!launched) {
      std::string text = error ? error->message : "no program to show folders";
      g_clear_error(&error);
      return Fail("cannot open " + path + ": " + text);
    }
    return {};
  }

 private:
  struct Pending {
    std::promise<Result<std::string>> answer;
    bool answered = false;  // main thread only
    void Answer(Result<std::string> r) {
      if (answered) return;
      answered = true;
      answer.set_value(std::move(r));
    }
  };

  // Shows the chooser on the main thread and blocks the calling thread
  // until the user answers. Never call it from the main thread.
  Result<std::string> Ask(const std::string& title, GtkFileChooserAction action, const char* accept,
                          std::vector<Filter> filters, const std::string& suggested_name) {
    auto pending = std::make_shared<Pending>();
    auto answer = pending->answer.get_future();
    PostToMain(
        [this, pending, title, action, accept, filters = std::move(filters), suggested_name] {
          if (ui_.closed) {
            pending->Answer(Fail("the window is closed"));
            return;
          }
          GtkFileChooserNative* chooser =
              gtk_file_chooser_native_new(title.c_str(), ui_.window, action, accept, "_Cancel");
          GtkFileChooser* fc = GTK_FILE_CHOOSER(chooser);
          gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
          gtk_file_chooser_set_local_only(fc, TRUE);
          if (action == GTK_FILE_CHOOSER_ACTION_SAVE) {
            gtk_file_chooser_set_do_overwrite_confirmation(fc, TRUE);
            gtk_file_chooser_set_current_name(fc, suggested_name.c_str());
          }
          for (const Filter& f : filters) AddFilter(fc, f);
          // Owned by the signal closure; freed with the chooser.
          auto* holder = new std::shared_ptr<Pending>(pending);
          g_signal_connect_data(
              chooser, "response",
              G_CALLBACK(+[](GtkNativeDialog* dialog, gint response, gpointer data) {
                auto& p = *static_cast<std::shared_ptr<Pending>*>(data);
                if (response != GTK_RESPONSE_ACCEPT) {
                  p->Answer(std::string());
                } else if (char* path = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
                  p->Answer(std::string(path));
                  g_free(path);
                } else {
                  p->Answer(Fail("the chosen item is not a local file"));
                }
                g_object_unref(dialog);
              }),
              holder,
              [](gpointer data, GClosure*) {
                auto* p = static_cast<std::shared_ptr<Pending>*>(data);
                // Dropped without an answer (window gone): a cancel.
                (*p)->Answer(std::string());
                delete p;
              },
              GConnectFlags(0));
          gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
        });
    return answer.get();
  }

  // "*.sqlite;*.db;*.sqlite3": one pattern per part. "*.*" means every file,
  // also one without an extension, as users of other systems know it.
  static void AddFilter(GtkFileChooser* fc, const Filter& f) {
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, f.name.c_str());
    size_t start = 0;
    while (start <= f.pattern.size()) {
      size_t end = f.pattern.find(';', start);
      if (end == std::string::npos) end = f.pattern.size();
      std::string part = f.pattern.substr(start, end - start);
      if (part == "*.*") part = "*";
      if (!part.empty()) gtk_file_filter_add_pattern(filter, part.c_str());
      start = end + 1;
    }
    gtk_file_chooser_add_filter(fc, filter);  // takes the floating reference
  }

  UiState& ui_;
};

// A JavaScript object's text property, or "" when absent or not text.
std::string TextProperty(JSCValue* object, const char* name) {
  JSCValue* value = jsc_value_object_get_property(object, name);
  std::string text;
  if (value != nullptr && jsc_value_is_string(value)) {
    char* s = jsc_value_to_string(value);
    text = s;
    g_free(s);
  }
  if (value != nullptr) g_object_unref(value);
  return text;
}

// One message of the page with its pending reply. Freed on the main thread.
struct PendingReply {
  // Takes a reference to both.
  PendingReply(WebKitScriptMessageReply* r, JSCContext* context)
      : reply(webkit_script_message_reply_ref(r)), js(JSC_CONTEXT(g_object_ref(context))) {}
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;
  ~PendingReply() {
    webkit_script_message_reply_unref(reply);
    g_object_unref(js);
  }
  WebKitScriptMessageReply* const reply;
  JSCContext* const js;
};

// Main thread only.
void SendAnswer(const PendingReply& pending, const BridgeAnswer& answer) {
  if (answer.status == BridgeAnswer::Status::kResult) {
    // The page parses the text: one copy of a large result instead of a
    // JavaScript object built here and serialised again.
    JSCValue* text = jsc_value_new_string(pending.js, answer.body.c_str());
    webkit_script_message_reply_return_value(pending.reply, text);
    g_object_unref(text);
  } else {
    webkit_script_message_reply_return_error_message(pending.reply, answer.body.c_str());
  }
}

// The window's own background, seen before the page paints and around it.
void SetBackground(GtkWidget* window, const ShellOptions& options) {
  char alpha[G_ASCII_DTOSTR_BUF_SIZE];
  g_ascii_dtostr(alpha, sizeof alpha, options.alpha);  // "." whatever the locale
  const std::string rule = "window { background-color: rgba(" + std::to_string(options.red) + "," +
                           std::to_string(options.green) + "," + std::to_string(options.blue) +
                           "," + alpha + "); }";
  GtkCssProvider* css = gtk_css_provider_new();
  gtk_css_provider_load_from_data(css, rule.c_str(), -1, nullptr);
  gtk_style_context_add_provider(gtk_widget_get_style_context(window), GTK_STYLE_PROVIDER(css),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(css);
}

class GtkShell final : public Shell {
 public:
  Status Run(const ShellOptions& options) override;
  void Present(std::string_view page_event) override;

 private:
  static gboolean OnMessage(WebKitUserContentManager*, JSCValue* message,
                            WebKitScriptMessageReply* reply, gpointer self);
  static gboolean OnDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision,
                                 WebKitPolicyDecisionType type, gpointer self);
  static void OnSchemeRequest(WebKitURISchemeRequest* request, gpointer self);
  static gboolean OnButton(GtkWidget* view, GdkEventButton* event, gpointer self);
  static gboolean OnWindowState(GtkWidget*, GdkEventWindowState* event, gpointer self);
  static void OnDestroy(GtkWidget*, gpointer self);
  static gboolean OnDeleteEvent(GtkWidget*, GdkEvent*, gpointer self);
  static void OnCloseAsked(GObject* view, GAsyncResult* result, gpointer self);
  static void OnPageEnded(WebKitWebView* view, WebKitWebProcessTerminationReason reason,
                          gpointer self);
  static gboolean OnStopSignal(gpointer self);

  void StartMove();

  UiState ui_;
  GtkWindowCalls window_calls_{ui_};
  GtkDialogs dialogs_{ui_};
  // Copies the call threads keep: they may outlive Run.
  std::shared_ptr<const std::function<BridgeAnswer(std::string_view, std::string_view)>> call_;
  std::function<std::optional<ui::Asset>(std::string_view)> find_asset_;
};

void GtkShell::Present(std::string_view page_event) {
  std::string event;
  for (char c : page_event) {
    if ((c >= 'a' && c <= 'z') || c == '-') event += c;  // the script below is ours alone
  }
  PostToMain([this, event = std::move(event)] {
    if (ui_.closed || ui_.window == nullptr) return;
    gtk_window_present(ui_.window);
    if (event.empty()) return;
    const std::string script = "window.dispatchEvent(new CustomEvent('morvane:" + event + "'));";
    webkit_web_view_evaluate_javascript(ui_.view, script.c_str(), -1, nullptr, nullptr, nullptr,
                                        nullptr, nullptr);
  });
}

Status GtkShell::Run(const ShellOptions& options) {
  // Before GTK starts: the window's class, which desktops match with the
  // program's entry.
  g_set_prgname(options.app_id.c_str());
  if (!gtk_init_check(nullptr, nullptr)) {
    const char* display = gdk_get_display_arg_name();
    if (display == nullptr) display = g_getenv("DISPLAY");
    return Fail(std::string("cannot open the display ") + (display ? display : "(none set)"));
  }
  call_ = std::make_shared<const std::function<BridgeAnswer(std::string_view, std::string_view)>>(
      options.call);
  find_asset_ = options.find_asset;

  // Nothing of the page is kept on disk: it keeps no web storage of its own.
  WebKitWebContext* context = webkit_web_context_new_ephemeral();
  webkit_web_context_register_uri_scheme(context, kScheme, &GtkShell::OnSchemeRequest, this,
                                         nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  // Secure: the page's clipboard writes need a secure context. CORS: module
  // scripts load in CORS mode.
  webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler_with_reply(content, kPageChannel,
                                                                         nullptr);
  g_signal_connect(content,
                   (std::string("script-message-with-reply-received::") + kPageChannel).c_str(),
                   G_CALLBACK(&GtkShell::OnMessage), this);
  const std::string script(PageScript());
  WebKitUserScript* user_script =
      webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, user_script);
  webkit_user_script_unref(user_script);

  ui_.view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                          "user-content-manager", content, nullptr));
  g_object_unref(content);
  g_object_unref(context);
  WebKitSettings* settings = webkit_web_view_get_settings(ui_.view);
  webkit_settings_set_javascript_can_access_clipboard(settings, TRUE);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  const GdkRGBA background{options.red / 255.0, options.green / 255.0, options.blue / 255.0,
                           options.alpha};
  webkit_web_view_set_background_color(ui_.view, &background);
  g_signal_connect(ui_.view, "decide-policy", G_CALLBACK(&GtkShell::OnDecidePolicy), this);
  gtk_widget_add_events(GTK_WIDGET(ui_.view), GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK);
  g_signal_connect(ui_.view, "button-press-event", G_CALLBACK(&GtkShell::OnButton), this);
  g_signal_connect(ui_.view, "button-release-event", G_CALLBACK(&GtkShell::OnButton), this);
  g_signal_connect(ui_.view, "web-process-terminated", G_CALLBACK(&GtkShell::OnPageEnded), this);

  gtk_window_set_default_icon_name(options.app_id.c_str());
  ui_.window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  gtk_window_set_title(ui_.window, options.title.c_str());
  gtk_window_set_decorated(ui_.window, FALSE);
  gtk_window_set_default_size(ui_.window, options.width, options.height);
  GdkGeometry hints{};
  hints.min_width = options.min_width;
  hints.min_height = options.min_height;
  gtk_window_set_geometry_hints(ui_.window, nullptr, &hints, GDK_HINT_MIN_SIZE);
  gtk_window_set_position(ui_.window, GTK_WIN_POS_CENTER);
  SetBackground(GTK_WIDGET(ui_.window), options);
  g_signal_connect(ui_.window, "window-state-event", G_CALLBACK(&GtkShell::OnWindowState), this);
  g_signal_connect(ui_.window, "destroy", G_CALLBACK(&GtkShell::OnDestroy), this);
  g_signal_connect(ui_.window, "delete-event", G_CALLBACK(&GtkShell::OnDeleteEvent), this);
  gtk_container_add(GTK_CONTAINER(ui_.window), GTK_WIDGET(ui_.view));

  // A stop request from the system takes the same way as closing the window.
  g_unix_signal_add(SIGINT, &GtkShell::OnStopSignal, this);
  g_unix_signal_add(SIGTERM, &GtkShell::OnStopSignal, this);

  webkit_web_view_load_uri(ui_.view, kStartUri);
  gtk_widget_show_all(GTK_WIDGET(ui_.window));

  const ShellContext ctx{&dialogs_, &window_calls_};
  if (options.on_startup) {
    std::thread([hook = options.on_startup, ctx] { hook(ctx); }).detach();
  }
  gtk_main();
  if (options.on_shutdown) options.on_shutdown(ctx);
  return {};
}

gboolean GtkShell::OnMessage(WebKitUserContentManager*, JSCValue* message,
                             WebKitScriptMessageReply* reply, gpointer data) {
  auto* self = static_cast<GtkShell*>(data);
  if (!jsc_value_is_object(message)) {
    webkit_script_message_reply_return_error_message(reply, "malformed bridge message");
    return TRUE;
  }
  const std::string kind = TextProperty(message, "kind");
  if (kind == "drag") {
    self->StartMove();
    return FALSE;  // answered with nothing
  }
  if (kind != "call" && kind != "window") {
    webkit_script_message_reply_return_error_message(reply, "malformed bridge message");
    return TRUE;
  }

  auto pending = std::make_shared<PendingReply>(reply, jsc_value_get_context(message));
  std::string method = TextProperty(message, "method");
  std::string args = TextProperty(message, "args");
  auto call = self->call_;
  Window* window = kind == "window" ? &self->window_calls_ : nullptr;
  try {
    std::thread([pending, call, window, method = std::move(method),
                 args = std::move(args)]() mutable {
      BridgeAnswer answer =
          window != nullptr ? CallWindow(*window, method, args) : (*call)(method, args);
      PostToMain([pending = std::move(pending), answer = std::move(answer)]() mutable {
        SendAnswer(*pending, answer);
        FreeAnswer(answer.body);  // the page has its own copy
      });
    }).detach();
  } catch (const std::exception& e) {
    SendAnswer(*pending,
               {BridgeAnswer::Status::kError, std::string("cannot start the call: ") + e.what()});
  }
  return TRUE;
}

void GtkShell::StartMove() {
  // A quick click has already ended; a move then would follow a released
  // button.
  if (ui_.closed || !ui_.pressed) return;
  gtk_window_begin_move_drag(ui_.window, static_cast<gint>(ui_.button), ui_.root_x, ui_.root_y,
                             ui_.time);
  ui_.pressed = false;
}

// The window edge under a point of the web view, for resizing a window
// that has no frame to grab.
std::optional<GdkWindowEdge> EdgeAt(GtkWidget* view, double x, double y) {
  constexpr double kBorder = 5;
  const double width = gtk_widget_get_allocated_width(view);
  const double height = gtk_widget_get_allocated_height(view);
  const bool left = x < kBorder, right = x >= width - kBorder;
  const bool top = y < kBorder, bottom = y >= height - kBorder;
  if (top && left) return GDK_WINDOW_EDGE_NORTH_WEST;
  if (top && right) return GDK_WINDOW_EDGE_NORTH_EAST;
  if (bottom && left) return GDK_WINDOW_EDGE_SOUTH_WEST;
  if (bottom && right) return GDK_WINDOW_EDGE_SOUTH_EAST;
  if (top) return GDK_WINDOW_EDGE_NORTH;
  if (bottom) return GDK_WINDOW_EDGE_SOUTH;
  if (left) return GDK_WINDOW_EDGE_WEST;
  if (right) return GDK_WINDOW_EDGE_EAST;
  return std::nullopt;
}

gboolean GtkShell::OnButton(GtkWidget* view, GdkEventButton* event, gpointer data) {
  auto* self = static_cast<GtkShell*>(data);
  if (event->button != GDK_BUTTON_PRIMARY) return FALSE;
  if (event->type == GDK_BUTTON_PRESS) {
    const GdkWindowState state =
        gdk_window_get_state(gtk_widget_get_window(GTK_WIDGET(self->ui_.window)));
    const bool fixed = (state & (GDK_WINDOW_STATE_MAXIMIZED | GDK_WINDOW_STATE_FULLSCREEN)) != 0;
    if (auto edge = EdgeAt(view, event->x, event->y); edge && !fixed) {
      gtk_window_begin_resize_drag(self->ui_.window, *edge, static_cast<gint>(event->button),
                                   static_cast<gint>(event->x_root),
                                   static_cast<gint>(event->y_root), event->time);
      return TRUE;  // the page does not see a press that resizes
    }
    self->ui_.pressed = true;
    self->ui_.button = event->button;
    self->ui_.root_x = static_cast<gint>(event->x_root);
    self->ui_.root_y = static_cast<gint>(event->y_root);
    self->ui_.time = event->time;
  } else if (event->type == GDK_BUTTON_RELEASE) {
    self->ui_.pressed = false;
  }
  return FALSE;  // the page sees every press
}

gboolean GtkShell::OnDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision,
                                  WebKitPolicyDecisionType type, gpointer) {
  switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
      WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
          WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
      std::string_view target = uri != nullptr ? uri : "";
      if (target.starts_with(kOrigin) || target == "about:blank") {
        webkit_policy_decision_use(decision);
      } else {
        webkit_policy_decision_ignore(decision);
      }
      return TRUE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
      // No second window and no outside browser: links elsewhere open nowhere.
      webkit_policy_decision_ignore(decision);
      return TRUE;
    default:
      return FALSE;
  }
}

void GtkShell::OnSchemeRequest(WebKitURISchemeRequest* request, gpointer data) {
  auto* self = static_cast<GtkShell*>(data);
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  const char* raw_path = webkit_uri_scheme_request_get_path(request);
  std::optional<ui::Asset> asset;
  if (uri != nullptr && std::string_view(uri).starts_with(kOrigin) && raw_path != nullptr) {
    char* decoded = g_uri_unescape_string(raw_path, nullptr);
    if (decoded != nullptr) {
      std::string_view path(decoded);
      while (path.starts_with('/')) path.remove_prefix(1);
      asset = self->find_asset_(path.empty() ? std::string_view("index.html") : path);
      g_free(decoded);
    }
  }

  static constexpr std::string_view kNotFound = "not found";
  const std::string_view bytes = asset ? asset->bytes : kNotFound;
  GInputStream* stream =
      g_memory_input_stream_new_from_data(bytes.data(), static_cast<gssize>(bytes.size()), nullptr);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(bytes.size()));
  if (asset) {
    webkit_uri_scheme_response_set_content_type(response, std::string(asset->mime_type).c_str());
    webkit_uri_scheme_response_set_status(response, 200, nullptr);
  } else {
    webkit_uri_scheme_response_set_content_type(response, "text/plain; charset=utf-8");
    webkit_uri_scheme_response_set_status(response, 404, nullptr);
  }
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

gboolean GtkShell::OnWindowState(GtkWidget*, GdkEventWindowState* event, gpointer data) {
  auto* self = static_cast<GtkShell*>(data);
  self->window_calls_.SetFullscreen((event->new_window_state & GDK_WINDOW_STATE_FULLSCREEN) != 0);
  return FALSE;
}

void GtkShell::OnDestroy(GtkWidget*, gpointer data) {
  auto* self = static_cast<GtkShell*>(data);
  self->ui_.closed = true;
  gtk_main_quit();
}

void GtkShell::OnPageEnded(WebKitWebView* view, WebKitWebProcessTerminationReason reason,
                           gpointer data) {
  if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;
  auto* self = static_cast<GtkShell*>(data);
  // A page that keeps crashing is left blank rather than reloaded forever.
  constexpr int kMaxReloads = 3;
  const bool reload = self->ui_.reloads < kMaxReloads;
  log::Error(
      "the interface's page process ended",
      {{"error", reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "memory limit" : "crashed"},
       {"count", self->ui_.reloads + 1}});
  if (reload) {
    ++self->ui_.reloads;
    webkit_web_view_load_uri(view, kStartUri);
  }
}

gboolean GtkShell::OnStopSignal(gpointer data) {
  auto* self = static_cast<GtkShell*>(data);
  if (!self->ui_.closed) {
    self->ui_.close_confirmed = true;  // the system's stop does not ask
    gtk_window_close(self->ui_.window);
  }
  return G_SOURCE_CONTINUE;
}

// The window manager's close (its button, Alt+F4) asks the page first, as the
// page's own Close button does: open transactions must not be lost unasked.
// A page that takes the request cancels the event and later calls Quit; a
// page that does not listen, has gone or does not answer within two seconds
// lets the window close.
gboolean GtkShell::OnDeleteEvent(GtkWidget*, GdkEvent*, gpointer data) {
  auto* self = static_cast<GtkShell*>(data);
  UiState& ui = self->ui_;
  if (ui.close_confirmed) return FALSE;
  constexpr gint64 kUnansweredUs = 2 * G_USEC_PER_SEC;
  const gint64 now = g_get_monotonic_time();
  if (!ui.close_answered && now - ui.close_asked_at > kUnansweredUs) return FALSE;
  if (!ui.close_answered) return TRUE;  // asked a moment ago: wait for it
  ui.close_asked_at = now;
  ui.close_answered = false;
  static constexpr char kAsk[] =
      "window.dispatchEvent(new CustomEvent('morvane:close-request', {cancelable: true}))";
  webkit_web_view_evaluate_javascript(ui.view, kAsk, -1, nullptr, nullptr, nullptr,
                                      &GtkShell::OnCloseAsked, self);
  return TRUE;
}

void GtkShell::OnCloseAsked(GObject* view, GAsyncResult* result, gpointer data) {
  auto* self = static_cast<GtkShell*>(data);
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, &error);
  // dispatchEvent answers false when a listener took the request.
  const bool taken = value != nullptr && jsc_value_is_boolean(value) && !jsc_value_to_boolean(value);
  if (value != nullptr) g_object_unref(value);
  if (error != nullptr) g_error_free(error);
  if (self->ui_.closed) return;
  self->ui_.close_answered = true;
  if (!taken) {
    self->ui_.close_confirmed = true;
    gtk_window_close(self->ui_.window);
  }
}

}  // namespace

std::unique_ptr<Shell> NewPlatformShell() { return std::make_unique<GtkShell>(); }

}  // namespace morvane::desktop
