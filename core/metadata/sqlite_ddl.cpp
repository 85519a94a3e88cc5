// CREATE TABLE and ALTER TABLE scripts for SQLite. The ALTER script is
// built by sqlite_alter_table.cpp from the table as the file defines it,
// read here. Its databases are the file's schemas: the administration
// statements for databases are refused.
#include <array>
#include <map>
#include <string>
#include <vector>

#include "core/metadata/catalog_cells.hpp"
#include "core/metadata/sqlite_alter_table.hpp"
#include "core/metadata/ddl_common.hpp"
#include "core/metadata/sqlite_metadata.hpp"
#include "core/sql_quote.hpp"

namespace morvane {
namespace {

constexpr db::DriverKind kKind = db::DriverKind::kSqlite;

std::string Name(std::string_view name) { return QuoteIdentifier(kKind, name); }

// The table name is quoted but carries no schema, and the statement ends with its own newline so
// that it can be appended as it is. A unique index ix over a and b on t gives CREATE UNIQUE INDEX
// "ix" ON "t" ("a", "b");
std::string CreateIndexStatement(std::string_view table, const Index& index) {
  return std::string("CREATE ") + (index.is_unique ? "UNIQUE " : "") + "INDEX " +
         Name(index.name) + " ON " + Name(table) + " (" + ddl::ColumnList(kKind, index.columns) +
         ");\n";
}

// An empty schema means main. The comparison is exact, so MAIN takes the attached-schema path,
// which still resolves because SQLite matches schema names without regard to case.
bool IsMain(std::string_view schema) { return schema.empty() || schema == "main"; }

// The schema's catalogue table, qualified for an attached schema.
std::string Master(std::string_view schema) {
  return IsMain(schema) ? std::string("sqlite_master") : Name(schema) + ".sqlite_master";
}

// The pragma functions take the schema as a text argument.
std::string PragmaSchema(std::string_view schema) {
  // The value is bound as a parameter, so it stays unquoted: quotes added by Name() would be
  // looked up as part of the schema name.
  return IsMain(schema) ? std::string("main") : std::string(schema);
}

// A table missing from the catalogue is not an error here: the result then holds its name and an
// empty sql, and the script builder decides whether it can go on. A query that fails ends the
// whole read with its error instead of returning a partly filled schema.
Result<SqliteTableSchema> ReadTableSchema(const SqliteMetadata& meta, db::Pool& pool,
                                          std::string_view schema_name, std::string_view name) {
  const std::string schema(schema_name);
  const std::string pragma_schema = PragmaSchema(schema);
  const db::CancelToken background;
  auto conn = pool.Take(background);
  if (!conn) return std::unexpected(conn.error());
  SqliteTableSchema table;
  table.name = std::string(name);

  // Runs one query on the held connection and passes its rows to the callback. The first row that
  // fails stops the loop; otherwise the status comes from catalog::Finished once Next() has
  // returned false.
  auto each = [&](const std::string& sql, std::span<const db::Param> params,
                  auto&& row) -> Status {
    auto rows = conn->Query(background, sql, params);
    if (!rows) return std::unexpected(rows.error());
    while (rows->Next()) {
      if (auto done = row(*rows); !done) return done;
    }
    return catalog::Finished(*rows);
  };
  // A NULL cell becomes an empty string. SQLite stores NULL as the sql of the indexes it creates
  // itself for UNIQUE and PRIMARY KEY, and reports a NULL "to" for a foreign key that names no
  // parent column.
  auto text = [](const db::Rows& rows, size_t column) {
    auto value = catalog::OptionalText(rows, column);
    return value && *value ? **value : std::string();
  };

  {
    const std::array<db::Param, 1> params{table.name};
    auto done = each("SELECT name, sql FROM " + Master(schema) +
                         " WHERE type = 'table' AND name = ? COLLATE NOCASE",
                     params, [&](const db::Rows& rows) -> Status {
                       // The lookup ignores case, so the requested name is replaced by the stored
                       // spelling: asking for Users when the file has users continues with users
                       // in the reads below.
                       table.name = text(rows, 0);
                       table.sql = text(rows, 1);
                       return {};
                     });
    if (!done) return std::unexpected(done.error());
  }
  if (table.sql.empty()) return table;

  auto columns = meta.ListColumns(pool, schema, table.name);
  if (!columns) return std::unexpected(columns.error());
  table.columns = std::move(*columns);
  auto indexes = meta.ListIndexes(pool, schema, table.name);
  if (!indexes) return std::unexpected(indexes.error());

  // ListIndexes gives the columns and the catalogue gives the CREATE INDEX text, so the two are
  // joined by index name. A name absent from the map yields an empty sql through operator[].
  std::map<std::string, std::string> index_sql;
  const std::array<db::Param, 1> by_table{table.name};
  auto done = each("SELECT name, sql FROM " + Master(schema) +
                       " WHERE type = 'index' AND tbl_name = ? COLLATE NOCASE",
                   by_table, [&](const db::Rows& rows) -> Status {
                     index_sql[text(rows, 0)] = text(rows, 1);
                     return {};
                   });
  if (!done) return std::unexpected(done.error());
  for (Index& index : *indexes) {
    table.indexes.push_back({.name = index.name,
                             .sql = index_sql[index.name],
                             .columns = std::move(index.columns)});
  }

  const std::array<db::Param, 2> key_params{table.name, pragma_schema};
  // Ordering by id, then seq, keeps the columns of a composite key together and in order: FOREIGN
  // KEY (a, b) REFERENCES p(x, y) arrives as two rows with one id, a to x and then b to y. The
  // quoted column names are SQL keywords and would not parse bare.
  done = each(
      "SELECT id, \"table\", \"from\", \"to\" FROM pragma_foreign_key_list(?, ?) ORDER BY id, seq",
      key_params, [&](const db::Rows& rows) -> Status {
        auto id = catalog::Int(rows, 0);
        if (!id) return std::unexpected(id.error());
        table.foreign_keys.push_back(
            {.id = *id, .table = text(rows, 1), .from = text(rows, 2), .to = text(rows, 3)});
        return {};
      });
  if (!done) return std::unexpected(done.error());

  // Views and triggers are read for the whole schema, not just for this table, because a view or
  // another table's trigger can name it in its body. For a view, tbl_name is the view's own name.
  done = each("SELECT type, name, tbl_name, sql FROM " + Master(schema) +
                  " WHERE type IN ('view', 'trigger') AND sql IS NOT NULL ORDER BY rowid",
              {}, [&](const db::Rows& rows) -> Status {
                table.objects.push_back({.type = text(rows, 0),
                                         .name = text(rows, 1),
                                         .table = text(rows, 2),
                                         .sql = text(rows, 3)});
                return {};
              });
  if (!done) return std::unexpected(done.error());

  done = each("SELECT name FROM " + Master(schema) + " WHERE type = 'table'", {},
              [&](const db::Rows& rows) -> Status {
                table.tables.push_back(text(rows, 0));
                return {};
              });
  if (!done) return std::unexpected(done.error());

  // The schema comes first here, the reverse of key_params, because its placeholder stands earlier
  // in the query text.
  const std::array<db::Param, 2> referencing{pragma_schema, table.name};
  done = each("SELECT DISTINCT m.name FROM " + Master(schema) +
                  " AS m, pragma_foreign_key_list(m.name, ?) AS f"
                  " WHERE m.type = 'table' AND f.\"table\" = ? COLLATE NOCASE",
              referencing, [&](const db::Rows& rows) -> Status {
                table.referencing_tables.push_back(text(rows, 0));
                return {};
              });
  if (!done) return std::unexpected(done.error());
  return table;
}

}  // namespace

// The database argument is ignored, so the statements name the table without a schema. Column
// types and defaults go into the script verbatim, while names are quoted.
Result<std::string> SqliteMetadata::GenerateCreateTableSQL(std::string_view,
                                                           TableSchemaDiff diff) const {
  if (diff.table_name.empty()) return Fail(kEmptyTableNameMessage);

  // Key columns are counted before any definition is written, since the total decides between the
  // inline form and the table-level clause. With two or more, the auto-increment flag is not
  // written.
  std::vector<std::string> primary;
  for (const Column& column : diff.added_columns) {
    if (column.is_primary) primary.push_back(column.name);
  }
  // A single primary-key column is declared inline, which is also the only
  // place SQLite accepts AUTOINCREMENT.
  const bool inline_primary = primary.size() == 1;

  std::vector<std::string> body;
  for (const Column& column : diff.added_columns) {
    std::string definition = Name(column.name) + " " + column.data_type;
    if (inline_primary && column.is_primary) {
      definition += " PRIMARY KEY";
      if (column.is_auto_increment) definition += " AUTOINCREMENT";
    }
    // Written for key columns as well: SQLite lets a primary key that is not INTEGER hold NULL
    // unless NOT NULL is stated.
    if (!column.nullable) definition += " NOT NULL";
    // A default here is an expression, written as the user gave it.
    if (column.default_value) definition += " DEFAULT " + *column.default_value;
    body.push_back(std::move(definition));
  }
  if (primary.size() >= 2) body.push_back("PRIMARY KEY (" + ddl::ColumnList(kKind, primary) + ")");
  for (const ForeignKey& key : diff.added_foreign_keys) {
    body.push_back(ddl::ForeignKeyConstraint(kKind, key));
  }

  std::string out = "CREATE TABLE " + Name(diff.table_name) + " (\n  " +
                    ddl::Join(body, ddl::kClauseSeparator) + "\n);\n";
  // SQLite's CREATE TABLE has no clause for a plain index, so indexes follow as statements of
  // their own, after the table they need.
  for (const Index& index : diff.added_indexes) {
    out += '\n';
    out += CreateIndexStatement(diff.table_name, index);
  }
  return out;
}

Result<std::string> SqliteMetadata::GenerateAlterTableSQL(std::string_view,
                                                          TableSchemaDiff diff) const {
  // Only the name is filled in. The empty sql is also what ReadTableSchema returns for a missing
  // table, so in-place changes work and a rebuild reports that the table was not found.
  SqliteTableSchema unknown;
  unknown.name = diff.table_name;
  return SqliteAlterTableScript(unknown, std::move(diff));
}

Result<std::string> SqliteMetadata::GenerateAlterTableSQL(db::Pool& pool,
                                                          std::string_view database,
                                                          TableSchemaDiff diff) const {
  // An empty diff is answered before the pool is touched, so it needs no working connection.
  if (diff.HasNoChanges()) return SqliteAlterTableScript(SqliteTableSchema{}, std::move(diff));
  auto table = ReadTableSchema(*this, pool, database, diff.table_name);
  // Only failed reads are wrapped here; a missing table passes on to the script builder. The diff
  // is moved afterwards because its table name is still needed for this message.
  if (!table) return Fail("failed to read table \"" + diff.table_name + "\": " + table.error().message);
  return SqliteAlterTableScript(*table, std::move(diff));
}

Result<std::string> SqliteMetadata::CreateDatabaseSQL(std::string_view, std::string_view) const {
  return Fail(kCreateDatabaseSqliteMessage);
}

Result<std::string> SqliteMetadata::DropDatabaseSQL(std::string_view) const {
  return Fail(kDropDatabaseSqliteMessage);
}

Result<std::vector<std::string>> SqliteMetadata::EditDatabaseSQL(std::string_view, std::string_view,
                                                                 std::string_view) const {
  return Fail(kEditDatabaseSqliteMessage);
}

}  // namespace morvane
