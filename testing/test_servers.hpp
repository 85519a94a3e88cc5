// Where the tests find the real servers started by scripts/test-servers.sh,
// and small helpers for real SQLite files in temporary folders.
// The values come from MORVANE_TEST_* environment variables, defaulting to
// what the script sets up.
#pragma once

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "dbal/connect_params.hpp"

namespace morvane::testing {

// The test account on MariaDB (127.0.0.1:3306), no database chosen.
db::ConnectParams MysqlParams();
// The test account on PostgreSQL (127.0.0.1:5432), database "morvane_test".
db::ConnectParams PostgresParams();

// The account that the servers accept only over TLS (MORVANE_TEST_TLS_USER,
// default morvane_tls, the test password); on PostgreSQL with the database
// "postgres". `tls` is left false: tests set it.
db::ConnectParams TlsMysqlParams();
db::ConnectParams TlsPostgresParams();

// A file of the test certificates that scripts/test-servers.sh makes
// (MORVANE_TEST_TLS_DIR, default /etc/morvane-test-tls): "server.crt" (the
// shared servers' self-signed certificate, for 127.0.0.1 and localhost),
// "ca.crt", "localhost.crt" and "localhost.key" (issued by ca.crt, for
// localhost only), "client.crt" and "client.key" (CN "morvane", issued by
// ca.crt), "other-ca.crt" (a CA that issued none of them).
std::string TlsFile(const std::string& name);

// The shared servers' local sockets: MariaDB's socket file
// (MORVANE_TEST_MYSQL_SOCKET, default /run/mysqld/mysqld.sock) and
// PostgreSQL's socket folder (MORVANE_TEST_PG_SOCKET_DIR, default
// /var/run/postgresql).
std::string MysqlSocket();
std::string PostgresSocketDir();
// The PostgreSQL account that root logs in as through the socket by peer
// authentication (MORVANE_TEST_PEER_USER, default morvane_peer).
std::string PeerPostgresUser();

// A server on 127.0.0.1 that takes one connection, reads `read_first`
// bytes, writes the first reply, then answers each later read with the next
// reply, and reads until the client hangs up: enough to play the first steps
// of a handshake (a server that offers no TLS).
class ScriptedServer {
 public:
  ScriptedServer(size_t read_first, std::vector<std::string> replies);
  ~ScriptedServer();
  ScriptedServer(const ScriptedServer&) = delete;
  ScriptedServer& operator=(const ScriptedServer&) = delete;
  int port() const { return port_; }
  // Every byte the client sent, once it has hung up.
  std::string Received();

 private:
  int fd_ = -1;
  int port_ = 0;
  std::string received_;
  std::thread thread_;
};

// A fresh empty folder under the system's temporary folder, removed when
// the object goes out of scope.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::string File(const std::string& name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

// A name unique to this process and call, for databases and tables that
// tests create on the shared servers.
std::string UniqueName(const std::string& prefix);

}  // namespace morvane::testing
