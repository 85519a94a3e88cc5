// CREATE TABLE and ALTER TABLE scripts for SQLite. Its ALTER TABLE can only
// rename a table and add columns; other column and foreign-key changes need
// a rebuild of the table, which the user writes from a skeleton. Its
// databases are the file's schemas: the administration statements for
// databases are refused.
#include <algorithm>
#include <string>
#include <vector>

#include "core/metadata/ddl_common.hpp"
#include "core/metadata/sqlite_metadata.hpp"
#include "core/sql_quote.hpp"

namespace morvane {
namespace {

constexpr db::DriverKind kKind = db::DriverKind::kSqlite;

std::string Name(std::string_view name) { return QuoteIdentifier(kKind, name); }
std::string Text(std::string_view text) { return QuoteLiteral(kKind, text); }

std::string CreateIndexStatement(std::string_view table, const Index& index) {
  return std::string("CREATE ") + (index.is_unique ? "UNIQUE " : "") + "INDEX " +
         Name(index.name) + " ON " + Name(table) + " (" + ddl::ColumnList(kKind, index.columns) +
         ");\n";
}

// The commented rebuild script the user completes in the review step. It
// carries nothing of the diff but the table name.
std::string RebuildSkeleton(std::string_view table) {
  const std::string old_table = Name(table);
  const std::string new_table = Name(std::string(table) + "_new");
  std::string out;
  out += "-- SQLite does not support dropping or modifying columns directly.\n";
  out +=
      "-- To perform these operations (e.g. drop column, update foreign keys), the table must be "
      "recreated.\n";
  out += "-- Please review the following recreation script carefully before executing.\n\n";
  out += "PRAGMA foreign_keys=off;\n";
  out += "BEGIN TRANSACTION;\n\n";
  out += "-- 1. Create a new table\n";
  out += "CREATE TABLE " + new_table + " (\n";
  out += "    -- ... Add your new column definitions here ...\n";
  out += ");\n\n";
  out += "-- 2. Copy data from the old table to the new table\n";
  out += "INSERT INTO " + new_table + " (/* columns */) SELECT /* columns */ FROM " + old_table +
         ";\n\n";
  out += "-- 3. Drop the old table\n";
  out += "DROP TABLE " + old_table + ";\n\n";
  out += "-- 4. Rename the new table to the original name\n";
  out += "ALTER TABLE " + new_table + " RENAME TO " + old_table + ";\n\n";
  out += "COMMIT;\n";
  out += "PRAGMA foreign_keys=on;\n";
  return out;
}

}  // namespace

Result<std::string> SqliteMetadata::GenerateCreateTableSQL(std::string_view,
                                                           TableSchemaDiff diff) const {
  if (diff.table_name.empty()) return Fail(kEmptyTableNameMessage);

  std::vector<std::string> primary;
  for (const Column& column : diff.added_columns) {
    if (column.is_primary) primary.push_back(column.name);
  }
  // A single primary-key column is declared inline, which is also the only
  // place SQLite accepts AUTOINCREMENT.
  const bool inline_primary = primary.size() == 1;

  std::vector<std::string> body;
  for (const Column& column : diff.added_columns) {
    std::string definition = Name(column.name) + " " + column.data_type;
    if (inline_primary && column.is_primary) {
      definition += " PRIMARY KEY";
      if (column.is_auto_increment) definition += " AUTOINCREMENT";
    }
    if (!column.nullable) definition += " NOT NULL";
    // A default here is an expression, written as the user gave it.
    if (column.default_value) definition += " DEFAULT " + *column.default_value;
    body.push_back(std::move(definition));
  }
  if (primary.size() >= 2) body.push_back("PRIMARY KEY (" + ddl::ColumnList(kKind, primary) + ")");
  for (const ForeignKey& key : diff.added_foreign_keys) {
    body.push_back(ddl::ForeignKeyConstraint(kKind, key));
  }

  std::string out = "CREATE TABLE " + Name(diff.table_name) + " (\n  " +
                    ddl::Join(body, ddl::kClauseSeparator) + "\n);\n";
  for (const Index& index : diff.added_indexes) {
    out += '\n';
    out += CreateIndexStatement(diff.table_name, index);
  }
  return out;
}

Result<std::string> SqliteMetadata::GenerateAlterTableSQL(std::string_view,
                                                          TableSchemaDiff diff) const {
  std::string out;
  if (!diff.new_table_name.empty() && diff.new_table_name != diff.table_name) {
    out += "ALTER TABLE " + Name(diff.table_name) + " RENAME TO " + Name(diff.new_table_name) +
           ";\n";
    diff.table_name = diff.new_table_name;
  }
  if (diff.HasNoChanges()) return out;

  // AUTOINCREMENT belongs to the INTEGER PRIMARY KEY of a table as it is
  // created, so an added auto-increment column needs the rebuild too.
  const bool adds_auto_increment =
      std::any_of(diff.added_columns.begin(), diff.added_columns.end(),
                  [](const Column& column) { return column.is_auto_increment; });
  if (!diff.modified_columns.empty() || !diff.dropped_columns.empty() ||
      !diff.added_foreign_keys.empty() || !diff.modified_foreign_keys.empty() ||
      !diff.dropped_foreign_keys.empty() || adds_auto_increment) {
    return out + RebuildSkeleton(diff.table_name);
  }

  const std::string table = Name(diff.table_name);
  for (const Column& column : diff.added_columns) {
    out += "ALTER TABLE " + table + " ADD COLUMN " + Name(column.name) + " " + column.data_type;
    if (!column.nullable) out += " NOT NULL";
    if (column.default_value) out += " DEFAULT " + Text(*column.default_value);
    out += ";\n";
  }
  for (const std::string& index : diff.dropped_indexes) {
    out += "DROP INDEX IF EXISTS " + Name(index) + ";\n";
  }
  for (const ModifiedIndex& modified : diff.modified_indexes) {
    out += "DROP INDEX IF EXISTS " + Name(modified.original_name) + ";\n";
    out += CreateIndexStatement(diff.table_name, modified.index);
  }
  for (const Index& index : diff.added_indexes) {
    out += CreateIndexStatement(diff.table_name, index);
  }
  return out;
}

Result<std::string> SqliteMetadata::CreateDatabaseSQL(std::string_view, std::string_view) const {
  return Fail(kCreateDatabaseSqliteMessage);
}

Result<std::string> SqliteMetadata::DropDatabaseSQL(std::string_view) const {
  return Fail(kDropDatabaseSqliteMessage);
}

Result<std::vector<std::string>> SqliteMetadata::EditDatabaseSQL(std::string_view, std::string_view,
                                                                 std::string_view) const {
  return Fail(kEditDatabaseSqliteMessage);
}

}  // namespace morvane
