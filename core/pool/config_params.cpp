/*
 * Checks that a configuration has what its database kind needs, then copies it into connection
 * parameters, with TLS settings only when TLS is on.
 */
#include "core/pool/config_params.hpp"

namespace morvane {

Result<db::ConnectParams> ConnectParamsOf(db::DriverKind kind, const DBConfig& c) {
  db::ConnectParams p;
  // Set before the switch so that it also reaches SQLite, which returns early without host, login
  // or TLS values.
  p.read_only = c.read_only;
  switch (kind) {
    case db::DriverKind::kMysql:
      if (c.host.empty()) return Fail("mysql host required");
      break;
    case db::DriverKind::kPostgres:
      if (c.db.empty()) return Fail("postgres requires database");
      break;
    case db::DriverKind::kSqlite:
      if (c.db.empty()) return Fail("sqlite requires file path");
      p.database = c.db;
      return p;
  }
  p.host = c.host;
  p.port = c.port;
  p.user = c.user;
  p.password = c.pass;
  p.database = c.db;
  p.options = c.opts;
  p.tls = c.ssl;
  if (c.ssl) {
    // An empty mode means the same as "require": TLS without checking the server's certificate.
    if (c.ssl_mode.empty() || c.ssl_mode == "require") {
      p.tls_verify = db::TlsVerify::kNone;
    } else if (c.ssl_mode == "verify-ca") {
      p.tls_verify = db::TlsVerify::kCa;
    } else if (c.ssl_mode == "verify-full") {
      p.tls_verify = db::TlsVerify::kFull;
    } else {
      // An unknown mode fails instead of falling back to a weaker check.
      return Fail("unknown TLS mode: " + c.ssl_mode);
    }
    p.tls_ca = c.ssl_ca;
    p.tls_cert = c.ssl_cert;
    p.tls_key = c.ssl_key;
  }
  return p;
}

}  // namespace morvane
