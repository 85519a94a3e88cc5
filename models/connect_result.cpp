/*
 * Flattens the opened session and its optional companions into one JSON object, keeping most keys
 * present with null for missing values so that readers can rely on them.
 */
#include "models/connect_result.hpp"

namespace morvane::models {

void to_json(Json& j, const ConnectResult& r) {
  const OpenedSession& s = r.session;
  j = Json::object();
  j["session_id"] = s.session_id;
  j["pool_key"] = s.pool_key;
  j["database"] = s.database;
  if (s.databases && !s.databases->empty()) {
    j["databases"] = *s.databases;
  } else {
    j["databases"] = nullptr;
  }
  if (s.tables.empty()) {
    j["tables"] = nullptr;
  } else {
    Json tables = Json::object();
    // With tables {"a": [], "b": [t]}, "a" maps to null and "b" to an array.
    for (const auto& [name, list] : s.tables) tables[name] = list.empty() ? Json(nullptr) : Json(list);
    j["tables"] = std::move(tables);
  }
  j["connection"] = r.connection ? Json(*r.connection) : Json(nullptr);
  j["tab"] = r.tab ? Json(*r.tab) : Json(nullptr);
  if (r.warning) j["warning"] = *r.warning;
}

}  // namespace morvane::models
