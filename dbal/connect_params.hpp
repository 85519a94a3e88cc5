#pragma once

#include <string>

namespace morvane::db {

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
  // error, never a plain connection. Certificates are not verified.
  bool tls = false;
};

}  // namespace morvane::db
