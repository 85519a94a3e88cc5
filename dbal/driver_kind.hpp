// The database kinds the access layer speaks to, and the names that the
// program's configurations and stored connections give them. A name is
// read into a kind once, where a configuration is made; past that point
// only the kind is looked at.
#pragma once

#include <optional>
#include <string_view>

namespace morvane::db {

enum class DriverKind { kMysql, kPostgres, kSqlite };

// "mysql", "postgres", and "sqlite" or "sqlite3" for SQLite; none for any
// other name.
std::optional<DriverKind> DriverKindNamed(std::string_view name);

// The name pools of the kind are known by: "mysql", "postgres", "sqlite3".
std::string_view DriverName(DriverKind kind);

}  // namespace morvane::db
