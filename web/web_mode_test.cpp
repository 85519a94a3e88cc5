// Starts the real morvane-web program with a fresh application-data folder
// and talks to it over HTTP as the interface does.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include "testing/test_servers.hpp"

extern char** environ;

namespace morvane {
namespace {

using Json = nlohmann::json;
namespace fs = std::filesystem;

std::string ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// One running morvane-web with its own XDG_CONFIG_HOME; stderr goes to a
// log file. Ended with SIGTERM when the object goes away.
class WebProcess {
 public:
  explicit WebProcess(const fs::path& config_home, std::vector<std::string> args = {"--fake-dialogs"})
      : log_(config_home.parent_path() / (config_home.filename().string() + ".log")) {
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
      if (std::string_view(*e).starts_with("XDG_CONFIG_HOME=")) continue;
      env.emplace_back(*e);
    }
    env.push_back("XDG_CONFIG_HOME=" + config_home.string());
    std::vector<std::string> argv_text = {MORVANE_WEB_BINARY, "--port", "0"};
    argv_text.insert(argv_text.end(), args.begin(), args.end());

    int out[2];
    if (pipe(out) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, log_.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<char*> argv, envp;
    for (auto& a : argv_text) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    if (posix_spawn(&pid_, MORVANE_WEB_BINARY, &actions, nullptr, argv.data(), envp.data()) != 0) {
      pid_ = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    out_fd_ = out[0];
  }

  ~WebProcess() {
    if (pid_ > 0 && !exited_) {
      kill(pid_, SIGTERM);
      Wait();
    }
    if (out_fd_ >= 0) close(out_fd_);
  }

  // The first line on stdout, or "" when none came within the time.
  std::string FirstLine(std::chrono::seconds limit = std::chrono::seconds(60)) {
    std::string line;
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      pollfd p{out_fd_, POLLIN, 0};
      if (poll(&p, 1, 200) <= 0) continue;
      char c;
      if (read(out_fd_, &c, 1) != 1) break;
      if (c == '\n') return line;
      line += c;
    }
    return "";
  }

  // Reads the URL line and fills port and token; false when it did not come.
  bool Started() {
    std::smatch m;
    line_ = FirstLine();
    static const std::regex kLine(R"(Morvane web mode: http://127\.0\.0\.1:(\d+)/#token=([0-9a-f]{64}))");
    if (!std::regex_match(line_, m, kLine)) return false;
    port_ = std::stoi(m[1]);
    token_ = m[2];
    return true;
  }

  // The exit status, once the process has ended.
  int Wait() {
    int status = 0;
    waitpid(pid_, &status, 0);
    exited_ = true;
    return status;
  }

  pid_t pid() const { return pid_; }
  int port() const { return port_; }
  const std::string& token() const { return token_; }
  const std::string& line() const { return line_; }
  std::string Log() const { return ReadAll(log_); }

 private:
  fs::path log_;
  pid_t pid_ = -1;
  int out_fd_ = -1;
  bool exited_ = false;
  std::string line_;
  int port_ = 0;
  std::string token_;
};

struct Answer {
  int status = 0;  // 0: no answer
  Json body;
  std::string raw;
};

// A plain socket to the server, for what an HTTP client library would not
// send: heads without their bodies, slow or paused peers.
class RawSocket {
 public:
  // `receive_buffer` > 0 sets a small window, so that a paused reader
  // really holds the writer back.
  explicit RawSocket(int port, int receive_buffer = 0) {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (receive_buffer > 0) {
      setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
    }
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd_, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
      close(fd_);
      fd_ = -1;
    }
  }
  ~RawSocket() {
    if (fd_ >= 0) close(fd_);
  }
  RawSocket(const RawSocket&) = delete;
  RawSocket& operator=(const RawSocket&) = delete;

  bool ok() const { return fd_ >= 0; }
  int fd() const { return fd_; }

  bool Send(std::string_view text) {
    return send(fd_, text.data(), text.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(text.size());
  }

  // Up to `max` bytes that arrive within `limit`; "" at the end, on a
  // reset or when nothing came.
  std::string Receive(size_t max, std::chrono::milliseconds limit) {
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(limit.count())) != 1) return "";
    std::string out(max, '\0');
    ssize_t n = recv(fd_, out.data(), max, 0);
    out.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return out;
  }

  // Whether the server ended the connection (end of stream or a reset)
  // within `limit`, taking whatever it still sent.
  bool ClosedWithin(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    char sink[4096];
    while (std::chrono::steady_clock::now() < deadline) {
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, 100) != 1) continue;
      ssize_t n = recv(fd_, sink, sizeof sink, MSG_DONTWAIT);
      if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) return true;
    }
    return false;
  }

  // One whole answer: its status, its head and its body (by Content-Length,
  // else until the end), or status 0 when none came within `limit`.
  struct Reply {
    int status = 0;
    std::string head;
    std::string body;
    bool complete = false;  // the body has every byte its head announced
  };
  Reply ReadReply(std::chrono::milliseconds limit) {
    Reply r;
    std::string data;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    size_t head_end = std::string::npos;
    std::optional<size_t> length;
    while (std::chrono::steady_clock::now() < deadline) {
      if (head_end != std::string::npos && length && data.size() >= head_end + 4 + *length) break;
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      std::string more = Receive(1 << 20, std::max(left, std::chrono::milliseconds(1)));
      if (more.empty()) break;
      data += more;
      if (head_end == std::string::npos && (head_end = data.find("\r\n\r\n")) != std::string::npos) {
        r.head = data.substr(0, head_end);
        std::smatch m;
        static const std::regex kLength(R"(\r\n[Cc]ontent-[Ll]ength: *(\d+))");
        if (std::regex_search(r.head, m, kLength)) length = std::stoull(m[1]);
      }
    }
    if (head_end == std::string::npos) return r;
    if (r.head.starts_with("HTTP/1.1 ")) r.status = std::atoi(r.head.c_str() + 9);
    r.body = data.substr(head_end + 4);
    r.complete = length && r.body.size() == *length;
    if (length && r.body.size() > *length) r.body.resize(*length);
    return r;
  }

 private:
  int fd_ = -1;
};

// The JSON body of a refusal: exactly one key, "error", with a text.
::testing::AssertionResult IsErrorJson(const std::string& body) {
  Json j = Json::parse(body, nullptr, false);
  if (j.is_object() && j.size() == 1 && j.contains("error") && j["error"].is_string()) {
    return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure() << "not an error body: \"" << body << "\"";
}

class WebModeTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    umask(022);
    dir_ = new testing::TempDir();
    process_ = new WebProcess(dir_->path() / "config");
    ASSERT_TRUE(process_->Started()) << "first line: " << process_->line();
  }
  static void TearDownTestSuite() {
    delete process_;
    delete dir_;
  }

  static httplib::Headers Auth() { return {{"X-Morvane-Token", process_->token()}}; }

  static Answer Post(const std::string& path, const std::string& body,
                     const httplib::Headers& headers = Auth()) {
    httplib::Client client("127.0.0.1", process_->port());
    client.set_read_timeout(60, 0);
    auto res = client.Post(path.c_str(), headers, body, "application/json");
    Answer a;
    if (!res) return a;
    a.status = res->status;
    a.raw = res->body;
    a.body = Json::parse(res->body, nullptr, false);
    return a;
  }

  static Answer Call(const std::string& method, const Json& args) {
    return Post("/bridge/" + method, args.dump());
  }

  static void SetDialogs(const Json& answers) {
    Answer a = Post("/test/dialogs", answers.dump());
    ASSERT_EQ(a.status, 200) << a.raw;
  }

  static std::string Host(const std::string& name) {
    return name + ":" + std::to_string(process_->port());
  }

  static inline testing::TempDir* dir_ = nullptr;
  static inline WebProcess* process_ = nullptr;
};

TEST_F(WebModeTest, RefusesWithoutTokenFromForeignHostsAndOrigins) {
  const std::string token = process_->token();
  std::string wrong = token;
  wrong.back() = wrong.back() == '0' ? '1' : '0';
  struct Case {
    const char* what;
    httplib::Headers headers;
    int status;
  } cases[] = {
      {"no token", {}, 401},
      {"wrong token", {{"X-Morvane-Token", wrong}}, 401},
      {"token prefix", {{"X-Morvane-Token", token.substr(0, 10)}}, 401},
      {"foreign host", {{"X-Morvane-Token", token}, {"Host", "attacker.example:" + std::to_string(process_->port())}}, 403},
      {"host on another port", {{"X-Morvane-Token", token}, {"Host", "127.0.0.1:1"}}, 403},
      {"foreign origin", {{"X-Morvane-Token", token}, {"Origin", "http://attacker.example"}}, 403},
      {"null origin", {{"X-Morvane-Token", token}, {"Origin", "null"}}, 403},
      {"localhost host", {{"X-Morvane-Token", token}, {"Host", Host("localhost")}}, 200},
      {"own origin", {{"X-Morvane-Token", token}, {"Origin", "http://" + Host("localhost")}}, 200},
  };
  for (const Case& c : cases) {
    Answer a = Post("/bridge/GetSettings", "[]", c.headers);
    EXPECT_EQ(a.status, c.status) << c.what << ": " << a.raw;
    if (c.status != 200) {
      EXPECT_TRUE(a.body.contains("error")) << c.what;
    }
  }
  // Window and test paths are guarded the same way.
  EXPECT_EQ(Post("/window/Environment", "[]", {}).status, 401);
  EXPECT_EQ(Post("/test/dialogs", "{}", {}).status, 401);

  // The page is served without the token, but only to this server's name,
  // and never carries the token.
  httplib::Client client("127.0.0.1", process_->port());
  auto page = client.Get("/");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  EXPECT_TRUE(page->get_header_value("Content-Type").starts_with("text/html"));
  EXPECT_EQ(page->body.find(token), std::string::npos);
  // No page of another site may frame it; nor any answer, refusals included.
  for (const auto& framed : {*page, *client.Get("/no/such/file.js")}) {
    EXPECT_EQ(framed.get_header_value("X-Frame-Options"), "DENY") << framed.status;
    EXPECT_EQ(framed.get_header_value("Content-Security-Policy"), "frame-ancestors 'none'")
        << framed.status;
  }
  auto foreign = client.Get("/", {{"Host", "attacker.example"}});
  ASSERT_TRUE(foreign);
  EXPECT_EQ(foreign->status, 403);
  EXPECT_EQ(client.Get("/../../etc/passwd")->status, 404);
}

TEST_F(WebModeTest, BadRequestsNeverEnterTheMethod) {
  auto workspaces = [] {
    Answer list = Call("GetWorkspaces", Json::array());
    EXPECT_EQ(list.status, 200) << list.raw;
    return list.body["result"];
  };
  const Json before = workspaces();
  struct Case {
    const char* method;
    std::string body;
    int status;
  } cases[] = {
      {"CreateWorkspace", R"(["one", "two"])", 400},
      {"CreateWorkspace", R"([])", 400},
      {"CreateWorkspace", R"([17])", 400},
      {"CreateWorkspace", R"({"name": "x"})", 400},
      {"CreateWorkspace", R"(["unclosed)", 400},
      {"GetQueryHistory", R"(["default", "ten"])", 400},
      {"GetQueryHistory", R"(["default", 2.5])", 400},
      {"SaveTabs", R"(["default", [{"id": 5}]])", 400},
      {"NoSuchMethod", R"([])", 404},
  };
  for (const Case& c : cases) {
    Answer a = Post(std::string("/bridge/") + c.method, c.body);
    EXPECT_EQ(a.status, c.status) << c.method << " " << c.body << ": " << a.raw;
    ASSERT_TRUE(a.body.is_object()) << a.raw;
    EXPECT_TRUE(a.body["error"].is_string()) << a.raw;
    EXPECT_EQ(a.body.size(), 1u) << a.raw;
  }
  // None of the refused CreateWorkspace calls made a workspace.
  EXPECT_EQ(workspaces(), before);
}

// Token, Host and Origin are judged from the head: a refusal comes back
// while the announced body has not been sent at all, and a body past the
// limit is refused the same way even with the token.
TEST_F(WebModeTest, RefusesFromTheHeadBeforeAnyBodyIsRead) {
  const std::string host = "Host: " + Host("127.0.0.1") + "\r\n";
  const std::string token = "X-Morvane-Token: " + process_->token() + "\r\n";
  const std::string huge = "Content-Length: 1000000000\r\n";
  struct Case {
    const char* what;
    std::string head;
    int status;
  } cases[] = {
      {"no token", "POST /bridge/GetSettings HTTP/1.1\r\n" + host + huge, 401},
      {"no token, asking to continue",
       "POST /bridge/GetSettings HTTP/1.1\r\n" + host + huge + "Expect: 100-continue\r\n", 401},
      {"foreign origin",
       "POST /bridge/GetSettings HTTP/1.1\r\n" + host + token + huge + "Origin: http://attacker.example\r\n",
       403},
      {"foreign host", "POST /bridge/GetSettings HTTP/1.1\r\nHost: attacker.example\r\n" + token + huge, 403},
      {"over the limit", "POST /bridge/SaveExportedFile HTTP/1.1\r\n" + host + token + huge, 413},
      {"chunked without token",
       "POST /bridge/GetSettings HTTP/1.1\r\n" + host + "Transfer-Encoding: chunked\r\n", 401},
      {"a GET with a body", "GET /index.html HTTP/1.1\r\n" + host + huge, 401},
      {"another path", "POST /elsewhere HTTP/1.1\r\n" + host + huge, 401},
  };
  for (const Case& c : cases) {
    RawSocket socket(process_->port());
    ASSERT_TRUE(socket.ok());
    ASSERT_TRUE(socket.Send(c.head + "\r\n")) << c.what;
    auto reply = socket.ReadReply(std::chrono::seconds(3));
    EXPECT_EQ(reply.status, c.status) << c.what << ": " << reply.head;
    EXPECT_TRUE(IsErrorJson(reply.body)) << c.what;
    // The body is never read: the connection ends after the refusal.
    EXPECT_TRUE(socket.ClosedWithin(std::chrono::seconds(5))) << c.what;
  }

  // A chunked body, which could be held to the limit only once read, is
  // refused even with the token.
  RawSocket chunked(process_->port());
  ASSERT_TRUE(chunked.Send("POST /bridge/SaveExportedFile HTTP/1.1\r\n" + host + token +
                           "Transfer-Encoding: chunked\r\n\r\n40000000\r\n"));
  auto reply = chunked.ReadReply(std::chrono::seconds(3));
  EXPECT_EQ(reply.status, 411) << reply.head;
  EXPECT_TRUE(IsErrorJson(reply.body));
}

// Every refusal, whoever makes it, answers {"error": ...}.
TEST_F(WebModeTest, EveryRefusalCarriesAnErrorText) {
  const std::string host = "Host: " + Host("127.0.0.1") + "\r\n";
  const std::string token = "X-Morvane-Token: " + process_->token() + "\r\n";
  const std::string empty = "Content-Length: 0\r\n";
  struct Case {
    const char* what;
    std::string request;
    int status;
  } cases[] = {
      {"no method name", "POST /bridge/ HTTP/1.1\r\n" + host + token + empty, 404},
      {"an encoded slash in the name", "POST /bridge/Get%2FSettings HTTP/1.1\r\n" + host + token + empty, 404},
      {"an encoded NUL in the name", "POST /bridge/%00 HTTP/1.1\r\n" + host + token + empty, 404},
      {"an encoded unknown name", "POST /bridge/%E2%9C%93 HTTP/1.1\r\n" + host + token + empty, 404},
      {"no window call name", "POST /window/ HTTP/1.1\r\n" + host + token + empty, 404},
      {"no such file", "GET /no/such/file.js HTTP/1.1\r\n" + host, 404},
      {"no such path", "POST /elsewhere HTTP/1.1\r\n" + host + token + empty, 404},
      {"another method", "PUT /bridge/GetSettings HTTP/1.1\r\n" + host + token + empty, 404},
      {"a broken request line", "NONSENSE\r\n" + host, 400},
      {"a bad length", "POST /bridge/GetSettings HTTP/1.1\r\n" + host + token + "Content-Length: ten\r\n", 400},
      {"a target too long", "GET /" + std::string(9000, 'a') + " HTTP/1.1\r\n" + host, 414},
  };
  for (const Case& c : cases) {
    RawSocket socket(process_->port());
    ASSERT_TRUE(socket.ok());
    ASSERT_TRUE(socket.Send(c.request + "\r\n")) << c.what;
    auto reply = socket.ReadReply(std::chrono::seconds(5));
    EXPECT_EQ(reply.status, c.status) << c.what << ": " << reply.head;
    EXPECT_TRUE(reply.head.find("Content-Type: application/json") != std::string::npos) << c.what;
    EXPECT_TRUE(IsErrorJson(reply.body)) << c.what;
  }
}

// Peers that connect and then send nothing, or a head one byte at a time,
// never show the token: however many there are, a real call is answered
// at once, and the server drops them within its head deadline.
TEST(WebModeSlowPeers, CannotHoldTheWorkers) {
  using Clock = std::chrono::steady_clock;
  testing::TempDir dir;
  WebProcess web(dir.path() / "config");
  ASSERT_TRUE(web.Started()) << web.line();
  constexpr int kSilent = 64;
  constexpr int kTrickling = 64;
  std::vector<std::unique_ptr<RawSocket>> silent, trickling;
  for (int i = 0; i < kSilent; ++i) silent.push_back(std::make_unique<RawSocket>(web.port()));
  for (int i = 0; i < kTrickling; ++i) trickling.push_back(std::make_unique<RawSocket>(web.port()));

  // Each trickling peer sends its head a byte every 200 ms, for 30 s at
  // most: far longer than any wait below.
  const std::string head = "POST /bridge/GetSettings HTTP/1.1\r\nHost: 127.0.0.1:" +
                           std::to_string(web.port()) + "\r\nX-Padding: " + std::string(400, 'x');
  std::atomic<bool> stop{false};
  std::thread trickle([&] {
    const auto end = Clock::now() + std::chrono::seconds(30);
    for (size_t i = 0; i < head.size() && !stop && Clock::now() < end; ++i) {
      for (auto& s : trickling) s->Send(std::string_view(head).substr(i, 1));
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
  });
  std::this_thread::sleep_for(std::chrono::seconds(1));

  httplib::Client client("127.0.0.1", web.port());
  client.set_connection_timeout(20, 0);
  client.set_read_timeout(20, 0);
  const auto sent = Clock::now();
  auto res = client.Post("/bridge/GetSettings", {{"X-Morvane-Token", web.token()}}, "[]",
                         "application/json");
  const auto took = Clock::now() - sent;
  ASSERT_TRUE(res) << httplib::to_string(res.error());
  EXPECT_EQ(res->status, 200) << res->body;
  EXPECT_LT(took, std::chrono::seconds(10)) << "the call waited for the slow peers";

  // The slow peers were dropped long before their heads were done.
  int dropped = 0;
  for (auto* group : {&silent, &trickling}) {
    for (auto& s : *group) dropped += s->ClosedWithin(std::chrono::seconds(12)) ? 1 : 0;
  }
  stop = true;
  trickle.join();
  EXPECT_EQ(dropped, kSilent + kTrickling);
}

// A flood of connections that send nothing, far more than there are
// workers, neither delays a token holder's call nor keeps the server's
// descriptors: they wait off the workers, a bounded number of them.
TEST(WebModeSlowPeers, AFloodOfSilentConnectionsNeitherDelaysCallsNorPilesUp) {
  using Clock = std::chrono::steady_clock;
  rlimit files{};
  getrlimit(RLIMIT_NOFILE, &files);
  files.rlim_cur = files.rlim_max;
  setrlimit(RLIMIT_NOFILE, &files);
  testing::TempDir dir;
  WebProcess web(dir.path() / "config");
  ASSERT_TRUE(web.Started()) << web.line();
  const size_t flood = std::min<size_t>(3000, files.rlim_cur / 2);
  std::vector<std::unique_ptr<RawSocket>> silent;
  for (size_t i = 0; i < flood; ++i) silent.push_back(std::make_unique<RawSocket>(web.port()));

  for (int call = 0; call < 3; ++call) {
    httplib::Client client("127.0.0.1", web.port());
    client.set_read_timeout(30, 0);
    const auto sent = Clock::now();
    auto res = client.Post("/bridge/GetSettings", {{"X-Morvane-Token", web.token()}}, "[]",
                           "application/json");
    ASSERT_TRUE(res) << httplib::to_string(res.error());
    EXPECT_EQ(res->status, 200);
    // Generous for a busy machine; behind the flood it took tens of seconds.
    EXPECT_LT(Clock::now() - sent, std::chrono::seconds(5)) << "call " << call << " waited for the flood";
  }
  size_t held = 0;
  for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(web.pid()) + "/fd")) {
    (void)entry;
    ++held;
  }
  EXPECT_LT(held, flood / 2) << "the server holds the silent connections";
}

// A reader that pauses longer than a few seconds in the middle of a large
// answer still gets all of it.
TEST_F(WebModeTest, APausedReaderGetsTheWholeAnswer) {
  Json config = {{"name", "big"},  {"workspace_id", "default"}, {"driver", "sqlite"},
                 {"db", dir_->File("big.db")}, {"save_password", false}};
  Answer connected = Call("Connect", Json::array({config}));
  ASSERT_EQ(connected.status, 200) << connected.raw;
  ASSERT_TRUE(connected.body.contains("result")) << connected.raw;
  const std::string session = connected.body["result"]["session_id"];

  // A page of about 10 MB of JSON: far more than the socket buffers hold.
  constexpr int kRows = 100000;
  Answer run = Call("RunQuery", Json::array({session,
      "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < " +
          std::to_string(kRows) + ") SELECT x, printf('%080d', x) AS pad FROM c"}));
  ASSERT_TRUE(run.body.contains("result")) << run.raw.substr(0, 300);
  const std::string args = Json::array({session, run.body["result"][0]["handle"], 0, kRows}).dump();
  RawSocket socket(process_->port(), 64 * 1024);
  ASSERT_TRUE(socket.ok());
  ASSERT_TRUE(socket.Send("POST /bridge/FetchRows HTTP/1.1\r\nHost: " + Host("127.0.0.1") +
                          "\r\nX-Morvane-Token: " + process_->token() +
                          "\r\nContent-Type: application/json\r\nConnection: close\r\nContent-Length: " +
                          std::to_string(args.size()) + "\r\n\r\n" + args));
  std::string start = socket.Receive(64 * 1024, std::chrono::seconds(60));
  ASSERT_FALSE(start.empty());
  std::this_thread::sleep_for(std::chrono::seconds(12));
  // What was read before the pause goes back in front of the rest.
  auto reply = [&] {
    RawSocket::Reply r;
    std::string rest;
    for (std::string more; !(more = socket.Receive(1 << 20, std::chrono::seconds(10))).empty();) {
      rest += more;
    }
    std::string all = start + rest;
    size_t head_end = all.find("\r\n\r\n");
    if (head_end == std::string::npos) return r;
    r.head = all.substr(0, head_end);
    r.body = all.substr(head_end + 4);
    return r;
  }();
  std::smatch m;
  ASSERT_TRUE(std::regex_search(reply.head, m, std::regex(R"(Content-Length: (\d+))"))) << reply.head;
  EXPECT_EQ(reply.body.size(), std::stoull(m[1])) << "the answer was cut";
  Json body = Json::parse(reply.body, nullptr, false);
  ASSERT_FALSE(body.is_discarded()) << "the answer is not whole JSON";
  EXPECT_EQ(body["result"].size(), static_cast<size_t>(kRows));

  EXPECT_EQ(Call("CloseSession", Json::array({session})).status, 200);
}

TEST_F(WebModeTest, AnswersResultsAndServiceErrorsUnchanged) {
  Answer refused = Call("DeleteWorkspace", Json::array({"default"}));
  EXPECT_EQ(refused.status, 200);
  EXPECT_EQ(refused.body, (Json{{"error", "cannot delete the default workspace"}})) << refused.raw;

  Answer created = Call("CreateWorkspace", Json::array({"Reports"}));
  ASSERT_EQ(created.status, 200) << created.raw;
  const Json& ws = created.body["result"];
  EXPECT_EQ(ws["name"], "Reports");
  EXPECT_EQ(ws["id"].get<std::string>().size(), 36u);

  // Lists that no row filled are null, saved queries always a list; null
  // stands for an absent argument of any type.
  EXPECT_EQ(Call("GetSavedTabs", Json::array({ws["id"]})).body, (Json{{"result", nullptr}}));
  EXPECT_EQ(Call("GetQueryHistory", Json::array({ws["id"], nullptr})).body, (Json{{"result", nullptr}}));
  EXPECT_EQ(Call("GetSavedQueries", Json::array({ws["id"]})).body, (Json{{"result", Json::array()}}));
  EXPECT_EQ(Call("ListSavedQueries", Json::array({ws["id"]})).body, (Json{{"result", Json::array()}}));
  EXPECT_EQ(Call("ReadSavedQuery", Json::array({ws["id"], "a.sql"})).body,
            (Json{{"error", "saved queries path not set for workspace"}}));

  // SaveSettings answers the record it was given; unknown keys are ignored.
  Json settings = {{"appearance", {{"theme", "dark"}, {"sidebar_collapsed", true}}},
                   {"editor",
                    {{"font_size", 15},
                     {"tab_size", 2},
                     {"word_wrap", false},
                     {"auto_autocomplete", true},
                     {"editor_theme", "x"}}}};
  Json sent = settings;
  sent["unknown"] = 1;
  Answer saved = Call("SaveSettings", Json::array({sent}));
  EXPECT_EQ(saved.body, (Json{{"result", settings}})) << saved.raw;
  EXPECT_EQ(Call("GetSettings", Json::array()).body, (Json{{"result", settings}}));
}

TEST_F(WebModeTest, LongQueryHoldsBackNeitherListingsNorItsCancel) {
  using Clock = std::chrono::steady_clock;
  db::ConnectParams my = testing::MysqlParams();
  Json config = {{"name", "sleepy"},    {"workspace_id", "default"}, {"driver", "mysql"},
                 {"host", my.host},     {"port", my.port},           {"user", my.user},
                 {"pass", my.password}, {"save_password", false}};
  Answer connected = Call("Connect", Json::array({config}));
  ASSERT_EQ(connected.status, 200) << connected.raw;
  ASSERT_TRUE(connected.body.contains("result")) << connected.raw;
  const std::string session = connected.body["result"]["session_id"];

  // A sleep far longer than any of the waits below, so that an answer
  // before its end can only come from the cancel.
  constexpr auto kSleep = std::chrono::seconds(30);
  std::atomic<bool> query_answered{false};
  Answer query;
  Clock::duration query_took{};
  const auto query_sent = Clock::now();
  std::thread runner([&] {
    query = Call("RunQuery", Json::array({session, "SELECT SLEEP(30)"}));
    query_took = Clock::now() - query_sent;
    query_answered = true;
  });
  // Give the statement time to reach the server.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));

  std::vector<std::thread> listers;
  std::vector<int> statuses(20, 0);
  std::atomic<int> finished_before_query{0};
  for (int i = 0; i < 20; ++i) {
    listers.emplace_back([&, i] {
      statuses[i] = Call("GetWorkspaces", Json::array()).status;
      if (!query_answered) ++finished_before_query;
    });
  }
  for (auto& t : listers) t.join();
  EXPECT_EQ(finished_before_query, 20) << "listings waited for the running query";
  for (int status : statuses) EXPECT_EQ(status, 200);

  // The cancel answers once the server has stopped the statement; the
  // interrupted query's own answer may come a moment before or after it,
  // so only how long each took is asserted, with wide margins.
  const auto cancel_sent = Clock::now();
  Answer cancelled = Call("CancelQuery", Json::array({session}));
  const auto cancel_took = Clock::now() - cancel_sent;
  runner.join();
  EXPECT_EQ(cancelled.body, (Json{{"result", nullptr}})) << cancelled.raw;
  EXPECT_LT(cancel_took, kSleep / 3) << "the cancel waited for the running query";
  EXPECT_LT(query_took, kSleep / 2) << "the query slept on after its cancel";
  // The statement was stopped: it reports the cancel, or SLEEP answers 1
  // as it does when interrupted.
  ASSERT_EQ(query.status, 200) << query.raw;
  const Json& first = query.body["result"][0];
  EXPECT_TRUE(first["error"] == "query cancelled" || first["rows"] == Json::parse("[[1]]"))
      << query.raw;

  EXPECT_EQ(Call("CloseSession", Json::array({session})).status, 200);
}

// A burst of connections that arrive while the server is not accepting
// (here: stopped) waits in the listen queue instead of being dropped or
// reset; every one is then answered.
TEST_F(WebModeTest, ListenQueueHoldsABurstOfConnections) {
  constexpr int kClients = 50;
  ASSERT_EQ(kill(process_->pid(), SIGSTOP), 0);
  struct Resume {
    pid_t pid;
    ~Resume() { kill(pid, SIGCONT); }
  } resume{process_->pid()};

  std::vector<int> fds;
  for (int i = 0; i < kClients; ++i) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    fds.push_back(fd);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(process_->port()));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int r = connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
    ASSERT_TRUE(r == 0 || errno == EINPROGRESS) << std::strerror(errno);
  }
  // The kernel completes a handshake only for a connection that has room in
  // the queue; the others stay unconnected until the stopped server accepts.
  int connected = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  std::vector<bool> done(kClients, false);
  while (connected < kClients && std::chrono::steady_clock::now() < deadline) {
    for (int i = 0; i < kClients; ++i) {
      if (done[i]) continue;
      pollfd p{fds[i], POLLOUT, 0};
      if (poll(&p, 1, 0) != 1) continue;
      int err = 0;
      socklen_t len = sizeof err;
      getsockopt(fds[i], SOL_SOCKET, SO_ERROR, &err, &len);
      EXPECT_EQ(err, 0) << "connection " << i << ": " << std::strerror(err);
      done[i] = true;
      ++connected;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(connected, kClients) << "connections left out of the listen queue";

  kill(process_->pid(), SIGCONT);
  const std::string request = "POST /bridge/GetWorkspaces HTTP/1.1\r\nHost: " + Host("127.0.0.1") +
                              "\r\nX-Morvane-Token: " + process_->token() +
                              "\r\nContent-Type: application/json\r\nContent-Length: 2\r\n"
                              "Connection: close\r\n\r\n[]";
  int answered = 0;
  for (int i = 0; i < kClients; ++i) {
    if (!done[i]) continue;
    int flags = fcntl(fds[i], F_GETFL);
    fcntl(fds[i], F_SETFL, flags & ~O_NONBLOCK);
    timeval timeout{60, 0};
    setsockopt(fds[i], SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    if (send(fds[i], request.data(), request.size(), MSG_NOSIGNAL) !=
        static_cast<ssize_t>(request.size())) {
      continue;
    }
    char head[16] = {};
    if (recv(fds[i], head, sizeof head - 1, MSG_WAITALL) <= 0) continue;
    if (std::string_view(head).starts_with("HTTP/1.1 200")) ++answered;
  }
  for (int fd : fds) close(fd);
  EXPECT_EQ(answered, kClients);
}

TEST_F(WebModeTest, DialogsAnswerTheirFakeChoicesOrCancel) {
  SetDialogs({{"open_file", "/data/shop.db"}});
  EXPECT_EQ(Call("OpenFileDialog", Json::array()).body, (Json{{"result", "/data/shop.db"}}));
  SetDialogs({{"open_file", ""}});
  EXPECT_EQ(Call("OpenFileDialog", Json::array()).body, (Json{{"result", ""}}));

  const std::string folder = (dir_->path() / "queries").string();
  auto saved_path = [] {
    Answer list = Call("GetWorkspaces", Json::array());
    for (const Json& w : list.body["result"]) {
      if (w["id"] == "default") return w["savedQueriesPath"].get<std::string>();
    }
    return std::string("(no default workspace)");
  };
  SetDialogs({{"select_folder", folder}});
  EXPECT_EQ(Call("SelectSavedQueriesFolder", Json::array({"default"})).body, (Json{{"result", folder}}));
  EXPECT_EQ(saved_path(), folder);
  SetDialogs({{"select_folder", ""}});
  EXPECT_EQ(Call("SelectSavedQueriesFolder", Json::array({"default"})).body, (Json{{"result", ""}}));
  EXPECT_EQ(saved_path(), folder);

  // Bad answers for the fake dialogs are refused.
  EXPECT_EQ(Post("/test/dialogs", R"({"open_file": 3})").status, 400);
}

TEST_F(WebModeTest, SaveExportedFileWritesExactlyTheDecodedBytes) {
  const fs::path target = dir_->path() / "export.bin";
  {
    std::ofstream old(target, std::ios::binary);
    old << "an older and much longer file that must be replaced entirely";
  }
  SetDialogs({{"save_file", target.string()}});
  // "\0\xff" then "hi\n" then the UTF-8 of "é".
  Answer written = Call("SaveExportedFile", Json::array({"AP9oaQrDqQ==", "export.bin"}));
  EXPECT_EQ(written.body, (Json{{"result", target.string()}})) << written.raw;
  EXPECT_EQ(ReadAll(target), std::string("\0\xffhi\n\xc3\xa9", 7));
  EXPECT_EQ(fs::status(target).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                fs::perms::others_read);

  const fs::path bad = dir_->path() / "bad.bin";
  SetDialogs({{"save_file", bad.string()}});
  for (const char* text : {"not base64!", "AP9", "AP9o=aQ=", "=AAA"}) {
    Answer refused = Call("SaveExportedFile", Json::array({text, "bad.bin"}));
    EXPECT_EQ(refused.status, 200) << text;
    EXPECT_TRUE(refused.body["error"].get<std::string>().starts_with("illegal base64 data"))
        << text << ": " << refused.raw;
  }
  EXPECT_FALSE(fs::exists(bad));

  SetDialogs({{"save_file", ""}});
  EXPECT_EQ(Call("SaveExportedFile", Json::array({"AAAA", "x.bin"})).body, (Json{{"result", ""}}));
}

// Row results stay in the backend: the answer carries the first page, a
// handle and the count; pages, exports and copies come through the handle.
TEST_F(WebModeTest, ResultsArePagedExportedAndCopiedByTheBackend) {
  Json config = {{"name", "rows"},
                 {"workspace_id", "default"},
                 {"driver", "sqlite"},
                 {"db", (dir_->path() / "rows.db").string()},
                 {"save_password", false}};
  Answer connected = Call("Connect", Json::array({config}));
  ASSERT_TRUE(connected.body.contains("result")) << connected.raw;
  const std::string session = connected.body["result"]["session_id"];

  Answer run = Call("RunQuery", Json::array({session,
      "WITH RECURSIVE c(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM c WHERE n < 2500) "
      "SELECT n, 'r' || n AS t FROM c; SELECT 9007199254740993 AS big"}));
  ASSERT_TRUE(run.body.contains("result")) << run.raw.substr(0, 300);
  const Json& rows = run.body["result"][0];
  ASSERT_EQ(rows["rows"].size(), 1000u);
  EXPECT_EQ(rows["rows"][999], Json::array({1000, "r1000"}));
  EXPECT_EQ(rows["row_count"], 2500);
  const std::string handle = rows["handle"];
  // Integers a script's numbers would round arrive as texts of their digits.
  EXPECT_EQ(run.body["result"][1]["rows"], Json::parse(R"([["9007199254740993"]])"));
  EXPECT_EQ(run.body["result"][1]["row_count"], 1);

  Answer page = Call("FetchRows", Json::array({session, handle, 2000, 1000}));
  ASSERT_TRUE(page.body.contains("result")) << page.raw.substr(0, 300);
  ASSERT_EQ(page.body["result"].size(), 500u);
  EXPECT_EQ(page.body["result"][0], Json::array({2001, "r2001"}));
  EXPECT_EQ(Call("FetchRows", Json::array({session, handle, 2500, 10})).body, (Json{{"result", Json::array()}}));
  EXPECT_EQ(Call("FetchRows", Json::array({session, handle, 0, -1})).body,
            (Json{{"error", "count must be between 0 and 100000: -1"}}));
  EXPECT_EQ(Call("FetchRows", Json::array({session, handle, "0", 10})).status, 400);

  Answer copied = Call("CopyResult", Json::array({session, handle, "tsv", "t", {{"rows", {1, 0}}}}));
  EXPECT_EQ(copied.body, (Json{{"result", "1\tr1\n2\tr2"}})) << copied.raw;
  Answer sql = Call("CopyResult", Json::array({session, handle, "sql", "t",
      {{"row_start", 2}, {"row_end", 2}, {"col_start", 1}, {"col_end", 1}}}));
  EXPECT_EQ(sql.body, (Json{{"result", "INSERT INTO \"t\" (\"t\") VALUES\n  ('r3');\n\n"}})) << sql.raw;

  const fs::path target = dir_->path() / "q1.csv";
  SetDialogs({{"save_file", target.string()}});
  Answer exported = Call("ExportResult", Json::array({session, handle, "csv", "t", "q1.csv"}));
  EXPECT_EQ(exported.body, (Json{{"result", target.string()}})) << exported.raw;
  const std::string csv = ReadAll(target);
  EXPECT_TRUE(csv.starts_with("n,t\n1,r1\n2,r2\n")) << csv.substr(0, 40);
  EXPECT_TRUE(csv.ends_with("\n2500,r2500")) << csv.substr(csv.size() - 40);

  // Cancelled, and failing: no file either way.
  const fs::path cancelled = dir_->path() / "cancelled.csv";
  SetDialogs({{"save_file", ""}});
  EXPECT_EQ(Call("ExportResult", Json::array({session, handle, "xlsx", "t", "x.xlsx"})).body,
            (Json{{"result", ""}}));
  SetDialogs({{"save_file", (dir_->path() / "missing" / "x.json").string()}});
  Answer failed = Call("ExportResult", Json::array({session, handle, "json", "t", "x.json"}));
  EXPECT_TRUE(failed.body.contains("error")) << failed.raw;
  EXPECT_FALSE(fs::exists(dir_->path() / "missing"));
  EXPECT_EQ(Call("ExportResult", Json::array({session, handle, "pdf", "t", "x.pdf"})).body,
            (Json{{"error", "unknown export format: pdf"}}));

  // The next run releases the results of this one.
  ASSERT_TRUE(Call("RunQuery", Json::array({session, "SELECT 1"})).body.contains("result"));
  EXPECT_EQ(Call("FetchRows", Json::array({session, handle, 0, 10})).body,
            (Json{{"error", "result not found or released"}}));
  EXPECT_EQ(Call("CopyResult", Json::array({session, handle, "json", "t", nullptr})).body,
            (Json{{"error", "result not found or released"}}));
}

// The program serves the interface it was built with, byte for byte, and
// with --static a folder's files instead, none from outside that folder.
TEST_F(WebModeTest, ServesTheInterfaceFiles) {
  httplib::Client client("127.0.0.1", process_->port());
  const fs::path dist = MORVANE_UI_DIST;
  if (!fs::exists(dist / "index.html")) {
    auto page = client.Get("/");
    ASSERT_TRUE(page);
    EXPECT_NE(page->body.find("interface was not built"), std::string::npos) << page->body;
  } else {
    // The bytes as sent, not as the client library would decode them.
    client.set_decompress(false);
    size_t compressed = 0;
    for (const auto& entry : fs::recursive_directory_iterator(dist)) {
      if (!entry.is_regular_file()) continue;
      const std::string rel = fs::relative(entry.path(), dist).generic_string();
      if (rel.ends_with(".gz") || rel.ends_with(".br")) {
        // Only ever sent as their file's encoding.
        EXPECT_EQ(client.Get(("/" + rel).c_str())->status, 404) << rel;
        continue;
      }
      const std::string plain = ReadAll(entry.path());
      const bool has_gzip = fs::exists(entry.path().string() + ".gz");
      const bool has_brotli = fs::exists(entry.path().string() + ".br");
      if (rel.ends_with(".js") || rel.ends_with(".css")) {
        EXPECT_TRUE(has_gzip && has_brotli) << rel << ": the build compresses every script and style";
      }
      compressed += has_brotli;
      // Each form the file is carried in, named in Content-Encoding.
      struct Form {
        const char* accept;
        std::string encoding;
        std::string body;
      };
      std::vector<Form> forms = {{nullptr, "", plain}, {"identity", "", plain}};
      if (has_gzip) forms.push_back({"gzip, deflate", "gzip", ReadAll(entry.path().string() + ".gz")});
      if (has_brotli) {
        forms.push_back({"gzip, deflate, br, zstd", "br", ReadAll(entry.path().string() + ".br")});
      }
      if (has_gzip && has_brotli) forms.push_back({"br;q=0, gzip", "gzip", ReadAll(entry.path().string() + ".gz")});
      for (const Form& form : forms) {
        httplib::Headers headers;
        if (form.accept) headers.emplace("Accept-Encoding", form.accept);
        auto file = client.Get(("/" + rel).c_str(), headers);
        ASSERT_TRUE(file) << rel;
        EXPECT_EQ(file->status, 200) << rel;
        EXPECT_EQ(file->get_header_value("Content-Encoding"), form.encoding) << rel << " " << (form.accept ? form.accept : "");
        EXPECT_EQ(file->get_header_value("Vary"), "Accept-Encoding") << rel;
        EXPECT_TRUE(file->body == form.body) << rel << " " << (form.accept ? form.accept : "");
        if (rel.ends_with(".js")) {
          EXPECT_EQ(file->get_header_value("Content-Type"), "text/javascript; charset=utf-8");
        }
      }
      // What a browser decodes is the file itself.
      if (has_gzip || has_brotli) {
        httplib::Client decoding("127.0.0.1", process_->port());
        auto file = decoding.Get(("/" + rel).c_str(), {{"Accept-Encoding", "gzip, br"}});
        ASSERT_TRUE(file) << rel;
        EXPECT_TRUE(file->body == plain) << rel << ": the compressed copy is not the file";
      }
    }
    EXPECT_GT(compressed, 0u);
  }
  EXPECT_EQ(client.Get("/no-such-file.js")->status, 404);

  const fs::path root = dir_->path() / "static";
  fs::create_directories(root / "assets");
  std::ofstream(root / "index.html") << "<p>static page</p>";
  std::ofstream(root / "assets" / "app.css") << "p{}";
  std::ofstream(dir_->path() / "secret.txt") << "outside";
  fs::create_symlink(dir_->path() / "secret.txt", root / "assets" / "link.txt");
  WebProcess web(dir_->path() / "static-config", {"--static", root.string()});
  ASSERT_TRUE(web.Started()) << web.line();
  httplib::Client other("127.0.0.1", web.port());
  auto page = other.Get("/");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->body, "<p>static page</p>");
  auto css = other.Get("/assets/app.css");
  ASSERT_TRUE(css);
  EXPECT_EQ(css->body, "p{}");
  EXPECT_EQ(css->get_header_value("Content-Type"), "text/css; charset=utf-8");
  // A copy beside the file is sent as it is to a client that takes it.
  std::ofstream(root / "assets" / "app.css.br") << "brotli bytes";
  other.set_decompress(false);
  auto brotli = other.Get("/assets/app.css", {{"Accept-Encoding", "gzip, br"}});
  ASSERT_TRUE(brotli);
  EXPECT_EQ(brotli->body, "brotli bytes");
  EXPECT_EQ(brotli->get_header_value("Content-Encoding"), "br");
  auto plain = other.Get("/assets/app.css", {{"Accept-Encoding", "gzip"}});
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->body, "p{}");
  EXPECT_EQ(plain->get_header_value("Content-Encoding"), "");
  for (const char* path : {"/assets/link.txt", "/../secret.txt", "/assets/../../secret.txt",
                           "/assets", "/missing.html"}) {
    auto refused = other.Get(path);
    ASSERT_TRUE(refused) << path;
    EXPECT_EQ(refused->status, 404) << path;
  }
}

// Outside the fixture: each case starts its own program.
// Large answers give their memory back: once idle again, with no result
// held, the program is near its start size, not at its peak.
TEST(WebModeMemory, AnIdleProgramGivesBackWhatLargeAnswersTook) {
  testing::TempDir dir;
  WebProcess web(dir.path() / "config");
  ASSERT_TRUE(web.Started()) << web.line();
  auto resident_mib = [&](const char* field) {
    std::ifstream status("/proc/" + std::to_string(web.pid()) + "/status");
    for (std::string line; std::getline(status, line);) {
      if (line.starts_with(field)) return std::stod(line.substr(std::strlen(field))) / 1024;
    }
    return 0.0;
  };
  auto call = [&](const std::string& method, const Json& args) {
    httplib::Client client("127.0.0.1", web.port());
    client.set_read_timeout(300, 0);
    auto res = client.Post(("/bridge/" + method).c_str(), {{"X-Morvane-Token", web.token()}},
                           args.dump(), "application/json");
    return res && res->status == 200 ? Json::parse(res->body, nullptr, false) : Json();
  };
  ASSERT_TRUE(call("GetSettings", Json::array()).contains("result"));
  const double start = resident_mib("VmRSS:");

  // Four sessions at once, so that the answers are built on several threads.
  constexpr int kSessions = 4;
  const std::string query =
      "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 300000) "
      "SELECT x, x * 1.5, printf('row %d', x), CASE WHEN x % 3 = 0 THEN NULL ELSE "
      "printf('a longer text for row %d', x) END, datetime(x, 'unixepoch') FROM c";
  std::vector<std::thread> loads;
  std::atomic<int> whole{0};
  for (int i = 0; i < kSessions; ++i) {
    loads.emplace_back([&, i] {
      Json config = {{"name", "load" + std::to_string(i)}, {"workspace_id", "default"},
                     {"driver", "sqlite"}, {"db", dir.File("load.db")}, {"save_password", false}};
      Json connected = call("Connect", Json::array({config}));
      if (!connected.contains("result")) return;
      const std::string session = connected["result"]["session_id"];
      // The rows stay in the backend; pages of the largest size are the
      // large answers.
      Json run = call("RunQuery", Json::array({session, query}));
      if (!run.contains("result")) return;
      size_t fetched = 0;
      for (int offset = 0; offset < 300000; offset += 100000) {
        Json page = call("FetchRows", Json::array({session, run["result"][0]["handle"], offset, 100000}));
        if (page.contains("result")) fetched += page["result"].size();
      }
      if (fetched == 300000) ++whole;
      call("CloseSession", Json::array({session}));  // lets the held rows go
    });
  }
  for (auto& t : loads) t.join();
  ASSERT_EQ(whole, kSessions);
  const double peak = resident_mib("VmHWM:");
  double idle = resident_mib("VmRSS:");
  for (int i = 0; i < 50 && idle > start + 48; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    idle = resident_mib("VmRSS:");
  }
  std::printf("resident: %.1f MiB at the start, %.1f MiB at the peak, %.1f MiB idle after\n",
              start, peak, idle);
  EXPECT_GT(peak, start + 100) << "the load was too small to tell";
  EXPECT_LT(idle, start + 48) << "the memory of the answers was kept";
}

// A small file system of the test's own, filled up; none when it cannot be
// mounted here (not root, or no mount rights).
class FullDisk {
 public:
  explicit FullDisk(const fs::path& at) : at_(at) {
    fs::create_directories(at_);
    if (mount("tmpfs", at_.c_str(), "tmpfs", 0, "size=4m") != 0) {
      why_ = std::strerror(errno);
      return;
    }
    mounted_ = true;
  }
  ~FullDisk() {
    if (mounted_) umount2(at_.c_str(), MNT_DETACH);
  }
  bool mounted() const { return mounted_; }
  const std::string& why() const { return why_; }
  // Takes every byte left.
  void Fill() {
    std::ofstream filler(at_ / "filler", std::ios::binary);
    const std::string block(64 * 1024, 'f');
    while (filler.write(block.data(), block.size())) {
    }
    filler.close();
    // What a block no longer fits in.
    std::ofstream tail(at_ / "filler-tail", std::ios::binary);
    while (tail.put('f')) {
    }
  }

 private:
  fs::path at_;
  bool mounted_ = false;
  std::string why_;
};

// On a full disk a write is answered as an error and loses nothing: an
// exported file replaced in place keeps its old bytes, and a connection the
// store could not keep is not answered as connected.
TEST(WebModeFullDisk, WritesAnswerErrorsAndLoseNothing) {
  testing::TempDir dir;
  FullDisk disk(dir.path() / "small");
  if (!disk.mounted()) GTEST_SKIP() << "cannot mount a small tmpfs here: " << disk.why();
  {
    WebProcess web(dir.path() / "small" / "config");
    ASSERT_TRUE(web.Started()) << web.line();
    auto call = [&](const std::string& method, const Json& args) {
      httplib::Client client("127.0.0.1", web.port());
      client.set_read_timeout(60, 0);
      auto res = client.Post("/bridge/" + method, {{"X-Morvane-Token", web.token()}}, args.dump(),
                             "application/json");
      return res ? Json::parse(res->body, nullptr, false) : Json();
    };
    ASSERT_TRUE(call("GetWorkspaces", Json::array()).contains("result"));
    const fs::path target = dir.path() / "small" / "export.csv";
    const std::string old_text(100 * 1024, 'o');
    std::ofstream(target, std::ios::binary) << old_text;
    disk.Fill();

    Json dialogs = {{"save_file", target.string()}};
    httplib::Client client("127.0.0.1", web.port());
    ASSERT_TRUE(client.Post("/test/dialogs", {{"X-Morvane-Token", web.token()}}, dialogs.dump(),
                            "application/json"));
    // 300 KB of 'A's, as base64.
    const std::string content(400 * 1024, 'Q');
    Json exported = call("SaveExportedFile", Json::array({content, "export.csv"}));
    EXPECT_TRUE(exported.contains("error")) << exported.dump().substr(0, 200);
    EXPECT_EQ(ReadAll(target), old_text) << "the old file was lost";
    for (const auto& entry : fs::directory_iterator(dir.path() / "small")) {
      EXPECT_FALSE(entry.path().filename().string().ends_with(".tmp")) << entry.path();
    }

    Json config = {{"name", "full"}, {"workspace_id", "default"}, {"driver", "sqlite"},
                   {"db", (dir.path() / "elsewhere.db").string()}, {"save_password", false}};
    Json connected = call("Connect", Json::array({config}));
    Json listed = call("GetConnections", Json::array({"default"}));
    ASSERT_TRUE(listed.contains("result")) << listed.dump();
    if (connected.contains("result")) {
      // Answered as connected: then it must be stored.
      ASSERT_TRUE(listed["result"].is_array()) << "connected but not stored: " << connected.dump();
      EXPECT_EQ(listed["result"].size(), 1u);
    } else {
      EXPECT_TRUE(connected["error"].get<std::string>().starts_with("failed to save connection: "))
          << connected.dump();
      EXPECT_TRUE(listed["result"].is_null()) << listed.dump();
    }
  }
}

TEST(WebModeLifecycle, StopsOnSigtermAndRefusesAnUnusableDataFolder) {
  testing::TempDir dir;
  {
    WebProcess web(dir.path() / "config");
    ASSERT_TRUE(web.Started()) << web.line();
    kill(web.pid(), SIGTERM);
    int status = web.Wait();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    std::string log = web.Log();
    while (!log.empty() && log.back() == '\n') log.pop_back();
    EXPECT_TRUE(log.ends_with("Application shutdown complete")) << log;
  }
  {
    // A file where the configuration folder should be: no folder can be made.
    const fs::path blocker = dir.path() / "blocker";
    std::ofstream(blocker) << "x";
    WebProcess web(blocker);
    EXPECT_EQ(web.FirstLine(), "");
    int status = web.Wait();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_NE(web.Log().find("Failed to initialize database: "), std::string::npos) << web.Log();
  }
  {
    // A folder another running program holds is refused, with who holds it;
    // the holder goes on unharmed.
    WebProcess first(dir.path() / "shared");
    ASSERT_TRUE(first.Started()) << first.line();
    WebProcess second(dir.path() / "shared");
    EXPECT_EQ(second.FirstLine(), "");
    int status = second.Wait();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
    EXPECT_NE(second.Log().find("Error: the application-data folder " +
                                (dir.path() / "shared" / "Morvane").string() +
                                " is in use by morvane-web (process " + std::to_string(first.pid()) + ")"),
              std::string::npos)
        << second.Log();
    httplib::Client client("127.0.0.1", first.port());
    auto res = client.Post("/bridge/GetWorkspaces", {{"X-Morvane-Token", first.token()}}, "[]",
                           "application/json");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
  }
}

}  // namespace
}  // namespace morvane
