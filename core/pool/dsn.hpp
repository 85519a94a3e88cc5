// Data source texts of the three drivers. The text is what a pool is known
// by; the client libraries get the same values as separate parameters, so
// nothing in them needs quoting.
#pragma once

#include <string>

#include "base/result.hpp"
#include "core/model/db_config.hpp"
#include "dbal/connect_params.hpp"

namespace morvane {

struct DataSource {
  std::string text;  // contains the password: never log it
  db::ConnectParams params;
};

// "user:pass@tcp(host:port)/db" and "?opts"; fails with "mysql host required".
Result<DataSource> mysqlDSN(const DBConfig& c);
// "host=… port=… user=… password=… dbname=… sslmode=disable" and " opts";
// fails with "postgres requires database".
Result<DataSource> postgresDSN(const DBConfig& c);
// The file path; fails with "sqlite requires file path".
Result<DataSource> sqliteDSN(const DBConfig& c);

}  // namespace morvane
