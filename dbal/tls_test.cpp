// TLS that checks the server, on both server kinds: against the shared test
// servers (a self-signed certificate for 127.0.0.1 and localhost) and
// against servers of the test's own with a certificate issued by a test CA
// for localhost alone, one of them asking for client certificates.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "dbal/pool.hpp"
#include "testing/private_server.hpp"
#include "testing/test_servers.hpp"

namespace morvane::db {
namespace {

using testing::TlsFile;

// The error of a first connection, "" when it worked; on success the
// session is checked to be encrypted.
std::string Outcome(DriverKind kind, const ConnectParams& params) {
  auto pool = Pool::Open(kind, params);
  if (auto ping = pool->Ping(CancelToken()); !ping) return ping.error().message;
  auto rows = pool->Query(CancelToken(),
                          kind == DriverKind::kPostgres
                              ? "SELECT ssl::text FROM pg_stat_ssl WHERE pid = pg_backend_pid()"
                              : "SELECT IF(VARIABLE_VALUE <> '', 'true', 'false') FROM "
                                "information_schema.SESSION_STATUS WHERE VARIABLE_NAME = "
                                "'SSL_CIPHER'");
  if (!rows) return rows.error().message;
  if (!rows->Next()) return "no TLS status";
  const std::string encrypted(rows->Get(0).AsBytes());
  return encrypted == "true" ? "" : "not encrypted: " + encrypted;
}

ConnectParams Verifying(ConnectParams p, TlsVerify verify, std::string ca, std::string host = "") {
  p.tls = true;
  p.tls_verify = verify;
  p.tls_ca = std::move(ca);
  if (!host.empty()) p.host = std::move(host);
  return p;
}

struct Case {
  const char* what;
  TlsVerify verify;
  std::string ca;
  const char* host;  // "" keeps the server's 127.0.0.1
  // "" for a connection; else a piece of the client library's reason, per
  // kind.
  const char* postgres_error;
  const char* mysql_error;
};

void RunCases(DriverKind kind, const ConnectParams& base, const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(DriverName(kind)) + ": " + c.what);
    std::string got = Outcome(kind, Verifying(base, c.verify, c.ca, c.host));
    const std::string want = kind == DriverKind::kPostgres ? c.postgres_error : c.mysql_error;
    if (want.empty()) {
      EXPECT_EQ(got, "");
    } else {
      EXPECT_NE(got.find(want), std::string::npos) << got;
    }
  }
}

// The shared servers' certificate is its own CA.
TEST(Tls, TheSharedServersAreCheckedAgainstTheChosenCa) {
  const std::vector<Case> cases = {
      {"full check, its own certificate as the CA", TlsVerify::kFull, TlsFile("server.crt"), "", "",
       ""},
      {"full check by name", TlsVerify::kFull, TlsFile("server.crt"), "localhost", "", ""},
      {"CA check", TlsVerify::kCa, TlsFile("server.crt"), "", "", ""},
      {"another CA", TlsVerify::kFull, TlsFile("other-ca.crt"), "", "certificate verify failed",
       "self-signed certificate"},
      {"another CA, CA check only", TlsVerify::kCa, TlsFile("other-ca.crt"), "",
       "certificate verify failed", "self-signed certificate"},
      // Without a CA file the system's CAs are trusted, and none of them
      // issued a self-signed certificate.
      {"the system's CAs", TlsVerify::kFull, "", "", "certificate verify failed",
       "self-signed certificate"},
      {"encrypted without checks", TlsVerify::kNone, "", "", "", ""},
      {"a CA file that is not there", TlsVerify::kFull, "/nonexistent/ca.pem", "",
       "root certificate file \"/nonexistent/ca.pem\" does not exist",
       "cannot read the CA certificate file /nonexistent/ca.pem: No such file or directory"},
  };
  RunCases(DriverKind::kPostgres, testing::PostgresParams(), cases);
  RunCases(DriverKind::kMysql, testing::MysqlParams(), cases);
}

// A server certificate issued by the test CA for localhost only: the full
// check refuses the address, the CA check does not look at names.
TEST(Tls, TheFullCheckRefusesAHostNameTheCertificateDoesNotName) {
  const std::vector<Case> cases = {
      {"full check by name", TlsVerify::kFull, TlsFile("ca.crt"), "localhost", "", ""},
      {"full check by address", TlsVerify::kFull, TlsFile("ca.crt"), "127.0.0.1",
       "does not match host name \"127.0.0.1\"",
       "Validation of SSL server certificate failed"},
      {"CA check by address", TlsVerify::kCa, TlsFile("ca.crt"), "127.0.0.1", "", ""},
      {"another CA by name", TlsVerify::kFull, TlsFile("other-ca.crt"), "localhost",
       "certificate verify failed", "unable to get local issuer certificate"},
  };
  for (DriverKind kind : {DriverKind::kPostgres, DriverKind::kMysql}) {
    auto server = testing::PrivateServer::Start(
        kind, testing::PrivateServer::Tls{TlsFile("localhost.crt"), TlsFile("localhost.key"), ""});
    ASSERT_TRUE(server) << DriverName(kind);
    const DBConfig c = server->Config();
    ConnectParams base{.host = c.host, .port = c.port, .user = c.user, .database = c.db};
    RunCases(kind, base, cases);
  }
}

// A server that asks for a client certificate gets the one given, with its
// key; without one the login is refused.
TEST(Tls, AClientCertificateIsPresentedWhenGiven) {
  // libpq takes a key only when others cannot read it.
  testing::TempDir dir;
  const std::string key = dir.File("client.key");
  std::filesystem::copy_file(TlsFile("client.key"), key);
  ASSERT_EQ(chmod(key.c_str(), 0600), 0);

  for (DriverKind kind : {DriverKind::kPostgres, DriverKind::kMysql}) {
    SCOPED_TRACE(DriverName(kind));
    auto server = testing::PrivateServer::Start(
        kind, testing::PrivateServer::Tls{TlsFile("localhost.crt"), TlsFile("localhost.key"),
                                          TlsFile("ca.crt"), /*require_client_cert=*/true});
    ASSERT_TRUE(server);
    const DBConfig c = server->Config();
    ConnectParams p = Verifying({.host = "localhost", .port = c.port, .user = "morvane", .database = c.db},
                                TlsVerify::kFull, TlsFile("ca.crt"));
    std::string refused = Outcome(kind, p);
    EXPECT_NE(refused.find(kind == DriverKind::kPostgres ? "connection requires a valid client certificate"
                                                         : "Access denied for user 'morvane'"),
              std::string::npos)
        << refused;

    p.tls_cert = TlsFile("client.crt");
    p.tls_key = key;
    EXPECT_EQ(Outcome(kind, p), "");

    // A certificate without its key is the library's error, not a
    // connection without one.
    p.tls_key = dir.File("missing.key");
    EXPECT_NE(Outcome(kind, p), "");
  }
}

}  // namespace
}  // namespace morvane::db
