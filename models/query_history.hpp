// One query the user ran, recorded per workspace.
#pragma once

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

  bool operator==(const QueryHistory&) const = default;
};

// Keys id, workspaceId, connectionId, database, query, createdAt (RFC 3339).
void to_json(Json& j, const QueryHistory& h);
// createdAt must be RFC 3339 text when present.
void from_json(const Json& j, QueryHistory& h);

}  // namespace morvane::models
