// The DDL generators: pure text builders that turn a TableSchemaDiff into
// the CREATE TABLE or ALTER TABLE script of one database kind, for the user
// to review before it is applied. They read nothing from a server and are
// safe to call from any thread.
//
// Every name is quoted with QuoteIdentifier and every comment, and every
// default written between single quotes, with QuoteLiteral. Data types,
// extra texts, MySQL collations, referential actions and defaults written
// unquoted are SQL fragments chosen by the user and go in unchanged.
#pragma once

#include <string>
#include <string_view>

#include "base/result.hpp"
#include "core/model/table_schema_diff.hpp"

namespace morvane {

// Error texts of the generators.
inline constexpr const char* kEmptyTableNameMessage = "table name cannot be empty";
inline constexpr const char* kTableNameRequiredMessage = "table name is required";

// CREATE TABLE from table_name and the added columns, indexes and foreign
// keys; the other lists are ignored. Fails with kEmptyTableNameMessage when
// table_name is empty.
Result<std::string> MysqlGenerateCreateTableSQL(std::string_view database, TableSchemaDiff diff);
Result<std::string> PostgresGenerateCreateTableSQL(TableSchemaDiff diff);
Result<std::string> SqliteGenerateCreateTableSQL(TableSchemaDiff diff);

// An optional RENAME TABLE and one ALTER TABLE carrying every other change,
// table references qualified with the database; the old definitions of
// modified foreign keys are dropped by an ALTER TABLE of their own before
// it. Defaults are quoted except the current time. Fails with
// kTableNameRequiredMessage when table_name is empty; a diff without
// changes answers "".
Result<std::string> MysqlGenerateAlterTableSQL(std::string_view database, TableSchemaDiff diff);

// Table rename, column renames, one ALTER TABLE, identity restarts, index
// statements and comments, in that order; names unqualified. Defaults are
// quoted unless they read as SQL the catalogue answers (a cast literal, a
// call, the current time). Fails with
// kTableNameRequiredMessage when table_name is empty.
Result<std::string> PostgresGenerateAlterTableSQL(TableSchemaDiff diff);

// Table rename, added columns and index statements; any other column or
// foreign key change, and an added auto-increment column, instead gets a
// commented rebuild skeleton for the user to complete. Never fails.
Result<std::string> SqliteGenerateAlterTableSQL(TableSchemaDiff diff);

}  // namespace morvane
