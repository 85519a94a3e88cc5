// A query tab's session as the interface shows it: where it is (pool and
// database, which a USE may have moved) and how its connection stands.
#pragma once

#include <optional>
#include <string>

#include "core/engine.hpp"
#include "models/json_read.hpp"
#include "models/timestamp.hpp"

namespace morvane::models {

struct SessionState {
  std::string pool_key;
  std::string database;
  std::string transaction;  // "none", "open" or "aborted"
  // When the open transaction began (as first seen); absent without one.
  std::optional<Timestamp> transaction_started_at;
  bool connected = false;
  // To tell the user once: a reconnect that reset the session's state, a
  // transaction lost with its connection. Empty when there is none.
  std::string notice;

  static SessionState From(const SessionStatus& status);
};

// Keys pool_key, database, transaction, transaction_started_at (null
// without a transaction), connected, notice.
void to_json(Json& j, const SessionState& state);

}  // namespace morvane::models
