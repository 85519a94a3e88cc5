/*
 * Converts a table's change set to and from JSON. A modified column, index or foreign key is
 * stored flat: its old name and the keys of its new definition share one object, so writing merges
 * the definition's keys in and reading hands the same object to the definition's own from_json.
 * Each reader resets its target before anything else, so fields missing from the JSON end up at
 * their defaults. DecodeTableSchemaDiff is the entry that reports failure as a Result instead of
 * an exception.
 */
#include "core/model/table_schema_diff.hpp"

#include "core/model/json_fields.hpp"

namespace morvane {

using json_fields::Json;
using json_fields::Read;
using json_fields::WriteList;

// Looks at the lists only: a diff that just sets new_table_name still counts as having no changes,
// so a caller must check for a rename separately.
bool TableSchemaDiff::HasNoChanges() const {
  return added_columns.empty() && modified_columns.empty() && dropped_columns.empty() &&
         added_indexes.empty() && modified_indexes.empty() && dropped_indexes.empty() &&
         added_foreign_keys.empty() && modified_foreign_keys.empty() &&
         dropped_foreign_keys.empty();
}

void to_json(Json& j, const ModifiedColumn& column) {
  j = Json::object();
  j["original_name"] = column.original_name;
  // Left out when absent, because an empty text has its own meaning: move the column to the first
  // place.
  if (column.after) j["after"] = *column.after;
  // The definition is turned into an object of its own first and its keys are then added behind
  // those already written.
  json_fields::AppendKeys(j, Json(column.column));
}

void from_json(const Json& j, ModifiedColumn& column) {
  column = ModifiedColumn{};
  // Without a record to read, the column stays at the defaults set above.
  if (!json_fields::IsRecord(j)) return;
  Read(j, "original_name", column.original_name);
  Read(j, "after", column.after);
  // Gets the whole object, since the definition's keys lie beside original_name and not under a
  // key of their own.
  from_json(j, column.column);
}

void to_json(Json& j, const ModifiedIndex& index) {
  j = Json::object();
  j["original_name"] = index.original_name;
  json_fields::AppendKeys(j, Json(index.index));
}

void from_json(const Json& j, ModifiedIndex& index) {
  index = ModifiedIndex{};
  if (!json_fields::IsRecord(j)) return;
  Read(j, "original_name", index.original_name);
  from_json(j, index.index);
}

void to_json(Json& j, const ModifiedForeignKey& key) {
  j = Json::object();
  j["original_name"] = key.original_name;
  json_fields::AppendKeys(j, Json(key.foreign_key));
}

void from_json(const Json& j, ModifiedForeignKey& key) {
  key = ModifiedForeignKey{};
  if (!json_fields::IsRecord(j)) return;
  Read(j, "original_name", key.original_name);
  from_json(j, key.foreign_key);
}

// Both names are written even when empty; an empty new_table_name means the table keeps its name.
void to_json(Json& j, const TableSchemaDiff& diff) {
  j = Json::object();
  j["table_name"] = diff.table_name;
  j["new_table_name"] = diff.new_table_name;
  WriteList(j, "added_columns", diff.added_columns);
  WriteList(j, "modified_columns", diff.modified_columns);
  WriteList(j, "dropped_columns", diff.dropped_columns);
  WriteList(j, "added_indexes", diff.added_indexes);
  WriteList(j, "modified_indexes", diff.modified_indexes);
  WriteList(j, "dropped_indexes", diff.dropped_indexes);
  WriteList(j, "added_foreign_keys", diff.added_foreign_keys);
  WriteList(j, "modified_foreign_keys", diff.modified_foreign_keys);
  WriteList(j, "dropped_foreign_keys", diff.dropped_foreign_keys);
}

// The keys must match those of to_json one for one. The elements of the modified lists are read
// through the from_json functions above.
void from_json(const Json& j, TableSchemaDiff& diff) {
  diff = TableSchemaDiff{};
  if (!json_fields::IsRecord(j)) return;
  Read(j, "table_name", diff.table_name);
  Read(j, "new_table_name", diff.new_table_name);
  Read(j, "added_columns", diff.added_columns);
  Read(j, "modified_columns", diff.modified_columns);
  Read(j, "dropped_columns", diff.dropped_columns);
  Read(j, "added_indexes", diff.added_indexes);
  Read(j, "modified_indexes", diff.modified_indexes);
  Read(j, "dropped_indexes", diff.dropped_indexes);
  Read(j, "added_foreign_keys", diff.added_foreign_keys);
  Read(j, "modified_foreign_keys", diff.modified_foreign_keys);
  Read(j, "dropped_foreign_keys", diff.dropped_foreign_keys);
}

// Being noexcept, this would end the program if an exception got out, so the conversion has to go
// through Decode and not call from_json directly.
Result<TableSchemaDiff> DecodeTableSchemaDiff(const Json& j) noexcept {
  return json_fields::Decode<TableSchemaDiff>(j, "table schema diff");
}

}  // namespace morvane
