#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/model/database.hpp"

namespace morvane {

// What opening a session answers. `databases` and `tables` come only from
// Connect.
struct ConnectResult {
  std::string session_id;
  std::string pool_key;
  std::string database;
  std::optional<std::vector<Database>> databases;  // null when never filled
  std::map<std::string, std::vector<Table>> tables;
};

// The engine's form: `tables` left out when empty.
void to_json(nlohmann::ordered_json& j, const ConnectResult& r);

}  // namespace morvane
