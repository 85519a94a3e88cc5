/*
 * Writes a saved query in two ways, as a JSON value and as text appended straight to a string, and
 * reads it back from JSON. Both writers must give the same keys and values in the same order, so a
 * new field belongs in both and in the reader.
 */
#include "models/saved_query.hpp"

#include "base/json_text.hpp"

namespace morvane::models {

using json_read::Read;

void to_json(Json& j, const SavedQuery& q) {
  j = Json::object();
  j["id"] = q.id;
  j["workspaceId"] = q.workspace_id;
  j["parentId"] = q.parent_id ? Json(*q.parent_id) : Json(nullptr);
  j["name"] = q.name;
  j["itemType"] = q.item_type;
  j["content"] = q.content;
  j["createdAt"] = FormatRfc3339(q.created_at);
  j["updatedAt"] = FormatRfc3339(q.updated_at);
}

// Text already in out is kept, so records can be appended one after another.
void AppendJson(std::string& out, const SavedQuery& q) {
  json_text::StringOut sink{out};
  // The key arrives with its quotes, colon and leading comma and is copied as is; only the value
  // is escaped.
  auto field = [&](std::string_view key, std::string_view value) {
    out += key;
    json_text::WriteString(sink, value);
  };
  field("{\"id\":", q.id);
  field(",\"workspaceId\":", q.workspace_id);
  if (q.parent_id) {
    field(",\"parentId\":", *q.parent_id);
  } else {
    out += ",\"parentId\":null";
  }
  field(",\"name\":", q.name);
  field(",\"itemType\":", q.item_type);
  field(",\"content\":", q.content);
  field(",\"createdAt\":", FormatRfc3339(q.created_at));
  field(",\"updatedAt\":", FormatRfc3339(q.updated_at));
  out += '}';
}

void from_json(const Json& j, SavedQuery& q) {
  if (!json_read::IsRecord(j, "saved query")) return;
  Read(j, "id", q.id);
  Read(j, "workspaceId", q.workspace_id);
  Read(j, "parentId", q.parent_id);
  Read(j, "name", q.name);
  Read(j, "itemType", q.item_type);
  Read(j, "content", q.content);
  Read(j, "createdAt", q.created_at);
  Read(j, "updatedAt", q.updated_at);
}

}  // namespace morvane::models
