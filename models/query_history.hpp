// One query the user ran, recorded per workspace.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "models/json_read.hpp"
#include "models/timestamp.hpp"

namespace morvane::models {

struct QueryHistory {
  std::string id;
  std::string workspace_id;
  std::string connection_id;
  std::string database;
  std::string query;
  Timestamp created_at;  // UTC, whole seconds, as the store recorded it
  // How the run went: the connection's name when it ran, whether it
  // failed (the call, or any statement) with the first error, and how long
  // it took in whole microseconds (none for entries recorded before).
  std::string connection_name;
  bool failed = false;
  std::string error;
  std::optional<int64_t> duration_us;

  bool operator==(const QueryHistory&) const = default;
};

// Keys id, workspaceId, connectionId, database, query, createdAt (RFC 3339),
// connectionName, failed, error, duration (microseconds, or null).
void to_json(Json& j, const QueryHistory& h);
// createdAt must be RFC 3339 text when present.
void from_json(const Json& j, QueryHistory& h);

}  // namespace morvane::models
