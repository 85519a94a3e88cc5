/*
 * Writes the answer to opening a session as JSON; a database list that is absent and one that is
 * empty both come out as null, so a reader cannot tell them apart.
 */
#include "core/model/connect_result.hpp"

namespace morvane {

void to_json(nlohmann::ordered_json& j, const ConnectResult& r) {
  j = nlohmann::ordered_json::object();
  j["session_id"] = r.session_id;
  j["pool_key"] = r.pool_key;
  j["database"] = r.database;
  if (r.databases && !r.databases->empty()) {
    j["databases"] = *r.databases;
  } else {
    j["databases"] = nullptr;
  }
  if (!r.tables.empty()) {
    nlohmann::ordered_json tables = nlohmann::ordered_json::object();
    for (const auto& [name, list] : r.tables) {
      // A database without tables keeps its key, with null in place of a list.
      tables[name] = list.empty() ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(list);
    }
    j["tables"] = std::move(tables);
  }
}

}  // namespace morvane
