/*
 * Maps names to kinds and back, though not as exact inverses: "sqlite" reads as kSqlite, which is
 * written back as "sqlite3".
 */
#include "dbal/driver_kind.hpp"

namespace morvane::db {

std::optional<DriverKind> DriverKindNamed(std::string_view name) {
  // The match is exact, case included, so "MySQL" or an empty name falls through to nullopt.
  if (name == "mysql") return DriverKind::kMysql;
  if (name == "postgres") return DriverKind::kPostgres;
  if (name == "sqlite" || name == "sqlite3") return DriverKind::kSqlite;
  return std::nullopt;
}

std::string_view DriverName(DriverKind kind) {
  switch (kind) {
    case DriverKind::kMysql: return "mysql";
    case DriverKind::kPostgres: return "postgres";
    case DriverKind::kSqlite: return "sqlite3";
  }
  // Reached only when kind holds none of the enumerators, as after a cast from an integer.
  return "";
}

}  // namespace morvane::db
