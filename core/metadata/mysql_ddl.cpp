// CREATE TABLE and ALTER TABLE scripts, and the administration statements,
// for MySQL and MariaDB.
#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include "core/metadata/ddl_common.hpp"
#include "core/metadata/mysql_metadata.hpp"
#include "core/sql_quote.hpp"

namespace morvane {
namespace {

constexpr db::DriverKind kKind = db::DriverKind::kMysql;

// A backtick inside a name is doubled, so it can't end the quoting: we`ird becomes `we``ird`.
std::string Name(std::string_view name) { return QuoteIdentifier(kKind, name); }
std::string Text(std::string_view text) { return QuoteLiteral(kKind, text); }

std::string QualifiedTable(std::string_view database, std::string_view table) {
  return Name(database) + "." + Name(table);
}

// Only text is lower-cased, so lower_word must already be in lower case or it is never found.
bool Contains(std::string_view text, std::string_view lower_word) {
  std::string lower(text);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower.find(lower_word) != std::string::npos;
}

// The type with its UNSIGNED and ZEROFILL attributes. A type read back from
// the catalogue already says them ("int(10) unsigned"), and the server
// refuses them twice.
std::string TypeWithAttributes(const Column& column) {
  std::string out = column.data_type;
  // INT(5) with the flag set gains UNSIGNED, while int(10) unsigned stays as it is.
  if (column.is_unsigned && !Contains(column.data_type, "unsigned")) out += " UNSIGNED";
  if (column.is_zerofill && !Contains(column.data_type, "zerofill")) out += " ZEROFILL";
  return out;
}

// The current time is an expression, every other default a text. The
// catalogue answers it in these spellings, with the precision of a
// fractional-seconds column.
bool IsCurrentTimestamp(std::string_view value) {
  constexpr std::string_view kWord = "CURRENT_TIMESTAMP";
  if (!value.starts_with(kWord)) return false;
  std::string_view rest = value.substr(kWord.size());
  if (rest.empty() || rest == "()") return true;
  // Empty parentheses have returned already, so at least one character must stand between them.
  // "(3)" is the shortest that passes; "(x)" gets past this line but fails the digit test below.
  if (rest.size() < 3 || rest.front() != '(' || rest.back() != ')') return false;
  rest = rest.substr(1, rest.size() - 2);
  return std::all_of(rest.begin(), rest.end(),
                     [](char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; });
}

// Numbers are quoted as well: 0 becomes DEFAULT '0', which the server converts to the column's
// type.
std::string DefaultClause(const std::string& value) {
  return " DEFAULT " + (IsCurrentTimestamp(value) ? value : Text(value));
}

// The pieces after nullability that CREATE, ADD COLUMN and CHANGE COLUMN
// share once the default is written.
void AppendAutoIncrementExtraComment(std::string& out, const Column& column) {
  if (column.is_auto_increment) out += " AUTO_INCREMENT";
  if (!column.extra.empty()) out += " " + column.extra;
  // An empty comment that is present still writes a COMMENT clause; only an absent one writes
  // nothing.
  if (column.comment) out += " COMMENT " + Text(*column.comment);
}

// is_primary is not written here: GenerateCreateTableSQL gathers the key columns into one clause
// after the columns.
std::string CreateColumnDefinition(const Column& column) {
  std::string out = Name(column.name) + " " + TypeWithAttributes(column);
  // A new table's column keeps the collation it was designed with.
  if (!column.collation.empty()) out += " COLLATE " + column.collation;
  if (!column.nullable) out += " NOT NULL";
  if (column.default_value) out += DefaultClause(*column.default_value);
  AppendAutoIncrementExtraComment(out, column);
  return out;
}

std::string IndexKind(const Index& index) { return index.is_unique ? "UNIQUE INDEX" : "INDEX"; }

std::string IndexClause(const Index& index) {
  return IndexKind(index) + " " + Name(index.name) + " (" + ddl::ColumnList(kKind, index.columns) +
         ")";
}

// ADD COLUMN and CHANGE COLUMN differ only in how they write nullability.
std::string AlterColumnDefinition(const Column& column, bool say_null) {
  std::string out = TypeWithAttributes(column);
  if (!column.collation.empty()) out += " COLLATE " + column.collation;
  if (!column.nullable) {
    out += " NOT NULL";
  } else if (say_null) {
    // CHANGE COLUMN restates the whole definition, so nullability is spelled out there; ADD COLUMN
    // leaves it to the server's default.
    out += " NULL";
  }
  if (column.default_value) out += DefaultClause(*column.default_value);
  AppendAutoIncrementExtraComment(out, column);
  return out;
}

// MySQL reads a collation as a bare name, so only a plain name may go in.
bool IsPlainName(std::string_view text) {
  // all_of is true for an empty range, so emptiness is ruled out separately. The ranges are
  // spelled out because the answer of isalnum depends on the locale.
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
  });
}

}  // namespace

// Reads only the table name and the added columns, indexes and foreign keys; the diff's other
// lists and new_table_name have no effect here.
Result<std::string> MysqlMetadata::GenerateCreateTableSQL(std::string_view database,
                                                          TableSchemaDiff diff) const {
  if (diff.table_name.empty()) return Fail(kEmptyTableNameMessage);

  std::vector<std::string> body;
  std::vector<std::string> primary;
  for (const Column& column : diff.added_columns) {
    body.push_back(CreateColumnDefinition(column));
    if (column.is_primary) primary.push_back(column.name);
  }
  // One table-level clause, because a composite key can't be declared column by column. The key
  // follows the order of the added columns: a, then b gives PRIMARY KEY (`a`, `b`).
  if (!primary.empty()) body.push_back("PRIMARY KEY (" + ddl::ColumnList(kKind, primary) + ")");
  for (const Index& index : diff.added_indexes) body.push_back(IndexClause(index));
  for (const ForeignKey& key : diff.added_foreign_keys) {
    body.push_back(ddl::ForeignKeyConstraint(kKind, key));
  }

  return "CREATE TABLE " + QualifiedTable(database, diff.table_name) + " (\n  " +
         ddl::Join(body, ddl::kClauseSeparator) + "\n);";
}

// Builds up to three statements in the order they must run: the rename, the drops of changed
// foreign keys, then one ALTER TABLE with the remaining clauses. An empty result means there is
// nothing to run.
Result<std::string> MysqlMetadata::GenerateAlterTableSQL(std::string_view database,
                                                         TableSchemaDiff diff) const {
  if (diff.table_name.empty()) return Fail(kTableNameRequiredMessage);

  std::vector<std::string> statements;
  if (!diff.new_table_name.empty() && diff.new_table_name != diff.table_name) {
    statements.push_back("RENAME TABLE " + QualifiedTable(database, diff.table_name) + " TO " +
                         QualifiedTable(database, diff.new_table_name));
    // Once renamed, the table answers only to its new name, so the ALTER TABLE statements must use
    // it. diff is a copy, so the caller's keeps the old name.
    diff.table_name = diff.new_table_name;
  }
  // The list holds at most the rename by now, so the result is that one statement without a
  // semicolon, or an empty string.
  if (diff.HasNoChanges()) return ddl::Join(statements, "\n");

  std::vector<std::string> clauses;
  for (const std::string& column : diff.dropped_columns) {
    clauses.push_back("DROP COLUMN " + Name(column));
  }
  for (const Column& column : diff.added_columns) {
    clauses.push_back("ADD COLUMN " + Name(column.name) + " " +
                      AlterColumnDefinition(column, /*say_null=*/false));
  }
  for (const ModifiedColumn& modified : diff.modified_columns) {
    std::string clause = "CHANGE COLUMN " + Name(modified.original_name) + " " +
                         Name(modified.column.name) + " " +
                         AlterColumnDefinition(modified.column, /*say_null=*/true);
    // after has three states: absent leaves the column where it is, an empty string moves it to
    // the front, a name puts it behind that column.
    if (modified.after) clause += modified.after->empty() ? " FIRST" : " AFTER " + Name(*modified.after);
    clauses.push_back(std::move(clause));
  }
  for (const std::string& key : diff.dropped_foreign_keys) {
    clauses.push_back("DROP FOREIGN KEY " + Name(key));
  }
  for (const std::string& index : diff.dropped_indexes) {
    clauses.push_back("DROP INDEX " + Name(index));
  }
  for (const Index& index : diff.added_indexes) clauses.push_back("ADD " + IndexClause(index));
  for (const ForeignKey& key : diff.added_foreign_keys) {
    clauses.push_back("ADD " + ddl::ForeignKeyConstraint(kKind, key));
  }
  for (const ModifiedIndex& modified : diff.modified_indexes) {
    clauses.push_back("DROP INDEX " + Name(modified.original_name));
    clauses.push_back("ADD " + IndexClause(modified.index));
  }
  // InnoDB refuses to drop a foreign key and add one of the same name in one
  // statement, which is what changing a key's action does: the old keys go
  // first, in a statement of their own.
  std::vector<std::string> key_drops;
  for (const ModifiedForeignKey& modified : diff.modified_foreign_keys) {
    key_drops.push_back("DROP FOREIGN KEY " + Name(modified.original_name));
    clauses.push_back("ADD " + ddl::ForeignKeyConstraint(kKind, modified.foreign_key));
  }

  const std::string alter = "ALTER TABLE " + QualifiedTable(database, diff.table_name) + "\n  ";
  // Must come before the main statement, whose ADD clauses may reuse the names dropped here.
  if (!key_drops.empty()) statements.push_back(alter + ddl::Join(key_drops, ddl::kClauseSeparator));
  statements.push_back(alter + ddl::Join(clauses, ddl::kClauseSeparator));
  return ddl::Join(statements, ";\n") + ";";
}

Result<std::string> MysqlMetadata::CreateDatabaseSQL(std::string_view name,
                                                     std::string_view collation) const {
  std::string sql = "CREATE DATABASE " + Name(name);
  if (!collation.empty()) {
    // The collation goes into the statement without quotes, hence the check: utf8mb4_bin passes, a
    // name with a space or a semicolon fails.
    if (!IsPlainName(collation)) return Fail(kInvalidCollationMessage);
    sql += " COLLATE ";
    sql += collation;
  }
  return sql + ";";
}

Result<std::string> MysqlMetadata::DropDatabaseSQL(std::string_view name) const {
  return "DROP DATABASE " + Name(name) + ";";
}

Result<std::vector<std::string>> MysqlMetadata::EditDatabaseSQL(std::string_view current_name,
                                                                std::string_view new_name,
                                                                std::string_view collation) const {
  // MySQL has no statement that renames a database, so only the collation can change.
  if (new_name != current_name) return Fail(kMysqlRenameDatabaseMessage);
  std::vector<std::string> statements;
  // Without a collation there is nothing to alter, and the result is an empty list, not an error.
  if (!collation.empty()) {
    if (!IsPlainName(collation)) return Fail(kInvalidCollationMessage);
    statements.push_back("ALTER DATABASE " + Name(new_name) + " COLLATE " + std::string(collation) +
                         ";");
  }
  return statements;
}

// The names carry no database, so the server looks them up in the session's current one. Unlike a
// lone rename from GenerateAlterTableSQL, this ends in a semicolon.
std::string MysqlMetadata::RenameTableSQL(std::string_view current_name,
                                          std::string_view new_name) const {
  return "RENAME TABLE " + Name(current_name) + " TO " + Name(new_name) + ";";
}

}  // namespace morvane
