// The statements behind the database and table administration operations
// (create, edit and drop a database; drop and rename a table), per database
// kind, or the refusal a kind answers instead. Pure text builders: the
// engine executes what they answer, in order, and stops at the first
// failure. Names are quoted with QuoteIdentifier; every statement ends in
// ";".
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "dbal/pool.hpp"

namespace morvane {

inline constexpr const char* kCreateDatabaseSqliteMessage =
    "creating database is not supported for SQLite";
inline constexpr const char* kDropDatabaseSqliteMessage =
    "dropping database is not supported for SQLite";
inline constexpr const char* kEditDatabaseSqliteMessage =
    "editing database is not supported for SQLite";
inline constexpr const char* kMysqlRenameDatabaseMessage =
    "renaming database is not natively supported in MySQL";
inline constexpr const char* kPostgresCollationMessage =
    "changing collation of an existing database is not directly supported in PostgreSQL via "
    "simple ALTER";
inline constexpr const char* kInvalidCollationMessage = "invalid collation name";

// CREATE DATABASE, with the collation when it is not empty (MySQL: COLLATE;
// PostgreSQL: LC_COLLATE and LC_CTYPE). Refused for SQLite, and on MySQL
// for a collation that is not a plain name (letters, digits, underscores),
// since MySQL takes it unquoted.
Result<std::string> CreateDatabaseSQL(db::DriverKind kind, std::string_view name,
                                      std::string_view collation);

// DROP DATABASE; refused for SQLite.
Result<std::string> DropDatabaseSQL(db::DriverKind kind, std::string_view name);

// The statements that give a database a new name and collation; none when
// nothing changes. MySQL cannot rename; PostgreSQL can rename but not change
// the collation, and a request that asks for that is refused before
// anything runs, so a refused call leaves the database as it was. Refused
// for SQLite.
Result<std::vector<std::string>> EditDatabaseSQL(db::DriverKind kind, std::string_view current_name,
                                                 std::string_view new_name,
                                                 std::string_view collation);

// DROP TABLE, unqualified: it runs on a pool connected to the table's
// database.
std::string DropTableSQL(db::DriverKind kind, std::string_view table);

// RENAME TABLE on MySQL, ALTER TABLE ... RENAME TO elsewhere; unqualified.
std::string RenameTableSQL(db::DriverKind kind, std::string_view current_name,
                           std::string_view new_name);

}  // namespace morvane
