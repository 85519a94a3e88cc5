// A foreign key with one referencing column. Referential actions are SQL
// texts such as "CASCADE"; empty means the server's default.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "base/result.hpp"

namespace morvane {

struct ForeignKey {
  std::string name{};
  std::string column{};
  std::string referenced_table{};
  std::string referenced_column{};
  std::string on_update{};
  std::string on_delete{};

  bool operator==(const ForeignKey&) const = default;
};

void to_json(nlohmann::ordered_json& j, const ForeignKey& key);
// Throws on a value of the wrong type; use DecodeForeignKey where that must
// not happen.
void from_json(const nlohmann::ordered_json& j, ForeignKey& key);
Result<ForeignKey> DecodeForeignKey(const nlohmann::ordered_json& j) noexcept;

}  // namespace morvane
