/*
 * Runs a database server as a child process in a temporary folder and controls it with signals.
 * Start goes through fixed stages: Initialise fills the data folder, InstallTls copies the
 * certificates and may rewrite the access rules there, then a port is picked and Launch spawns the
 * server and polls until a connection answers. The stages share dir_, tls_, port_ and pid_; a
 * positive pid_ means there is a process to signal or end. Restart runs Shutdown and Launch again
 * on the same folder and port. Under root, files and process are handed to the server's own
 * account.
 */
#include "testing/private_server.hpp"

#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "dbal/pool.hpp"

namespace morvane::testing {
namespace {

constexpr char kPgBin[] = "/usr/lib/postgresql/15/bin/";

// The server's processes: its process group, and every process descended
// from its main one (PostgreSQL's backends start sessions of their own, so
// the group alone leaves them running).
void SignalAll(pid_t main, int signal) {
  kill(-main, signal);
  // The list grows while it is walked: with main 100, a backend 120 whose parent is 100 is
  // signalled and appended, and a later pass over /proc looks for the children of 120. The loop
  // goes by index because push_back may move the elements. A descendant still in the group gets
  // the signal twice, which changes nothing for SIGSTOP or SIGCONT.
  std::vector<pid_t> parents = {main};
  for (size_t at = 0; at < parents.size(); ++at) {
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
      const std::string name = entry.path().filename().string();
      if (name.find_first_not_of("0123456789") != std::string::npos) continue;
      FILE* f = std::fopen((entry.path() / "stat").c_str(), "r");
      // The process may have ended since /proc was listed.
      if (!f) continue;
      int pid = 0, ppid = 0;
      char state = 0;
      // pid (comm) state ppid: comm may hold blanks, so read past its ')'.
      char line[512] = {};
      const bool read = std::fgets(line, sizeof line, f) != nullptr;
      std::fclose(f);
      // The last ')' counts, as comm may hold one itself: from "120 (a) b) S 100" the text after
      // it gives state S and parent 100.
      const char* close = read ? std::strrchr(line, ')') : nullptr;
      if (!close || std::sscanf(line, "%d", &pid) != 1 ||
          std::sscanf(close + 1, " %c %d", &state, &ppid) != 2) {
        continue;
      }
      if (ppid == parents[at]) {
        kill(pid, signal);
        parents.push_back(pid);
      }
    }
  }
}

// Binds to port 0 (addr is zeroed), which makes the kernel pick an unused port, and reads the
// choice back with getsockname. The socket is closed again so that the server can bind the port
// itself. Answers 0 when binding fails.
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
  // getpwnam answers a pointer to static storage that a later call may overwrite, so callers look
  // the account up again rather than keep it.
  return getpwnam(kind == db::DriverKind::kPostgres ? "postgres" : "mysql");
}

// Runs argv as that account, in a process group of its own; answers its pid.
pid_t Spawn(db::DriverKind kind, const std::vector<std::string>& args, const std::string& log) {
  const passwd* pw = ServerAccount(kind);
  pid_t pid = fork();
  if (pid != 0) return pid;
  // The child leads its own group, so its group id equals its pid; SignalAll relies on that when
  // it signals -main.
  setpgid(0, 0);
  // Append mode keeps the output of earlier runs when Restart launches the server again with the
  // same log.
  if (FILE* out = std::fopen(log.c_str(), "a")) {
    dup2(fileno(out), STDOUT_FILENO);
    dup2(fileno(out), STDERR_FILENO);
  }
  // The group has to change first: after setuid the process no longer has the right to call
  // setgid.
  if (pw != nullptr && (setgid(pw->pw_gid) != 0 || setuid(pw->pw_uid) != 0)) _exit(126);
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  execv(argv[0], argv.data());
  // Reached only when execv failed. _exit skips the exit handlers and the stdio buffers copied
  // from the parent, and Initialise sees 127 as a failed install.
  _exit(127);
}

}  // namespace

std::unique_ptr<PrivateServer> PrivateServer::Start(db::DriverKind kind, std::optional<Tls> tls) {
  std::unique_ptr<PrivateServer> server(new PrivateServer(kind));
  // Set before Initialise, which asks GrantTables(), and that looks at tls_.
  server->tls_ = std::move(tls);
  // InstallTls comes second because it writes pg_hba.conf into the data folder that initdb
  // creates. On any early return the destructor ends what was started and dir_ is removed.
  if (kind == db::DriverKind::kSqlite || !server->Initialise() || !server->InstallTls()) return nullptr;
  server->port_ = FreePort();
  if (!server->Launch()) return nullptr;
  return server;
}

bool PrivateServer::Initialise() {
  const auto& dir = dir_.path();
  // mkdtemp makes the folder for its creator alone, so without the chown the server's account
  // could not enter it.
  if (const passwd* pw = ServerAccount(kind_)) {
    if (chown(dir.c_str(), pw->pw_uid, pw->pw_gid) != 0) return false;
  }
  const std::string data = (dir / "data").string();
  if (kind_ == db::DriverKind::kMysql && !GrantTables()) {
    // Without the grant tables MariaDB starts on an empty folder.
    std::error_code ec;
    std::filesystem::create_directory(data, ec);
    const passwd* pw = ServerAccount(kind_);
    return !ec && (pw == nullptr || chown(data.c_str(), pw->pw_uid, pw->pw_gid) == 0);
  }
  if (kind_ == db::DriverKind::kMysql) {
    const std::string log = (dir / "install.log").string();
    int status = 0;
    waitpid(Spawn(kind_,
                  {"/usr/bin/mariadb-install-db", "--no-defaults", "--datadir=" + data,
                   "--auth-root-authentication-method=normal", "--skip-test-db"},
                  log),
            &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      std::fprintf(stderr, "private server: mariadb-install-db failed (see %s)\n", log.c_str());
      return false;
    }
    return true;
  }
  const std::string log = (dir / "initdb.log").string();
  int status = 0;
  // The superuser made here, "morvane", has to match the name Config() gives for PostgreSQL.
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

// The TLS files go where the server's account may read them, the key for
// it alone (PostgreSQL refuses a key others can read); a server that
// requires client certificates gets its own pg_hba.conf.
bool PrivateServer::InstallTls() {
  if (!tls_) return true;
  const passwd* pw = ServerAccount(kind_);
  const auto dir = dir_.path();
  for (auto [from, name] : {std::pair{&tls_->cert, "server.crt"}, std::pair{&tls_->key, "server.key"},
                            std::pair{&tls_->ca, "ca.crt"}}) {
    if (from->empty()) continue;
    std::error_code ec;
    const auto to = dir / name;
    // Once copied, the entry in tls_ is changed to the copy's path, so Launch names the files in
    // the server's folder and Restart needs no second install.
    std::filesystem::copy_file(*from, to, std::filesystem::copy_options::overwrite_existing, ec);
    if (ec || chmod(to.c_str(), 0600) != 0 ||
        (pw != nullptr && chown(to.c_str(), pw->pw_uid, pw->pw_gid) != 0)) {
      std::fprintf(stderr, "private server: could not install %s\n", from->c_str());
      return false;
    }
    *from = to.string();
  }
  if (kind_ == db::DriverKind::kPostgres && tls_->require_client_cert) {
    const auto hba = dir / "data" / "pg_hba.conf";
    FILE* out = std::fopen(hba.c_str(), "w");
    if (out == nullptr) return false;
    // This replaces the rules initdb wrote. The first line lets Launch's check in through the
    // local socket without a certificate; a TCP client without TLS matches neither line and is
    // turned away.
    std::fputs("local all all trust\nhostssl all all 127.0.0.1/32 cert\n", out);
    std::fclose(out);
    if (pw != nullptr && chown(hba.c_str(), pw->pw_uid, pw->pw_gid) != 0) return false;
  }
  return true;
}

bool PrivateServer::Launch() {
  const auto& dir = dir_.path();
  const std::string data = (dir / "data").string();
  const std::string log = (dir / "server.log").string();
  if (kind_ == db::DriverKind::kPostgres) {
    std::vector<std::string> args = {std::string(kPgBin) + "postgres", "-D", data, "-p",
                                     std::to_string(port_), "-k", dir.string(), "-c",
                                     "listen_addresses=127.0.0.1", "-c", "fsync=off"};
    if (tls_) {
      for (const std::string& setting :
           std::vector<std::string>{"ssl=on", "ssl_cert_file=" + tls_->cert,
                                    "ssl_key_file=" + tls_->key, "ssl_ca_file=" + tls_->ca}) {
        // An empty path leaves the setting ending in '=': with no ca, "ssl_ca_file=" is left out
        // instead of being passed without a value.
        if (setting.back() == '=') continue;
        args.insert(args.end(), {"-c", setting});
      }
    }
    pid_ = Spawn(kind_, args, log);
  } else {
    // Without the grant tables every account is let in with every right,
    // KILL included; small buffers keep the start quick.
    std::vector<std::string> args = {
        "/usr/sbin/mariadbd", "--no-defaults", "--datadir=" + data,
        "--port=" + std::to_string(port_), "--bind-address=127.0.0.1",
        "--socket=" + Socket(), "--pid-file=" + (dir / "mysqld.pid").string(),
        "--skip-name-resolve", "--skip-log-bin", "--innodb-buffer-pool-size=16M",
        "--innodb-log-file-size=4M", "--log-error=" + log};
    if (!GrantTables()) args.push_back("--skip-grant-tables");
    if (tls_) {
      args.push_back("--ssl-cert=" + tls_->cert);
      args.push_back("--ssl-key=" + tls_->key);
      if (!tls_->ca.empty()) args.push_back("--ssl-ca=" + tls_->ca);
    }
    pid_ = Spawn(kind_, args, log);
  }
  // Ready once a real connection answers: PostgreSQL's through its socket,
  // which a server that asks TCP clients for certificates lets in too.
  const DBConfig config = Config();
  db::ConnectParams params{.host = config.host, .port = config.port, .user = config.user,
                           .database = config.db};
  // The check goes through the socket instead of Config()'s TCP address. The port stays set, as
  // PostgreSQL names its socket file after it.
  params.host = Socket();
  // Up to 300 tries with 100 ms between them: about 30 s, plus the time the tries themselves take.
  for (int i = 0; i < 300; ++i) {
    auto pool = db::Pool::Open(kind_, params);
    bool up = static_cast<bool>(pool->Ping(db::CancelToken()));
    // The server counts as up only once the account for TCP clients exists. IF NOT EXISTS lets the
    // same statements pass again after Restart, when the data folder already holds the account.
    if (up && kind_ == db::DriverKind::kMysql && GrantTables()) {
      up = pool->Exec(db::CancelToken(), "CREATE USER IF NOT EXISTS morvane@'%' REQUIRE X509") &&
           pool->Exec(db::CancelToken(), "GRANT ALL ON *.* TO morvane@'%'");
    }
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
  // A stopped process does not act on SIGQUIT until it is continued, so a hung PostgreSQL would
  // leave the waitpid below blocked.
  Resume();
  // PostgreSQL's immediate shutdown takes its children along; MariaDB is
  // one process.
  kill(pid_, kind_ == db::DriverKind::kPostgres ? SIGQUIT : SIGKILL);
  waitpid(pid_, nullptr, 0);
  // Makes another call do nothing, as when the destructor runs after a failed Launch.
  pid_ = -1;
}

// The body runs before the members are destroyed, so the server has ended by the time dir_ removes
// its folder.
PrivateServer::~PrivateServer() { Shutdown(); }

std::string PrivateServer::Socket() const {
  return kind_ == db::DriverKind::kPostgres ? dir_.path().string()
                                            : (dir_.path() / "mysqld.sock").string();
}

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
  if (pid_ > 0) SignalAll(pid_, SIGSTOP);
  hung_ = true;
}

void PrivateServer::Resume() {
  // SIGCONT goes out only after a Hang, so Shutdown can call this every time without a needless
  // walk through /proc.
  if (pid_ > 0 && hung_) SignalAll(pid_, SIGCONT);
  hung_ = false;
}

bool PrivateServer::Restart() {
  Shutdown();
  return Launch();
}

}  // namespace morvane::testing
