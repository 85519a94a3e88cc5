// The SQLite catalogue, read through sqlite_master, sqlite_schema and the
// table-valued PRAGMAs. A database of a SQLite connection is a schema of
// its file's connection: "" and "main" are the main schema, any other name
// ("temp", an attached schema) qualifies the statements. Errors are SQLite's
// messages unchanged.
#include <array>
#include <vector>

#include "core/metadata/catalog_cells.hpp"
#include "core/metadata/sqlite_metadata.hpp"
#include "core/sql_quote.hpp"

namespace morvane {
namespace {

using catalog::Finished;

// Passed to each quoting call in this file, so identifiers and literals follow SQLite's quoting
// rules.
constexpr db::DriverKind kKind = db::DriverKind::kSqlite;

// sqlite_master also holds rows for indexes and triggers, hence the filter on type. Names that
// start with sqlite_ are reserved for SQLite's internal objects, such as the sqlite_sequence table
// behind AUTOINCREMENT. The column order, name then type, is the one ReadTables relies on.
constexpr std::string_view kMainTables =
    "SELECT name, type FROM sqlite_master WHERE type IN ('table', 'view') AND name NOT LIKE "
    "'sqlite_%'";

// The comparison is exact, so "MAIN" takes the qualified path; SQLite matches schema names without
// regard to case and still finds the main schema there.
bool IsMain(const std::string& schema) { return schema.empty() || schema == "main"; }

// "PRAGMA table_info('t')" or "PRAGMA \"aux\".table_info('t')". The schema
// stands between double quotes and the argument between single quotes, each
// with its quote character doubled inside.
std::string Pragma(const std::string& schema, std::string_view pragma, std::string_view arg) {
  std::string out = "PRAGMA ";
  if (!IsMain(schema)) {
    out += QuoteIdentifier(kKind, schema);
    out += '.';
  }
  out += pragma;
  out += '(';
  out += QuoteLiteral(kKind, arg);
  out += ')';
  return out;
}

// Folds ASCII letters only and leaves other bytes, UTF-8 sequences included, as they are. The
// result does not depend on the locale, and SQL keywords and type names need no more.
std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// The tables and views of one statement's rows.
Result<std::vector<Table>> ReadTables(db::Rows& rows) {
  // Reads by position: cell 0 is the name and cell 1 the type. One unreadable cell fails the whole
  // listing.
  std::vector<Table> out;
  while (rows.Next()) {
    auto name = catalog::Text(rows, 0);
    if (!name) return std::unexpected(name.error());
    auto type = catalog::Text(rows, 1);
    if (!type) return std::unexpected(type.error());
    out.push_back(Table{.name = std::move(*name), .type = std::move(*type)});
  }
  // The loop also ends when reading breaks off, so this check turns such an end into an error
  // instead of a list that is silently too short.
  if (auto done = Finished(rows); !done) return std::unexpected(done.error());
  return out;
}

// The lower-cased CREATE TABLE text of a table, or "" when it cannot be
// read: it only serves to recognise AUTOINCREMENT.
std::string CreationText(db::Conn& conn, const std::string& schema, const std::string& table) {
  // Each failure on the way gives "", so ListColumns still answers with its columns and only
  // reports none of them as auto-increment.
  std::string sql = "SELECT sql FROM ";
  sql += IsMain(schema) ? std::string("sqlite_master")
                        : QuoteIdentifier(kKind, schema) + ".sqlite_schema";
  sql += " WHERE type='table' AND name=?";
  const std::array<db::Param, 1> params{table};
  auto rows = conn.Query(db::CancelToken(), sql, params);
  if (!rows || !rows->Next()) return "";
  auto text = catalog::OptionalText(*rows, 0);
  // Two layers are tested: the outer one is a failed read, the inner one a NULL in the sql column.
  if (!text || !*text) return "";
  return Lower(**text);
}

struct TableInfoRow {
  std::string name;
  std::string type;
  bool not_null = false;
  std::optional<std::string> default_value;
  // 0 for a column outside the primary key, otherwise its position in the key counted from 1: for
  // PRIMARY KEY (a, b), a has 1 and b has 2.
  int64_t pk = 0;
};

// What ListIndexes keeps of an index_list row until it asks for the columns of that index.
struct IndexEntry {
  std::string name;
  int64_t unique = 0;
};

}  // namespace

// Cell 1 of a database_list row is the schema name; the file path in cell 2 is not used. Attached
// schemas belong to a single connection, so the answer describes the connection the pool picks for
// this query.
Result<std::vector<Database>> SqliteMetadata::ListDatabases(db::Pool& pool) const {
  auto rows = pool.Query(db::CancelToken(), "PRAGMA database_list");
  if (!rows) return std::unexpected(rows.error());
  std::vector<Database> out;
  while (rows->Next()) {
    auto name = catalog::Text(*rows, 1);
    if (!name) return std::unexpected(name.error());
    out.push_back(Database{.name = std::move(*name)});
  }
  if (auto done = Finished(*rows); !done) return std::unexpected(done.error());
  return out;
}

// One connection serves both the attempt on the named schema and the fallback, since another
// connection of the pool may have other schemas attached.
Result<std::vector<Table>> SqliteMetadata::ListTables(db::Pool& pool,
                                                      const std::string& schema) const {
  auto conn = pool.Take(db::CancelToken());
  if (!conn) return std::unexpected(conn.error());
  // Only a failed Query leads on to the main schema. Once the statement has given rows, an error
  // while reading them is returned by ReadTables.
  if (!IsMain(schema)) {
    std::string sql = "SELECT name, type FROM " + QuoteIdentifier(kKind, schema) +
                      ".sqlite_schema WHERE type IN ('table', 'view') AND name NOT LIKE "
                      "'sqlite_%'";
    // A name that is no schema (the file path a connect passes) falls back
    // to the main schema.
    if (auto rows = conn->Query(db::CancelToken(), sql)) return ReadTables(*rows);
  }
  auto rows = conn->Query(db::CancelToken(), kMainTables);
  if (!rows) return std::unexpected(rows.error());
  return ReadTables(*rows);
}

// Joins two sources: table_info gives the columns, and the stored CREATE TABLE text tells whether
// AUTOINCREMENT was used, which table_info does not report. Both are read on one connection so
// that they see the same attached schemas. An unknown table gives no rows and so an empty list,
// not an error.
Result<std::vector<Column>> SqliteMetadata::ListColumns(db::Pool& pool, const std::string& schema,
                                                        const std::string& table) const {
  auto conn = pool.Take(db::CancelToken());
  if (!conn) return std::unexpected(conn.error());

  std::vector<TableInfoRow> info;
  {
    // The rows live only in this block, so the statement is finished with before CreationText
    // queries the same connection.
    auto rows = conn->Query(db::CancelToken(), Pragma(schema, "table_info", table));
    if (!rows) return std::unexpected(rows.error());
    while (rows->Next()) {
      TableInfoRow row;
      auto name = catalog::Text(*rows, 1);
      if (!name) return std::unexpected(name.error());
      auto type = catalog::OptionalText(*rows, 2);
      if (!type) return std::unexpected(type.error());
      auto not_null = catalog::Int(*rows, 3);
      if (!not_null) return std::unexpected(not_null.error());
      // The default is SQL text, not a value: DEFAULT 'new' arrives with its quotes. NULL means
      // that no default was declared, which differs from the two-character text '' of an
      // empty-string default.
      auto default_value = catalog::OptionalText(*rows, 4);
      if (!default_value) return std::unexpected(default_value.error());
      auto pk = catalog::Int(*rows, 5);
      if (!pk) return std::unexpected(pk.error());
      info.push_back(TableInfoRow{.name = std::move(*name),
                                  .type = type->value_or(""),
                                  .not_null = *not_null != 0,
                                  .default_value = std::move(*default_value),
                                  .pk = *pk});
    }
    if (auto done = Finished(*rows); !done) return std::unexpected(done.error());
  }

  // The word is searched in the whole statement, so a hit does not say which column it belongs to;
  // the loop below narrows it down.
  const bool autoincrement =
      CreationText(*conn, schema, table).find("autoincrement") != std::string::npos;
  std::vector<Column> out;
  out.reserve(info.size());
  for (auto& row : info) {
    Column column;
    column.is_primary = row.pk > 0;
    // SQLite accepts AUTOINCREMENT only on an INTEGER PRIMARY KEY, so the column must be a key and
    // have "int" in its type. This has to run before row.type is moved away below.
    column.is_auto_increment =
        column.is_primary && autoincrement && Lower(row.type).find("int") != std::string::npos;
    column.name = std::move(row.name);
    column.data_type = std::move(row.type);
    // Follows the declared NOT NULL alone, so an INTEGER PRIMARY KEY without it counts as
    // nullable.
    column.nullable = !row.not_null;
    column.default_value = std::move(row.default_value);
    out.push_back(std::move(column));
  }
  return out;
}

// Works in two passes: index_list names the indexes, then index_info is asked for the columns of
// each. Trouble with a single index drops that index, while a failure of the list itself is
// returned.
Result<std::vector<Index>> SqliteMetadata::ListIndexes(db::Pool& pool, const std::string& schema,
                                                       const std::string& table) const {
  auto conn = pool.Take(db::CancelToken());
  if (!conn) return std::unexpected(conn.error());

  std::vector<IndexEntry> entries;
  {
    auto rows = conn->Query(db::CancelToken(), Pragma(schema, "index_list", table));
    if (!rows) return std::unexpected(rows.error());
    while (rows->Next()) {
      auto name = catalog::Text(*rows, 1);
      auto unique = catalog::Int(*rows, 2);
      if (!name || !unique) continue;  // an unreadable entry is left out
      entries.push_back(IndexEntry{.name = std::move(*name), .unique = *unique});
    }
    if (auto done = Finished(*rows); !done) return std::unexpected(done.error());
  }

  std::vector<Index> out;
  for (auto& entry : entries) {
    // index_info takes the name of the index, not of the table. The name is used here before the
    // next statement moves it out of the entry.
    auto rows = conn->Query(db::CancelToken(), Pragma(schema, "index_info", entry.name));
    if (!rows) continue;  // an index that cannot be described is left out
    Index index{.name = std::move(entry.name), .is_unique = entry.unique > 0};
    // Rows come in the order of the index parts. An index on (b, lower(status), a) gives {b, a},
    // and one made of expressions alone stays in the list with no columns.
    while (rows->Next()) {
      // An expression part has no column name.
      auto column = catalog::Text(*rows, 2);
      if (column) index.columns.push_back(std::move(*column));
    }
    // Leaves the index out when its rows broke off, rather than showing it with part of its
    // columns.
    if (rows->Err()) continue;
    out.push_back(std::move(index));
  }
  return out;
}

// Gives one record per column, so a key over two columns becomes two records that share a name.
Result<std::vector<ForeignKey>> SqliteMetadata::ListForeignKeys(db::Pool& pool,
                                                                const std::string& schema,
                                                                const std::string& table) const {
  auto rows = pool.Query(db::CancelToken(), Pragma(schema, "foreign_key_list", table));
  if (!rows) return std::unexpected(rows.error());
  // The two action columns are read only when the row has the full eight columns; otherwise both
  // fields keep their defaults.
  const bool has_actions = rows->Columns().size() >= 8;
  std::vector<ForeignKey> out;
  while (rows->Next()) {
    auto id = catalog::Int(*rows, 0);
    if (!id) return std::unexpected(id.error());
    auto referenced_table = catalog::Text(*rows, 2);
    if (!referenced_table) return std::unexpected(referenced_table.error());
    auto from = catalog::Text(*rows, 3);
    if (!from) return std::unexpected(from.error());
    // NULL when the key was declared as REFERENCES t without a column; it is passed on as "".
    auto to = catalog::OptionalText(*rows, 4);
    if (!to) return std::unexpected(to.error());
    ForeignKey key{.name = "fk_" + table + "_" + std::to_string(*id),
                   .column = std::move(*from),
                   .referenced_table = std::move(*referenced_table),
                   .referenced_column = to->value_or("")};
    if (has_actions) {
      auto on_update = catalog::OptionalText(*rows, 5);
      if (!on_update) return std::unexpected(on_update.error());
      auto on_delete = catalog::OptionalText(*rows, 6);
      if (!on_delete) return std::unexpected(on_delete.error());
      key.on_update = on_update->value_or("");
      key.on_delete = on_delete->value_or("");
    }
    out.push_back(std::move(key));
  }
  if (auto done = Finished(*rows); !done) return std::unexpected(done.error());
  return out;
}

Result<std::vector<std::string>> SqliteMetadata::ListCollations(db::Pool&) const {
  // SQLite's built-in collations. Those an application registers on a connection are not listed,
  // as the pool is not asked.
  return std::vector<std::string>{"BINARY", "NOCASE", "RTRIM"};
}

Result<std::string> SqliteMetadata::TableDDL(db::Pool& pool, const std::string& schema,
                                             const std::string& table) const {
  auto conn = pool.Take(db::CancelToken());
  if (!conn) return std::unexpected(conn.error());
  // The table or view first, then its indexes and triggers in the order
  // they were made; automatic indexes have no SQL.
  auto query = [&](const std::string& master) {
    // tbl_name is the object's own name for a table or view and the owning table's name for an
    // index or trigger, so one condition finds them all. The master argument is joined in as it is
    // and must already be quoted.
    const std::string sql = "SELECT sql FROM " + master +
                            " WHERE tbl_name = ? AND sql IS NOT NULL ORDER BY CASE type WHEN "
                            "'table' THEN 0 WHEN 'view' THEN 0 WHEN 'index' THEN 1 ELSE 2 END, "
                            "rowid";
    const std::array<db::Param, 1> params{table};
    return conn->Query(db::CancelToken(), sql, params);
  };
  auto rows = IsMain(schema) ? query("sqlite_master")
                             : query(QuoteIdentifier(kKind, schema) + ".sqlite_schema");
  // A name that is no schema (the file path a connect passes) falls back
  // to the main schema.
  if (!rows && !IsMain(schema)) rows = query("sqlite_master");
  if (!rows) return std::unexpected(rows.error());
  std::string out;
  while (rows->Next()) {
    auto text = catalog::Text(*rows, 0);
    if (!text) return std::unexpected(text.error());
    // SQLite stores each statement without its closing semicolon, so one is added, and a blank
    // line parts the statements.
    if (!out.empty()) out += "\n\n";
    out += *text;
    out += ";";
  }
  if (auto done = Finished(*rows); !done) return std::unexpected(done.error());
  // A name that matches nothing is an error here, unlike in ListColumns, where it gives an empty
  // list.
  if (out.empty()) return std::unexpected(Error{"table not found: " + table});
  return out;
}

}  // namespace morvane
