#include "core/pool/config_params.hpp"

namespace morvane {

Result<db::ConnectParams> ConnectParamsOf(db::DriverKind kind, const DBConfig& c) {
  db::ConnectParams p;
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
  return p;
}

}  // namespace morvane
