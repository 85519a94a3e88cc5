// morvane-web: the same App and interface as the desktop program, served
// over loopback HTTP for browser-based tests and for users who want the
// interface in a browser.
//
// Every bridge, window and test call needs the token that the program
// prints in the fragment of its URL (a fragment never leaves the browser,
// so a foreign page cannot learn it), a Host of 127.0.0.1:PORT or
// localhost:PORT (against DNS rebinding) and, when the browser sends one,
// an Origin of this server (against cross-site requests). These are checked
// from the request's head, before any of its body is read; a request with a
// body must pass them, and its body must fit kMaxBody. The page and its
// files are served to anyone on loopback who names the right Host: they
// hold no secret. Every refusal answers {"error": "..."}.
#include <signal.h>
#include <sys/resource.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "app/app.hpp"
#include "app/bridge.hpp"
#include "app/shell.hpp"
#include "app/ui_assets.hpp"
#include "app/window_calls.hpp"
#include "base/json_text.hpp"
#include "base/log.hpp"
#include "base/memory.hpp"
#include "helpers/app_data.hpp"
#include "helpers/app_data_lock.hpp"
#include "helpers/files.hpp"
#include "web/content_encoding.hpp"
#include "web/guarded_server.hpp"

namespace morvane::web {
namespace {

constexpr char kTokenHeader[] = "X-Morvane-Token";
constexpr char kJson[] = "application/json";
// Each connection holds one worker while it is open (keep-alive included),
// so there are enough for a browser's connections plus long calls: a
// running RunQuery never holds back a CancelQuery or a listing. At most
// half of them serve connections that have not shown the token.
constexpr size_t kWorkerThreads = 64;
constexpr size_t kMaxUnprovenConnections = kWorkerThreads / 2;
// The largest body a call may send. The largest real call is
// SaveExportedFile with a whole result as Base64: a million-row result
// exported is a few hundred MB at most (its JSON is about 92 MB).
constexpr size_t kMaxBody = size_t{512} << 20;

struct Options {
  int port = 0;
  std::string token;
  std::optional<std::filesystem::path> static_dir;
  bool fake_dialogs = false;
  std::vector<std::string> open_files;  // as the desktop program's arguments
};

constexpr char kUsage[] =
    "usage: morvane-web [--port N] [--token T] [--static DIR] [--fake-dialogs] [--open FILE]...\n";

std::optional<Options> ParseOptions(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    auto value = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
    if (arg == "--port") {
      const char* v = value();
      if (v == nullptr) return std::nullopt;
      char* end = nullptr;
      errno = 0;
      long port = std::strtol(v, &end, 10);
      if (*v == '\0' || *end != '\0' || errno != 0 || port < 0 || port > 65535) return std::nullopt;
      o.port = static_cast<int>(port);
    } else if (arg == "--token") {
      const char* v = value();
      if (v == nullptr || *v == '\0') return std::nullopt;
      o.token = v;
    } else if (arg == "--static") {
      const char* v = value();
      if (v == nullptr || *v == '\0') return std::nullopt;
      o.static_dir = v;
    } else if (arg == "--fake-dialogs") {
      o.fake_dialogs = true;
    } else if (arg == "--open") {
      const char* v = value();
      if (v == nullptr || *v == '\0') return std::nullopt;
      std::error_code ec;
      auto absolute = std::filesystem::absolute(v, ec);
      o.open_files.push_back(ec ? std::string(v) : absolute.string());
    } else {
      return std::nullopt;
    }
  }
  return o;
}

// 32 random bytes from the kernel, as hex.
std::optional<std::string> RandomToken() {
  unsigned char bytes[32];
  size_t got = 0;
  while (got < sizeof bytes) {
    ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    got += static_cast<size_t>(n);
  }
  static const char kHex[] = "0123456789abcdef";
  std::string token;
  for (unsigned char b : bytes) {
    token += kHex[b >> 4];
    token += kHex[b & 15];
  }
  return token;
}

// Compares without an early exit, so the time taken tells nothing about
// how much of a guess was right.
bool SameSecret(std::string_view given, std::string_view secret) {
  volatile unsigned char diff = given.size() == secret.size() ? 0 : 1;
  for (size_t i = 0; i < secret.size(); ++i) {
    unsigned char g = i < given.size() ? static_cast<unsigned char>(given[i]) : 0;
    diff = diff | (g ^ static_cast<unsigned char>(secret[i]));
  }
  return diff == 0;
}

std::string ErrorJson(std::string_view message) {
  std::string out = "{\"error\":";
  json_text::StringOut sink{out};
  json_text::WriteString(sink, message);
  out += '}';
  return out;
}

// Dialogs have no window to open in; with --fake-dialogs they answer what
// the tests set through POST /test/dialogs ("" = cancelled).
class WebDialogs : public Dialogs {
 public:
  explicit WebDialogs(bool fake) : fake_(fake) {}

  Result<std::string> OpenFile(const std::string&, const std::vector<Filter>&) override {
    return Answer(open_file_);
  }
  Result<std::string> SelectFolder(const std::string&) override { return Answer(select_folder_); }
  Result<std::string> SaveFile(const std::string&, const std::string&) override {
    return Answer(save_file_);
  }
  // A browser shows no local folder; a test reads what would have been
  // shown from GET /test/dialogs.
  Status OpenFolder(const std::string& path) override {
    if (!fake_) return Fail("opening folders is not available in web mode");
    std::lock_guard lock(mu_);
    shown_folder_ = path;
    return {};
  }
  std::string ShownFolder() {
    std::lock_guard lock(mu_);
    return shown_folder_;
  }

  // Applies {"open_file", "select_folder", "save_file"} (any subset).
  Status Set(const nlohmann::json& answers) {
    if (!answers.is_object()) return Fail("expected an object");
    struct Slot {
      const char* key;
      std::string* value;
    };
    const Slot slots[] = {{"open_file", &open_file_},
                          {"select_folder", &select_folder_},
                          {"save_file", &save_file_}};
    for (const Slot& slot : slots) {
      auto it = answers.find(slot.key);
      if (it != answers.end() && !it->is_string()) {
        return Fail(std::string(slot.key) + ": expected text");
      }
    }
    std::lock_guard lock(mu_);
    for (const Slot& slot : slots) {
      auto it = answers.find(slot.key);
      if (it != answers.end()) *slot.value = it->get<std::string>();
    }
    return {};
  }

 private:
  Result<std::string> Answer(const std::string& slot) {
    if (!fake_) return Fail("file dialogs are not available in web mode");
    std::lock_guard lock(mu_);
    return slot;
  }

  const bool fake_;
  std::mutex mu_;
  std::string open_file_;      // guarded by mu_
  std::string select_folder_;  // guarded by mu_
  std::string save_file_;      // guarded by mu_
  std::string shown_folder_;   // guarded by mu_
};

// A browser tab has no window to minimise; Quit ends the program the way
// SIGTERM does.
class WebWindow : public Window {
 public:
  Environment GetEnvironment() override {
#ifdef NDEBUG
    const char* build = "production";
#else
    const char* build = "dev";
#endif
#if defined(__aarch64__)
    const char* arch = "arm64";
#else
    const char* arch = "amd64";
#endif
    return {build, "linux", arch};
  }
  bool IsFullscreen() override { return false; }
  void Minimise() override {}
  void ToggleMaximise() override {}
  void Quit() override { kill(getpid(), SIGTERM); }
};

void SendAnswer(httplib::Response& res, BridgeAnswer answer) {
  switch (answer.status) {
    case BridgeAnswer::Status::kResult: {
      // {"result": body} streamed from the answer itself: a large result is
      // never copied into a second string.
      // Once sent, a large answer's memory goes back to the system.
      auto body = std::shared_ptr<std::string>(new std::string(std::move(answer.body)),
                                               [](std::string* text) {
                                                 FreeAnswer(*text);
                                                 delete text;
                                               });
      static constexpr std::string_view kHead = "{\"result\":";
      static constexpr std::string_view kTail = "}";
      size_t total = kHead.size() + body->size() + kTail.size();
      res.status = 200;
      res.set_content_provider(total, kJson,
                               [body](size_t offset, size_t, httplib::DataSink& sink) {
                                 const std::string_view parts[] = {kHead, *body, kTail};
                                 for (std::string_view part : parts) {
                                   if (offset >= part.size()) {
                                     offset -= part.size();
                                     continue;
                                   }
                                   return sink.write(part.data() + offset, part.size() - offset);
                                 }
                                 return true;
                               });
      return;
    }
    case BridgeAnswer::Status::kError: res.status = 200; break;
    case BridgeAnswer::Status::kBadRequest: res.status = 400; break;
    case BridgeAnswer::Status::kUnknownMethod: res.status = 404; break;
  }
  res.set_content(ErrorJson(answer.body), kJson);
}

void Refuse(httplib::Response& res, int status, std::string_view message) {
  res.status = status;
  res.set_content(ErrorJson(message), kJson);
}

// The text of a refusal that the HTTP library made itself.
std::string_view StatusText(int status) {
  switch (status) {
    case 400: return "bad request";
    case 404: return "not found";
    case 405: return "method not allowed";
    case 413: return "request body too large";
    case 411: return "a body needs a Content-Length";
    case 414: return "request target too long";
    case 416: return "range not satisfiable";
    default: return status < 500 ? "request refused" : "internal error";
  }
}

// Whether the head announces a body, and its length when it gives one.
struct Body {
  bool present = false;
  std::optional<uint64_t> length;  // none: chunked, or not a number
};

Body AnnouncedBody(const httplib::Request& req) {
  Body body;
  if (req.has_header("Transfer-Encoding")) {
    body.present = true;
    return body;
  }
  if (!req.has_header("Content-Length")) return body;
  const std::string text = req.get_header_value("Content-Length");
  uint64_t length = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), length);
  body.present = true;
  if (ec == std::errc() && end == text.data() + text.size() && !text.empty()) {
    body.length = length;
    body.present = length > 0;
  }
  return body;
}

// A path below the interface's root: "" or "/" is index.html; segments
// "." and "..", backslashes and NUL are refused.
std::optional<std::string> AssetPath(const std::string& request_path) {
  std::string path = request_path;
  if (path.empty() || path == "/") return "index.html";
  if (path.front() != '/') return std::nullopt;
  path.erase(0, 1);
  if (path.find('\\') != std::string::npos || path.find('\0') != std::string::npos) return std::nullopt;
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    std::string_view segment(path.data() + start, end - start);
    if (segment.empty() || segment == "." || segment == "..") return std::nullopt;
    start = end + 1;
  }
  return path;
}

class WebServer {
 public:
  WebServer(App& app, Options options, WebDialogs& dialogs, WebWindow& window)
      : bridge_(app),
        options_(std::move(options)),
        dialogs_(dialogs),
        window_(window),
        server_(ConnectionLimits{.workers = kWorkerThreads,
                                 .max_unproven = kMaxUnprovenConnections,
                                 .max_body_bytes = kMaxBody}) {}

  // Binds 127.0.0.1 and answers the port, or none.
  std::optional<int> Bind() {
    server_.set_tcp_nodelay(true);
    server_.set_keep_alive_max_count(100000);
    server_.set_payload_max_length(kMaxBody);
    // No other page may frame the interface (a frame could be dressed to
    // make the user click through it), whichever browser it is.
    server_.set_default_headers({{"X-Frame-Options", "DENY"},
                                 {"Content-Security-Policy", "frame-ancestors 'none'"}});
    // Both run on the head alone: the expect handler before a client that
    // asked sends its body, the pre-routing handler before any body is read.
    server_.set_expect_100_continue_handler([this](const httplib::Request& req, httplib::Response& res) {
      return Screen(req, res) ? 100 : res.status;
    });
    server_.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
      return Screen(req, res) ? httplib::Server::HandlerResponse::Unhandled
                              : httplib::Server::HandlerResponse::Handled;
    });
    // Refusals the library makes itself (no route, a bad head, a chunked
    // body past the limit) carry the same JSON as ours.
    server_.set_error_handler(httplib::Server::HandlerWithResponse(
        [](const httplib::Request&, httplib::Response& res) {
      if (!res.body.empty()) return httplib::Server::HandlerResponse::Unhandled;
      // What follows the head may be an unread body.
      GuardedServer::EndAfterAnswer();
      res.set_content(ErrorJson(StatusText(res.status)), kJson);
      return httplib::Server::HandlerResponse::Handled;
    }));
    // Any name, even an empty or encoded one, reaches the bridge, which
    // answers an unknown one with 404 and its error.
    server_.Post(R"(/bridge/(.*))", [this](const httplib::Request& req, httplib::Response& res) {
      SendAnswer(res, bridge_.Call(req.matches[1].str(), req.body));
    });
    server_.Post(R"(/window/(.*))", [this](const httplib::Request& req, httplib::Response& res) {
      SendAnswer(res, CallWindow(window_, req.matches[1].str(), req.body));
    });
    server_.Post("/test/dialogs", [this](const httplib::Request& req, httplib::Response& res) {
      if (!options_.fake_dialogs) return Refuse(res, 404, "not found");
      auto answers = nlohmann::json::parse(req.body, nullptr, /*allow_exceptions=*/false);
      if (answers.is_discarded()) return Refuse(res, 400, "body is not valid JSON");
      if (auto set = dialogs_.Set(answers); !set) return Refuse(res, 400, set.error().message);
      SendAnswer(res, {BridgeAnswer::Status::kResult, "null"});
    });
    // The folder OpenFolder was last asked to show ("" for none).
    server_.Post("/test/shown-folder", [this](const httplib::Request&, httplib::Response& res) {
      if (!options_.fake_dialogs) return Refuse(res, 404, "not found");
      SendAnswer(res, {BridgeAnswer::Status::kResult, nlohmann::json(dialogs_.ShownFolder()).dump()});
    });
    server_.Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
      ServeFile(req, res);
    });

    if (options_.port == 0) {
      int port = server_.bind_to_any_port("127.0.0.1");
      if (port <= 0) return std::nullopt;
      port_ = port;
    } else {
      if (!server_.bind_to_port("127.0.0.1", options_.port)) return std::nullopt;
      port_ = options_.port;
    }
    if (!server_.WidenListenQueue()) return std::nullopt;
    allowed_hosts_ = {"127.0.0.1:" + std::to_string(port_), "localhost:" + std::to_string(port_)};
    allowed_origins_ = {"http://" + allowed_hosts_[0], "http://" + allowed_hosts_[1]};
    return port_;
  }

  // Serves until Stop; false when the server failed on its own.
  bool Listen() { return server_.listen_after_bind(); }
  void Stop() { server_.stop(); }

 private:
  bool HostAllowed(const httplib::Request& req) const {
    const std::string host = req.get_header_value("Host");
    return host == allowed_hosts_[0] || host == allowed_hosts_[1];
  }

  // Everything but reading a file of the page is a call: it needs a Host
  // of this server, an Origin of this server when one is sent, and the
  // token, and its body must fit. A GET with a body is held to the same.
  // True when the request may go on; otherwise `res` is the refusal and,
  // when a body was announced, the connection ends after it unread.
  bool Screen(const httplib::Request& req, httplib::Response& res) const {
    const Body body = AnnouncedBody(req);
    auto refuse = [&](int status, std::string_view message) {
      Refuse(res, status, message);
      if (body.present) GuardedServer::EndAfterAnswer();
      return false;
    };
    if (!HostAllowed(req)) return refuse(403, "forbidden host");
    const bool read_only = req.method == "GET" || req.method == "HEAD";
    if (read_only && !body.present) return true;
    if (req.has_header("Origin")) {
      const std::string origin = req.get_header_value("Origin");
      if (origin != allowed_origins_[0] && origin != allowed_origins_[1]) {
        return refuse(403, "cross-site request refused");
      }
    }
    if (!req.has_header(kTokenHeader) ||
        !SameSecret(req.get_header_value(kTokenHeader), options_.token)) {
      return refuse(401, "missing or wrong token");
    }
    // The interface always sends a length; a chunked body could only be
    // held to the limit once it was read.
    if (req.has_header("Transfer-Encoding")) return refuse(411, "a body needs a Content-Length");
    if (body.present && !body.length) return refuse(400, "bad Content-Length");
    if (body.length && *body.length > kMaxBody) return refuse(413, "request body too large");
    GuardedServer::Proven(req.path);
    return true;
  }

  void ServeFile(const httplib::Request& req, httplib::Response& res) const {
    auto path = AssetPath(req.path);
    if (!path) return Refuse(res, 404, "not found");
    res.set_header("X-Content-Type-Options", "nosniff");
    res.set_header("Referrer-Policy", "no-referrer");
    if (*path == "index.html") res.set_header("Cache-Control", "no-cache");
    res.set_header("Vary", "Accept-Encoding");
    const std::string accepted = req.get_header_value("Accept-Encoding");
    if (!options_.static_dir) {
      auto asset = ui::FindAsset(*path);
      if (!asset) return Refuse(res, 404, "not found");
      auto encoding = ChooseEncoding(accepted, !asset->gzip.empty(), !asset->brotli.empty());
      std::string_view bytes = encoding == ContentEncoding::kGzip     ? asset->gzip
                               : encoding == ContentEncoding::kBrotli ? asset->brotli
                                                                      : asset->bytes;
      SendBytes(res, bytes, asset->mime_type, encoding);
      return;
    }
    // The folder given on the command line; a symbolic link inside it may
    // not lead out of it.
    std::error_code ec;
    auto root = std::filesystem::canonical(*options_.static_dir, ec);
    if (ec) return Refuse(res, 404, "not found");
    auto file = std::filesystem::weakly_canonical(root / *path, ec);
    if (ec) return Refuse(res, 404, "not found");
    auto [root_end, file_it] = std::mismatch(root.begin(), root.end(), file.begin(), file.end());
    if (root_end != root.end() || !std::filesystem::is_regular_file(file, ec)) {
      return Refuse(res, 404, "not found");
    }
    // The build's compressed copies beside the file, when they are there.
    auto beside = [&](const char* suffix) {
      auto copy = file;
      copy += suffix;
      return std::filesystem::is_regular_file(copy, ec) ? std::optional(copy) : std::nullopt;
    };
    const auto gzip = beside(".gz");
    const auto brotli = beside(".br");
    auto encoding = ChooseEncoding(accepted, gzip.has_value(), brotli.has_value());
    auto bytes = helpers::ReadFile(encoding == ContentEncoding::kGzip     ? *gzip
                                   : encoding == ContentEncoding::kBrotli ? *brotli
                                                                          : file);
    if (!bytes) return Refuse(res, 404, "not found");
    auto held = std::make_shared<std::string>(std::move(*bytes));
    SendBytes(res, *held, ui::MimeTypeFor(*path), encoding, held);
  }

  // Sends bytes as they are: the HTTP library compresses a body given as
  // content on every request, but never one given with its length through
  // a provider. `keep` holds what `bytes` points into until it is sent.
  static void SendBytes(httplib::Response& res, std::string_view bytes, std::string_view mime_type,
                        ContentEncoding encoding, std::shared_ptr<const std::string> keep = nullptr) {
    if (encoding != ContentEncoding::kIdentity) {
      res.set_header("Content-Encoding", std::string(EncodingName(encoding)));
    }
    if (bytes.empty()) {
      res.set_content("", 0, std::string(mime_type));
      return;
    }
    res.set_content_provider(bytes.size(), std::string(mime_type),
                             [bytes, keep](size_t offset, size_t length, httplib::DataSink& sink) {
                               return sink.write(bytes.data() + offset,
                                                 std::min(length, bytes.size() - offset));
                             });
  }

  Bridge bridge_;
  const Options options_;
  WebDialogs& dialogs_;
  WebWindow& window_;
  GuardedServer server_;
  int port_ = 0;
  std::vector<std::string> allowed_hosts_;
  std::vector<std::string> allowed_origins_;
};

int Run(int argc, char** argv) {
  auto options = ParseOptions(argc, argv);
  if (!options) {
    std::cerr << kUsage;
    return 2;
  }
  if (options->token.empty()) {
    auto token = RandomToken();
    if (!token) {
      std::cerr << "Error: cannot draw a random token: " << std::strerror(errno) << '\n';
      return 0;
    }
    options->token = *token;
  }
  log::AddSecret(options->token);

  // The stop signals are taken by sigwait below; blocked before any thread
  // starts, so no other thread receives them.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
  signal(SIGPIPE, SIG_IGN);  // a browser that hangs up must not end the program
  // As many descriptors as the system allows: a flood of connections must
  // find the server refusing them, not unable to accept the page's own.
  if (rlimit files{}; getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
    files.rlim_cur = files.rlim_max;
    (void)setrlimit(RLIMIT_NOFILE, &files);
  }

  // Two programs on one folder would each write over the other's
  // connections and tabs: a folder held by a running program is refused.
  // A folder that takes no lock file fails below with the store's message.
  std::optional<helpers::AppDataLock> lock;
  if (auto dir = helpers::GetAppDataDir()) {
    auto taken = helpers::AppDataLock::Acquire(*dir, "morvane-web");
    if (taken && !taken->acquired()) {
      std::cerr << "Error: " << helpers::AppDataLock::InUseMessage(*dir, *taken->held_by()) << '\n';
      return 1;
    }
    if (taken) lock = std::move(*taken);
  }

  auto app = BuildApp();
  if (!app) {
    std::cerr << "Failed to initialize database: " << app.error().message << '\n';
    return 0;
  }

  (*app)->QueueOpenFiles(options->open_files);
  WebDialogs dialogs(options->fake_dialogs);
  WebWindow window;
  const ShellContext ctx{&dialogs, &window};
  const std::string token = options->token;
  WebServer server(**app, std::move(*options), dialogs, window);
  auto port = server.Bind();
  if (!port) {
    std::cerr << "Error: cannot listen on 127.0.0.1\n";
    return 0;
  }

  // The start-up hook beside the first calls, as the desktop shell does.
  std::thread([&app = **app, ctx] { app.startup(ctx); }).detach();
  std::thread([&server] {
    if (!server.Listen()) {
      std::cerr << "Error: the web server stopped\n";
      kill(getpid(), SIGTERM);
    }
  }).detach();

  std::cout << "Morvane web mode: http://127.0.0.1:" << *port << "/#token=" << token << std::endl;

  int signal_number = 0;
  while (sigwait(&stop_signals, &signal_number) != 0) {
  }
  server.Stop();
  (*app)->shutdown(ctx);
  std::cout.flush();
  std::cerr.flush();
  // Calls still running are not waited for.
  std::_Exit(0);
}

}  // namespace
}  // namespace morvane::web

int main(int argc, char** argv) { return morvane::web::Run(argc, argv); }
