// The client library's connection parameters for a configuration. The
// libraries take them as separate values, so nothing in them needs quoting.
#pragma once

#include "base/result.hpp"
#include "core/model/db_config.hpp"
#include "dbal/connect_params.hpp"

namespace morvane {

// The parameters of a configuration of the given kind; fails with "mysql
// host required", "postgres requires database" or "sqlite requires file
// path" (for SQLite only the file path is taken).
Result<db::ConnectParams> ConnectParamsOf(db::DriverKind kind, const DBConfig& c);

}  // namespace morvane
