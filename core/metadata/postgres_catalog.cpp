// The PostgreSQL catalogue, read from information_schema and pg_catalog of
// the database the pool is connected to, with the names bound as
// parameters. Tables of every schema but the system ones are matched by
// name alone. Failures name the step that failed.
#include <array>
#include <map>
#include <optional>
#include <vector>

#include "core/metadata/catalog_cells.hpp"
#include "core/metadata/postgres_metadata.hpp"

namespace morvane {
namespace {

using catalog::Finished;

// Leaves out template databases such as template0 and template1. pg_database is shared by the
// whole server, so the answer is the same whichever database the pool is connected to. No order is
// asked for, so callers get the rows as the server sends them.
constexpr std::string_view kListDatabases =
    "SELECT datname FROM pg_database WHERE datistemplate = false";

// The rows of information_schema.tables (its kinds, temporary schemas and
// access rule), read from pg_class directly: the view also joins every
// type in the database, which costs several times the listing itself on
// a database of thousands of tables.
// The kind is named as information_schema names it, materialized views
// (which that view leaves out) as "MATERIALIZED VIEW".
constexpr std::string_view kListTables =
    "SELECT c.relname, CASE c.relkind WHEN 'v' THEN 'VIEW' WHEN 'm' THEN 'MATERIALIZED VIEW' "
    "WHEN 'f' THEN 'FOREIGN' ELSE 'BASE TABLE' END\n"
    "FROM pg_catalog.pg_class c\n"
    "JOIN pg_catalog.pg_namespace n ON n.oid = c.relnamespace\n"
    "WHERE c.relkind IN ('r', 'v', 'm', 'f', 'p')\n"
    "  AND n.nspname NOT IN ('pg_catalog', 'information_schema')\n"
    "  AND NOT pg_catalog.pg_is_other_temp_schema(n.oid)\n"
    "  AND (pg_catalog.pg_has_role(c.relowner, 'USAGE')\n"
    "       OR pg_catalog.has_table_privilege(c.oid,\n"
    "              'SELECT, INSERT, UPDATE, DELETE, TRUNCATE, REFERENCES, TRIGGER')\n"
    "       OR pg_catalog.has_any_column_privilege(c.oid, 'SELECT, INSERT, UPDATE, REFERENCES'))\n"
    "  AND pg_catalog.current_database() = $1";

// The first matching branch of the type CASE wins, so the format_type branch must stay ahead of
// the spelled-out ones. Examples: varchar(40) gives VARCHAR(40), numeric(10,2) gives
// DECIMAL(10,2), and timestamp(3) matches 'time%' with precision 3 and gives "timestamp(3) without
// time zone". A numeric without precision falls through to plain "numeric". The names pass through
// quote_ident before the regclass cast, since an unquoted mixed-case name would be folded to lower
// case. ReadColumn reads the eight output columns by position.
constexpr std::string_view kListColumns =
    "SELECT\n"
    "    c.column_name,\n"
    "    CASE\n"
    // Types information_schema names only by kind, or without the precision
    // or length they were declared with, read as the server writes them, so
    // that writing a column back keeps its type.
    "        WHEN c.domain_name IS NOT NULL OR c.data_type IN ('USER-DEFINED', 'ARRAY') "
    "OR (c.data_type IN ('bit', 'bit varying') AND c.character_maximum_length IS NOT NULL) "
    "OR (c.data_type LIKE 'time%' AND c.datetime_precision <> 6) "
    "THEN (SELECT pg_catalog.format_type(a.atttypid, a.atttypmod) FROM pg_catalog.pg_attribute a "
    "WHERE a.attrelid = (quote_ident(c.table_schema) || '.' || "
    "quote_ident(c.table_name))::regclass AND a.attname = c.column_name)\n"
    "        WHEN c.data_type = 'character varying' AND c.character_maximum_length IS NOT NULL "
    "THEN 'VARCHAR(' || c.character_maximum_length || ')'\n"
    "        WHEN c.data_type = 'character' AND c.character_maximum_length IS NOT NULL "
    "THEN 'CHAR(' || c.character_maximum_length || ')'\n"
    "        WHEN c.data_type = 'numeric' AND c.numeric_precision IS NOT NULL AND "
    "c.numeric_scale IS NOT NULL THEN 'DECIMAL(' || c.numeric_precision || ',' || "
    "c.numeric_scale || ')'\n"
    "        WHEN c.data_type = 'numeric' AND c.numeric_precision IS NOT NULL "
    "THEN 'DECIMAL(' || c.numeric_precision || ')'\n"
    "        ELSE c.data_type\n"
    "    END as data_type,\n"
    "    c.is_nullable,\n"
    "    c.column_default,\n"
    "    EXISTS (\n"
    "        SELECT 1\n"
    "        FROM information_schema.key_column_usage kcu\n"
    "        JOIN information_schema.table_constraints tc\n"
    "          ON kcu.constraint_name = tc.constraint_name\n"
    "        WHERE tc.table_catalog = c.table_catalog\n"
    "          AND tc.table_schema = c.table_schema\n"
    "          AND tc.table_name = c.table_name\n"
    "          AND kcu.column_name = c.column_name\n"
    "          AND tc.constraint_type = 'PRIMARY KEY'\n"
    "    ) AS is_primary,\n"
    "    c.is_identity,\n"
    "    c.collation_name,\n"
    "    (SELECT pg_catalog.col_description((quote_ident(c.table_schema) || '.' || "
    "quote_ident(c.table_name))::regclass::oid, c.ordinal_position)) AS comment\n"
    "FROM information_schema.columns c\n"
    "WHERE c.table_catalog = $1 AND c.table_name = $2\n"
    "ORDER BY c.ordinal_position";

// Columns in the order of the index (their place in indkey), so that an
// index on (b, a) reads back as (b, a). Expression parts have no attribute
// and are left out.
constexpr std::string_view kListIndexes =
    "SELECT\n"
    "    i.relname AS index_name,\n"
    "    ix.indisunique AS is_unique,\n"
    "    a.attname AS column_name\n"
    "FROM pg_class t\n"
    "JOIN pg_index ix ON t.oid = ix.indrelid\n"
    "JOIN pg_class i ON i.oid = ix.indexrelid\n"
    "JOIN pg_attribute a ON a.attrelid = t.oid AND a.attnum = ANY(ix.indkey)\n"
    "JOIN pg_namespace n ON n.oid = t.relnamespace\n"
    "WHERE t.relname = $1\n"
    "ORDER BY i.relname, array_position(ix.indkey::int2[], a.attnum)";

// One row per referencing column, paired with the referenced column in the
// same place of the key, in key order.
constexpr std::string_view kListForeignKeys =
    "SELECT\n"
    "    con.conname AS constraint_name,\n"
    "    a.attname AS column_name,\n"
    "    rt.relname AS referenced_table_name,\n"
    "    ra.attname AS referenced_column_name,\n"
    "    CASE con.confupdtype WHEN 'a' THEN 'NO ACTION' WHEN 'r' THEN 'RESTRICT' "
    "WHEN 'c' THEN 'CASCADE' WHEN 'n' THEN 'SET NULL' WHEN 'd' THEN 'SET DEFAULT' "
    "END AS update_rule,\n"
    "    CASE con.confdeltype WHEN 'a' THEN 'NO ACTION' WHEN 'r' THEN 'RESTRICT' "
    "WHEN 'c' THEN 'CASCADE' WHEN 'n' THEN 'SET NULL' WHEN 'd' THEN 'SET DEFAULT' "
    "END AS delete_rule\n"
    "FROM pg_constraint con\n"
    "JOIN pg_class t ON t.oid = con.conrelid\n"
    "JOIN pg_class rt ON rt.oid = con.confrelid\n"
    "CROSS JOIN LATERAL unnest(con.conkey, con.confkey) WITH ORDINALITY AS k(attnum, "
    "fattnum, position)\n"
    "JOIN pg_attribute a ON a.attrelid = con.conrelid AND a.attnum = k.attnum\n"
    "JOIN pg_attribute ra ON ra.attrelid = con.confrelid AND ra.attnum = k.fattnum\n"
    "WHERE con.contype = 'f'\n"
    "  AND t.relname = $1\n"
    "  AND current_database() = $2\n"
    "ORDER BY con.conname, con.oid, k.position";

// The catalogue keeps collations by name, encoding and schema, so one name can come back more than
// once; ListCollations passes every row on as it stands.
constexpr std::string_view kListCollations = "SELECT collname FROM pg_collation";

// One row of kListColumns.
Result<Column> ReadColumn(const db::Rows& rows) {
  // The cell numbers follow the SELECT list of kListColumns, so a column added or moved there must
  // be added or moved here too. Errors go back unwrapped because ListColumns adds the name of the
  // step.
  auto name = catalog::Text(rows, 0);
  if (!name) return std::unexpected(name.error());
  auto type = catalog::Text(rows, 1);
  if (!type) return std::unexpected(type.error());
  auto nullable = catalog::Text(rows, 2);
  if (!nullable) return std::unexpected(nullable.error());
  // A column without a default has NULL here, which is kept apart from a default that is an empty
  // string literal; identity, collation and comment are read as optional in the same way.
  auto column_default = catalog::OptionalText(rows, 3);
  if (!column_default) return std::unexpected(column_default.error());
  auto primary = catalog::Flag(rows, 4);
  if (!primary) return std::unexpected(primary.error());
  auto identity = catalog::OptionalText(rows, 5);
  if (!identity) return std::unexpected(identity.error());
  auto collation = catalog::OptionalText(rows, 6);
  if (!collation) return std::unexpected(collation.error());
  auto comment = catalog::OptionalText(rows, 7);
  if (!comment) return std::unexpected(comment.error());

  Column column;
  column.name = std::move(*name);
  column.data_type = std::move(*type);
  // information_schema gives is_nullable as the text YES or NO, not as a boolean, so it is
  // compared as a string; is_identity below is handled likewise.
  column.nullable = *nullable == "YES";
  column.default_value = std::move(*column_default);
  column.is_primary = *primary;
  // Two forms count as auto increment. A serial column has a default such as
  // nextval('orders_id_seq'::regclass), and an identity column has no default but is_identity YES.
  // The test reads column.default_value, because column_default has already been moved from, so it
  // must stay below that assignment. The nextval default itself is kept in the column.
  column.is_auto_increment =
      (column.default_value && column.default_value->find("nextval(") != std::string::npos) ||
      identity->value_or("") == "YES";
  // Both NULL and the name "default" leave the collation unset, so a set value means the column
  // names a collation of its own.
  if (*collation && **collation != "default") column.collation = std::move(**collation);
  // An empty comment is treated the same as none.
  if (*comment && !(*comment)->empty()) column.comment = std::move(**comment);
  return column;
}

}  // namespace

Result<std::vector<Database>> PostgresMetadata::ListDatabases(db::Pool& pool) const {
  // The token is made on the spot and not kept, so a caller has no handle with which to cancel
  // this query; the other catalogue reads here do the same.
  auto rows = pool.Query(db::CancelToken(), kListDatabases);
  if (!rows) return Wrap("failed to list databases", rows.error());
  std::vector<Database> out;
  while (rows->Next()) {
    auto name = catalog::Text(*rows, 0);
    if (!name) return Wrap("failed to scan database name", name.error());
    out.push_back(Database{.name = std::move(*name)});
  }
  // The loop ends when Next gives no further row, and only Finished tells whether an error caused
  // that. Without this check a list cut short would be returned as if it were complete. Every
  // reader here follows the same order: query, loop, Finished.
  if (auto done = Finished(*rows); !done) {
    return Wrap("error iterating over databases", done.error());
  }
  return out;
}

Result<std::vector<Table>> PostgresMetadata::ListTables(db::Pool& pool,
                                                        const std::string& database) const {
  // The database name is not used to connect anywhere; the query only compares it with
  // current_database(). A name other than the connected database therefore gives an empty list,
  // not an error.
  const std::array<db::Param, 1> params{database};
  auto rows = pool.Query(db::CancelToken(), kListTables, params);
  if (!rows) return Wrap("failed to list tables", rows.error());
  std::vector<Table> out;
  while (rows->Next()) {
    auto name = catalog::Text(*rows, 0);
    if (!name) return Wrap("failed to scan table name", name.error());
    auto type = catalog::Text(*rows, 1);
    if (!type) return Wrap("failed to scan table name", type.error());
    out.push_back(Table{.name = std::move(*name), .type = std::move(*type)});
  }
  if (auto done = Finished(*rows); !done) return Wrap("error iterating over tables", done.error());
  return out;
}

Result<std::vector<Column>> PostgresMetadata::ListColumns(db::Pool& pool,
                                                          const std::string& database,
                                                          const std::string& table) const {
  // The order matters: $1 is the database and $2 the table. The view covers just the connected
  // database, so another database name, like an unknown table, gives an empty list without an
  // error.
  const std::array<db::Param, 2> params{database, table};
  auto rows = pool.Query(db::CancelToken(), kListColumns, params);
  if (!rows) return Wrap("failed to list columns", rows.error());
  std::vector<Column> out;
  while (rows->Next()) {
    auto column = ReadColumn(*rows);
    if (!column) return Wrap("failed to scan column info", column.error());
    out.push_back(std::move(*column));
  }
  if (auto done = Finished(*rows); !done) {
    return Wrap("error iterating over columns", done.error());
  }
  return out;
}

// The database argument is ignored, and the pool's connection decides which database is read. The
// query yields one row per indexed column, which are folded here into one Index per name. An index
// built from expressions alone yields no row and so does not appear.
Result<std::vector<Index>> PostgresMetadata::ListIndexes(db::Pool& pool, const std::string&,
                                                         const std::string& table) const {
  const std::array<db::Param, 1> params{table};
  auto rows = pool.Query(db::CancelToken(), kListIndexes, params);
  if (!rows) return Wrap("failed to list indexes", rows.error());
  std::vector<Index> out;
  // Maps an index name to its position in out. A position stays valid when push_back makes the
  // vector reallocate, where a pointer or reference to the element would not.
  std::map<std::string, size_t> place;
  while (rows->Next()) {
    auto name = catalog::Text(*rows, 0);
    if (!name) return Wrap("failed to scan index", name.error());
    auto unique = catalog::Flag(*rows, 1);
    if (!unique) return Wrap("failed to scan index", unique.error());
    auto column = catalog::Text(*rows, 2);
    if (!column) return Wrap("failed to scan index", column.error());
    // out.size() is the position the new index is about to take, so the push_back below must
    // follow directly when the name was added. For a unique index ix on (b, a) the rows are (ix,
    // b) and (ix, a): the first adds ix at its place with column b, the second finds that place
    // and appends a.
    auto [it, added] = place.try_emplace(*name, out.size());
    if (added) out.push_back(Index{.name = *name, .is_unique = *unique});
    // Columns are appended in row order, so the ORDER BY of kListIndexes alone decides the column
    // order seen by callers.
    out[it->second].columns.push_back(std::move(*column));
  }
  if (auto done = Finished(*rows); !done) {
    return Wrap("error iterating over indexes", done.error());
  }
  return out;
}

Result<std::vector<ForeignKey>> PostgresMetadata::ListForeignKeys(db::Pool& pool,
                                                                  const std::string& database,
                                                                  const std::string& table) const {
  // The order is the reverse of ListColumns: here $1 is the table and $2 the database. Both are
  // strings, so the compiler would not notice a swap, which would simply match nothing.
  const std::array<db::Param, 2> params{table, database};
  auto rows = pool.Query(db::CancelToken(), kListForeignKeys, params);
  if (!rows) return Wrap("failed to list foreign keys", rows.error());
  std::vector<ForeignKey> out;
  while (rows->Next()) {
    // The six cells follow the SELECT list of kListForeignKeys, with the update rule before the
    // delete rule.
    std::array<std::string, 6> cells;
    for (size_t i = 0; i < cells.size(); ++i) {
      auto text = catalog::Text(*rows, i);
      if (!text) return Wrap("failed to scan fk", text.error());
      cells[i] = std::move(*text);
    }
    // One entry is made per column pair, not per constraint. A key fk on (a, b) referencing (x, y)
    // gives two entries named fk, a to x and then b to y, so a caller that wants whole keys has to
    // group them by name.
    out.push_back(ForeignKey{.name = std::move(cells[0]),
                             .column = std::move(cells[1]),
                             .referenced_table = std::move(cells[2]),
                             .referenced_column = std::move(cells[3]),
                             .on_update = std::move(cells[4]),
                             .on_delete = std::move(cells[5])});
  }
  if (auto done = Finished(*rows); !done) {
    return Wrap("error iterating over foreign keys", done.error());
  }
  return out;
}

Result<std::vector<std::string>> PostgresMetadata::ListCollations(db::Pool& pool) const {
  auto rows = pool.Query(db::CancelToken(), kListCollations);
  if (!rows) return std::unexpected(rows.error());
  std::vector<std::string> out;
  while (rows->Next()) {
    auto name = catalog::Text(*rows, 0);
    if (!name) return std::unexpected(name.error());
    out.push_back(std::move(*name));
  }
  if (auto done = Finished(*rows); !done) return std::unexpected(done.error());
  return out;
}

namespace {

// The relation of that name the search path reaches first, else the first
// by schema name: its oid, its schema-qualified name and its kind.
constexpr std::string_view kTableOf =
    "SELECT c.oid::text, quote_ident(n.nspname) || '.' || quote_ident(c.relname), c.relkind::text\n"
    "FROM pg_catalog.pg_class c\n"
    "JOIN pg_catalog.pg_namespace n ON n.oid = c.relnamespace\n"
    "WHERE c.relname = $1 AND c.relkind IN ('r', 'v', 'm', 'f', 'p')\n"
    "  AND n.nspname NOT IN ('pg_catalog', 'information_schema')\n"
    "ORDER BY pg_catalog.pg_table_is_visible(c.oid) DESC, n.nspname\n"
    "LIMIT 1";

// Each column as its definition line, and its comment as a literal.
constexpr std::string_view kDdlColumns =
    "SELECT quote_ident(a.attname),\n"
    "    pg_catalog.format_type(a.atttypid, a.atttypmod)\n"
    "    || CASE WHEN a.attcollation <> 0 AND a.attcollation <> t.typcollation\n"
    "       THEN ' COLLATE ' || (SELECT quote_ident(co.collname) FROM pg_catalog.pg_collation co WHERE co.oid = a.attcollation)\n"
    "       ELSE '' END\n"
    "    || CASE WHEN a.attgenerated = 's' THEN ' GENERATED ALWAYS AS (' || pg_catalog.pg_get_expr(d.adbin, d.adrelid) || ') STORED'\n"
    "            WHEN d.adbin IS NOT NULL THEN ' DEFAULT ' || pg_catalog.pg_get_expr(d.adbin, d.adrelid)\n"
    "            ELSE '' END\n"
    "    || CASE a.attidentity WHEN 'a' THEN ' GENERATED ALWAYS AS IDENTITY'\n"
    "                          WHEN 'd' THEN ' GENERATED BY DEFAULT AS IDENTITY' ELSE '' END\n"
    "    || CASE WHEN a.attnotnull THEN ' NOT NULL' ELSE '' END,\n"
    "    quote_literal(pg_catalog.col_description(a.attrelid, a.attnum))\n"
    "FROM pg_catalog.pg_attribute a\n"
    "JOIN pg_catalog.pg_type t ON t.oid = a.atttypid\n"
    "LEFT JOIN pg_catalog.pg_attrdef d ON d.adrelid = a.attrelid AND d.adnum = a.attnum\n"
    "WHERE a.attrelid = $1::oid AND a.attnum > 0 AND NOT a.attisdropped\n"
    "ORDER BY a.attnum";

// Keys first, then unique, check, foreign key and exclusion constraints;
// NOT NULL is on its column.
constexpr std::string_view kDdlConstraints =
    "SELECT 'CONSTRAINT ' || quote_ident(conname) || ' ' || pg_catalog.pg_get_constraintdef(oid, true)\n"
    "FROM pg_catalog.pg_constraint\n"
    "WHERE conrelid = $1::oid AND contype IN ('p', 'u', 'c', 'f', 'x')\n"
    "ORDER BY CASE contype WHEN 'p' THEN 0 WHEN 'u' THEN 1 WHEN 'c' THEN 2 WHEN 'f' THEN 3 ELSE 4 END, conname";

// Indexes that no constraint made, then triggers the user made.
constexpr std::string_view kDdlIndexesAndTriggers =
    "SELECT pg_catalog.pg_get_indexdef(i.indexrelid) FROM pg_catalog.pg_index i\n"
    "JOIN pg_catalog.pg_class ic ON ic.oid = i.indexrelid\n"
    "WHERE i.indrelid = $1::oid\n"
    "  AND NOT EXISTS (SELECT 1 FROM pg_catalog.pg_constraint c WHERE c.conindid = i.indexrelid AND c.conrelid = i.indrelid)\n"
    "UNION ALL\n"
    "SELECT pg_catalog.pg_get_triggerdef(oid, true) FROM pg_catalog.pg_trigger\n"
    "WHERE tgrelid = $1::oid AND NOT tgisinternal";

// col_description and obj_description give NULL for an object without a comment, and quote_literal
// keeps it NULL, so a missing comment can be told from a present one. The second argument of
// pg_get_viewdef asks for the indented form.
constexpr std::string_view kDdlView =
    "SELECT pg_catalog.pg_get_viewdef($1::oid, true), quote_literal(pg_catalog.obj_description($1::oid, 'pg_class'))";

// This gives exactly one row even when there is no comment; Texts drops its NULL, so the caller
// sees an empty vector.
constexpr std::string_view kDdlTableComment =
    "SELECT quote_literal(pg_catalog.obj_description($1::oid, 'pg_class'))";

// The rows' texts of one column; NULLs are left out.
Result<std::vector<std::string>> Texts(db::Pool& pool, std::string_view sql, const std::string& oid,
                                       size_t column = 0) {
  // The oid travels as text and the statements cast it with $1::oid. There is one parameter, even
  // where a statement refers to $1 twice.
  const std::array<db::Param, 1> params{oid};
  auto rows = pool.Query(db::CancelToken(), sql, params);
  if (!rows) return std::unexpected(rows.error());
  std::vector<std::string> out;
  while (rows->Next()) {
    auto text = catalog::OptionalText(*rows, column);
    if (!text) return std::unexpected(text.error());
    // Skipping NULL is what lets callers loop over the result and emit nothing for an absent
    // comment.
    if (*text) out.push_back(std::move(**text));
  }
  if (auto done = Finished(*rows); !done) return std::unexpected(done.error());
  return out;
}

// pg_get_viewdef ends its text with a semicolon, and TableDDL adds its own. Trimming in a loop
// handles mixed endings: "SELECT 1; \n" becomes "SELECT 1". Text made only of these characters
// becomes empty.
std::string WithoutFinalSemicolon(std::string text) {
  while (!text.empty() && (text.back() == ';' || text.back() == ' ' || text.back() == '\n')) text.pop_back();
  return text;
}

}  // namespace

// Resolves the name to one relation first, then builds the script from reads that go by oid, so
// all parts describe that same relation even when several schemas have a table of the name. Views
// return early with their query and comment. Tables gather columns and constraints into the body,
// followed by indexes, triggers and comments as statements of their own. The database argument is
// ignored, and a failed read returns an error rather than a partial script.
Result<std::string> PostgresMetadata::TableDDL(db::Pool& pool, const std::string&,
                                               const std::string& table) const {
  std::string oid, name, kind;
  {
    // The block ends the life of rows before the next statement is sent to the pool, so this
    // result is not held open during the later reads. The column read below is enclosed for the
    // same reason.
    const std::array<db::Param, 1> params{table};
    auto rows = pool.Query(db::CancelToken(), kTableOf, params);
    if (!rows) return Wrap("failed to read the table", rows.error());
    if (rows->Next()) {
      auto o = catalog::Text(*rows, 0);
      auto n = catalog::Text(*rows, 1);
      auto k = catalog::Text(*rows, 2);
      // The nested choice picks the first of the three that failed, so error() is called on a
      // result that really holds one.
      if (!o || !n || !k) return Wrap("failed to read the table", (!o ? o : !n ? n : k).error());
      oid = *o, name = *n, kind = *k;
    }
    // This comes before the test for an empty oid, so that a read that failed is reported as such
    // and not as a missing table.
    if (auto done = Finished(*rows); !done) return Wrap("failed to read the table", done.error());
  }
  // A relation that was found has a non-empty oid, so an empty one means that no row came back.
  if (oid.empty()) return std::unexpected(Error{"table not found: " + table});

  std::string out;
  if (kind == "v" || kind == "m") {
    const std::array<db::Param, 1> params{oid};
    auto rows = pool.Query(db::CancelToken(), kDdlView, params);
    if (!rows) return Wrap("failed to read the view", rows.error());
    std::optional<std::string> comment;
    if (rows->Next()) {
      auto body = catalog::Text(*rows, 0);
      if (!body) return Wrap("failed to read the view", body.error());
      auto c = catalog::OptionalText(*rows, 1);
      if (!c) return Wrap("failed to read the view", c.error());
      comment = *c;
      // The name from kTableOf is already quoted and schema-qualified, so it goes in unchanged;
      // quoting it again would break it. The result reads like "CREATE VIEW public.v AS", a line
      // break, the query and one semicolon.
      out = std::string(kind == "m" ? "CREATE MATERIALIZED VIEW " : "CREATE VIEW ") + name +
            " AS\n" + WithoutFinalSemicolon(*body) + ";";
    }
    if (auto done = Finished(*rows); !done) return Wrap("failed to read the view", done.error());
    // The comment arrives from quote_literal with its quotes and escapes in place, so it must not
    // be quoted again here. The keyword has to match the kind, as PostgreSQL refuses COMMENT ON
    // VIEW for a materialized view.
    if (comment) {
      out += std::string("\n\nCOMMENT ON ") + (kind == "m" ? "MATERIALIZED VIEW " : "VIEW ") + name +
             " IS " + *comment + ";";
    }
    return out;
  }

  // lines becomes the body between the parentheses, columns first and constraints after them.
  // comments holds finished statements, kept apart because they can run only once the table
  // exists.
  std::vector<std::string> lines;
  std::vector<std::string> comments;
  {
    const std::array<db::Param, 1> params{oid};
    // PostgreSQL stores the expression of a generated column in pg_attrdef, where defaults live,
    // so the query tests attgenerated before it writes DEFAULT. A collation is written only where
    // it differs from the one of the column's type.
    auto rows = pool.Query(db::CancelToken(), kDdlColumns, params);
    if (!rows) return Wrap("failed to read the columns", rows.error());
    while (rows->Next()) {
      auto column = catalog::Text(*rows, 0);
      auto definition = catalog::Text(*rows, 1);
      auto comment = catalog::OptionalText(*rows, 2);
      if (!column || !definition) return Wrap("failed to read the columns", (!column ? column : definition).error());
      // Tested on its own because its result type differs from the other two and cannot share
      // their conditional expression.
      if (!comment) return Wrap("failed to read the columns", comment.error());
      // The column name is copied, not moved, since the comment statement below needs it again.
      // For id and "integer NOT NULL" the line is "id integer NOT NULL".
      lines.push_back(*column + " " + *definition);
      if (*comment) comments.push_back("COMMENT ON COLUMN " + name + "." + *column + " IS " + **comment + ";");
    }
    if (auto done = Finished(*rows); !done) return Wrap("failed to read the columns", done.error());
  }
  // These are read after the columns and appended behind them, so the body lists every column
  // before the table constraints, with the primary key first among those.
  auto constraints = Texts(pool, kDdlConstraints, oid);
  if (!constraints) return Wrap("failed to read the constraints", constraints.error());
  for (auto& c : *constraints) lines.push_back(std::move(c));
  // Indexes that back a constraint are excluded by the query, because the constraint line in the
  // body creates them; listing them too would make the script create them twice.
  auto extra = Texts(pool, kDdlIndexesAndTriggers, oid);
  if (!extra) return Wrap("failed to read the indexes", extra.error());
  auto table_comment = Texts(pool, kDdlTableComment, oid);
  if (!table_comment) return Wrap("failed to read the comments", table_comment.error());

  out = std::string(kind == "f" ? "CREATE FOREIGN TABLE " : "CREATE TABLE ") + name + " (";
  // The separator goes in front of each line, so no comma is left after the last. Two lines a and
  // b give "(", then a with a comma, then b, then ")". With no lines the parentheses stay empty,
  // which PostgreSQL accepts for a table without columns.
  for (size_t i = 0; i < lines.size(); ++i) {
    out += (i == 0 ? "\n    " : ",\n    ") + lines[i];
  }
  out += "\n)";
  // The clause belongs between the closing parenthesis and the semicolon, so it is read and added
  // at this point. pg_get_partkeydef returns the strategy and key without the keywords, so "RANGE
  // (created)" becomes " PARTITION BY RANGE (created)".
  if (kind == "p") {
    auto key = Texts(pool, "SELECT pg_catalog.pg_get_partkeydef($1::oid)", oid);
    if (!key) return Wrap("failed to read the partition key", key.error());
    for (const auto& k : *key) out += " PARTITION BY " + k;
  }
  out += ";";
  // pg_get_indexdef and pg_get_triggerdef return statements without a final semicolon, so one is
  // added to each.
  for (const auto& e : *extra) out += "\n\n" + e + ";";
  // Each comment statement starts with a single line break, so this extra one makes the blank line
  // that sets the group apart. It is left out when there are no comments, so that the script does
  // not end in a stray line break.
  if (!table_comment->empty() || !comments.empty()) out += "\n";
  // Runs at most once, as the vector holds the one table comment or nothing. The column comments
  // follow in column order.
  for (const auto& c : *table_comment) out += "\nCOMMENT ON TABLE " + name + " IS " + c + ";";
  for (const auto& c : comments) out += "\n" + c;
  return out;
}

}  // namespace morvane
