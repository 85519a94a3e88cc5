// A table index: its name, its columns in index order and whether it is
// unique.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.hpp"

namespace morvane {

struct Index {
  std::string name{};
  std::vector<std::string> columns{};
  bool is_unique = false;

  bool operator==(const Index&) const = default;
};

// JSON keys name, columns, is_unique; an empty column list is written null.
void to_json(nlohmann::ordered_json& j, const Index& index);
// Throws on a value of the wrong type; use DecodeIndex where that must not
// happen.
void from_json(const nlohmann::ordered_json& j, Index& index);
Result<Index> DecodeIndex(const nlohmann::ordered_json& j) noexcept;

}  // namespace morvane
