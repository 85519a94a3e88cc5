// The MySQL catalogue against the real MariaDB test server: tables with
// many column kinds, defaults, comments, indexes, multi-column keys and a
// view in a database of their own; plus the rules that make MariaDB's and
// MySQL 8's answers about defaults and EXTRA come out the same.
#include "core/metadata/mysql_catalog.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <tuple>
#include <vector>

#include "core/metadata/metadata.hpp"
#include "core/sql_quote.hpp"
#include "testing/test_servers.hpp"

namespace morvane {
namespace {

using std::nullopt;

// Goes through MetadataOf, so the tests use the same shared instance and virtual calls as the rest
// of the program.
const Metadata& Mysql() { return MetadataOf(db::DriverKind::kMysql); }

// ---- Defaults and EXTRA as each server reports them

TEST(MysqlCatalogRules, FlavorFromVersion) {
  EXPECT_EQ(MysqlFlavorOf("10.11.19-MariaDB-0+deb12u1"), MysqlFlavor::kMariadb);
  // A MariaDB server may put "5.5.5-" in front of its real version, so a check on the leading
  // number would call it MySQL.
  EXPECT_EQ(MysqlFlavorOf("5.5.5-10.6.12-MariaDB-log"), MysqlFlavor::kMariadb);
  EXPECT_EQ(MysqlFlavorOf("8.0.36"), MysqlFlavor::kMysql);
  EXPECT_EQ(MysqlFlavorOf("8.4.0-commercial"), MysqlFlavor::kMysql);
}

// Runs one table of inputs through both flavors. Several texts appear twice with different
// answers: NULL is no default on MariaDB but a string on MySQL 8, and 'it''s' loses its quotes on
// MariaDB but keeps them on MySQL 8, where the server has already printed the bare value.
TEST(MysqlCatalogRules, DefaultAsTheUserWroteIt) {
  constexpr auto kMaria = MysqlFlavor::kMariadb;
  constexpr auto kMy = MysqlFlavor::kMysql;
  struct Case {
    const char* what;
    std::optional<std::string_view> column_default;
    // Has an effect for kMy alone, where DEFAULT_GENERATED separates an expression from a string;
    // the MariaDB branch does not look at it.
    std::string_view extra;
    MysqlFlavor flavor;
    std::optional<std::string> expected;
  };
  // The case with a NUL byte builds its expected string with an explicit length of 5, because a
  // string made from a plain C literal would stop at the NUL after "x". The raw literals hold
  // backslashes as the server prints them, before any unescaping.
  const Case cases[] = {
      {"no default (not null)", nullopt, "", kMaria, nullopt},
      {"no default (nullable): MariaDB's text NULL", "NULL", "", kMaria, nullopt},
      {"empty text", "''", "", kMaria, ""},
      {"doubled quote", "'it''s'", "", kMaria, "it's"},
      {"text that reads NULL", "'NULL'", "", kMaria, "NULL"},
      {"backslash and newline escapes", R"('a\\b\nc')", "", kMaria, "a\\b\nc"},
      {"NUL, CR and tab escapes", R"('x\0y\r\t')", "", kMaria, std::string("x\0y\r\t", 5)},
      {"LIKE escapes keep their backslash", R"('pct\\%')", "", kMaria, "pct\\%"},
      {"quote first and last but two literals", "'a' = 'b'", "", kMaria, "'a' = 'b'"},
      {"unterminated quote left as it is", "'abc", "", kMaria, "'abc"},
      {"number", "1.50", "", kMaria, "1.50"},
      {"bit literal", "b'101'", "", kMaria, "b'101'"},
      {"current time", "current_timestamp()", "on update current_timestamp()", kMaria,
       "CURRENT_TIMESTAMP"},
      {"current time with precision", "current_timestamp(3)", "", kMaria, "CURRENT_TIMESTAMP(3)"},
      {"expression", "(1 + 1)", "", kMaria, "(1 + 1)"},

      {"MySQL 8: no default", nullopt, "", kMy, nullopt},
      {"MySQL 8: empty text", "", "", kMy, ""},
      {"MySQL 8: text with a quote", "it's", "", kMy, "it's"},
      {"MySQL 8: text that is quoted", "'it''s'", "", kMy, "'it''s'"},
      {"MySQL 8: text that reads NULL", "NULL", "", kMy, "NULL"},
      {"MySQL 8: current time", "CURRENT_TIMESTAMP",
       "DEFAULT_GENERATED on update CURRENT_TIMESTAMP", kMy, "CURRENT_TIMESTAMP"},
      {"MySQL 8: current time with precision", "CURRENT_TIMESTAMP(3)", "DEFAULT_GENERATED", kMy,
       "CURRENT_TIMESTAMP(3)"},
      {"MySQL 8: a text that spells the current time", "current_timestamp", "", kMy,
       "current_timestamp"},
      {"MySQL 8: expression", "(1 + 1)", "DEFAULT_GENERATED", kMy, "(1 + 1)"},
  };
  for (const auto& c : cases) {
    // The case's own description is added to a failure, since the compared values alone would not
    // show which row was meant.
    EXPECT_EQ(MysqlColumnDefault(c.column_default, c.extra, c.flavor), c.expected) << c.what;
  }
}

// Covers the three outcomes: text passed through untouched, the marker dropped, and the current
// time respelled. "DEFAULT_GENERATED" alone must become empty, not a blank, and a precision such
// as (6) must survive the respelling.
TEST(MysqlCatalogRules, ExtraInOneSpelling) {
  struct Case {
    std::string_view raw;
    std::string expected;
  };
  const Case cases[] = {
      {"", ""},
      {"auto_increment", "auto_increment"},
      {"VIRTUAL GENERATED", "VIRTUAL GENERATED"},
      {"INVISIBLE", "INVISIBLE"},
      {"DEFAULT_GENERATED", ""},
      {"DEFAULT_GENERATED on update CURRENT_TIMESTAMP", "on update CURRENT_TIMESTAMP"},
      {"on update current_timestamp()", "on update CURRENT_TIMESTAMP"},
      {"on update CURRENT_TIMESTAMP(6)", "on update CURRENT_TIMESTAMP(6)"},
      {"on update current_timestamp(6)", "on update CURRENT_TIMESTAMP(6)"},
      {"DEFAULT_GENERATED INVISIBLE", "INVISIBLE"},
  };
  for (const auto& c : cases) EXPECT_EQ(MysqlColumnExtra(c.raw), c.expected) << c.raw;
}

// ---- The catalogue on the real server

// The error text of a call, or "ok".
template <typename R>
std::string ErrorOf(const R& r) {
  // Reduces any Result to a string, so calls with different value types can be compared in one
  // table.
  return r ? std::string("ok") : r.error().message;
}

// A timestamp column that MariaDB and MySQL 8 report differently: both
// must answer this record.
const Column kCreated{.name = "created",
                      .data_type = "timestamp",
                      .nullable = false,
                      .default_value = "CURRENT_TIMESTAMP",
                      .extra = "on update CURRENT_TIMESTAMP"};

// Run in this order by SetUpTestSuite, and the order matters: parent must exist before child can
// reference it, and kinds before the view cheap can select from it. The column types, defaults and
// comments of kinds are repeated as expected records in ColumnsCarryEveryField, so a change here
// needs one there. In the last statement the doubled backticks make a table named it's `odd`.
constexpr const char* kTables[] = {
    R"sql(CREATE TABLE kinds (
      id INT(10) UNSIGNED ZEROFILL NOT NULL AUTO_INCREMENT,
      name VARCHAR(40) NOT NULL COMMENT 'the name''s \\ comment',
      empty_text VARCHAR(10) DEFAULT '',
      quoted VARCHAR(20) DEFAULT 'it''s',
      esc VARCHAR(20) DEFAULT 'a\\b\nc',
      null_text VARCHAR(10) DEFAULT 'NULL',
      no_default VARCHAR(10),
      explicit_null INT DEFAULT NULL,
      created TIMESTAMP NOT NULL DEFAULT CURRENT_TIMESTAMP ON UPDATE CURRENT_TIMESTAMP,
      precise DATETIME(3) DEFAULT CURRENT_TIMESTAMP(3),
      price DECIMAL(10,2) DEFAULT 1.5,
      day DATE DEFAULT '2020-01-01',
      flags BIT(3) DEFAULT b'101',
      state ENUM('on','off') NOT NULL DEFAULT 'off',
      big BIGINT UNSIGNED DEFAULT 7,
      exact VARCHAR(10) COLLATE utf8mb4_bin DEFAULT 'x' COMMENT '',
      twice INT DEFAULT (1 + 1),
      computed DECIMAL(12,2) AS (price * 2) VIRTUAL,
      body TEXT,
      PRIMARY KEY (id),
      UNIQUE KEY uniq_pair (name, day),
      KEY by_price_name (price, name)
    ))sql",
    R"sql(CREATE TABLE parent (
      id INT NOT NULL PRIMARY KEY,
      a INT,
      b INT,
      UNIQUE KEY parent_ab (a, b)
    ))sql",
    R"sql(CREATE TABLE child (
      id INT NOT NULL PRIMARY KEY,
      pa INT,
      pb INT,
      parent_id INT,
      CONSTRAINT fk_pair FOREIGN KEY (pa, pb) REFERENCES parent (a, b)
        ON DELETE CASCADE ON UPDATE SET NULL,
      CONSTRAINT fk_parent FOREIGN KEY (parent_id) REFERENCES parent (id)
    ))sql",
    "CREATE VIEW cheap AS SELECT id, price FROM kinds WHERE price < 10",
    "CREATE TABLE `it's ``odd``` (`we\"ird` INT)",
};

// The tests share one database and one pool, made once for the suite because building the tables
// for each test would be slow. A test that adds a table therefore leaves it visible to the tests
// after it unless it drops it.
class MysqlCatalogTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // A unique name keeps runs against the same server from meeting in one database.
    database_ = new std::string(morvane::testing::UniqueName("catalog"));
    // A first pool creates the database, since a connection that names a database can be opened
    // only once that database exists. It is closed as soon as that is done.
    auto admin = db::Pool::Open(kKind, morvane::testing::MysqlParams());
    // Character set and collation are fixed here so that the collations expected of the text
    // columns do not depend on the server's defaults.
    Exec(*admin, "CREATE DATABASE " + QuoteIdentifier(kKind, *database_) +
                      " CHARACTER SET utf8mb4 COLLATE utf8mb4_general_ci");
    admin->Close();

    db::ConnectParams params = morvane::testing::MysqlParams();
    params.database = *database_;
    pool_ = new std::shared_ptr<db::Pool>(db::Pool::Open(kKind, params));
    for (const char* sql : kTables) Exec(**pool_, sql);
  }

  static void TearDownTestSuite() {
    // The pool is missing if the setup ended before opening it. The drop has to come before Close,
    // because it runs on that same pool, and its result is ignored so that cleaning up cannot fail
    // the suite.
    if (pool_) {
      (void)(*pool_)->Exec(db::CancelToken(),
                           "DROP DATABASE IF EXISTS " + QuoteIdentifier(kKind, *database_));
      (*pool_)->Close();
    }
    delete pool_;
    delete database_;
    // Reset after the delete so that no dangling pointer is left in the statics and SetUp's null
    // check keeps its meaning if the suite is set up again.
    pool_ = nullptr;
    database_ = nullptr;
  }

  static void Exec(db::Pool& pool, const std::string& sql) {
    auto r = pool.Exec(db::CancelToken(), sql);
    // A fatal assertion returns from the function it stands in, so a failed statement ends Exec
    // but not its caller, which goes on with its next line. This is also why Exec returns void, as
    // ASSERT macros require.
    ASSERT_TRUE(r) << sql << ": " << r.error().message;
  }

  // Fails a test before its body runs when the suite setup did not get as far as the pool; pool()
  // would otherwise dereference null.
  void SetUp() override { ASSERT_NE(pool_, nullptr); }

  static db::Pool& pool() { return **pool_; }
  static const std::string& database() { return *database_; }

  static constexpr db::DriverKind kKind = db::DriverKind::kMysql;
  static std::string* database_;
  static std::shared_ptr<db::Pool>* pool_;
};

// Static data members that are not inline need a definition outside the class. Null is the state
// that SetUp and TearDownTestSuite test for.
std::string* MysqlCatalogTest::database_ = nullptr;
std::shared_ptr<db::Pool>* MysqlCatalogTest::pool_ = nullptr;

TEST_F(MysqlCatalogTest, DatabasesIncludeSystemSchemas) {
  auto databases = Mysql().ListDatabases(pool());
  ASSERT_TRUE(databases) << databases.error().message;
  auto has = [&](const std::string& name) {
    // Compares whole records, so this also checks that a listed database carries nothing beyond
    // its name.
    return std::find(databases->begin(), databases->end(), Database{.name = name}) !=
           databases->end();
  };
  EXPECT_TRUE(has(database()));
  EXPECT_TRUE(has("information_schema"));
}

TEST_F(MysqlCatalogTest, TablesAndViewsWithTheServersKindText) {
  auto tables = Mysql().ListTables(pool(), database());
  ASSERT_TRUE(tables) << tables.error().message;
  // The query gives no order, so both sides are brought into name order before they are compared.
  std::sort(tables->begin(), tables->end(),
            [](const Table& a, const Table& b) { return a.name < b.name; });
  EXPECT_EQ(*tables, (std::vector<Table>{{"cheap", "VIEW"},
                                         {"child", "BASE TABLE"},
                                         {"it's `odd`", "BASE TABLE"},
                                         {"kinds", "BASE TABLE"},
                                         {"parent", "BASE TABLE"}}));

  // An unknown database is not an error: the catalogue is filtered by name, no row matches, and
  // the list is empty.
  auto none = Mysql().ListTables(pool(), "no_such_database");
  ASSERT_TRUE(none) << none.error().message;
  EXPECT_TRUE(none->empty());
}

TEST_F(MysqlCatalogTest, ColumnsCarryEveryField) {
  auto columns = Mysql().ListColumns(pool(), database(), "kinds");
  ASSERT_TRUE(columns) << columns.error().message;
  const std::string ci = "utf8mb4_general_ci";
  // Fields left out of a record must hold their initial values, so each entry also checks what
  // must not be set: "name" has no default and is not nullable, and "exact" has no comment
  // although it was declared with an empty one. The texts are the server's forms, not those of the
  // CREATE statement: 1.5 comes back as 1.50 in a decimal(10,2), and INT as int(11). The bit
  // default b'101' keeps its quotes because it does not begin with one.
  const std::vector<Column> expected = {
      {.name = "id",
       .data_type = "int(10) unsigned zerofill",
       .is_primary = true,
       .is_auto_increment = true,
       .is_unsigned = true,
       .is_zerofill = true},
      {.name = "name",
       .data_type = "varchar(40)",
       .collation = ci,
       .comment = "the name's \\ comment"},
      {.name = "empty_text",
       .data_type = "varchar(10)",
       .nullable = true,
       .default_value = "",
       .collation = ci},
      {.name = "quoted",
       .data_type = "varchar(20)",
       .nullable = true,
       .default_value = "it's",
       .collation = ci},
      {.name = "esc",
       .data_type = "varchar(20)",
       .nullable = true,
       .default_value = "a\\b\nc",
       .collation = ci},
      {.name = "null_text",
       .data_type = "varchar(10)",
       .nullable = true,
       .default_value = "NULL",
       .collation = ci},
      {.name = "no_default", .data_type = "varchar(10)", .nullable = true, .collation = ci},
      {.name = "explicit_null", .data_type = "int(11)", .nullable = true},
      kCreated,
      {.name = "precise",
       .data_type = "datetime(3)",
       .nullable = true,
       .default_value = "CURRENT_TIMESTAMP(3)"},
      {.name = "price", .data_type = "decimal(10,2)", .nullable = true, .default_value = "1.50"},
      {.name = "day", .data_type = "date", .nullable = true, .default_value = "2020-01-01"},
      {.name = "flags", .data_type = "bit(3)", .nullable = true, .default_value = "b'101'"},
      {.name = "state", .data_type = "enum('on','off')", .default_value = "off", .collation = ci},
      {.name = "big",
       .data_type = "bigint(20) unsigned",
       .nullable = true,
       .default_value = "7",
       .is_unsigned = true},
      {.name = "exact",
       .data_type = "varchar(10)",
       .nullable = true,
       .default_value = "x",
       .collation = "utf8mb4_bin"},
      {.name = "twice", .data_type = "int(11)", .nullable = true, .default_value = "(1 + 1)"},
      {.name = "computed",
       .data_type = "decimal(12,2)",
       .nullable = true,
       .extra = "VIRTUAL GENERATED"},
      {.name = "body", .data_type = "text", .nullable = true, .collation = ci},
  };
  // Must be fatal, because the loop below indexes both lists by the same position.
  ASSERT_EQ(columns->size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ((*columns)[i], expected[i]) << "column " << expected[i].name;
  }

  // The names travel as bound parameters, so a table name with a quote and backticks needs no
  // escaping here.
  auto odd = Mysql().ListColumns(pool(), database(), "it's `odd`");
  ASSERT_TRUE(odd) << odd.error().message;
  EXPECT_EQ(*odd,
            (std::vector<Column>{{.name = "we\"ird", .data_type = "int(11)", .nullable = true}}));
}

// What the catalogue answers, written again by the CREATE TABLE generator,
// must read back the same: no default turns into the text 'NULL' and no
// text gains quotes.
TEST_F(MysqlCatalogTest, DefaultsReadBackAndWrittenAgainKeepTheirValue) {
  auto columns = Mysql().ListColumns(pool(), database(), "kinds");
  ASSERT_TRUE(columns) << columns.error().message;
  // Leaves out id, precise, flags, big, twice, computed and body, so the copy has no
  // auto_increment, bit, expression or generated column. The twelve that remain cover string,
  // number, date, enum and current time defaults, and columns with no default.
  const std::vector<std::string> wanted = {"name",      "empty_text", "quoted",        "esc",
                                           "null_text", "no_default", "explicit_null", "created",
                                           "price",     "day",        "state",         "exact"};
  TableSchemaDiff diff{.table_name = morvane::testing::UniqueName("copy")};
  // Walks the catalogue's list rather than the wanted names, so the copy gets its columns in table
  // order and can be compared by position afterwards.
  for (const auto& column : *columns) {
    if (std::find(wanted.begin(), wanted.end(), column.name) != wanted.end()) {
      diff.added_columns.push_back(column);
    }
  }
  // Catches a wanted name that no longer matches a column of kinds; without it the test would go
  // on with fewer columns and still pass.
  ASSERT_EQ(diff.added_columns.size(), wanted.size());
  auto sql = Mysql().GenerateCreateTableSQL(database(), diff);
  ASSERT_TRUE(sql) << sql.error().message;
  Exec(pool(), *sql);

  auto copy = Mysql().ListColumns(pool(), database(), diff.table_name);
  ASSERT_TRUE(copy) << copy.error().message;
  ASSERT_EQ(copy->size(), diff.added_columns.size());
  for (size_t i = 0; i < copy->size(); ++i) {
    // Collations too: "exact" keeps its binary one.
    EXPECT_EQ((*copy)[i], diff.added_columns[i]) << *sql;
  }
}

// Checks two orders at once. Inside by_price_name the key order is price, name, although name
// comes first in the table. The list itself is compared unsorted, because the query orders it by
// index name.
TEST_F(MysqlCatalogTest, IndexesGroupedInIndexOrder) {
  auto indexes = Mysql().ListIndexes(pool(), database(), "kinds");
  ASSERT_TRUE(indexes) << indexes.error().message;
  // The server orders INDEX_NAME without regard to case.
  const std::vector<Index> expected = {
      {.name = "by_price_name", .columns = {"price", "name"}, .is_unique = false},
      {.name = "PRIMARY", .columns = {"id"}, .is_unique = true},
      {.name = "uniq_pair", .columns = {"name", "day"}, .is_unique = true},
  };
  EXPECT_EQ(*indexes, expected);
}

TEST_F(MysqlCatalogTest, ForeignKeysOneRecordPerColumn) {
  auto keys = Mysql().ListForeignKeys(pool(), database(), "child");
  ASSERT_TRUE(keys) << keys.error().message;
  // The foreign key query has no ORDER BY, so records are sorted by name and then by column; the
  // name alone would leave the two fk_pair records in either order.
  std::sort(keys->begin(), keys->end(), [](const ForeignKey& a, const ForeignKey& b) {
    return std::tie(a.name, a.column) < std::tie(b.name, b.column);
  });
  // MariaDB reports an action left unsaid as RESTRICT.
  const std::vector<ForeignKey> expected = {
      {.name = "fk_pair",
       .column = "pa",
       .referenced_table = "parent",
       .referenced_column = "a",
       .on_update = "SET NULL",
       .on_delete = "CASCADE"},
      {.name = "fk_pair",
       .column = "pb",
       .referenced_table = "parent",
       .referenced_column = "b",
       .on_update = "SET NULL",
       .on_delete = "CASCADE"},
      {.name = "fk_parent",
       .column = "parent_id",
       .referenced_table = "parent",
       .referenced_column = "id",
       .on_update = "RESTRICT",
       .on_delete = "RESTRICT"},
  };
  EXPECT_EQ(*keys, expected);

  // The table parent is referenced by child but has no foreign key of its own. Its primary and
  // unique keys are also in KEY_COLUMN_USAGE, so an empty answer shows that the query filters them
  // out.
  auto none = Mysql().ListForeignKeys(pool(), database(), "parent");
  ASSERT_TRUE(none) << none.error().message;
  EXPECT_TRUE(none->empty());
}

TEST_F(MysqlCatalogTest, CollationsOfTheServer) {
  auto collations = Mysql().ListCollations(pool());
  ASSERT_TRUE(collations) << collations.error().message;
  // A sample of names is looked up instead of comparing the whole list, which differs between
  // server versions.
  for (const char* name : {"utf8mb4_general_ci", "utf8mb4_bin", "latin1_swedish_ci"}) {
    EXPECT_NE(std::find(collations->begin(), collations->end(), name), collations->end()) << name;
  }
  EXPECT_EQ(std::count(collations->begin(), collations->end(), ""), 0);
}

TEST_F(MysqlCatalogTest, FailuresAreTheAccessLayersMessagesUnchanged) {
  db::ConnectParams params = morvane::testing::MysqlParams();
  params.database = database();
  // A pool of its own is closed here, since closing the shared one would break the tests that
  // follow.
  std::shared_ptr<db::Pool> closed = db::Pool::Open(kKind, params);
  ASSERT_TRUE(closed->Close());
  const std::string db = database();
  // Each call is wrapped in a function so that it runs in the loop below, and so that Results of
  // different types fit one table as strings. The lambdas capture by reference, which holds
  // because the table is used up within this test.
  const std::vector<std::pair<const char*, std::function<std::string()>>> calls = {
      {"databases", [&] { return ErrorOf(Mysql().ListDatabases(*closed)); }},
      {"tables", [&] { return ErrorOf(Mysql().ListTables(*closed, db)); }},
      {"columns", [&] { return ErrorOf(Mysql().ListColumns(*closed, db, "kinds")); }},
      {"indexes", [&] { return ErrorOf(Mysql().ListIndexes(*closed, db, "kinds")); }},
      {"foreign keys", [&] { return ErrorOf(Mysql().ListForeignKeys(*closed, db, "child")); }},
      {"collations", [&] { return ErrorOf(Mysql().ListCollations(*closed)); }},
  };
  // ListColumns fails while taking a connection and the others while querying the pool, yet the
  // message must be the same for each.
  for (const auto& [what, call] : calls) EXPECT_EQ(call(), db::kPoolClosedMessage) << what;
}

// SHOW CREATE TABLE as the server writes it: run again after a drop, it
// makes the same table.
TEST_F(MysqlCatalogTest, TableDdlIsTheServersOwnAndMakesTheTableAgain) {
  Exec(pool(), "CREATE TABLE ddl_t (id INT PRIMARY KEY AUTO_INCREMENT, "
               "name VARCHAR(20) NOT NULL DEFAULT 'it''s' COMMENT 'the name', "
               "KEY ddl_name (name)) COMMENT 'a table'");
  auto ddl = Mysql().TableDDL(pool(), database(), "ddl_t");
  ASSERT_TRUE(ddl) << ddl.error().message;
  // rfind with position 0 can match only at the start, so this is a prefix test that does not
  // search the rest of the text.
  EXPECT_EQ(ddl->rfind("CREATE TABLE `ddl_t` (", 0), 0u) << *ddl;
  EXPECT_EQ(ddl->back(), ';');
  for (const char* part : {"COMMENT 'the name'", "KEY `ddl_name` (`name`)", "COMMENT='a table'"}) {
    EXPECT_NE(ddl->find(part), std::string::npos) << part << " in " << *ddl;
  }
  // Read before the drop, as the reference for the table that the DDL makes again.
  auto columns = Mysql().ListColumns(pool(), database(), "ddl_t");
  auto indexes = Mysql().ListIndexes(pool(), database(), "ddl_t");
  ASSERT_TRUE(columns && indexes);
  Exec(pool(), "DROP TABLE ddl_t");
  Exec(pool(), *ddl);
  // A failed read turns into an empty list here, which differs from the saved one and fails the
  // expectation instead of dereferencing an error.
  EXPECT_EQ(Mysql().ListColumns(pool(), database(), "ddl_t").value_or(std::vector<Column>{}), *columns);
  EXPECT_EQ(Mysql().ListIndexes(pool(), database(), "ddl_t").value_or(std::vector<Index>{}), *indexes);
  Exec(pool(), "DROP TABLE ddl_t");

  // A view goes through the same call: SHOW CREATE TABLE accepts it and also puts the statement in
  // the second column.
  auto view = Mysql().TableDDL(pool(), database(), "cheap");
  ASSERT_TRUE(view) << view.error().message;
  EXPECT_NE(view->find("VIEW `cheap` AS select"), std::string::npos) << *view;
  // Quote characters in the name stay inside its quotes.
  auto odd = Mysql().TableDDL(pool(), database(), "it's `odd`");
  ASSERT_TRUE(odd) << odd.error().message;
  EXPECT_EQ(odd->rfind("CREATE TABLE `it's ``odd``` (", 0), 0u) << *odd;
  // Asks for an error of any wording, since it may come from the server or from TableDDL's own
  // check for an empty answer.
  EXPECT_NE(ErrorOf(Mysql().TableDDL(pool(), database(), "nope")), "ok");
}

}  // namespace
}  // namespace morvane
