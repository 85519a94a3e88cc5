#pragma once

#include <memory>
#include <string>

namespace morvane::db {

// What TLS checks of the server's certificate: nothing (the channel is
// encrypted, but anyone in the path can pose as the server), that it
// chains to a trusted CA, or that and that it names the host connected to.
enum class TlsVerify { kNone, kCa, kFull };

// The name PostgreSQL lists our sessions under (pg_stat_activity).
inline constexpr const char* kApplicationName = "Morvane";

// The system's trusted CAs in one PEM file (Debian's ca-certificates).
inline constexpr const char* kSystemCaBundle = "/etc/ssl/certs/ca-certificates.crt";

class Route;

// What a pool needs to open connections. Each driver hands these values to
// its client library in the library's own form (PQconnectdbParams,
// mysql_real_connect, sqlite3_open_v2), so no value needs quoting.
struct ConnectParams {
  std::string host;
  int port = 0;
  std::string user;
  std::string password;
  std::string database;  // for SQLite: the file path
  // Extra client options: PostgreSQL "key=value key=value" (libpq keywords),
  // MySQL "key=value&key=value". Unknown MySQL keys are ignored.
  std::string options;
  // Refuse to go on without TLS: a server that does not offer it is an
  // error, never a plain connection. What is checked of the server's
  // certificate is tls_verify.
  bool tls = false;
  TlsVerify tls_verify = TlsVerify::kNone;
  // PEM files; empty leaves each to the client library. A verifying mode
  // without a CA file trusts the system's CAs (kSystemCaBundle).
  std::string tls_ca;
  std::string tls_cert;  // client certificate, for servers that ask for one
  std::string tls_key;   // its private key
  // When set, connections go through this route (an SSH tunnel), to the
  // Unix-domain socket that `host` then names: for PostgreSQL its folder,
  // for MySQL the socket itself.
  std::shared_ptr<Route> route;
  // Every connection is read-only at the server: PostgreSQL starts it with
  // default_transaction_read_only on, MySQL sets its session's transactions
  // read only as it connects, SQLite opens the file read-only.
  bool read_only = false;
};

}  // namespace morvane::db
