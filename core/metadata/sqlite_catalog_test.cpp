// The SQLite catalogue on real files: a main schema with many column
// kinds, expression and multi-column indexes, foreign keys and a view, and
// two attached schemas, one of them with quote characters in its names.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "core/metadata/metadata.hpp"
#include "core/sql_quote.hpp"
#include "testing/test_servers.hpp"

namespace morvane {
namespace {

// Looks the catalogue up by driver kind, so the tests go through the Metadata interface as other
// callers do.
const Metadata& Sqlite() { return MetadataOf(db::DriverKind::kSqlite); }

// Several tests depend on details of this text. UNIQUE (a, b) makes the automatic index, the key
// on t_id names no column, and only t uses AUTOINCREMENT. The DDL test cuts the kinds statement
// out of it and needs CREATE INDEX kinds_expr to follow on the very next line.
constexpr const char* kMainSchema = R"sql(
CREATE TABLE t (id INTEGER PRIMARY KEY AUTOINCREMENT, n TEXT);
CREATE TABLE items (id INTEGER PRIMARY KEY, note TEXT);
CREATE TABLE kinds (
  id INTEGER PRIMARY KEY,
  status TEXT DEFAULT 'new',
  empty TEXT DEFAULT '',
  created DATETIME DEFAULT CURRENT_TIMESTAMP,
  price NUMERIC(10,2) NOT NULL DEFAULT 0,
  untyped,
  a INTEGER NOT NULL,
  b TEXT COLLATE NOCASE,
  UNIQUE (a, b)
);
CREATE INDEX kinds_expr ON kinds (lower(status));
CREATE INDEX kinds_mixed ON kinds (b, lower(status), a);
CREATE TABLE orders (
  id INTEGER PRIMARY KEY,
  ka INTEGER,
  kb TEXT,
  t_id INTEGER,
  FOREIGN KEY (ka, kb) REFERENCES kinds (a, b) ON DELETE CASCADE,
  FOREIGN KEY (t_id) REFERENCES t ON UPDATE SET NULL
);
CREATE VIEW v AS SELECT id, n FROM t;
)sql";

// Same table name as in main, but with AUTOINCREMENT: only a listing that
// really reads the attached schema sees it.
constexpr const char* kAuxSchema = R"sql(
CREATE TABLE aux.items (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  label TEXT NOT NULL DEFAULT 'x',
  parent INTEGER REFERENCES items (id) ON DELETE CASCADE
);
CREATE INDEX aux.items_label ON items (label);
)sql";

constexpr const char* kOddSchema = "we\"ird";
constexpr const char* kOddTable = "it's";

// Gives each test a pool on one file with two further files attached. googletest builds a new
// fixture object per test, so a test may add a trigger or close the pool without disturbing the
// others.
class SqliteCatalogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    db::ConnectParams params;
    params.database = dir_.File("main.db");
    pool_ = db::Pool::Open(kKind, params);
    // ATTACH holds for one connection: keep every listing on it.
    pool_->SetMaxOpenConns(1);
    Exec(kMainSchema);
    Exec("ATTACH DATABASE " + QuoteLiteral(kKind, dir_.File("aux.db")) + " AS aux");
    Exec(kAuxSchema);
    // Quoted once and reused below: we"ird becomes "we""ird" and it's becomes "it's" between
    // double quotes.
    const std::string odd = QuoteIdentifier(kKind, kOddSchema);
    const std::string table = QuoteIdentifier(kKind, kOddTable);
    Exec("ATTACH DATABASE " + QuoteLiteral(kKind, dir_.File("odd.db")) + " AS " + odd);
    // The columns are k'ey and re"f, with the double quote doubled by hand. REFERENCES takes a
    // bare table name, since a foreign key cannot point into another schema, so only the created
    // table is qualified.
    Exec("CREATE TABLE " + odd + "." + table +
         " (\"k'ey\" INTEGER PRIMARY KEY, \"re\"\"f\" INTEGER REFERENCES " + table +
         " (\"k'ey\"))");
    // In CREATE INDEX the schema goes before the index name, and the table is then looked up in
    // that same schema.
    Exec("CREATE UNIQUE INDEX " + odd + ".\"ix'q\" ON " + table + " (\"re\"\"f\")");
  }

  void Exec(const std::string& sql) {
    // ASSERT_TRUE leaves only this helper, not its caller. After a failed statement SetUp carries
    // on, so the first reported failure is the one to look at.
    auto r = pool_->Exec(db::CancelToken(), sql);
    ASSERT_TRUE(r) << sql << ": " << r.error().message;
  }

  static constexpr db::DriverKind kKind = db::DriverKind::kSqlite;
  // Declared before pool_, so it is destroyed after it: the fixture lets go of the pool before the
  // directory object goes.
  morvane::testing::TempDir dir_;
  std::shared_ptr<db::Pool> pool_;
};

// The error text of a call, or "ok".
template <typename R>
std::string ErrorOf(const R& r) {
  // Turns results of different value types into plain strings, so they can be compared in one way
  // and an unexpected success shows up as "ok".
  return r ? std::string("ok") : r.error().message;
}

// The table listing has no ORDER BY, so its order is not promised. Sorting a copy by name keeps
// the comparison independent of it.
std::vector<Table> Sorted(std::vector<Table> tables) {
  std::sort(tables.begin(), tables.end(),
            [](const Table& a, const Table& b) { return a.name < b.name; });
  return tables;
}

TEST_F(SqliteCatalogTest, DatabasesAreTheSchemasOfTheConnection) {
  auto databases = Sqlite().ListDatabases(*pool_);
  ASSERT_TRUE(databases) << databases.error().message;
  // The exact order counts: main comes first, then the attached schemas in the order SetUp
  // attached them. No temp entry is expected, as no temporary object was made.
  EXPECT_EQ(*databases,
            (std::vector<Database>{{.name = "main"}, {.name = "aux"}, {.name = kOddSchema}}));
}

TEST_F(SqliteCatalogTest, TablesOfMainAttachedAndFallback) {
  // Written in name order, because it is compared with the output of Sorted.
  const std::vector<Table> main_tables = {
      {"items", "table"}, {"kinds", "table"}, {"orders", "table"}, {"t", "table"}, {"v", "view"}};
  struct Case {
    std::string schema;
    std::vector<Table> expected;
  };
  // The first two cases read the main schema directly, the next two an attached one, and the last
  // two name no schema and so test the fallback.
  const Case cases[] = {
      {"", main_tables},
      {"main", main_tables},
      {"aux", {{"items", "table"}}},
      {kOddSchema, {{kOddTable, "table"}}},
      // What a connect passes for the database of a SQLite connection.
      {dir_.File("main.db"), main_tables},
      {"no_such_schema", main_tables},
  };
  for (const auto& c : cases) {
    auto tables = Sqlite().ListTables(*pool_, c.schema);
    ASSERT_TRUE(tables) << c.schema << ": " << tables.error().message;
    // sqlite_sequence (made by AUTOINCREMENT) is internal and left out.
    EXPECT_EQ(Sorted(*tables), c.expected) << c.schema;
  }
}

TEST_F(SqliteCatalogTest, ColumnsCarryTypesDefaultsAndKeys) {
  auto columns = Sqlite().ListColumns(*pool_, "main", "kinds");
  ASSERT_TRUE(columns) << columns.error().message;
  // Types and defaults are expected as written in the CREATE TABLE, quotes included, and a column
  // without a type has "". The id is an INTEGER PRIMARY KEY but not auto-increment, since the
  // statement lacks the word, and it is nullable because NOT NULL was not declared.
  const std::vector<Column> expected = {
      {.name = "id", .data_type = "INTEGER", .nullable = true, .is_primary = true},
      {.name = "status", .data_type = "TEXT", .nullable = true, .default_value = "'new'"},
      {.name = "empty", .data_type = "TEXT", .nullable = true, .default_value = "''"},
      {.name = "created",
       .data_type = "DATETIME",
       .nullable = true,
       .default_value = "CURRENT_TIMESTAMP"},
      {.name = "price", .data_type = "NUMERIC(10,2)", .nullable = false, .default_value = "0"},
      {.name = "untyped", .data_type = "", .nullable = true},
      {.name = "a", .data_type = "INTEGER", .nullable = false},
      {.name = "b", .data_type = "TEXT", .nullable = true},
  };
  EXPECT_EQ(*columns, expected);
}

TEST_F(SqliteCatalogTest, AutoIncrementNeedsTheWordInTheTablesOwnSchema) {
  struct Case {
    std::string schema;
    std::string table;
    bool id_auto_increment;
  };
  // The two items tables differ only by schema here. If the creation text were always taken from
  // the main schema, the aux case would come out false.
  const Case cases[] = {
      {"", "t", true},
      {"main", "items", false},
      // Same name in an attached schema, declared with AUTOINCREMENT there.
      {"aux", "items", true},
  };
  for (const auto& c : cases) {
    auto columns = Sqlite().ListColumns(*pool_, c.schema, c.table);
    ASSERT_TRUE(columns) << c.schema << "." << c.table << ": " << columns.error().message;
    // Stops before the indexing below when fewer than two columns came back.
    ASSERT_GE(columns->size(), 2u);
    EXPECT_TRUE((*columns)[0].is_primary);
    EXPECT_EQ((*columns)[0].is_auto_increment, c.id_auto_increment) << c.schema << "." << c.table;
    // The second column is a TEXT column outside the key in all three tables, so the word in the
    // statement must not mark it.
    EXPECT_FALSE((*columns)[1].is_auto_increment);
  }

  auto aux = Sqlite().ListColumns(*pool_, "aux", "items");
  ASSERT_TRUE(aux);
  // nullable is left out of the expected value because label is NOT NULL and the field defaults to
  // false.
  EXPECT_EQ((*aux)[1], (Column{.name = "label", .data_type = "TEXT", .default_value = "'x'"}));
}

TEST_F(SqliteCatalogTest, IndexesInIndexOrderWithExpressionsLeftOut) {
  auto indexes = Sqlite().ListIndexes(*pool_, "", "kinds");
  ASSERT_TRUE(indexes) << indexes.error().message;
  // SQLite lists the newest index first: kinds_mixed was made after kinds_expr, and the automatic
  // index came with the table itself. The sqlite_ prefix hides tables from ListTables but does not
  // hide this index. kinds_expr stays in the list although it has no named column.
  const std::vector<Index> expected = {
      {.name = "kinds_mixed", .columns = {"b", "a"}, .is_unique = false},
      {.name = "kinds_expr", .columns = {}, .is_unique = false},
      {.name = "sqlite_autoindex_kinds_1", .columns = {"a", "b"}, .is_unique = true},
  };
  EXPECT_EQ(*indexes, expected);

  auto aux = Sqlite().ListIndexes(*pool_, "aux", "items");
  ASSERT_TRUE(aux) << aux.error().message;
  EXPECT_EQ(*aux, (std::vector<Index>{{.name = "items_label", .columns = {"label"}}}));

  auto none = Sqlite().ListIndexes(*pool_, "", "no_such_table");
  ASSERT_TRUE(none) << none.error().message;
  EXPECT_TRUE(none->empty());
}

TEST_F(SqliteCatalogTest, ForeignKeysOneRecordPerColumnNamedByTableAndId) {
  auto keys = Sqlite().ListForeignKeys(*pool_, "main", "orders");
  ASSERT_TRUE(keys) << keys.error().message;
  // SQLite numbers the keys from the last one declared.
  const std::vector<ForeignKey> expected = {
      {.name = "fk_orders_0",
       .column = "t_id",
       .referenced_table = "t",
       .referenced_column = "",  // the referenced table's primary key
       .on_update = "SET NULL",
       .on_delete = "NO ACTION"},
      {.name = "fk_orders_1",
       .column = "ka",
       .referenced_table = "kinds",
       .referenced_column = "a",
       .on_update = "NO ACTION",
       .on_delete = "CASCADE"},
      {.name = "fk_orders_1",
       .column = "kb",
       .referenced_table = "kinds",
       .referenced_column = "b",
       .on_update = "NO ACTION",
       .on_delete = "CASCADE"},
  };
  EXPECT_EQ(*keys, expected);

  auto aux = Sqlite().ListForeignKeys(*pool_, "aux", "items");
  ASSERT_TRUE(aux) << aux.error().message;
  // Ids start from 0 again for each table, so the single key of aux.items is number 0.
  EXPECT_EQ(*aux, (std::vector<ForeignKey>{{.name = "fk_items_0",
                                            .column = "parent",
                                            .referenced_table = "items",
                                            .referenced_column = "id",
                                            .on_update = "NO ACTION",
                                            .on_delete = "CASCADE"}}));
}

TEST_F(SqliteCatalogTest, NamesWithQuoteCharactersStayInsideTheirQuotes) {
  auto columns = Sqlite().ListColumns(*pool_, kOddSchema, kOddTable);
  ASSERT_TRUE(columns) << columns.error().message;
  EXPECT_EQ(*columns,
            (std::vector<Column>{
                {.name = "k'ey", .data_type = "INTEGER", .nullable = true, .is_primary = true},
                {.name = "re\"f", .data_type = "INTEGER", .nullable = true},
            }));

  auto indexes = Sqlite().ListIndexes(*pool_, kOddSchema, kOddTable);
  ASSERT_TRUE(indexes) << indexes.error().message;
  EXPECT_EQ(*indexes,
            (std::vector<Index>{{.name = "ix'q", .columns = {"re\"f"}, .is_unique = true}}));

  auto keys = Sqlite().ListForeignKeys(*pool_, kOddSchema, kOddTable);
  ASSERT_TRUE(keys) << keys.error().message;
  // The key name is built from the plain table name, so its single quote appears once and is not
  // doubled.
  EXPECT_EQ(*keys, (std::vector<ForeignKey>{{.name = "fk_it's_0",
                                             .column = "re\"f",
                                             .referenced_table = kOddTable,
                                             .referenced_column = "k'ey",
                                             .on_update = "NO ACTION",
                                             .on_delete = "NO ACTION"}}));

  // A name that tries to end its quotes early is only a name that matches
  // nothing.
  auto injected = Sqlite().ListColumns(*pool_, "", "t') UNION SELECT 1,2,3,4,5,6 --");
  // The quote inside the name is doubled, so the whole text stays one argument. No table is called
  // that, and the result is empty rather than the row of numbers.
  ASSERT_TRUE(injected) << injected.error().message;
  EXPECT_TRUE(injected->empty());
}

TEST_F(SqliteCatalogTest, AFilePathIsNoSchemaForTheTableListings) {
  const std::string path = dir_.File("main.db");
  // SQLite's own message, unchanged.
  const std::string expected = "unknown database \"" + path + "\"";
  EXPECT_EQ(ErrorOf(Sqlite().ListColumns(*pool_, path, "t")), expected);
  EXPECT_EQ(ErrorOf(Sqlite().ListIndexes(*pool_, path, "t")), expected);
  EXPECT_EQ(ErrorOf(Sqlite().ListForeignKeys(*pool_, path, "orders")), expected);
}

TEST_F(SqliteCatalogTest, AClosedPoolAnswersTheAccessLayersError) {
  ASSERT_TRUE(pool_->Close());
  // Both routes into the pool are covered: databases and foreign keys call Query on the pool
  // itself, the others call Take first. The tables case names aux to show that the fallback does
  // not hide the error, since Take fails before any schema is tried.
  const std::vector<std::pair<const char*, std::function<std::string()>>> calls = {
      {"databases", [&] { return ErrorOf(Sqlite().ListDatabases(*pool_)); }},
      {"tables", [&] { return ErrorOf(Sqlite().ListTables(*pool_, "aux")); }},
      {"columns", [&] { return ErrorOf(Sqlite().ListColumns(*pool_, "", "t")); }},
      {"indexes", [&] { return ErrorOf(Sqlite().ListIndexes(*pool_, "", "t")); }},
      {"foreign keys", [&] { return ErrorOf(Sqlite().ListForeignKeys(*pool_, "", "t")); }},
  };
  for (const auto& [what, call] : calls) EXPECT_EQ(call(), db::kPoolClosedMessage) << what;
}

TEST_F(SqliteCatalogTest, TheMetadataInterfaceReachesTheSqliteFunctions) {
  // The kind comes from the pool instead of a constant, which ties the pool and the catalogue
  // together.
  const Metadata& catalog = MetadataOf(pool_->kind());
  EXPECT_EQ(catalog.kind(), db::DriverKind::kSqlite);
  auto collations = catalog.ListCollations(*pool_);
  ASSERT_TRUE(collations);
  EXPECT_EQ(*collations, (std::vector<std::string>{"BINARY", "NOCASE", "RTRIM"}));
  auto columns = catalog.ListColumns(*pool_, "aux", "items");
  ASSERT_TRUE(columns) << columns.error().message;
  EXPECT_EQ(columns->size(), 3u);
  auto keys = catalog.ListForeignKeys(*pool_, "", "orders");
  ASSERT_TRUE(keys) << keys.error().message;
  // Three records from two keys: one for t_id and two for the pair (ka, kb).
  EXPECT_EQ(keys->size(), 3u);
}

// The table's own stored SQL, then its indexes and triggers; in another
// schema the same, and a name that is no schema falls back to main.
TEST_F(SqliteCatalogTest, TableDdlIsTheStoredSqlWithIndexesAndTriggers) {
  // The trigger's body updates t, but it belongs to kinds, and tbl_name follows the owner, so it
  // must show up in the DDL of kinds.
  Exec("CREATE TRIGGER kinds_touch AFTER UPDATE ON kinds BEGIN UPDATE t SET n = 'x'; END");
  auto ddl = Sqlite().TableDDL(*pool_, "main", "kinds");
  ASSERT_TRUE(ddl) << ddl.error().message;
  const std::string_view schema(kMainSchema);
  const size_t start = schema.find("CREATE TABLE kinds");
  // Cuts from CREATE TABLE kinds up to, but not including, the semicolon, which matches the form
  // in which SQLite stores the statement.
  const std::string table(schema.substr(start, schema.find(";\nCREATE INDEX kinds_expr") - start));
  // The automatic index of UNIQUE (a, b) is absent, because its sql is NULL. The two indexes stand
  // in creation order, the reverse of what ListIndexes returns.
  EXPECT_EQ(*ddl, table +
                      ";\n\nCREATE INDEX kinds_expr ON kinds (lower(status));\n\n"
                      "CREATE INDEX kinds_mixed ON kinds (b, lower(status), a);\n\n"
                      "CREATE TRIGGER kinds_touch AFTER UPDATE ON kinds BEGIN UPDATE t SET n = 'x'; END;");
  // The file path is no schema, so this succeeds only through the second query on sqlite_master.
  EXPECT_EQ(ErrorOf(Sqlite().TableDDL(*pool_, dir_.File("main.db"), "kinds")), "ok");

  auto aux = Sqlite().TableDDL(*pool_, "aux", "items");
  ASSERT_TRUE(aux) << aux.error().message;
  // The word occurs in aux.items but not in the items table of main, so finding it proves that the
  // attached schema was read.
  EXPECT_NE(aux->find("AUTOINCREMENT"), std::string::npos) << *aux;
  // The index was created as aux.items_label, but SQLite stores the statement without the schema
  // prefix.
  EXPECT_NE(aux->find("CREATE INDEX items_label ON items (label);"), std::string::npos) << *aux;

  auto odd = Sqlite().TableDDL(*pool_, kOddSchema, kOddTable);
  ASSERT_TRUE(odd) << odd.error().message;
  // The stored text keeps the index name in its double quotes, again without the schema before it.
  EXPECT_NE(odd->find("CREATE UNIQUE INDEX \"ix'q\""), std::string::npos) << *odd;
  EXPECT_EQ(ErrorOf(Sqlite().TableDDL(*pool_, "main", "nope")), "table not found: nope");
}

}  // namespace
}  // namespace morvane
