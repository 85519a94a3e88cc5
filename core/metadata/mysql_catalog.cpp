// The MySQL and MariaDB catalogue, read from INFORMATION_SCHEMA with the
// names bound as parameters. Errors of the server and of reading a cell are
// answered unchanged.
#include "core/metadata/mysql_catalog.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <map>
#include <vector>

#include "core/metadata/catalog_cells.hpp"
#include "core/sql_quote.hpp"
#include "core/metadata/mysql_metadata.hpp"

namespace morvane {
namespace {

using catalog::Finished;

constexpr std::string_view kListDatabases = "SHOW DATABASES";

// The query has no ORDER BY, so tables come in whatever order the server gives; a caller that
// needs a fixed order sorts the answer itself.
constexpr std::string_view kListTables =
    "SELECT TABLE_NAME, TABLE_TYPE\n"
    "FROM INFORMATION_SCHEMA.TABLES\n"
    "WHERE TABLE_SCHEMA = ?";

// ListColumns reads these cells by position, 0 to 7, so a column added or moved here must be moved
// there too. COLUMN_TYPE is chosen because it carries length and attributes, as in "int(10)
// unsigned zerofill", from which the unsigned and zerofill flags are read.
constexpr std::string_view kListColumns =
    "SELECT\n"
    "    c.COLUMN_NAME,\n"
    "    c.COLUMN_TYPE,\n"
    "    c.IS_NULLABLE,\n"
    "    c.COLUMN_DEFAULT,\n"
    "    (c.COLUMN_KEY = 'PRI') AS IS_PRIMARY,\n"
    "    c.EXTRA,\n"
    "    c.COLLATION_NAME,\n"
    "    c.COLUMN_COMMENT\n"
    "FROM INFORMATION_SCHEMA.COLUMNS c\n"
    "WHERE c.TABLE_SCHEMA = ? AND c.TABLE_NAME = ?\n"
    "ORDER BY c.ORDINAL_POSITION";

// One row per key part. SEQ_IN_INDEX in the ordering is what puts the columns of a composite index
// in key order, since ListIndexes appends them as they arrive.
constexpr std::string_view kListIndexes =
    "SELECT\n"
    "    INDEX_NAME,\n"
    "    NON_UNIQUE,\n"
    "    COLUMN_NAME\n"
    "FROM INFORMATION_SCHEMA.STATISTICS\n"
    "WHERE TABLE_SCHEMA = ? AND TABLE_NAME = ?\n"
    "ORDER BY INDEX_NAME, SEQ_IN_INDEX";

// KEY_COLUMN_USAGE also holds primary and unique keys; the IS NOT NULL test drops them. The four
// placeholders are database, table, database, table, in that order. A key over two columns gives
// two rows with the same constraint name.
constexpr std::string_view kListForeignKeys =
    "SELECT\n"
    "    kcu.CONSTRAINT_NAME,\n"
    "    kcu.COLUMN_NAME,\n"
    "    kcu.REFERENCED_TABLE_NAME,\n"
    "    kcu.REFERENCED_COLUMN_NAME,\n"
    "    rc.UPDATE_RULE,\n"
    "    rc.DELETE_RULE\n"
    "FROM INFORMATION_SCHEMA.KEY_COLUMN_USAGE kcu\n"
    "JOIN INFORMATION_SCHEMA.REFERENTIAL_CONSTRAINTS rc\n"
    "  ON kcu.CONSTRAINT_NAME = rc.CONSTRAINT_NAME\n"
    " AND kcu.CONSTRAINT_SCHEMA = rc.CONSTRAINT_SCHEMA\n"
    "WHERE kcu.TABLE_SCHEMA = ?\n"
    "  AND kcu.TABLE_NAME = ?\n"
    "  AND kcu.REFERENCED_TABLE_NAME IS NOT NULL\n"
    // Said of rc too: the server then reads the constraints of this one
    // table instead of opening every table of every database.
    "  AND rc.CONSTRAINT_SCHEMA = ?\n"
    "  AND rc.TABLE_NAME = ?";

constexpr std::string_view kListCollations = "SHOW COLLATION";

constexpr std::string_view kVersion = "SELECT VERSION()";

// The cast to unsigned char is needed because std::tolower has undefined behaviour for a negative
// value, which a byte above 127 gives where char is signed.
std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// The answer is a view into the argument's text, so it must not outlive that text. A blank-only
// input ends as an empty view.
std::string_view Trim(std::string_view s) {
  auto blank = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return s;
}

bool EqualsNoCase(std::string_view a, std::string_view b) { return Lower(a) == Lower(b); }

// "current_timestamp", "current_timestamp()" or "current_timestamp(n)" in
// any case, written as MySQL 8 writes it; nullopt for anything else.
std::optional<std::string> CurrentTimestamp(std::string_view text) {
  constexpr std::string_view kWord = "current_timestamp";
  if (text.size() < kWord.size() || !EqualsNoCase(text.substr(0, kWord.size()), kWord)) {
    return std::nullopt;
  }
  // What follows the 17 letters of the word decides the case: nothing or "()" gives the bare word,
  // "(3)" goes on to the digit check, and a longer word such as "current_timestamps" leaves "s"
  // and is refused below.
  std::string_view rest = text.substr(kWord.size());
  if (rest.empty() || rest == "()") return std::string("CURRENT_TIMESTAMP");
  // Three characters are the least that can hold a digit between parentheses. "()" was answered
  // above, so the digits taken next are not empty; all_of on an empty range would be true.
  if (rest.size() < 3 || rest.front() != '(' || rest.back() != ')') return std::nullopt;
  std::string_view digits = rest.substr(1, rest.size() - 2);
  if (!std::all_of(digits.begin(), digits.end(),
                   [](char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; })) {
    return std::nullopt;
  }
  return "CURRENT_TIMESTAMP(" + std::string(digits) + ")";
}

// The value of a text that is one whole quoted string literal as MariaDB
// prints it ('it''s', 'a\\b', 'li\nne'); nullopt when the text is anything
// else, such as an expression that merely starts with a quote.
std::optional<std::string> UnquoteLiteral(std::string_view s) {
  if (s.size() < 2 || s.front() != '\'') return std::nullopt;
  std::string out;
  size_t i = 1;
  while (i < s.size()) {
    char c = s[i];
    // A quote inside the literal is either doubled, which stands for one quote, or the closing
    // one, which must be the last character. For 'it''s' the pair gives it's; for 'a' = 'b' the
    // quote after a is followed by a blank, so the whole text is left to the caller as an
    // expression.
    if (c == '\'') {
      if (i + 1 < s.size() && s[i + 1] == '\'') {
        out += '\'';
        i += 2;
        continue;
      }
      if (i + 1 == s.size()) return out;
      return std::nullopt;  // the literal ends before the text does
    }
    // A backslash takes the next character with it, so an escaped quote cannot be mistaken for the
    // closing one. A backslash at the very end has no partner, is copied as it is, and the text
    // then fails for want of a closing quote.
    if (c == '\\' && i + 1 < s.size()) {
      char n = s[i + 1];
      switch (n) {
        case '0':
          out += '\0';
          break;
        case 'n':
          out += '\n';
          break;
        case 'r':
          out += '\r';
          break;
        case 't':
          out += '\t';
          break;
        case 'b':
          out += '\b';
          break;
        case 'Z':
          out += '\x1a';
          break;
        // The server keeps these two escapes as written (LIKE patterns).
        case '%':
        case '_':
          out += '\\';
          out += n;
          break;
        // Covers the escaped backslash and the escaped quotes, where dropping the backslash leaves
        // the character meant.
        default:
          out += n;
          break;
      }
      i += 2;
      continue;
    }
    out += c;
    ++i;
  }
  return std::nullopt;  // no closing quote
}

// A substring search is enough because the marker can stand beside other words, as in
// "DEFAULT_GENERATED on update CURRENT_TIMESTAMP".
bool HasDefaultGenerated(std::string_view extra) {
  return Lower(extra).find("default_generated") != std::string::npos;
}

// MariaDB or MySQL, asked on the connection the listing runs on.
Result<MysqlFlavor> AskFlavor(db::Conn& conn) {
  auto rows = conn.Query(db::CancelToken(), kVersion);
  if (!rows) return std::unexpected(rows.error());
  std::string version;
  // Without a row the version stays empty, which MysqlFlavorOf reads as MySQL.
  if (rows->Next()) {
    auto text = catalog::Text(*rows, 0);
    if (!text) return std::unexpected(text.error());
    version = std::move(*text);
  }
  if (auto done = Finished(*rows); !done) return std::unexpected(done.error());
  return MysqlFlavorOf(version);
}

}  // namespace

MysqlFlavor MysqlFlavorOf(std::string_view version) {
  // Looks for the name anywhere in the text, since the leading number does not tell the servers
  // apart: "5.5.5-10.6.12-MariaDB-log" starts like an old MySQL version.
  return Lower(version).find("mariadb") != std::string::npos ? MysqlFlavor::kMariadb
                                                             : MysqlFlavor::kMysql;
}

std::optional<std::string> MysqlColumnDefault(std::optional<std::string_view> column_default,
                                              std::string_view raw_extra, MysqlFlavor flavor) {
  // SQL NULL means no default on both servers. On MySQL the text NULL is different: it is a string
  // default with those four letters and falls through to the last return.
  if (!column_default) return std::nullopt;
  std::string_view text = *column_default;
  if (flavor == MysqlFlavor::kMariadb) {
    // MariaDB prints the default as SQL: NULL, a quoted literal, a number
    // or an expression.
    if (text == "NULL") return std::nullopt;
    // The bare NULL is tested before quotes are removed, so the quoted 'NULL' still comes out as a
    // text of four letters. A quoted literal is answered here before the current time is looked
    // for, so a string that spells current_timestamp stays as written.
    if (auto literal = UnquoteLiteral(text)) return literal;
    if (auto now = CurrentTimestamp(text)) return now;
    return std::string(text);
  }
  // MySQL prints a literal's bare value and marks expressions in EXTRA.
  if (HasDefaultGenerated(raw_extra)) {
    // The marker is what tells the function from a string with the same letters:
    // "current_timestamp" without it is a literal and is answered as it stands. A marked
    // expression that is not the current time also falls through unchanged.
    if (auto now = CurrentTimestamp(text)) return now;
  }
  return std::string(text);
}

// Splits the text at blanks, drops or respells single words and joins the rest with one space.
// "DEFAULT_GENERATED on update current_timestamp(6)" loses its first word and becomes "on update
// CURRENT_TIMESTAMP(6)".
std::string MysqlColumnExtra(std::string_view raw_extra) {
  std::vector<std::string> words;
  bool changed = false;
  std::string_view rest = raw_extra;
  while (true) {
    rest = Trim(rest);
    if (rest.empty()) break;
    size_t end = 0;
    while (end < rest.size() && !std::isspace(static_cast<unsigned char>(rest[end]))) ++end;
    std::string_view word = rest.substr(0, end);
    rest.remove_prefix(end);
    if (EqualsNoCase(word, "DEFAULT_GENERATED")) {
      changed = true;
      continue;
    }
    if (auto now = CurrentTimestamp(word)) {
      // A word already in the wanted spelling does not count as a change, so "on update
      // CURRENT_TIMESTAMP" still takes the early return below.
      changed = changed || *now != word;
      words.push_back(std::move(*now));
      continue;
    }
    words.emplace_back(word);
  }
  // Without a change the raw text is answered rather than the joined words, which keeps its
  // original spacing.
  if (!changed) return std::string(raw_extra);
  std::string out;
  for (const auto& word : words) {
    if (!out.empty()) out += ' ';
    out += word;
  }
  return out;
}

Result<std::vector<Database>> MysqlMetadata::ListDatabases(db::Pool& pool) const {
  auto rows = pool.Query(db::CancelToken(), kListDatabases);
  if (!rows) return std::unexpected(rows.error());
  std::vector<Database> out;
  while (rows->Next()) {
    auto name = catalog::Text(*rows, 0);
    if (!name) return std::unexpected(name.error());
    out.push_back(Database{.name = std::move(*name)});
  }
  // Checked after the loop because the loop ends in the same way at the last row and at a failure.
  // An error here discards the names gathered so far, so a caller gets the full list or an error,
  // not a shortened list. The other listings end in the same way.
  if (auto done = Finished(*rows); !done) return std::unexpected(done.error());
  return out;
}

Result<std::vector<Table>> MysqlMetadata::ListTables(db::Pool& pool,
                                                     const std::string& database) const {
  const std::array<db::Param, 1> params{database};
  auto rows = pool.Query(db::CancelToken(), kListTables, params);
  if (!rows) return std::unexpected(rows.error());
  std::vector<Table> out;
  while (rows->Next()) {
    auto name = catalog::Text(*rows, 0);
    if (!name) return std::unexpected(name.error());
    auto type = catalog::Text(*rows, 1);
    if (!type) return std::unexpected(type.error());
    out.push_back(Table{.name = std::move(*name), .type = std::move(*type)});
  }
  if (auto done = Finished(*rows); !done) return std::unexpected(done.error());
  return out;
}

Result<std::vector<Column>> MysqlMetadata::ListColumns(db::Pool& pool, const std::string& database,
                                                       const std::string& table) const {
  // One connection is taken for both the version query and the listing, so the flavor belongs to
  // the server that answers the columns. Asking comes first because each row's default is read
  // according to it.
  auto conn = pool.Take(db::CancelToken());
  if (!conn) return std::unexpected(conn.error());
  auto flavor = AskFlavor(*conn);
  if (!flavor) return std::unexpected(flavor.error());

  const std::array<db::Param, 2> params{database, table};
  auto rows = conn->Query(db::CancelToken(), kListColumns, params);
  if (!rows) return std::unexpected(rows.error());
  std::vector<Column> out;
  while (rows->Next()) {
    auto name = catalog::Text(*rows, 0);
    if (!name) return std::unexpected(name.error());
    auto type = catalog::Text(*rows, 1);
    if (!type) return std::unexpected(type.error());
    auto nullable = catalog::Text(*rows, 2);
    if (!nullable) return std::unexpected(nullable.error());
    auto column_default = catalog::OptionalText(*rows, 3);
    if (!column_default) return std::unexpected(column_default.error());
    auto primary = catalog::Flag(*rows, 4);
    if (!primary) return std::unexpected(primary.error());
    auto raw_extra = catalog::Text(*rows, 5);
    if (!raw_extra) return std::unexpected(raw_extra.error());
    auto collation = catalog::OptionalText(*rows, 6);
    if (!collation) return std::unexpected(collation.error());
    auto comment = catalog::OptionalText(*rows, 7);
    if (!comment) return std::unexpected(comment.error());

    Column column;
    column.name = std::move(*name);
    column.data_type = std::move(*type);
    column.nullable = *nullable == "YES";
    // A view into column_default, which stays alive until the end of this turn of the loop;
    // MysqlColumnDefault answers a string of its own.
    std::optional<std::string_view> default_text;
    if (*column_default) default_text = **column_default;
    // Takes the raw EXTRA text, not the one cleaned below: MysqlColumnExtra removes the
    // DEFAULT_GENERATED marker that decides how a MySQL default is read.
    column.default_value = MysqlColumnDefault(default_text, *raw_extra, *flavor);
    column.is_primary = *primary;
    const std::string lower_type = Lower(column.data_type);
    column.is_unsigned = lower_type.find("unsigned") != std::string::npos;
    column.is_zerofill = lower_type.find("zerofill") != std::string::npos;

    std::string extra = MysqlColumnExtra(*raw_extra);
    std::string lower_extra = Lower(extra);
    constexpr std::string_view kAutoIncrement = "auto_increment";
    column.is_auto_increment = lower_extra.find(kAutoIncrement) != std::string::npos;
    // The flag already says auto_increment, so the word is cut from the extra text to keep it from
    // being stated twice. Search and erase both work on the lowered copy, where the offsets
    // belong. For a plain "auto_increment" the extra ends up empty.
    if (column.is_auto_increment) {
      for (size_t at; (at = lower_extra.find(kAutoIncrement)) != std::string::npos;) {
        lower_extra.erase(at, kAutoIncrement.size());
      }
      column.extra = std::string(Trim(lower_extra));
    } else {
      column.extra = std::move(extra);
    }
    column.collation = collation->value_or("");
    // An empty comment is treated as no comment, so the field keeps its initial value for a column
    // declared with COMMENT ''.
    if (*comment && !(*comment)->empty()) column.comment = std::move(**comment);
    out.push_back(std::move(column));
  }
  if (auto done = Finished(*rows); !done) return std::unexpected(done.error());
  return out;
}

Result<std::vector<Index>> MysqlMetadata::ListIndexes(db::Pool& pool, const std::string& database,
                                                      const std::string& table) const {
  const std::array<db::Param, 2> params{database, table};
  auto rows = pool.Query(db::CancelToken(), kListIndexes, params);
  if (!rows) return std::unexpected(rows.error());
  std::vector<Index> out;
  // Maps an index name to its position in out. A position stays right when push_back reallocates
  // the vector, which a pointer or reference to the element would not.
  std::map<std::string, size_t> place;
  while (rows->Next()) {
    auto name = catalog::Text(*rows, 0);
    if (!name) return std::unexpected(name.error());
    auto non_unique = catalog::Int(*rows, 1);
    if (!non_unique) return std::unexpected(non_unique.error());
    // A key part on an expression (MySQL 8) has no column name; the index is
    // still listed, with the columns it names.
    auto column = catalog::OptionalText(*rows, 2);
    if (!column) return std::unexpected(column.error());
    // The size is read before the push, so it is the position the new record will get. For
    // by_price_name over (price, name), the first row adds the record with "price" and the second
    // finds it again and appends "name". Uniqueness is taken from the first row of an index.
    auto [it, added] = place.try_emplace(*name, out.size());
    if (added) out.push_back(Index{.name = *name, .is_unique = *non_unique == 0});
    if (*column) out[it->second].columns.push_back(std::move(**column));
  }
  if (auto done = Finished(*rows); !done) return std::unexpected(done.error());
  return out;
}

Result<std::vector<ForeignKey>> MysqlMetadata::ListForeignKeys(db::Pool& pool,
                                                               const std::string& database,
                                                               const std::string& table) const {
  // Each name is bound twice, once for each of the two views the query joins.
  const std::array<db::Param, 4> params{database, table, database, table};
  auto rows = pool.Query(db::CancelToken(), kListForeignKeys, params);
  if (!rows) return std::unexpected(rows.error());
  std::vector<ForeignKey> out;
  while (rows->Next()) {
    std::array<std::string, 6> cells;
    // The cells follow the order of the SELECT list, and the record below relies on it:
    // UPDATE_RULE is cell 4 and DELETE_RULE is cell 5.
    for (size_t i = 0; i < cells.size(); ++i) {
      auto text = catalog::Text(*rows, i);
      if (!text) return std::unexpected(text.error());
      cells[i] = std::move(*text);
    }
    out.push_back(ForeignKey{.name = std::move(cells[0]),
                             .column = std::move(cells[1]),
                             .referenced_table = std::move(cells[2]),
                             .referenced_column = std::move(cells[3]),
                             .on_update = std::move(cells[4]),
                             .on_delete = std::move(cells[5])});
  }
  if (auto done = Finished(*rows); !done) return std::unexpected(done.error());
  return out;
}

Result<std::vector<std::string>> MysqlMetadata::ListCollations(db::Pool& pool) const {
  auto rows = pool.Query(db::CancelToken(), kListCollations);
  if (!rows) return std::unexpected(rows.error());
  std::vector<std::string> out;
  while (rows->Next()) {
    // Guards Get(0) against a row without columns. A first cell that is not a byte string is
    // passed over as well, so one odd row does not fail the whole list.
    if (rows->Columns().empty()) continue;
    db::Value first = rows->Get(0);
    if (first.kind() == db::Value::Kind::kBytes) out.emplace_back(first.AsBytes());
  }
  if (auto done = Finished(*rows); !done) return std::unexpected(done.error());
  return out;
}

Result<std::string> MysqlMetadata::TableDDL(db::Pool& pool, const std::string& database,
                                            const std::string& table) const {
  // SHOW takes no parameters: the names go in quoted.
  const std::string sql = "SHOW CREATE TABLE " + QuoteIdentifier(db::DriverKind::kMysql, database) +
                          "." + QuoteIdentifier(db::DriverKind::kMysql, table);
  auto rows = pool.Query(db::CancelToken(), sql);
  if (!rows) return std::unexpected(rows.error());
  std::string out;
  if (rows->Next()) {
    // Table (or View), then its CREATE statement.
    auto text = catalog::Text(*rows, 1);
    if (!text) return std::unexpected(text.error());
    out = std::move(*text) + ";";
  }
  if (auto done = Finished(*rows); !done) return std::unexpected(done.error());
  // A row leaves at least the ";" in out, so empty means that the server answered without a row. A
  // refusal by the server itself has already been returned above, with its own message.
  if (out.empty()) return std::unexpected(Error{"table not found: " + table});
  return out;
}

}  // namespace morvane
