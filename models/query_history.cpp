/*
 * Writes a history entry as a JSON object and reads it back, keeping an unknown duration apart
 * from a duration of zero in both directions.
 */
#include "models/query_history.hpp"

namespace morvane::models {

using json_read::Read;

void to_json(Json& j, const QueryHistory& h) {
  j = Json::object();
  j["id"] = h.id;
  j["workspaceId"] = h.workspace_id;
  j["connectionId"] = h.connection_id;
  j["database"] = h.database;
  j["query"] = h.query;
  j["createdAt"] = FormatRfc3339(h.created_at);
  j["connectionName"] = h.connection_name;
  j["failed"] = h.failed;
  j["error"] = h.error;
  j["duration"] = h.duration_us ? Json(*h.duration_us) : Json(nullptr);
}

void from_json(const Json& j, QueryHistory& h) {
  if (!json_read::IsRecord(j, "query history")) return;
  Read(j, "id", h.id);
  Read(j, "workspaceId", h.workspace_id);
  Read(j, "connectionId", h.connection_id);
  Read(j, "database", h.database);
  Read(j, "query", h.query);
  Read(j, "createdAt", h.created_at);
  Read(j, "connectionName", h.connection_name);
  Read(j, "failed", h.failed);
  Read(j, "error", h.error);
  // The lookup comes first so that a missing or null duration leaves the field empty instead of 0.
  if (json_read::Find(j, "duration") != nullptr) {
    int64_t us = 0;
    Read(j, "duration", us);
    // The integer reader accepts negative numbers, so the sign is checked here: 0 and 1520 pass,
    // -1 throws.
    if (us < 0) json_read::WrongType("duration", j["duration"], "duration of 0 or more microseconds");
    h.duration_us = us;
  }
}

}  // namespace morvane::models
