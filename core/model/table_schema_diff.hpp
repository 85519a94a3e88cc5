// The change set of one table, as the structure editor sends it: a whole new
// table (only the added lists and table_name are read) or the changes to an
// existing one. The DDL generators turn it into SQL text.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.hpp"
#include "core/model/column.hpp"
#include "core/model/foreign_key.hpp"
#include "core/model/index.hpp"

namespace morvane {

// A changed column: its current name, where it moves and its new definition
// (column.name is the name after the change).
struct ModifiedColumn {
  std::string original_name{};
  // Absent: the position stays. Empty: the column becomes the first. Any
  // other text: the column is placed after the column of that name.
  std::optional<std::string> after{};
  Column column{};

  bool operator==(const ModifiedColumn&) const = default;
};

// An index replaced by a new definition.
struct ModifiedIndex {
  std::string original_name{};
  Index index{};

  bool operator==(const ModifiedIndex&) const = default;
};

// A foreign key replaced by a new definition.
struct ModifiedForeignKey {
  std::string original_name{};
  ForeignKey foreign_key{};

  bool operator==(const ModifiedForeignKey&) const = default;
};

struct TableSchemaDiff {
  std::string table_name{};
  std::string new_table_name{};  // empty when the name stays
  std::vector<Column> added_columns{};
  std::vector<ModifiedColumn> modified_columns{};
  std::vector<std::string> dropped_columns{};
  std::vector<Index> added_indexes{};
  std::vector<ModifiedIndex> modified_indexes{};
  std::vector<std::string> dropped_indexes{};
  std::vector<ForeignKey> added_foreign_keys{};
  std::vector<ModifiedForeignKey> modified_foreign_keys{};
  std::vector<std::string> dropped_foreign_keys{};

  // True when none of the nine change lists holds anything.
  bool HasNoChanges() const;

  bool operator==(const TableSchemaDiff&) const = default;
};

// The embedded definition's keys are written at the record's own level,
// after original_name (and after, for a column). "after" is left out when
// absent. Empty lists are written as null.
void to_json(nlohmann::ordered_json& j, const ModifiedColumn& column);
void from_json(const nlohmann::ordered_json& j, ModifiedColumn& column);
void to_json(nlohmann::ordered_json& j, const ModifiedIndex& index);
void from_json(const nlohmann::ordered_json& j, ModifiedIndex& index);
void to_json(nlohmann::ordered_json& j, const ModifiedForeignKey& key);
void from_json(const nlohmann::ordered_json& j, ModifiedForeignKey& key);
void to_json(nlohmann::ordered_json& j, const TableSchemaDiff& diff);
// Throws on a value of the wrong type; use DecodeTableSchemaDiff where that
// must not happen.
void from_json(const nlohmann::ordered_json& j, TableSchemaDiff& diff);

Result<TableSchemaDiff> DecodeTableSchemaDiff(const nlohmann::ordered_json& j) noexcept;

}  // namespace morvane
