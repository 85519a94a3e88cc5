/*
 * Builds a quoted copy one character at a time, writing twice what must not stand alone inside the
 * quotes. Empty input gives just the two quotes.
 */
#include "core/sql_quote.hpp"

namespace morvane {

std::string QuoteIdentifier(db::DriverKind kind, std::string_view name) {
  const char quote = kind == db::DriverKind::kMysql ? '`' : '"';
  std::string out;
  out.reserve(name.size() + 2);
  out += quote;
  for (char c : name) {
    if (c == quote) out += quote;
    out += c;
  }
  out += quote;
  return out;
}

std::string QuoteLiteral(db::DriverKind kind, std::string_view text) {
  const bool escape_backslash = kind == db::DriverKind::kMysql;
  std::string out;
  // Exact when nothing is doubled; otherwise the string grows.
  out.reserve(text.size() + 2);
  out += '\'';
  for (char c : text) {
    if (c == '\'' || (c == '\\' && escape_backslash)) out += c;
    out += c;
  }
  out += '\'';
  return out;
}

}  // namespace morvane
