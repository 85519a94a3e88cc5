// A database (or an attached SQLite schema) and a table or view in it, as
// the catalogues list them.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "base/result.hpp"

namespace morvane {

struct Database {
  std::string name{};

  bool operator==(const Database&) const = default;
};

struct Table {
  std::string name{};
  std::string type{};  // the kind text the catalogue reports, e.g. "BASE TABLE"

  bool operator==(const Table&) const = default;
};

void to_json(nlohmann::ordered_json& j, const Database& database);
void from_json(const nlohmann::ordered_json& j, Database& database);
Result<Database> DecodeDatabase(const nlohmann::ordered_json& j) noexcept;

void to_json(nlohmann::ordered_json& j, const Table& table);
void from_json(const nlohmann::ordered_json& j, Table& table);
Result<Table> DecodeTable(const nlohmann::ordered_json& j) noexcept;

}  // namespace morvane
