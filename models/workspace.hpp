// A workspace: its own tabs, history and saved-queries folder.
#pragma once

#include <string>

#include "models/json_read.hpp"

namespace morvane::models {

struct Workspace {
  std::string id;                  // "default" or a random UUID
  std::string name;
  std::string saved_queries_path;  // "" when no folder is chosen
  std::string created_at;          // RFC 3339 in UTC, "" when not read back

  bool operator==(const Workspace&) const = default;
};

// Keys id, name, savedQueriesPath, created_at.
void to_json(Json& j, const Workspace& w);
void from_json(const Json& j, Workspace& w);

}  // namespace morvane::models
