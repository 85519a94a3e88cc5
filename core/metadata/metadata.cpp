#include "core/metadata/metadata.hpp"

#include "core/metadata/mysql_metadata.hpp"
#include "core/metadata/postgres_metadata.hpp"
#include "core/metadata/sqlite_metadata.hpp"
#include "core/sql_quote.hpp"

namespace morvane {

std::string Metadata::DropTableSQL(std::string_view table) const {
  return "DROP TABLE " + QuoteIdentifier(kind(), table) + ";";
}

std::string Metadata::RenameTableSQL(std::string_view current_name,
                                     std::string_view new_name) const {
  return "ALTER TABLE " + QuoteIdentifier(kind(), current_name) + " RENAME TO " +
         QuoteIdentifier(kind(), new_name) + ";";
}

const Metadata& MetadataOf(db::DriverKind kind) {
  // Local statics: built on first use, so a caller's own static may ask.
  static const MysqlMetadata mysql;
  static const PostgresMetadata postgres;
  static const SqliteMetadata sqlite;
  switch (kind) {
    case db::DriverKind::kMysql:
      return mysql;
    case db::DriverKind::kPostgres:
      return postgres;
    case db::DriverKind::kSqlite:
      return sqlite;
  }
  return sqlite;  // not reached: every kind is listed
}

}  // namespace morvane
