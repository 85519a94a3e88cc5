// One file or folder of a workspace's saved-queries folder.
#pragma once

#include <optional>
#include <string>

#include "models/json_read.hpp"
#include "models/timestamp.hpp"

namespace morvane::models {

struct SavedQuery {
  std::string id;                        // path below the workspace folder, "/"-separated
  std::string workspace_id;
  std::optional<std::string> parent_id;  // none for an item at the top level
  std::string name;                      // a file's name without ".sql"
  std::string item_type;                 // "query" or "folder"
  std::string content;                   // a file's text; "" for a folder
  Timestamp created_at;
  Timestamp updated_at;

  bool operator==(const SavedQuery&) const = default;
};

// Keys id, workspaceId, parentId (null when none), name, itemType, content,
// createdAt, updatedAt.
void to_json(Json& j, const SavedQuery& q);
void from_json(const Json& j, SavedQuery& q);

// The same JSON text as to_json, written straight into out: a folder's
// listing holds thousands of items.
void AppendJson(std::string& out, const SavedQuery& q);

}  // namespace morvane::models
