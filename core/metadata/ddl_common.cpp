/*
 * Assembles the name lists and foreign key clauses that go into generated table scripts. Each name
 * is quoted for the given driver before anything is joined, so separators and keywords stay
 * outside the quotes.
 */
#include "core/metadata/ddl_common.hpp"

#include "core/sql_quote.hpp"

namespace morvane::ddl {

std::string Join(const std::vector<std::string>& parts, std::string_view separator) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    // The separator goes between parts only: no parts give "", and one part comes back as it is.
    if (i > 0) out += separator;
    out += parts[i];
  }
  return out;
}

std::string ColumnList(db::DriverKind kind, const std::vector<std::string>& columns) {
  std::vector<std::string> quoted;
  quoted.reserve(columns.size());
  for (const std::string& column : columns) quoted.push_back(QuoteIdentifier(kind, column));
  return Join(quoted, ", ");
}

std::string ForeignKeyConstraint(db::DriverKind kind, const ForeignKey& key) {
  std::string out = "CONSTRAINT " + QuoteIdentifier(kind, key.name) + " FOREIGN KEY (" +
                    QuoteIdentifier(kind, key.column) + ") REFERENCES " +
                    QuoteIdentifier(kind, key.referenced_table) + "(" +
                    QuoteIdentifier(kind, key.referenced_column) + ")";
  // NO ACTION is the SQL default, so leaving it out changes nothing.
  if (!key.on_delete.empty() && key.on_delete != "NO ACTION") out += " ON DELETE " + key.on_delete;
  if (!key.on_update.empty() && key.on_update != "NO ACTION") out += " ON UPDATE " + key.on_update;
  return out;
}

}  // namespace morvane::ddl
