// An editor tab as persisted for its workspace, restored at the next start
// or workspace change.
#pragma once

#include <string>

#include "models/json_read.hpp"

namespace morvane::models {

struct SavedTab {
  std::string id;
  std::string workspace_id;
  std::string connection_id;     // "" when none
  std::string database;
  std::string query;             // SQL, or a non-query tab's serialised payload
  std::string title;
  std::string tab_type;          // "query", "table-data", "table-structure"
  std::string orientation;       // split orientation, e.g. "vertical"
  int position = 0;
  bool is_dirty = false;
  bool is_active = false;
  std::string saved_query_path;  // id of the linked saved query, "" when none

  bool operator==(const SavedTab&) const = default;
};

// Keys id, workspaceId, connectionId, database, query, title, tabType,
// orientation, position, isDirty, isActive, savedQueryPath.
void to_json(Json& j, const SavedTab& t);
void from_json(const Json& j, SavedTab& t);

}  // namespace morvane::models
