/*
 * Builds the SQL text for creating, editing, dropping and renaming, and hands it back without
 * running it. The database functions may refuse with a message from the header, depending on the
 * driver kind; the table functions always answer a statement. Caller text enters the SQL in three
 * ways: names through QuoteIdentifier, a PostgreSQL locale through QuoteLiteral, and a MySQL
 * collation unchanged once IsPlainName has accepted it.
 */
#include "core/admin_statements.hpp"

#include <algorithm>

#include "core/sql_quote.hpp"

namespace morvane {
namespace {

using db::DriverKind;

// MySQL reads the collation as a bare name, so only a plain name may go in.
bool IsPlainName(std::string_view text) {
  // The ranges are spelled out so that the answer does not depend on the C locale, as isalnum
  // would. utf8mb4_bin passes; an empty name, or one with a space, quote or semicolon, does not.
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
  });
}

}  // namespace

Result<std::string> CreateDatabaseSQL(DriverKind kind, std::string_view name,
                                      std::string_view collation) {
  std::string sql = "CREATE DATABASE " + QuoteIdentifier(kind, name);
  switch (kind) {
    case DriverKind::kSqlite:
      return Fail(kCreateDatabaseSqliteMessage);
    case DriverKind::kMysql:
      if (!collation.empty()) {
        if (!IsPlainName(collation)) return Fail(kInvalidCollationMessage);
        sql += " COLLATE ";
        sql += collation;
      }
      break;
    case DriverKind::kPostgres:
      if (!collation.empty()) {
        // One value sets both the sort order and the character classes, so the two always agree.
        const std::string locale = QuoteLiteral(collation, kind);
        sql += " LC_COLLATE = " + locale + " LC_CTYPE = " + locale;
      }
      break;
  }
  return sql + ";";
}

Result<std::string> DropDatabaseSQL(DriverKind kind, std::string_view name) {
  if (kind == DriverKind::kSqlite) return Fail(kDropDatabaseSqliteMessage);
  return "DROP DATABASE " + QuoteIdentifier(kind, name) + ";";
}

Result<std::vector<std::string>> EditDatabaseSQL(DriverKind kind, std::string_view current_name,
                                                 std::string_view new_name,
                                                 std::string_view collation) {
  std::vector<std::string> statements;
  switch (kind) {
    case DriverKind::kSqlite:
      return Fail(kEditDatabaseSqliteMessage);
    case DriverKind::kMysql:
      // Past this check both names are equal, so new_name below is also the database's present
      // name.
      if (new_name != current_name) return Fail(kMysqlRenameDatabaseMessage);
      if (!collation.empty()) {
        if (!IsPlainName(collation)) return Fail(kInvalidCollationMessage);
        statements.push_back("ALTER DATABASE " + QuoteIdentifier(kind, new_name) + " COLLATE " +
                             std::string(collation) + ";");
      }
      break;
    case DriverKind::kPostgres:
      // Refused up front: renaming first and then failing would leave the
      // database renamed while the caller is told the edit failed.
      if (!collation.empty()) return Fail(kPostgresCollationMessage);
      // An unchanged name adds nothing, so the list can come back empty, which is a success and
      // not a refusal.
      if (new_name != current_name) {
        statements.push_back("ALTER DATABASE " + QuoteIdentifier(kind, current_name) +
                             " RENAME TO " + QuoteIdentifier(kind, new_name) + ";");
      }
      break;
  }
  return statements;
}

std::string DropTableSQL(DriverKind kind, std::string_view table) {
  return "DROP TABLE " + QuoteIdentifier(kind, table) + ";";
}

std::string RenameTableSQL(DriverKind kind, std::string_view current_name,
                           std::string_view new_name) {
  const std::string from = QuoteIdentifier(kind, current_name);
  const std::string to = QuoteIdentifier(kind, new_name);
  if (kind == DriverKind::kMysql) return "RENAME TABLE " + from + " TO " + to + ";";
  return "ALTER TABLE " + from + " RENAME TO " + to + ";";
}

}  // namespace morvane
