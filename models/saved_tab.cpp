/*
 * Converts a saved tab to and from a flat JSON object. Both functions must spell the keys alike,
 * or a field would be written and not found again on reading. Empty strings are written as such,
 * so the object has the same keys for every tab.
 */
#include "models/saved_tab.hpp"

namespace morvane::models {

using json_read::Read;

void to_json(Json& j, const SavedTab& t) {
  j = Json::object();
  j["id"] = t.id;
  j["workspaceId"] = t.workspace_id;
  j["connectionId"] = t.connection_id;
  j["database"] = t.database;
  j["query"] = t.query;
  j["title"] = t.title;
  j["tabType"] = t.tab_type;
  j["orientation"] = t.orientation;
  j["position"] = t.position;
  j["isDirty"] = t.is_dirty;
  j["isActive"] = t.is_active;
  j["savedQueryPath"] = t.saved_query_path;
}

void from_json(const Json& j, SavedTab& t) {
  // When IsRecord answers false, t keeps the values it came in with.
  if (!json_read::IsRecord(j, "saved tab")) return;
  Read(j, "id", t.id);
  Read(j, "workspaceId", t.workspace_id);
  Read(j, "connectionId", t.connection_id);
  Read(j, "database", t.database);
  Read(j, "query", t.query);
  Read(j, "title", t.title);
  Read(j, "tabType", t.tab_type);
  Read(j, "orientation", t.orientation);
  Read(j, "position", t.position);
  Read(j, "isDirty", t.is_dirty);
  Read(j, "isActive", t.is_active);
  Read(j, "savedQueryPath", t.saved_query_path);
}

}  // namespace morvane::models
