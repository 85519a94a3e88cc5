// A host that names a local socket (PostgreSQL's socket folder, MariaDB's
// socket file) reaches the shared test servers through it, with peer
// authentication where the test runs as root; any other host stays TCP.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "dbal/pool.hpp"
#include "testing/test_servers.hpp"

namespace morvane::db {
namespace {

// The first cell of a one-row query, or the error.
std::string Scalar(DriverKind kind, const ConnectParams& params, const char* sql) {
  auto pool = Pool::Open(kind, params);
  auto rows = pool->Query(CancelToken(), sql);
  if (!rows) return "error: " + rows.error().message;
  if (!rows->Next()) return "error: " + (rows->Err() ? rows->Err()->message : "no row");
  return std::string(rows->Get(0).AsBytes());
}

constexpr const char* kMysqlWhere =
    "SELECT CONCAT(CURRENT_USER(), ' from ', HOST) FROM information_schema.PROCESSLIST WHERE ID = "
    "CONNECTION_ID()";

TEST(LocalSocket, MariadbTakesTheSocketFileAsItsHost) {
  ConnectParams p = testing::MysqlParams();
  const std::string user = p.user;
  p.host = testing::MysqlSocket();
  // A client on the socket is "localhost" without a port.
  EXPECT_EQ(Scalar(DriverKind::kMysql, p, kMysqlWhere), user + "@localhost from localhost");

  // "localhost" itself still means TCP.
  p.host = "localhost";
  std::string tcp = Scalar(DriverKind::kMysql, p, kMysqlWhere);
  EXPECT_EQ(tcp.rfind(user + "@localhost from localhost:", 0), 0u) << tcp;

  p.host = "/nonexistent/mysqld.sock";
  EXPECT_NE(Scalar(DriverKind::kMysql, p, kMysqlWhere).find("'/nonexistent/mysqld.sock'"),
            std::string::npos);
}

TEST(LocalSocket, PostgresTakesTheSocketFolderAsItsHost) {
  ConnectParams p = testing::PostgresParams();
  p.host = "/nonexistent";
  EXPECT_NE(Scalar(DriverKind::kPostgres, p, "SELECT 1")
                .find("socket \"/nonexistent/.s.PGSQL." + std::to_string(p.port) + "\""),
            std::string::npos);
}

// Peer authentication: the server asks the socket who the client is, so no
// password is sent.
TEST(LocalSocket, PeerAuthenticationNeedsNoPassword) {
  if (geteuid() != 0) GTEST_SKIP() << "peer logins are set up for root (scripts/test-servers.sh)";

  ConnectParams pg = testing::PostgresParams();
  pg.host = testing::PostgresSocketDir();
  pg.user = testing::PeerPostgresUser();
  pg.password.clear();
  EXPECT_EQ(Scalar(DriverKind::kPostgres, pg,
                   "SELECT current_user || ' ' || (inet_client_addr() IS NULL)::text"),
            pg.user + " true");

  // MariaDB's root account is let in through the socket by unix_socket.
  ConnectParams my = testing::MysqlParams();
  my.host = testing::MysqlSocket();
  my.user = "root";
  my.password.clear();
  EXPECT_EQ(Scalar(DriverKind::kMysql, my, kMysqlWhere), "root@localhost from localhost");
}

}  // namespace
}  // namespace morvane::db
