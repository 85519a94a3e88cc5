// Tunnels against the real OpenSSH servers of scripts/test-servers.sh: the
// bastion (forwards only to the inner host) and the inner host (forwards
// only to the test databases).
#include "ssh/tunnel.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <thread>

#include "dbal/pool.hpp"
#include "ssh/tunnel_registry.hpp"
#include "ssh/tunnel_route.hpp"
#include "testing/ssh_servers.hpp"

namespace morvane::ssh {
namespace {

using testing::SshServers;
using testing::TempDir;

// Set up once and shared by the tests, which change copies of its hops, never the object itself.
const auto kServers = SshServers();

Destination PgDest() {
  return {"127.0.0.1", testing::PostgresParams().port,
          ".s.PGSQL." + std::to_string(testing::PostgresParams().port)};
}
Destination MysqlDest() { return {"127.0.0.1", testing::MysqlParams().port, "mysql.sock"}; }

// A pool of the kind over the tunnel, to the test account.
std::shared_ptr<db::Pool> PoolThrough(const std::shared_ptr<Tunnel>& tunnel, db::DriverKind kind) {
  // Nothing here opens the tunnel: the pool brings the chain up through the route when it first
  // needs a connection.
  const bool pg = kind == db::DriverKind::kPostgres;
  db::ConnectParams p = pg ? testing::PostgresParams() : testing::MysqlParams();
  Destination dest = pg ? PgDest() : MysqlDest();
  auto route = std::make_shared<TunnelRoute>(tunnel, dest);
  // PostgreSQL gets the folder and finds the socket by its port; MySQL gets the full path of the
  // socket file. SocketFolder works before the chain is up, since it makes the folder on first
  // request.
  p.host = pg ? tunnel->SocketFolder(dest).string() : (tunnel->SocketFolder(dest) / dest.socket_name).string();
  p.route = route;
  return db::Pool::Open(kind, p);
}

// The value of one "SELECT ..." row, as text.
std::string One(db::Pool& pool, const std::string& sql) {
  auto rows = pool.Query(db::CancelToken(), sql);
  // Failures become text starting with "error: ", so a test can compare them just like a value.
  if (!rows) return "error: " + rows.error().message;
  // Next returns false both at the end of the rows and on a failure; Err tells the two apart.
  if (!rows->Next()) return rows->Err() ? "error: " + rows->Err()->message : "no row";
  db::Value v = rows->Get(0);
  if (v.kind() == db::Value::Kind::kInt) return std::to_string(v.AsInt());
  if (v.kind() == db::Value::Kind::kBytes) return std::string(v.AsBytes());
  return v.is_null() ? "null" : "?";
}

// The hop is taken by value, so the caller's stays as it was. The secret must change along with
// auth: under kKey it is the passphrase, no longer the login password.
Hop WithKey(Hop hop, const std::string& key) {
  hop.user = kServers.key_user;
  hop.auth = Auth::kKey;
  hop.key_files = {kServers.Key(key)};
  hop.secret = kServers.passphrase;
  return hop;
}

TEST(Tunnel, EachAuthenticationReachesBothDatabasesThroughTheInnerHost) {
  TempDir dir;
  auto agent = testing::SshAgent::Start(dir);
  ASSERT_TRUE(agent);
  // The agent holds the decrypted key, so the agent case below needs no passphrase of its own.
  ASSERT_TRUE(agent->Add(kServers.Key("id_ed25519"), kServers.passphrase));
  Files files = testing::SshFiles(dir);
  files.agent_socket = agent->socket();

  Hop agent_hop = kServers.Inner();
  agent_hop.user = kServers.key_user;
  agent_hop.auth = Auth::kAgent;
  // Without a secret, the login can succeed only through the agent.
  agent_hop.secret.clear();
  const std::vector<std::pair<std::string, Hop>> cases = {
      {"password", kServers.Inner()},
      {"ed25519 key, OpenSSH format", WithKey(kServers.Inner(), "id_ed25519")},
      {"ECDSA key, OpenSSH format", WithKey(kServers.Inner(), "id_ecdsa")},
      {"RSA key, OpenSSH format", WithKey(kServers.Inner(), "id_rsa")},
      {"ECDSA key, PEM", WithKey(kServers.Inner(), "id_ecdsa_pem")},
      {"RSA key, PEM", WithKey(kServers.Inner(), "id_rsa_pem")},
      {"agent", agent_hop},
  };
  for (const auto& [name, hop] : cases) {
    SCOPED_TRACE(name);
    // A new tunnel for each case forces a new login; a shared one would keep the first case's
    // chain and test nothing more.
    auto tunnel = std::make_shared<Tunnel>(std::vector<Hop>{hop}, files, nullptr);
    auto pg = PoolThrough(tunnel, db::DriverKind::kPostgres);
    EXPECT_EQ(One(*pg, "SELECT 40 + 2"), "42");
    // The first pool still holds the tunnel, so this one travels over the same chain with a second
    // listener for its own destination.
    auto my = PoolThrough(tunnel, db::DriverKind::kMysql);
    EXPECT_EQ(One(*my, "SELECT 6 * 7"), "42");
    EXPECT_TRUE(tunnel->up());
  }
}

TEST(Tunnel, RefusedLoginsSayWhichHopAndWhatWasTried) {
  TempDir dir;
  Files files = testing::SshFiles(dir);
  Hop wrong_password = kServers.Inner();
  wrong_password.secret = "not the password";
  Hop wrong_phrase = WithKey(kServers.Inner(), "id_ed25519");
  wrong_phrase.secret = "not the passphrase";
  Hop missing_key = WithKey(kServers.Inner(), "no_such_key");
  Hop agent_without_socket = kServers.Inner();
  // files.agent_socket is left unset here, which gives the "SSH_AUTH_SOCK is not set" case.
  agent_without_socket.auth = Auth::kAgent;
  const std::string inner = "127.0.0.1:" + std::to_string(kServers.inner_port);
  // Paths under files.home are shown with "~"; the full path expected here means the client folder
  // lies outside it.
  const std::string shown = (kServers.dir / "client").string();
  // A key that the server turned down is listed bare, as with wrong_ed25519; one that could not be
  // used at all carries its reason in parentheses.
  const std::vector<std::tuple<std::string, Hop, std::string>> cases = {
      {"wrong password", wrong_password,
       "SSH authentication to " + inner + " failed (tried: password)"},
      {"a key the account does not accept", WithKey(kServers.Inner(), "wrong_ed25519"),
       "SSH authentication to " + inner + " failed (tried: key " + shown + "/wrong_ed25519)"},
      {"wrong passphrase", wrong_phrase,
       "SSH authentication to " + inner + " failed (tried: key " + shown +
           "/id_ed25519 (wrong passphrase, or not a private key))"},
      {"missing key file", missing_key,
       "SSH authentication to " + inner + " failed (tried: key " + shown + "/no_such_key (no such file))"},
      {"agent without SSH_AUTH_SOCK", agent_without_socket,
       "SSH authentication to " + inner + " failed (tried: agent (SSH_AUTH_SOCK is not set))"},
  };
  for (const auto& [name, hop, want] : cases) {
    SCOPED_TRACE(name);
    // Opened directly instead of through a pool, so the message compared is exactly what Open
    // returns.
    Tunnel tunnel({hop}, files, nullptr);
    auto opened = tunnel.Open(db::CancelToken(), PgDest());
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error().message, want);
    EXPECT_FALSE(tunnel.up());
  }

  Hop nobody = kServers.Inner();
  nobody.port = 1;  // nothing listens there
  // The failure comes before any SSH exchange, so the text names the connection layer, not
  // authentication.
  Tunnel closed({nobody}, files, nullptr);
  auto opened = closed.Open(db::CancelToken(), PgDest());
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error().message, "SSH connection to 127.0.0.1:1 failed: Connection refused");
}

TEST(Tunnel, AnUnknownHostKeyIsAskedAboutThenRememberedAndAChangedOneRefused) {
  TempDir dir;
  Files files = testing::SshFiles(dir, /*known=*/false);
  TunnelRegistry registry(files);
  const std::string label = "127.0.0.1:" + std::to_string(kServers.inner_port);
  std::string fingerprint;
  {
    // This reference ends with the block, but the registry's map keeps the tunnel for the Get
    // further down.
    auto tunnel = registry.Get({kServers.Inner()});
    auto opened = tunnel->Open(db::CancelToken(), PgDest());
    ASSERT_FALSE(opened);
    const std::string prefix = "SSH host key for " + label + " is not known: ED25519 key fingerprint SHA256:";
    ASSERT_EQ(opened.error().message.substr(0, prefix.size()), prefix) << opened.error().message;
    // The prefix ends in "SHA256:", 7 characters long; stepping back by 7 keeps that tag in the
    // fingerprint, as TrustHostKey expects it.
    fingerprint = opened.error().message.substr(prefix.size() - 7);
    EXPECT_FALSE(tunnel->up());
  }
  // Only the key that was shown can be trusted, and only once.
  EXPECT_FALSE(registry.TrustHostKey(label, "SHA256:somethingelse"));
  // Succeeding after the mismatch above shows that a wrong fingerprint leaves the key waiting. The
  // repeat then fails because the first success took the entry out.
  ASSERT_TRUE(registry.TrustHostKey(label, fingerprint));
  EXPECT_FALSE(registry.TrustHostKey(label, fingerprint));
  std::ifstream remembered(files.remember_in);
  std::string line;
  std::getline(remembered, line);
  EXPECT_EQ(line, kServers.KnownHostsLine("inner", kServers.inner_port));
  struct stat st{};
  ASSERT_EQ(stat(files.remember_in.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600);

  // Equal hops give the same registry key, so this is the tunnel that failed above; its next build
  // finds the remembered key.
  auto pool = PoolThrough(registry.Get({kServers.Inner()}), db::DriverKind::kPostgres);
  EXPECT_EQ(One(*pool, "SELECT 1"), "1");

  // The user's file says the host has another key: refused, naming the line.
  std::ofstream(files.known_hosts[0])
      << "# mine\n"
      << kServers.KnownHostsLine("bastion", kServers.inner_port) << "\n";
  // A separate tunnel is needed because the registry's chain is already up and would not check the
  // host key again. The right key still stands in remember_in, but the user's file comes first and
  // decides.
  Tunnel changed({kServers.Inner()}, files, nullptr);
  auto opened = changed.Open(db::CancelToken(), PgDest());
  ASSERT_FALSE(opened);
  EXPECT_NE(opened.error().message.find("SSH host key for " + label + " has changed: someone may be "
                                        "intercepting the connection"),
            std::string::npos)
      << opened.error().message;
  EXPECT_NE(opened.error().message.find("remove line 2 of " + files.known_hosts[0].string()),
            std::string::npos)
      << opened.error().message;
}

TEST(Tunnel, AHostKnownByAnotherOfItsKeysIsAskedForThatKind) {
  TempDir dir;
  Files files = testing::SshFiles(dir, /*known=*/false);
  // Only the inner host's ECDSA key is known; it offers ed25519 first.
  std::ofstream(files.known_hosts[0]) << kServers.KnownHostsLine("inner", kServers.inner_port, "ecdsa")
                                      << "\n";
  // The query succeeds only if the handshake settles on ECDSA; the ed25519 key has no match in the
  // file and would be reported instead.
  auto tunnel = std::make_shared<Tunnel>(std::vector<Hop>{kServers.Inner()}, files, nullptr);
  auto pool = PoolThrough(tunnel, db::DriverKind::kPostgres);
  EXPECT_EQ(One(*pool, "SELECT 3"), "3");
}

TEST(Tunnel, TheJumpChainReachesWhatTheBastionAloneMayNot) {
  TempDir dir;
  Files files = testing::SshFiles(dir);
  // Each hop with its own authentication: a password onto the bastion, a
  // key onto the inner host.
  auto chain = std::make_shared<Tunnel>(
      std::vector<Hop>{kServers.Bastion(), WithKey(kServers.Inner(), "id_ed25519")}, files, nullptr);
  // Success here depends on the second hop, as the next part shows the bastion alone being refused
  // the same destination.
  auto pg = PoolThrough(chain, db::DriverKind::kPostgres);
  EXPECT_EQ(One(*pg, "SELECT current_user"), testing::PostgresParams().user);
  auto my = PoolThrough(chain, db::DriverKind::kMysql);
  EXPECT_EQ(One(*my, "SELECT 'through two hops'"), "through two hops");

  // The bastion forwards only to the inner host: the client hears why.
  auto alone = std::make_shared<Tunnel>(std::vector<Hop>{kServers.Bastion()}, files, nullptr);
  auto refused = PoolThrough(alone, db::DriverKind::kPostgres);
  // The login to the bastion works and only the channel to the database is refused, so the message
  // speaks of the tunnel and not of authentication.
  auto ping = refused->Ping(db::CancelToken());
  ASSERT_FALSE(ping);
  const std::string want = "SSH tunnel from 127.0.0.1:" + std::to_string(kServers.bastion_port) +
                           " to " + PgDest().host + ":" + std::to_string(PgDest().port) + " failed: ";
  // The text after the prefix gives the reason for the refusal and is left unchecked.
  EXPECT_EQ(ping.error().message.substr(0, want.size()), want) << ping.error().message;

  // An unknown inner host key is asked about even though the bastion is known.
  std::ofstream(files.known_hosts[0]) << kServers.KnownHostsLine("bastion", kServers.bastion_port) << "\n";
  // Hops are verified in order, so the bastion passes and the error must name the inner host.
  Tunnel half({kServers.Bastion(), kServers.Inner()}, files, nullptr);
  auto opened = half.Open(db::CancelToken(), PgDest());
  ASSERT_FALSE(opened);
  EXPECT_NE(opened.error().message.find("SSH host key for 127.0.0.1:" +
                                        std::to_string(kServers.inner_port) + " is not known"),
            std::string::npos)
      << opened.error().message;
}

TEST(Tunnel, ItsSocketsAreInAPrivateFolderAndRefuseOtherProcesses) {
  TempDir dir;
  auto tunnel = std::make_shared<Tunnel>(std::vector<Hop>{kServers.Inner()}, testing::SshFiles(dir), nullptr);
  // The listener must exist before the fork, since the child only connects to it.
  auto endpoint = tunnel->Open(db::CancelToken(), PgDest());
  ASSERT_TRUE(endpoint) << endpoint.error().message;
  struct stat st{};
  ASSERT_EQ(stat(tunnel->folder().c_str(), &st), 0);
  // The mask drops the file type bits, leaving the permissions: 0700 lets the owner alone enter.
  EXPECT_EQ(st.st_mode & 0777, 0700);

  // Another process (a child of ours) connects and is hung up on before a
  // byte reaches the server.
  pid_t child = fork();
  if (child == 0) {
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // Copying one byte less than the array holds keeps the final zero from the initialiser, so the
    // path stays terminated.
    std::strncpy(addr.sun_path, endpoint->socket_path.c_str(), sizeof addr.sun_path - 1);
    // The exit code carries the result: 2 for no connection, 1 for a byte received, 0 for being
    // hung up on. _exit skips destructors and exit handlers, so the child does not tear down the
    // parent's tunnel or folders.
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) _exit(2);
    // An SSL request: a server would answer one byte.
    const unsigned char request[] = {0, 0, 0, 8, 4, 210, 22, 47};
    (void)!write(fd, request, sizeof request);
    // Hung up on: an end of file, or a reset for the bytes left unread.
    char c;
    _exit(read(fd, &c, 1) <= 0 ? 0 : 1);
  }
  int status = 0;
  waitpid(child, &status, 0);
  // A child ended by a signal has no exit code, so this must hold before the code is read.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "another process got through the tunnel";
}

TEST(Tunnel, AnSshdKilledMidQueryFailsItWithTheSshErrorAndTheNextQueryRebuilds) {
  auto sshd = testing::PrivateSshd::Start();
  if (!sshd) GTEST_SKIP() << "an sshd of the test's own needs root";
  TempDir dir;
  Files files = testing::SshFiles(dir, false);
  // Written once for both rounds, like the hop's port, so the restarted sshd must come back with
  // the same port and host key.
  std::ofstream(files.known_hosts[0]) << sshd->KnownHostsLine() << "\n";
  Hop hop = kServers.Inner();
  hop.port = sshd->port();
  // Both rounds share this tunnel, so the MySQL round starts on a chain that has already been
  // rebuilt once.
  auto tunnel = std::make_shared<Tunnel>(std::vector<Hop>{hop}, files, nullptr);
  for (auto kind : {db::DriverKind::kPostgres, db::DriverKind::kMysql}) {
    SCOPED_TRACE(kind == db::DriverKind::kPostgres ? "postgres" : "mysql");
    auto pool = PoolThrough(tunnel, kind);
    ASSERT_EQ(One(*pool, "SELECT 1"), "1");
    std::string answer;
    // answer is captured by reference and read only after join, so it needs no lock.
    std::thread query([&] {
      answer = One(*pool, kind == db::DriverKind::kPostgres ? "SELECT pg_sleep(20)" : "SELECT SLEEP(20)");
    });
    // Half a second lets the query get under way, while its 20 seconds leave it still running when
    // sshd is killed.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    sshd->Kill();
    query.join();
    // The driver alone would report a dropped socket; this prefix shows that the tunnel's own
    // reason reached the caller.
    EXPECT_TRUE(answer.starts_with("error: SSH connection to 127.0.0.1:" +
                                   std::to_string(hop.port) + " lost: "))
        << answer;
    ASSERT_TRUE(sshd->Restart());
    // The same pool is used again: the socket path is stable across rebuilds, so its parameters
    // still hold.
    EXPECT_EQ(One(*pool, "SELECT 2"), "2");
  }
}

}  // namespace
}  // namespace morvane::ssh
