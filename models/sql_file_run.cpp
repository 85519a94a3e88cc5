/*
 * Writes a SQL file run and a file's preview as JSON. Each call builds the whole object from the
 * struct, so the result is a snapshot that later progress does not change.
 */
#include "models/sql_file_run.hpp"

namespace morvane::models {

void to_json(Json& j, const SqlFileRun& run) {
  j = Json::object();
  j["id"] = run.id;
  j["session_id"] = run.session_id;
  j["path"] = run.path;
  j["state"] = run.state;
  j["statements"] = run.statements;
  j["bytes_done"] = run.bytes_done;
  j["bytes_total"] = run.bytes_total;
  j["rows_affected"] = run.rows_affected;
  j["error_count"] = run.error_count;
  // Starts as an array so that a run without errors gives [] and not null. error_count is written
  // separately, as it can exceed the list's length.
  Json errors = Json::array();
  for (const SqlFileError& e : run.errors) {
    Json item = Json::object();
    item["line"] = e.line;
    item["statement"] = e.statement;
    item["error"] = e.error;
    errors.push_back(std::move(item));
  }
  j["errors"] = std::move(errors);
  j["error"] = run.error;
  j["elapsed_ms"] = run.elapsed_ms;
}

void to_json(Json& j, const SqlFilePreview& preview) {
  j = Json::object();
  j["path"] = preview.path;
  j["bytes"] = preview.bytes;
  j["head"] = preview.head;
  j["truncated"] = preview.truncated;
}

}  // namespace morvane::models
