// What opening a session answers to the interface: the engine's opened
// session, with the stored connection (connect) or the new tab (new tab)
// beside it.
#pragma once

#include <optional>

#include "core/model/opened_session.hpp"
#include "models/connection.hpp"
#include "models/json_read.hpp"
#include "models/tab.hpp"

namespace morvane::models {

struct ConnectResult {
  OpenedSession session{};  // session_id, pool_key, database, databases, tables
  std::optional<Connection> connection{};
  std::optional<Tab> tab{};
  // What the user should be told once, beside the success: a saved
  // password that the credential store refused.
  std::optional<std::string> warning{};
};

// Keys session_id, pool_key, database, databases (null when empty), tables
// (null when empty; a database without tables maps to null), connection,
// tab (null when absent), then warning only when there is one.
void to_json(Json& j, const ConnectResult& r);

}  // namespace morvane::models
