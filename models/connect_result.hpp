// What opening a session answers to the interface: the engine's result,
// with the stored connection (connect) or the new tab (new tab) beside it.
#pragma once

#include <optional>

#include "core/model/connect_result.hpp"
#include "models/connection.hpp"
#include "models/json_read.hpp"
#include "models/tab.hpp"

namespace morvane::models {

struct ConnectResult {
  morvane::ConnectResult session{};  // session_id, pool_key, database, databases, tables
  std::optional<Connection> connection{};
  std::optional<Tab> tab{};
};

// Keys session_id, pool_key, database, databases, tables, connection, tab.
// Unlike the engine's form, tables is always written (null when empty);
// connection and tab are null when absent.
void to_json(Json& j, const ConnectResult& r);

}  // namespace morvane::models
