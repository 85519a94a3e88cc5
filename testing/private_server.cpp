#include "testing/private_server.hpp"

#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "dbal/pool.hpp"

namespace morvane::testing {
namespace {

constexpr char kBin[] = "/usr/lib/postgresql/15/bin/";

int FreePort() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  int port = 0;
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0) {
    port = ntohs(addr.sin_port);
  }
  close(fd);
  return port;
}

// Runs argv as the postgres user when we are root (the server refuses to
// run as root), in a process group of its own; answers its pid.
pid_t Spawn(const std::vector<std::string>& args, const std::string& log) {
  const passwd* pw = getuid() == 0 ? getpwnam("postgres") : nullptr;
  pid_t pid = fork();
  if (pid != 0) return pid;
  setpgid(0, 0);
  if (FILE* out = std::fopen(log.c_str(), "a")) {
    dup2(fileno(out), STDOUT_FILENO);
    dup2(fileno(out), STDERR_FILENO);
  }
  if (pw != nullptr && (setgid(pw->pw_gid) != 0 || setuid(pw->pw_uid) != 0)) _exit(126);
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  execv(argv[0], argv.data());
  _exit(127);
}

}  // namespace

std::unique_ptr<PrivatePostgres> PrivatePostgres::Start() {
  std::unique_ptr<PrivatePostgres> server(new PrivatePostgres());
  const auto& dir = server->dir_.path();
  if (getuid() == 0) {
    if (const passwd* pw = getpwnam("postgres")) {
      if (chown(dir.c_str(), pw->pw_uid, pw->pw_gid) != 0) return nullptr;
    }
  }
  pid_t init = Spawn({std::string(kBin) + "initdb", "-D", (dir / "data").string(), "-A", "trust",
                      "-U", "morvane", "--no-sync", "-E", "UTF8"},
                     (dir / "initdb.log").string());
  int status = 0;
  waitpid(init, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "private server: initdb failed (see %s)\n", (dir / "initdb.log").c_str());
    return nullptr;
  }
  server->port_ = FreePort();
  if (!server->Launch()) return nullptr;
  return server;
}

bool PrivatePostgres::Launch() {
  const auto& dir = dir_.path();
  pid_ = Spawn({std::string(kBin) + "postgres", "-D", (dir / "data").string(), "-p",
                std::to_string(port_), "-k", dir.string(), "-c", "listen_addresses=127.0.0.1",
                "-c", "fsync=off"},
               (dir / "server.log").string());
  // Ready once a real connection answers.
  db::ConnectParams params{.host = "127.0.0.1", .port = port_, .user = "morvane", .database = "postgres"};
  for (int i = 0; i < 300; ++i) {
    auto pool = db::Pool::Open(db::DriverKind::kPostgres, params);
    bool up = static_cast<bool>(pool->Ping(db::CancelToken()));
    (void)pool->Close();
    if (up) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  std::fprintf(stderr, "private server: did not start (see %s)\n", (dir / "server.log").c_str());
  Shutdown();
  return false;
}

void PrivatePostgres::Shutdown() {
  if (pid_ <= 0) return;
  Resume();
  kill(pid_, SIGQUIT);  // immediate shutdown: the children go with it
  waitpid(pid_, nullptr, 0);
  pid_ = -1;
}

PrivatePostgres::~PrivatePostgres() { Shutdown(); }

DBConfig PrivatePostgres::Config() const {
  DBConfig c;
  c.driver = "postgres";
  c.host = "127.0.0.1";
  c.port = port_;
  c.user = "morvane";
  c.db = "postgres";
  return c;
}

void PrivatePostgres::Hang() {
  if (pid_ > 0) kill(-pid_, SIGSTOP);
  hung_ = true;
}

void PrivatePostgres::Resume() {
  if (pid_ > 0 && hung_) kill(-pid_, SIGCONT);
  hung_ = false;
}

bool PrivatePostgres::Restart() {
  Shutdown();
  return Launch();
}

}  // namespace morvane::testing
