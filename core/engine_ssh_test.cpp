// The engine through SSH tunnels to the real test servers: the jump chain
// (bastion, then inner host) and the inner host alone, for both server
// kinds.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "core/engine.hpp"
#include "testing/ssh_servers.hpp"

namespace morvane {
namespace {

using namespace std::chrono_literals;
using testing::SshServers;
using testing::TempDir;

// Built during static initialization, before any test runs. Hop, the expected messages and the
// written SSH config all take ports and logins from here, so settings and expectations stay in
// step.
const auto kServers = SshServers();

// GoogleTest builds a new fixture for each test and each driver kind, so pools and sessions start
// empty. The usage counts of exactly 1 below rely on that.
class EngineSshTest : public ::testing::TestWithParam<db::DriverKind> {
 protected:
  // Hands over only the path of the config file. The alias test writes that file later, so its
  // content cannot be needed yet.
  void SetUp() override {
    SshEnvironment env;
    env.context = {home_.path(), "nobody"};
    env.config_file = home_.path() / ".ssh" / "config";
    engine_.pools().SetSsh(testing::SshFiles(home_), env);
  }
  bool pg() const { return GetParam() == db::DriverKind::kPostgres; }

  // Password login for either hop. Bastion and inner host share the address and account and differ
  // only in port, which is why error messages are told apart by port.
  SshHopSettings Hop(int port) const {
    SshHopSettings h;
    h.host = "127.0.0.1";
    h.port = port;
    h.user = kServers.password_user;
    h.password = kServers.password;
    return h;
  }
  // The test account's configuration through the inner host, or the chain.
  DBConfig Config(bool chain) const {
    const db::ConnectParams p = pg() ? testing::PostgresParams() : testing::MysqlParams();
    DBConfig c;
    c.driver = pg() ? "postgres" : "mysql";
    c.host = p.host;
    c.port = p.port;
    c.user = p.user;
    c.pass = p.password;
    c.db = p.database;
    c.ssh.enabled = true;
    c.ssh.hop = Hop(kServers.inner_port);
    // The jump host comes before ssh.hop on the way, and the database address is the same on both
    // routes.
    if (chain) c.ssh.jump_hosts = {Hop(kServers.bastion_port)};
    return c;
  }
  // Folds every failure into the returned string, so one EXPECT_EQ covers the run, the statement
  // and the value. An empty text is taken to mean an integer cell: 40 + 2 comes back as cell.i 42
  // and gives "42". Pass only queries that return a row.
  std::string Text(const std::string& session, const std::string& sql) {
    auto r = engine_.RunQuery(session, sql);
    if (!r) return "error: " + r.error().message;
    if (r->empty() || !(*r)[0].error.empty()) return r->empty() ? "none" : "error: " + (*r)[0].error;
    const auto& cell = (*r)[0].rows.At(0, 0);
    return cell.text.empty() ? std::to_string(cell.i) : std::string(cell.text);
  }

  // Declared before engine_, so it is destroyed after it and the directory outlasts the engine
  // that was given paths inside it.
  TempDir home_;
  Engine engine_;
};

TEST_P(EngineSshTest, ConnectsThroughTheChainAndTwoRoutesAreTwoPools) {
  auto chained = engine_.Connect(Config(true));
  ASSERT_TRUE(chained) << chained.error().message;
  EXPECT_TRUE(chained->databases && !chained->databases->empty());
  EXPECT_EQ(Text(chained->session_id, "SELECT 40 + 2"), "42");
  // Hops are listed in the order they are crossed, user@host:port joined by commas. Only the end
  // of the key is compared, because its front differs by database kind.
  const std::string route = "|ssh:" + kServers.password_user + "@127.0.0.1:" +
                            std::to_string(kServers.bastion_port) + "," + kServers.password_user +
                            "@127.0.0.1:" + std::to_string(kServers.inner_port);
  EXPECT_TRUE(chained->pool_key.ends_with(route)) << chained->pool_key;

  auto direct = engine_.Connect(Config(false));
  ASSERT_TRUE(direct) << direct.error().message;
  EXPECT_NE(direct->pool_key, chained->pool_key);
  // One user on each pool shows that the second session did not join the first pool, although both
  // reach the same database.
  EXPECT_EQ(engine_.pools().GetUsage(chained->pool_key), 1);
  EXPECT_EQ(engine_.pools().GetUsage(direct->pool_key), 1);
  EXPECT_EQ(Text(direct->session_id, "SELECT 7"), "7");
}

TEST_P(EngineSshTest, CancelReachesTheServerThroughTheTunnel) {
  auto opened = engine_.Connect(Config(true));
  ASSERT_TRUE(opened) << opened.error().message;
  const std::string s = opened->session_id;
  const std::string who = pg() ? "SELECT pg_backend_pid()" : "SELECT CONNECTION_ID()";
  const std::string before = Text(s, who);
  auto start = std::chrono::steady_clock::now();
  auto running = std::async(std::launch::async, [&] {
    return engine_.RunQuery(s, pg() ? "SELECT pg_sleep(30)" : "SELECT SLEEP(30)");
  });
  // Gives the statement time to start on the server. A cancel sent earlier could find the session
  // idle and prove nothing.
  std::this_thread::sleep_for(500ms);
  ASSERT_TRUE(engine_.CancelQuery(s));
  ASSERT_EQ(running.wait_for(10s), std::future_status::ready);
  auto results = running.get();
  ASSERT_TRUE(results) << results.error().message;
  EXPECT_EQ(results->at(0).error, db::kCancelledMessage);
  // The clock started before the 500 ms pause, leaving about 1.5 s for the cancel. With the 2 s
  // grace period engine_test.cpp mentions, a dropped connection would end the run only after about
  // 2.5 s.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s) << "the cancel did not reach the server";
  // The server stopped the statement itself: the same connection goes on
  // (a cancel that never arrived drops the connection after a grace time).
  EXPECT_EQ(Text(s, who), before);
}

TEST_P(EngineSshTest, TestingNamesTheHopThatFailed) {
  DBConfig wrong_inner = Config(true);
  // The bastion keeps its correct password, so the failure must carry the inner host's port.
  wrong_inner.ssh.hop.password = "wrong";
  auto tested = engine_.TestConnection(wrong_inner);
  ASSERT_FALSE(tested);
  EXPECT_EQ(tested.error().message, "SSH authentication to 127.0.0.1:" +
                                        std::to_string(kServers.inner_port) +
                                        " failed (tried: password)");

  DBConfig no_bastion = Config(true);
  no_bastion.ssh.jump_hosts[0].port = 1;
  tested = engine_.TestConnection(no_bastion);
  ASSERT_FALSE(tested);
  EXPECT_EQ(tested.error().message, "SSH connection to 127.0.0.1:1 failed: Connection refused");

  // Past SSH, the database's own refusal as always.
  DBConfig wrong_db_password = Config(true);
  wrong_db_password.pass = "wrong";
  tested = engine_.TestConnection(wrong_db_password);
  ASSERT_FALSE(tested);
  EXPECT_TRUE(tested.error().message.starts_with("failed to ping database: ")) << tested.error().message;
  EXPECT_EQ(tested.error().message.find("SSH"), std::string::npos) << tested.error().message;

  // The unchanged configuration still works, so each refusal above came from the one value
  // altered.
  ASSERT_TRUE(engine_.TestConnection(Config(true)));
}

TEST_P(EngineSshTest, TlsGoesThroughTheTunnelWhereTheClientCanSpeakIt) {
  DBConfig tls = Config(true);
  // Only user and database are taken from the TLS account. Host, port, password and the SSH route
  // stay those of Config.
  const db::ConnectParams p = pg() ? testing::TlsPostgresParams() : testing::TlsMysqlParams();
  tls.user = p.user;
  tls.db = p.database;
  tls.ssl = true;
  auto tested = engine_.TestConnection(tls);
  if (pg()) {
    ASSERT_FALSE(tested);
    EXPECT_EQ(tested.error().message, "TLS through an SSH tunnel is not available for PostgreSQL");
    return;
  }
  // The account is refused without TLS: getting in proves TLS end to end.
  ASSERT_TRUE(tested) << tested.error().message;
  // Nothing but the mode changes after a successful test, so the mode alone causes the refusal.
  tls.ssl_mode = "verify-full";
  tested = engine_.TestConnection(tls);
  ASSERT_FALSE(tested);
  EXPECT_EQ(tested.error().message,
            "TLS verify full through an SSH tunnel is not available: choose verify CA");
}

TEST_P(EngineSshTest, AnAliasOfTheSshConfigBringsItsHostPortUserKeyAndJumpHost) {
  std::filesystem::create_directories(home_.path() / ".ssh");
  // The temporary stream closes at the end of this statement, so the file is complete before
  // Connect. SSH config keeps the first value found for a setting, so the Host * block at the end
  // supplies user and key to both aliases.
  std::ofstream(home_.path() / ".ssh" / "config")
      << "Host inner-alias\n  HostName 127.0.0.1\n  Port " << kServers.inner_port
      << "\n  ProxyJump bastion-alias\n"
      << "Host bastion-alias\n  HostName 127.0.0.1\n  Port " << kServers.bastion_port << "\n"
      << "Host *\n  User " << kServers.key_user << "\n  IdentityFile " << kServers.Key("id_ed25519")
      << "\n";
  DBConfig c = Config(false);
  c.ssh.use_config = true;
  // Drops the address, user and password set by Hop, so that they have to come from the config
  // file.
  c.ssh.hop = SshHopSettings{};
  c.ssh.hop.host = "inner-alias";
  c.ssh.hop.auth = "key";
  c.ssh.hop.passphrase = kServers.passphrase;
  auto opened = engine_.Connect(c);
  ASSERT_TRUE(opened) << opened.error().message;
  // The key holds the alias as typed, an empty user and port 22, not the values the file resolves
  // them to.
  EXPECT_TRUE(opened->pool_key.ends_with("|ssh:@inner-alias:22(config)")) << opened->pool_key;
  EXPECT_EQ(Text(opened->session_id, "SELECT 5"), "5");

  // The jump host the config names is crossed with the same login: a
  // wrong passphrase fails there, at the bastion, first.
  c.ssh.hop.passphrase = "wrong";
  c.ssh.hop.port = 0;
  // The session opened above is still live, so a failure here also shows that the test logs in
  // anew.
  auto refused = engine_.TestConnection(c);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().message.starts_with("SSH authentication to 127.0.0.1:" +
                                                  std::to_string(kServers.bastion_port) + " failed"))
      << refused.error().message;
}

INSTANTIATE_TEST_SUITE_P(Kinds, EngineSshTest,
                         ::testing::Values(db::DriverKind::kMysql, db::DriverKind::kPostgres),
                         [](const auto& info) {
                           // GoogleTest needs unique names of letters, digits and underscores. A
                           // third kind would also get "postgres" here and clash.
                           return info.param == db::DriverKind::kMysql ? "mysql" : "postgres";
                         });

}  // namespace
}  // namespace morvane
