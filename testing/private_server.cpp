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

constexpr char kPgBin[] = "/usr/lib/postgresql/15/bin/";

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

// The account the server runs as when we are root (neither server runs as
// root); none otherwise.
const passwd* ServerAccount(db::DriverKind kind) {
  if (getuid() != 0) return nullptr;
  return getpwnam(kind == db::DriverKind::kPostgres ? "postgres" : "mysql");
}

// Runs argv as that account, in a process group of its own; answers its pid.
pid_t Spawn(db::DriverKind kind, const std::vector<std::string>& args, const std::string& log) {
  const passwd* pw = ServerAccount(kind);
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

std::unique_ptr<PrivateServer> PrivateServer::Start(db::DriverKind kind) {
  std::unique_ptr<PrivateServer> server(new PrivateServer(kind));
  if (kind == db::DriverKind::kSqlite || !server->Initialise()) return nullptr;
  server->port_ = FreePort();
  if (!server->Launch()) return nullptr;
  return server;
}

bool PrivateServer::Initialise() {
  const auto& dir = dir_.path();
  if (const passwd* pw = ServerAccount(kind_)) {
    if (chown(dir.c_str(), pw->pw_uid, pw->pw_gid) != 0) return false;
  }
  const std::string data = (dir / "data").string();
  if (kind_ == db::DriverKind::kMysql) {
    // Without the grant tables MariaDB starts on an empty folder.
    std::error_code ec;
    std::filesystem::create_directory(data, ec);
    const passwd* pw = ServerAccount(kind_);
    return !ec && (pw == nullptr || chown(data.c_str(), pw->pw_uid, pw->pw_gid) == 0);
  }
  const std::string log = (dir / "initdb.log").string();
  int status = 0;
  waitpid(Spawn(kind_,
                {std::string(kPgBin) + "initdb", "-D", data, "-A", "trust", "-U", "morvane",
                 "--no-sync", "-E", "UTF8"},
                log),
          &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "private server: initdb failed (see %s)\n", log.c_str());
    return false;
  }
  return true;
}

bool PrivateServer::Launch() {
  const auto& dir = dir_.path();
  const std::string data = (dir / "data").string();
  const std::string log = (dir / "server.log").string();
  if (kind_ == db::DriverKind::kPostgres) {
    pid_ = Spawn(kind_,
                 {std::string(kPgBin) + "postgres", "-D", data, "-p", std::to_string(port_), "-k",
                  dir.string(), "-c", "listen_addresses=127.0.0.1", "-c", "fsync=off"},
                 log);
  } else {
    // Without the grant tables every account is let in with every right,
    // KILL included; small buffers keep the start quick.
    pid_ = Spawn(kind_,
                 {"/usr/sbin/mariadbd", "--no-defaults", "--datadir=" + data,
                  "--port=" + std::to_string(port_), "--bind-address=127.0.0.1",
                  "--socket=" + (dir / "mysqld.sock").string(),
                  "--pid-file=" + (dir / "mysqld.pid").string(), "--skip-grant-tables",
                  "--skip-name-resolve", "--skip-log-bin", "--innodb-buffer-pool-size=16M",
                  "--innodb-log-file-size=4M", "--log-error=" + log},
                 log);
  }
  // Ready once a real connection answers.
  const DBConfig config = Config();
  db::ConnectParams params{.host = config.host, .port = config.port, .user = config.user,
                           .database = config.db};
  for (int i = 0; i < 300; ++i) {
    auto pool = db::Pool::Open(kind_, params);
    bool up = static_cast<bool>(pool->Ping(db::CancelToken()));
    (void)pool->Close();
    if (up) return true;
    if (waitpid(pid_, nullptr, WNOHANG) == pid_) break;  // it gave up
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  std::fprintf(stderr, "private server: did not start (see %s)\n", log.c_str());
  Shutdown();
  return false;
}

void PrivateServer::Shutdown() {
  if (pid_ <= 0) return;
  Resume();
  // PostgreSQL's immediate shutdown takes its children along; MariaDB is
  // one process.
  kill(pid_, kind_ == db::DriverKind::kPostgres ? SIGQUIT : SIGKILL);
  waitpid(pid_, nullptr, 0);
  pid_ = -1;
}

PrivateServer::~PrivateServer() { Shutdown(); }

DBConfig PrivateServer::Config() const {
  DBConfig c;
  c.driver = kind_ == db::DriverKind::kPostgres ? "postgres" : "mysql";
  c.host = "127.0.0.1";
  c.port = port_;
  c.user = kind_ == db::DriverKind::kPostgres ? "morvane" : "root";
  c.db = kind_ == db::DriverKind::kPostgres ? "postgres" : "";
  return c;
}

void PrivateServer::Hang() {
  if (pid_ > 0) kill(-pid_, SIGSTOP);
  hung_ = true;
}

void PrivateServer::Resume() {
  if (pid_ > 0 && hung_) kill(-pid_, SIGCONT);
  hung_ = false;
}

bool PrivateServer::Restart() {
  Shutdown();
  return Launch();
}

}  // namespace morvane::testing
