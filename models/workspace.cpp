/*
 * Maps a workspace to and from a flat JSON object. The creation time passes through as text and is
 * not parsed, so reading accepts it in whatever form it has.
 */
#include "models/workspace.hpp"

namespace morvane::models {

using json_read::Read;

void to_json(Json& j, const Workspace& w) {
  j = Json::object();
  j["id"] = w.id;
  j["name"] = w.name;
  j["savedQueriesPath"] = w.saved_queries_path;
  j["created_at"] = w.created_at;
}

void from_json(const Json& j, Workspace& w) {
  if (!json_read::IsRecord(j, "workspace")) return;
  Read(j, "id", w.id);
  Read(j, "name", w.name);
  Read(j, "savedQueriesPath", w.saved_queries_path);
  Read(j, "created_at", w.created_at);
}

}  // namespace morvane::models
