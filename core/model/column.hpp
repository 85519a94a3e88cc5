// A table column as the catalogues report it and the structure editor
// edits it.
#pragma once

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "base/result.hpp"

namespace morvane {

// Every member has an initializer, so designated initializers may leave any
// out (the engine records all follow this).
struct Column {
  std::string name{};
  std::string data_type{};
  bool nullable = false;
  std::optional<std::string> default_value{};  // JSON key "default"
  bool is_primary = false;
  bool is_auto_increment = false;
  bool is_unsigned = false;
  bool is_zerofill = false;
  std::string collation{};
  std::string extra{};
  std::optional<std::string> comment{};

  bool operator==(const Column&) const = default;
};

// JSON keys in the record's order; "collation" and "extra" are left out when
// empty, "default" and "comment" when absent (a present empty text is
// written: DEFAULT '' and an empty comment mean something).
void to_json(nlohmann::ordered_json& j, const Column& column);
// Throws on a value of the wrong type; use DecodeColumn where that must not
// happen.
void from_json(const nlohmann::ordered_json& j, Column& column);
Result<Column> DecodeColumn(const nlohmann::ordered_json& j) noexcept;

}  // namespace morvane
