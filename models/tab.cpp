/*
 * Maps a tab to and from a flat JSON object under matching keys. The type and payload pass through
 * as they are, without a check of their content.
 */
#include "models/tab.hpp"

namespace morvane::models {

using json_read::Read;

void to_json(Json& j, const Tab& t) {
  j = Json::object();
  j["id"] = t.id;
  j["title"] = t.title;
  j["type"] = t.type;
  j["payload"] = t.payload;
  j["isDirty"] = t.is_dirty;
  j["orientation"] = t.orientation;
  j["position"] = t.position;
}

void from_json(const Json& j, Tab& t) {
  // A false answer leaves t unchanged.
  if (!json_read::IsRecord(j, "tab")) return;
  Read(j, "id", t.id);
  Read(j, "title", t.title);
  Read(j, "type", t.type);
  Read(j, "payload", t.payload);
  Read(j, "isDirty", t.is_dirty);
  Read(j, "orientation", t.orientation);
  Read(j, "position", t.position);
}

}  // namespace morvane::models
