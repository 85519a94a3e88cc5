// The DDL generators against real servers: each generated script is applied
// through the engine to a MariaDB database, a PostgreSQL database and a
// SQLite file made for the test, and the catalogue must then read back what
// the diff said. Modified columns start from what the catalogue answered, as
// the structure editor sends them. Table, column, index and key names carry
// quote characters, so every script also proves its quoting.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "core/engine.hpp"
#include "testing/test_servers.hpp"

namespace morvane {

// Readable failures: gtest finds these beside the records' own namespace.
void PrintTo(const Index& index, std::ostream* os) {
  *os << "{" << index.name << (index.is_unique ? " unique" : "") << " (";
  // Every column but the first is preceded by a comma, so a unique index u on a and b prints as {u
  // unique (a, b)}.
  for (size_t i = 0; i < index.columns.size(); ++i) *os << (i ? ", " : "") << index.columns[i];
  *os << ")}";
}

void PrintTo(const ForeignKey& key, std::ostream* os) {
  *os << "{" << key.name << ": " << key.column << " -> " << key.referenced_table << "("
      << key.referenced_column << ") on update " << key.on_update << " on delete " << key.on_delete
      << "}";
}

namespace {

using std::nullopt;

// The parameter of every suite below. It selects the server or file, the driver name and the
// spellings a test expects.
enum class Kind { kMysql, kPostgres, kSqlite };

// Supplies the last part of each test's name, as in
// Kinds/CreateRoundTrip.TablesReadBackAsTheDiffSaid/Mysql. GoogleTest accepts only letters, digits
// and underscores here, and the names within a suite must differ.
std::string KindName(const ::testing::TestParamInfo<Kind>& info) {
  switch (info.param) {
    case Kind::kMysql:
      return "Mysql";
    case Kind::kPostgres:
      return "Postgres";
    case Kind::kSqlite:
      return "Sqlite";
  }
  // Reached only for a value outside the enumerators; it gives the function a return on every
  // path.
  return "";
}

// The two tables every test starts from.
const std::string kParent = "we`ird";
// Between them the names hold both quote characters: the backtick that MySQL doubles and the
// double quote that PostgreSQL and SQLite double. The renamed table carries both, so it needs
// doubling on every kind.
const std::string kChild = "a\"b";
const std::string kRenamed = "li`ne\"s";

// What the tests compare of a column: everything the generators write and
// the catalogue reads back on every kind (collations depend on the server's
// settings and are left out).
struct Shape {
  // Shapes and ChildShapes fill these members by position. Inserting or swapping a member means
  // changing those lists too, and the compiler will not notice two exchanged flags.
  std::string name;
  std::string data_type;
  bool nullable = false;
  // Nothing means that the column has no default. A default of empty text is a value of its own:
  // "" on MySQL and a pair of single quotes on SQLite.
  std::optional<std::string> default_value;
  bool is_primary = false;
  bool is_auto_increment = false;
  std::optional<std::string> comment;

  // The defaulted comparison covers every member, so a field added to the struct is compared
  // without further code.
  bool operator==(const Shape&) const = default;
};

// The brackets keep an empty default, printed as [], apart from a missing one, printed as none;
// the same holds for comments.
void PrintTo(const Shape& s, std::ostream* os) {
  *os << "{" << s.name << " " << s.data_type << (s.nullable ? " null" : " not null")
      << " default=" << (s.default_value ? "[" + *s.default_value + "]" : "none")
      << (s.is_primary ? " pk" : "") << (s.is_auto_increment ? " ai" : "")
      << " comment=" << (s.comment ? "[" + *s.comment + "]" : "none") << "}";
}

// Indexes and keys sorted by name: the kinds answer them in different
// orders.
std::vector<Index> ByName(std::vector<Index> indexes) {
  // The list is taken by value, so the caller's copy keeps its order. Expected lists go through
  // the same function, which means a test may write them down in any order.
  std::sort(indexes.begin(), indexes.end(),
            [](const Index& a, const Index& b) { return a.name < b.name; });
  return indexes;
}

std::vector<ForeignKey> ByName(std::vector<ForeignKey> keys) {
  std::sort(keys.begin(), keys.end(),
            [](const ForeignKey& a, const ForeignKey& b) { return a.name < b.name; });
  return keys;
}

// Keeps the order of the columns, so comparing two results also checks where each column stands in
// the table. Fields without a counterpart in Shape, such as is_unsigned, are dropped here.
std::vector<Shape> Shapes(const std::vector<Column>& columns) {
  std::vector<Shape> out;
  for (const Column& c : columns) {
    out.push_back({c.name, c.data_type, c.nullable, c.default_value, c.is_primary,
                   c.is_auto_increment, c.comment});
  }
  return out;
}

// Runs SQL outside the engine, to make and remove the test databases.
void Admin(const std::string& driver, const db::ConnectParams& params, const std::string& sql) {
  // Opens a pool of its own, because the test database does not exist yet when it is created and
  // must not be in use when it is dropped. The driver name must be a known one, as the lookup is
  // dereferenced unchecked.
  auto pool = db::Pool::Open(*db::DriverKindNamed(driver), params);
  auto r = pool->Exec(db::CancelToken(), sql);
  // ASSERT macros return without a value, so a function using them must return void. The message
  // after << is evaluated only on failure, which is why error() may be named there.
  ASSERT_TRUE(r) << sql << ": " << r.error().message;
}

// Gives each test a fresh database and an engine session on it. Scripts and catalogue calls go
// through pool_key_ and database_, plain queries through session_. The suites derived from it add
// no code; they exist so that each can be instantiated for its own set of kinds.
class RoundTripTest : public ::testing::TestWithParam<Kind> {
 protected:
  // The database has to exist before CreateSession, since Config names it. After a fatal failure
  // here GoogleTest skips the test body but still runs TearDown.
  void SetUp() override {
    // Each test gets a database of its own on the servers, a file otherwise.
    database_ = testing::UniqueName("roundtrip");
    // The name goes in unquoted, so it must be a plain identifier. PostgreSQL also folds unquoted
    // names to lower case, while the connection asks for the name exactly as it is held here.
    if (kind() == Kind::kMysql) {
      Admin("mysql", testing::MysqlParams(), "CREATE DATABASE " + database_);
    } else if (kind() == Kind::kPostgres) {
      Admin("postgres", testing::PostgresParams(), "CREATE DATABASE " + database_);
    }
    auto session = engine_.CreateSession(Config());
    ASSERT_TRUE(session) << session.error().message;
    pool_key_ = session->pool_key;
    session_ = session->session_id;
    // SQLite calls the schema of the opened file "main", and the calls below pass database_ as the
    // schema. Config does not read database_ for SQLite, so the change does not affect the file
    // name.
    if (kind() == Kind::kSqlite) database_ = "main";
  }

  // Closes the engine's connections first, because PostgreSQL refuses to drop a database that is
  // in use. IF EXISTS covers a SetUp that failed before the database was made. SQLite has nothing
  // to drop, as its file lies in dir_.
  void TearDown() override {
    (void)engine_.CloseAll();
    if (kind() == Kind::kMysql) {
      Admin("mysql", testing::MysqlParams(), "DROP DATABASE IF EXISTS " + database_);
    } else if (kind() == Kind::kPostgres) {
      // FORCE ends any connection still open on the database, so a late disconnect does not make
      // the drop fail.
      Admin("postgres", testing::PostgresParams(),
            "DROP DATABASE IF EXISTS " + database_ + " WITH (FORCE)");
    }
  }

  Kind kind() const { return GetParam(); }
  bool mysql() const { return kind() == Kind::kMysql; }
  bool postgres() const { return kind() == Kind::kPostgres; }
  bool sqlite() const { return kind() == Kind::kSqlite; }

  // For the servers database_ must already be set when this is called. SQLite needs just a path,
  // and the space in the file name puts path handling to the test as well.
  DBConfig Config() const {
    switch (kind()) {
      case Kind::kMysql: {
        auto p = testing::MysqlParams();
        return {.driver = "mysql",
                .host = p.host,
                .port = p.port,
                .user = p.user,
                .pass = p.password,
                .db = database_};
      }
      case Kind::kPostgres: {
        auto p = testing::PostgresParams();
        return {.driver = "postgres",
                .host = p.host,
                .port = p.port,
                .user = p.user,
                .pass = p.password,
                .db = database_};
      }
      case Kind::kSqlite:
        return {.driver = "sqlite", .db = dir_.File("round trip.db")};
    }
    return {};
  }

  // ---- Generating and applying

  std::string Create(const TableSchemaDiff& diff) {
    // A function that returns a value cannot use ASSERT, so a failure is recorded with EXPECT and
    // "" is returned. ApplyAll rejects an empty script, which stops the test at that point.
    auto sql = engine_.GenerateCreateTableSQL(pool_key_, database_, diff);
    EXPECT_TRUE(sql) << sql.error().message;
    return sql ? *sql : "";
  }

  // Works as Create does. A diff that produces no statements also ends as "" and is then refused
  // by ApplyAll, so a test cannot pass by changing nothing.
  std::string Alter(const TableSchemaDiff& diff) {
    auto sql = engine_.GenerateAlterTableSQL(pool_key_, database_, diff);
    EXPECT_TRUE(sql) << sql.error().message;
    return sql ? *sql : "";
  }

  // Checks only that the call as a whole succeeded. Errors of single results stay in the returned
  // list for the caller to look at.
  std::vector<SQLResult> Apply(const std::string& sql) {
    auto results = engine_.ApplyTableChanges(pool_key_, database_, sql);
    EXPECT_TRUE(results) << results.error().message;
    return results ? std::move(*results) : std::vector<SQLResult>{};
  }

  // Applies a script that the server must take whole.
  void ApplyAll(const std::string& sql) {
    // An empty script or an empty result list would let the loop below pass without checking
    // anything, so both are ruled out first.
    ASSERT_FALSE(sql.empty());
    std::vector<SQLResult> results = Apply(sql);
    ASSERT_FALSE(results.empty()) << sql;
    // A result without an error carries an empty text. The whole script is printed on failure,
    // because the broken statement often depends on the ones before it.
    for (const SQLResult& r : results) ASSERT_EQ(r.error, "") << "in the script:\n" << sql;
  }

  // ---- Reading back

  std::vector<Column> Columns(const std::string& table) {
    // Left in the catalogue's order on purpose: the position of a column is part of what the tests
    // compare.
    auto r = engine_.ListColumns(pool_key_, database_, table);
    EXPECT_TRUE(r) << r.error().message;
    return r ? *r : std::vector<Column>{};
  }

  std::vector<Index> Indexes(const std::string& table) {
    auto r = engine_.ListIndexes(pool_key_, database_, table);
    EXPECT_TRUE(r) << r.error().message;
    return ByName(r ? *r : std::vector<Index>{});
  }

  std::vector<ForeignKey> ForeignKeys(const std::string& table) {
    auto r = engine_.ListForeignKeys(pool_key_, database_, table);
    EXPECT_TRUE(r) << r.error().message;
    return ByName(r ? *r : std::vector<ForeignKey>{});
  }

  // Sorted by bytes, so expected lists must be written in that order: a"b comes before we`ird, and
  // so does li`ne"s.
  std::vector<std::string> TableNames() {
    auto r = engine_.ListTables(pool_key_, database_);
    EXPECT_TRUE(r) << r.error().message;
    std::vector<std::string> out;
    if (r) {
      for (const Table& t : *r) out.push_back(t.name);
    }
    std::sort(out.begin(), out.end());
    return out;
  }

  // The first cell of a query's only row, as an integer.
  int64_t QueryInt(const std::string& sql) {
    // Runs in the session instead of through the pool key. Every failure path answers -1, which no
    // count or key expected by the tests can equal, so the caller's comparison fails too.
    auto r = engine_.RunQuery(session_, sql);
    EXPECT_TRUE(r) << r.error().message;
    if (!r || r->empty()) return -1;
    EXPECT_EQ(r->front().error, "") << sql;
    if (r->front().rows.empty()) return -1;
    // Reads the integer member of the cell directly, so the query must select an integer
    // expression.
    return r->front().rows.At(0, 0).i;
  }

  // ---- The kinds' spellings

  std::string Quote(const std::string& name) const {
    // Written without the engine's own quoting, so statements built here do not share a mistake
    // with the generators. The name a"b becomes "a""b" on PostgreSQL and SQLite, and stays a"b
    // between backticks on MySQL.
    const char q = mysql() ? '`' : '"';
    std::string out(1, q);
    for (char c : name) {
      out += c;
      if (c == q) out += q;
    }
    return out + q;
  }

  // A text default as the generators of CREATE TABLE take it: MySQL quotes
  // it, the others write an expression.
  std::string TextDefault(const std::string& text) const {
    // The text is not escaped, so it must not contain a single quote. An empty text gives "" on
    // MySQL and two single quotes elsewhere.
    return mysql() ? text : "'" + text + "'";
  }

  // The name the server gives a table's primary key index.
  std::string PrimaryIndex(const std::string& table) const {
    // The three kinds differ after a rename. PostgreSQL keeps the index name made from the first
    // table name, while SQLite's follows the current one, so callers must pass the matching table
    // name.
    if (mysql()) return "PRIMARY";
    if (postgres()) return table + "_pkey";
    // Holds for the child, whose composite key needs an index. A single INTEGER PRIMARY KEY such
    // as the parent's is the row id itself and gets none.
    return "sqlite_autoindex_" + table + "_1";
  }

  std::string IntType() const { return mysql() ? "int(11)" : postgres() ? "integer" : "INTEGER"; }
  // The type of the parent's id and of the child's parent_id. MySQL accepts a foreign key only
  // between integer columns of the same signedness, so both are created unsigned there.
  std::string KeyType() const {
    return mysql() ? "int(10) unsigned" : postgres() ? "integer" : "INTEGER";
  }
  // The letter case is that of the catalogue's answer, not of the diff: VARCHAR(40) is sent to
  // every kind and comes back as varchar(40) on MySQL.
  std::string VarcharType(int n) const {
    return (mysql() ? "varchar(" : "VARCHAR(") + std::to_string(n) + ")";
  }

  // What the catalogue answers for a text default it was given.
  std::string TextDefaultReadBack(const std::string& sql_literal) const {
    // PostgreSQL stores a default as an expression with its type, so 'abc' on a VARCHAR column
    // returns as 'abc'::character varying.
    if (postgres()) return sql_literal + "::character varying";
    return sql_literal;
  }

  // ---- The two tables

  // A parent with an auto-increment key, and a child with a composite key,
  // several column types, defaults of every sort, comments, a unique and a
  // plain index and a foreign key to the parent.
  void CreateParentAndChild() {
    // The parent is created first, since the child's foreign key refers to it. SQLite gets INTEGER
    // instead of INT because it allows AUTOINCREMENT on an INTEGER PRIMARY KEY only.
    TableSchemaDiff parent{
        .table_name = kParent,
        .added_columns = {Column{.name = "id",
                                 .data_type = sqlite() ? "INTEGER" : "INT",
                                 .is_primary = true,
                                 .is_auto_increment = true,
                                 .is_unsigned = mysql(),
                                 .comment = "the key"},
                          Column{.name = "name", .data_type = "VARCHAR(40)", .nullable = true}}};
    // A second numbered column, this one with a visible nextval default. The PostgreSQL suite uses
    // it to send such a default back.
    if (postgres()) parent.added_columns.push_back(Column{.name = "seq", .data_type = "SERIAL"});
    ASSERT_NO_FATAL_FAILURE(ApplyAll(Create(parent)));

    // The order of the columns matters: ChildShapes lists them in the same order, and the tests
    // address them there by index. The key, index and column texts mix both quote characters and
    // an apostrophe.
    TableSchemaDiff child{
        .table_name = kChild,
        .added_columns = {Column{.name = "parent_id",
                                 .data_type = sqlite() ? "INTEGER" : "INT",
                                 .is_primary = true,
                                 .is_unsigned = mysql()},
                          Column{.name = "line",
                                 .data_type = sqlite() ? "INTEGER" : "INT",
                                 .is_primary = true},
                          Column{.name = "label",
                                 .data_type = "VARCHAR(40)",
                                 .default_value = TextDefault("abc"),
                                 .comment = "it's a label"},
                          Column{.name = "qty",
                                 .data_type = sqlite() ? "INTEGER" : "INT",
                                 .nullable = true,
                                 .default_value = "5",
                                 .comment = "we`ird \"note\""},
                          Column{.name = "created",
                                 .data_type = mysql() ? "DATETIME" : "TIMESTAMP",
                                 .nullable = true,
                                 .default_value = "CURRENT_TIMESTAMP"},
                          Column{.name = "note",
                                 .data_type = "VARCHAR(10)",
                                 .nullable = true,
                                 .default_value = TextDefault("")},
                          Column{.name = "price", .data_type = "DECIMAL(10,2)", .nullable = true}},
        .added_indexes = {Index{
                              .name = "ux\"label", .columns = {"line", "label"}, .is_unique = true},
                          Index{.name = "ix`qty", .columns = {"qty"}}},
        .added_foreign_keys = {ForeignKey{.name = "fk`parent",
                                          .column = "parent_id",
                                          .referenced_table = kParent,
                                          .referenced_column = "id",
                                          .on_update = "RESTRICT",
                                          .on_delete = "CASCADE"}}};
    // The wrapper makes a fatal failure inside ApplyAll end this function too; without it the
    // ASSERT would return from ApplyAll alone.
    ASSERT_NO_FATAL_FAILURE(ApplyAll(Create(child)));
  }

  // The child's columns as CreateParentAndChild made them, read back.
  std::vector<Shape> ChildShapes() const {
    // SQLite has no column comments, so there the comments given in the diff must come back as
    // nothing.
    const bool comments = !sqlite();
    // The tests rely on these positions: 2 is label, 3 qty, 4 created, 5 note and 6 price. A
    // column inserted in between shifts the indexes they edit and erase.
    return {
        {"parent_id", KeyType(), false, nullopt, true, false, nullopt},
        {"line", IntType(), false, nullopt, true, false, nullopt},
        {"label", VarcharType(40), false, TextDefaultReadBack(TextDefault("abc")), false, false,
         comments ? std::optional<std::string>("it's a label") : nullopt},
        {"qty", IntType(), true, "5", false, false,
         comments ? std::optional<std::string>("we`ird \"note\"") : nullopt},
        {"created",
         mysql()      ? "datetime"
         : postgres() ? "timestamp without time zone"
                      : "TIMESTAMP",
         true, "CURRENT_TIMESTAMP", false, false, nullopt},
        {"note", VarcharType(10), true, TextDefaultReadBack(TextDefault("")), false, false,
         nullopt},
        {"price", mysql() ? "decimal(10,2)" : "DECIMAL(10,2)", true, nullopt, false, false,
         nullopt},
    };
  }

  // The constraint name does not come back on SQLite; the catalogue's answer there is built from
  // the table name and a number, here fk_a"b_0. After a rename the caller has to replace the name.
  ForeignKey ParentKey(const std::string& on_delete) const {
    return {.name = sqlite() ? "fk_" + kChild + "_0" : "fk`parent",
            .column = "parent_id",
            .referenced_table = kParent,
            .referenced_column = "id",
            .on_update = "RESTRICT",
            .on_delete = on_delete};
  }

  // Returns a copy, so a test can edit it and send it back while the loaded list stays as it was,
  // and passing a temporary list is fine. A missing name is recorded as a failure and answered
  // with an empty column.
  static Column Find(const std::vector<Column>& columns, const std::string& name) {
    for (const Column& c : columns) {
      if (c.name == name) return c;
    }
    ADD_FAILURE() << "no column " << name;
    return {};
  }

  // Members are destroyed in reverse order, so the engine is gone before the directory object that
  // holds the SQLite file.
  testing::TempDir dir_;
  Engine engine_;
  std::string database_;
  // Set by SetUp from the new session: the key names the connection pool, the session id the
  // session that QueryInt runs in.
  std::string pool_key_;
  std::string session_;
};

// ---- CREATE TABLE on every kind

class CreateRoundTrip : public RoundTripTest {};

TEST_P(CreateRoundTrip, TablesReadBackAsTheDiffSaid) {
  ASSERT_NO_FATAL_FAILURE(CreateParentAndChild());
  // Taken before any other read, so a table created under a badly quoted name shows up here first.
  EXPECT_EQ(TableNames(), (std::vector<std::string>{kChild, kParent}));

  std::vector<Shape> parent = Shapes(Columns(kParent));
  ASSERT_GE(parent.size(), 2u);
  // The numbered key must report no default, on PostgreSQL as well. That sets it apart from the
  // SERIAL column, whose default is a nextval call.
  EXPECT_EQ(parent[0], (Shape{"id", KeyType(), false, nullopt, true, true,
                              sqlite() ? nullopt : std::optional<std::string>("the key")}));
  EXPECT_EQ(parent[1], (Shape{"name", VarcharType(40), true, nullopt, false, false, nullopt}));
  if (postgres()) {
    // SERIAL reads back as an integer numbered by its sequence.
    ASSERT_EQ(parent.size(), 3u);
    EXPECT_EQ(parent[2].data_type, "integer");
    EXPECT_TRUE(parent[2].is_auto_increment);
    ASSERT_TRUE(parent[2].default_value);
    // Only the call is looked for, as the sequence name inside it is chosen by the server.
    EXPECT_NE(parent[2].default_value->find("nextval("), std::string::npos);
  }

  EXPECT_EQ(Shapes(Columns(kChild)), ChildShapes());
  EXPECT_EQ(
      Indexes(kChild),
      ByName({{.name = PrimaryIndex(kChild), .columns = {"parent_id", "line"}, .is_unique = true},
              {.name = "ix`qty", .columns = {"qty"}},
              {.name = "ux\"label", .columns = {"line", "label"}, .is_unique = true}}));
  // Two of the three clauses of the key are checked through the actions: RESTRICT on update and
  // CASCADE on delete must both survive the script.
  EXPECT_EQ(ForeignKeys(kChild), (std::vector<ForeignKey>{ParentKey("CASCADE")}));

  // The defaults and the auto-increment key work as declared.
  ASSERT_NO_FATAL_FAILURE(ApplyAll("INSERT INTO " + Quote(kParent) + " (name) VALUES ('p')"));
  // The child row points at key 1, the number the first parent row gets in a fresh table. Every
  // other column is left out, so its default has to fill it.
  ASSERT_NO_FATAL_FAILURE(
      ApplyAll("INSERT INTO " + Quote(kChild) + " (parent_id, line) VALUES (1, 1)"));
  // One count covers four defaults: if any of label, qty, note or created were filled wrongly, the
  // row would not match and the answer would be 0 instead of 1.
  EXPECT_EQ(QueryInt("SELECT COUNT(*) FROM " + Quote(kChild) +
                     " WHERE label = 'abc' AND qty = 5 AND note = '' AND created IS NOT NULL"),
            1);
}

INSTANTIATE_TEST_SUITE_P(Kinds, CreateRoundTrip,
                         ::testing::Values(Kind::kMysql, Kind::kPostgres, Kind::kSqlite), KindName);

// ---- ALTER TABLE on the two servers

class ServerAlterRoundTrip : public RoundTripTest {};

TEST_P(ServerAlterRoundTrip, ColumnsIndexesKeysAndNameChangeAsTheDiffSaid) {
  ASSERT_NO_FATAL_FAILURE(CreateParentAndChild());
  // The changes run on a table with a row in it. Its qty is 3, which differs from the old default
  // 5 and the new default 7, so reading 3 afterwards proves that the value was kept and not
  // refilled.
  ASSERT_NO_FATAL_FAILURE(ApplyAll("INSERT INTO " + Quote(kParent) + " (name) VALUES ('p')"));
  ASSERT_NO_FATAL_FAILURE(
      ApplyAll("INSERT INTO " + Quote(kChild) + " (parent_id, line, qty) VALUES (1, 1, 3)"));

  // 1. Columns and the table's name. Modified columns are the catalogue's
  // answers with some fields changed, sent whole.
  std::vector<Column> loaded = Columns(kChild);
  // Only the comment changes here, yet the whole column is sent. The type and default as the
  // catalogue spelled them must therefore be valid input for the generator.
  Column label = Find(loaded, "label");
  label.comment = "a new comment";
  // Sends CURRENT_TIMESTAMP back as a default. It must go into the script unquoted, or the server
  // would take it for a text.
  Column created = Find(loaded, "created");
  created.comment = "set by the server";
  Column quantity = Find(loaded, "qty");
  // The new name goes into the column itself, while original_name in the diff still says qty. The
  // column also becomes NOT NULL, which works because the existing row holds a value.
  quantity.name = "quantity";
  quantity.data_type = "BIGINT";
  quantity.nullable = false;
  quantity.default_value = "7";
  quantity.comment = "how many";
  // The default is given as bare text with an apostrophe: ALTER TABLE does the quoting, unlike
  // TextDefault, which feeds CREATE TABLE.
  Column added{.name = "a\"b`c",
               .data_type = "VARCHAR(20)",
               .nullable = true,
               .default_value = "x'y",
               .comment = "added"};
  // Nullable for two reasons: the existing row has no value for it, and step 2 gives it a key with
  // ON DELETE SET NULL. On MySQL it is unsigned to match the parent's id.
  Column parent2{.name = "parent2", .data_type = "INT", .nullable = true, .is_unsigned = mysql()};
  TableSchemaDiff columns{.table_name = kChild,
                          .new_table_name = kRenamed,
                          .added_columns = {added, parent2},
                          .modified_columns = {{.original_name = "label", .column = label},
                                               {.original_name = "created", .column = created},
                                               {.original_name = "qty", .column = quantity}},
                          .dropped_columns = {"note"}};
  if (mysql()) {
    // Only MySQL places columns; the price moves behind the first key column.
    columns.modified_columns.push_back(
        {.original_name = "price", .after = "parent_id", .column = Find(loaded, "price")});
  }
  ASSERT_NO_FATAL_FAILURE(ApplyAll(Alter(columns)));

  // The old name must be gone, not merely joined by the new one.
  EXPECT_EQ(TableNames(), (std::vector<std::string>{kRenamed, kParent}));
  std::vector<Shape> expected = ChildShapes();
  expected[2].comment = "a new comment";
  // ALTER TABLE quotes a number; PostgreSQL keeps the quotes as a cast.
  expected[3] = {.name = "quantity",
                 .data_type = mysql() ? "bigint(20)" : "bigint",
                 .default_value = mysql() ? "7" : "'7'::bigint",
                 .comment = "how many"};
  expected[4].comment = "set by the server";
  // Copied before the erase below removes it from the list, since its new position depends on the
  // kind.
  Shape price = expected[6];
  expected.erase(expected.begin() + 5, expected.end());  // note dropped, price below
  if (mysql()) {
    // Directly behind parent_id, which stands at index 0. MySQL's order is then parent_id, price,
    // line, label, quantity, created and the two added columns.
    expected.insert(expected.begin() + 1, price);
  } else {
    // The other server keeps price in place; with note gone, it follows created.
    expected.push_back(price);
  }
  // Added columns stand last. MySQL answers the bare text x'y, PostgreSQL the quoted literal with
  // the apostrophe doubled and a cast.
  expected.push_back({"a\"b`c", VarcharType(20), true,
                      mysql() ? "x'y" : TextDefaultReadBack("'x''y'"), false, false, "added"});
  expected.push_back(
      {"parent2", mysql() ? "int(10) unsigned" : "integer", true, nullopt, false, false, nullopt});
  EXPECT_EQ(Shapes(Columns(kRenamed)), expected);
  EXPECT_EQ(QueryInt("SELECT quantity FROM " + Quote(kRenamed)), 3);

  // 2. Indexes and foreign keys: one of each change, the key keeping its
  // name while its action changes.
  TableSchemaDiff keys{.table_name = kRenamed,
                       .added_indexes = {Index{.name = "ix_p2", .columns = {"parent2"}}},
                       .modified_indexes = {{.original_name = "ix`qty",
                                             .index = Index{.name = "ix`quantity",
                                                            .columns = {"quantity", "a\"b`c"},
                                                            .is_unique = true}}},
                       .dropped_indexes = {"ux\"label"},
                       .added_foreign_keys = {ForeignKey{.name = "fk_p2",
                                                         .column = "parent2",
                                                         .referenced_table = kParent,
                                                         .referenced_column = "id",
                                                         .on_update = "CASCADE",
                                                         .on_delete = "SET NULL"}},
                       .modified_foreign_keys = {
                           {.original_name = "fk`parent", .foreign_key = ParentKey("RESTRICT")}}};
  // The diff uses names from step 1: the new table name, the renamed column quantity and the added
  // columns. The child's key on parent_id keeps an index throughout, because the primary key
  // starts with that column.
  ASSERT_NO_FATAL_FAILURE(ApplyAll(Alter(keys)));

  // PostgreSQL keeps the key index's name from the table's first name.
  EXPECT_EQ(
      Indexes(kRenamed),
      ByName({{.name = PrimaryIndex(kChild), .columns = {"parent_id", "line"}, .is_unique = true},
              {.name = "ix_p2", .columns = {"parent2"}},
              {.name = "ix`quantity", .columns = {"quantity", "a\"b`c"}, .is_unique = true}}));
  ForeignKey p2{.name = "fk_p2",
                .column = "parent2",
                .referenced_table = kParent,
                .referenced_column = "id",
                .on_update = "CASCADE",
                .on_delete = "SET NULL"};
  // Both sides are sorted by name, so it does not matter that the changed key was dropped and made
  // again.
  EXPECT_EQ(ForeignKeys(kRenamed), ByName({ParentKey("RESTRICT"), p2}));

  // 3. Dropping what step 2 added.
  ASSERT_NO_FATAL_FAILURE(ApplyAll(Alter(
      {.table_name = kRenamed, .dropped_indexes = {"ix_p2"}, .dropped_foreign_keys = {"fk_p2"}})));
  // The index and the key that uses it went in one diff, as MySQL refuses to drop an index a
  // foreign key still needs. The older key to the parent must be left alone.
  EXPECT_EQ(ForeignKeys(kRenamed), (std::vector<ForeignKey>{ParentKey("RESTRICT")}));
  std::vector<Index> indexes = Indexes(kRenamed);
  // Two remain, the primary key's index and ix`quantity. The check below makes sure that ix_p2 is
  // the one that went.
  EXPECT_EQ(indexes.size(), 2u);
  EXPECT_TRUE(std::none_of(indexes.begin(), indexes.end(),
                           [](const Index& i) { return i.name == "ix_p2"; }));
}

// The parent's auto-increment key, read back and sent again with a new
// comment, stays the numbering key and goes on numbering after the rows
// already there; unticked, it stops being one.
TEST_P(ServerAlterRoundTrip, AutoIncrementKeyKeepsNumbering) {
  // The two rows inserted next take the numbers 1 and 2, which the checks at the end count on.
  ASSERT_NO_FATAL_FAILURE(CreateParentAndChild());
  ASSERT_NO_FATAL_FAILURE(
      ApplyAll("INSERT INTO " + Quote(kParent) + " (name) VALUES ('a'), ('b')"));

  Column id = Find(Columns(kParent), "id");
  ASSERT_TRUE(id.is_auto_increment);
  id.comment = "renumbered?";
  ASSERT_NO_FATAL_FAILURE(ApplyAll(
      Alter({.table_name = kParent, .modified_columns = {{.original_name = "id", .column = id}}})));

  Column again = Find(Columns(kParent), "id");
  EXPECT_TRUE(again.is_auto_increment);
  EXPECT_TRUE(again.is_primary);
  // Numbering must not have turned into an ordinary default after the round trip.
  EXPECT_FALSE(again.default_value);
  EXPECT_EQ(again.comment, "renumbered?");
  ASSERT_NO_FATAL_FAILURE(ApplyAll("INSERT INTO " + Quote(kParent) + " (name) VALUES ('c')"));
  // The third row must get 3. Numbering that began again at 1 would collide with the primary key,
  // and a skipped number would raise the maximum.
  EXPECT_EQ(QueryInt("SELECT MAX(id) FROM " + Quote(kParent)), 3);
  EXPECT_EQ(QueryInt("SELECT COUNT(DISTINCT id) FROM " + Quote(kParent)), 3);

  // Starts from the column as just read back, so the flag is the single difference sent.
  again.is_auto_increment = false;
  ASSERT_NO_FATAL_FAILURE(ApplyAll(Alter(
      {.table_name = kParent, .modified_columns = {{.original_name = "id", .column = again}}})));
  Column plain = Find(Columns(kParent), "id");
  EXPECT_FALSE(plain.is_auto_increment);
  // On PostgreSQL this also shows that no sequence default was left behind in place of the
  // numbering.
  EXPECT_FALSE(plain.default_value);
  EXPECT_TRUE(plain.is_primary);
}

// SQLite is left out because its ALTER TABLE cannot modify a column; its changes have a suite of
// their own.
INSTANTIATE_TEST_SUITE_P(Servers, ServerAlterRoundTrip,
                         ::testing::Values(Kind::kMysql, Kind::kPostgres), KindName);

// ---- PostgreSQL: a column numbered by a sequence default

class PostgresAlterRoundTrip : public RoundTripTest {};

TEST_P(PostgresAlterRoundTrip, SequenceDefaultIsSentBackAsAnExpression) {
  ASSERT_NO_FATAL_FAILURE(CreateParentAndChild());
  ASSERT_NO_FATAL_FAILURE(ApplyAll("INSERT INTO " + Quote(kParent) + " (name) VALUES ('a')"));
  Column seq = Find(Columns(kParent), "seq");
  ASSERT_TRUE(seq.default_value);
  // Kept to compare with the later answer, since the server chose the sequence name and a test
  // cannot spell it in advance.
  const std::string nextval = *seq.default_value;
  seq.comment = "numbered by its sequence";
  ASSERT_NO_FATAL_FAILURE(ApplyAll(Alter(
      {.table_name = kParent, .modified_columns = {{.original_name = "seq", .column = seq}}})));

  Column again = Find(Columns(kParent), "seq");
  // An optional compared with a string is equal only when it holds that very text, so a lost
  // default fails here too. Had the call been quoted, it would be a text that an integer column
  // cannot take.
  EXPECT_EQ(again.default_value, nextval);
  EXPECT_TRUE(again.is_auto_increment);
  EXPECT_EQ(again.comment, "numbered by its sequence");
  ASSERT_NO_FATAL_FAILURE(ApplyAll("INSERT INTO " + Quote(kParent) + " (name) VALUES ('b')"));
  // The first row took 1 from the sequence. A result of 2 shows that the column still draws from
  // the same sequence after the change.
  EXPECT_EQ(QueryInt("SELECT MAX(seq) FROM " + Quote(kParent)), 2);
}

INSTANTIATE_TEST_SUITE_P(Postgres, PostgresAlterRoundTrip, ::testing::Values(Kind::kPostgres),
                         KindName);

// ---- SQLite: what its ALTER TABLE can do, and the rebuild skeleton

class SqliteAlterRoundTrip : public RoundTripTest {};

TEST_P(SqliteAlterRoundTrip, RenameAddedColumnsAndIndexesApply) {
  ASSERT_NO_FATAL_FAILURE(CreateParentAndChild());
  // Covers what SQLite can do without rebuilding the table. Column n is NOT NULL and so needs a
  // default other than NULL, which SQLite demands of an added column. The changed index includes
  // an added column, so columns must be added before indexes are made.
  TableSchemaDiff diff{
      .table_name = kChild,
      .new_table_name = kRenamed,
      .added_columns =
          {Column{.name = "a\"b`c", .data_type = "TEXT", .nullable = true, .default_value = "x'y"},
           Column{.name = "n", .data_type = "INTEGER", .default_value = "0"}},
      .added_indexes = {Index{.name = "ix_n", .columns = {"n"}}},
      .modified_indexes =
          {{.original_name = "ix`qty",
            .index = Index{.name = "ix`q2", .columns = {"qty", "a\"b`c"}, .is_unique = true}}},
      .dropped_indexes = {"ux\"label"}};
  ASSERT_NO_FATAL_FAILURE(ApplyAll(Alter(diff)));

  EXPECT_EQ(TableNames(), (std::vector<std::string>{kRenamed, kParent}));
  // The seven original columns come back unchanged, because a rename does not touch them; the
  // added ones follow.
  std::vector<Shape> expected = ChildShapes();
  // Defaults of added columns are written as texts.
  expected.push_back({"a\"b`c", "TEXT", true, "'x''y'", false, false, nullopt});
  // The number 0 was sent bare and reads back in quotes, even though the column is an INTEGER.
  expected.push_back({"n", "INTEGER", false, "'0'", false, false, nullopt});
  EXPECT_EQ(Shapes(Columns(kRenamed)), expected);
  EXPECT_EQ(
      Indexes(kRenamed),
      ByName(
          {{.name = "ix_n", .columns = {"n"}},
           {.name = "ix`q2", .columns = {"qty", "a\"b`c"}, .is_unique = true},
           {.name = PrimaryIndex(kRenamed), .columns = {"parent_id", "line"}, .is_unique = true}}));
  ForeignKey key = ParentKey("CASCADE");
  // The answered key name is built from the table name, so it changes with the rename to
  // fk_li`ne"s_0.
  key.name = "fk_" + kRenamed + "_0";
  EXPECT_EQ(ForeignKeys(kRenamed), (std::vector<ForeignKey>{key}));
}

TEST_P(SqliteAlterRoundTrip, ChangesNeedingARebuildApplyWithTheRowsKept) {
  ASSERT_NO_FATAL_FAILURE(CreateParentAndChild());
  ASSERT_NO_FATAL_FAILURE(ApplyAll("INSERT INTO " + Quote(kParent) + " (name) VALUES ('p')"));
  // This row has to survive the copy into the rebuilt table, although one of its columns is
  // dropped and another gets a new type.
  ASSERT_NO_FATAL_FAILURE(
      ApplyAll("INSERT INTO " + Quote(kChild) + " (parent_id, line, note) VALUES (1, 1, 'kept')"));
  Column label = Find(Columns(kChild), "label");
  label.data_type = "VARCHAR(80)";
  // A dropped column, a retyped one and the key replaced, with names full
  // of quote characters, in one rebuild.
  ForeignKey key = ParentKey("SET NULL");
  // Goes into the script as the constraint name, to test its quoting. The catalogue does not give
  // it back, so the check further down expects the name from ParentKey.
  key.name = "fk\"again";
  // The old key is identified by the name the catalogue answered, not by fk`parent, which was used
  // to create it.
  std::string sql = Alter({.table_name = kChild,
                           .modified_columns = {{.original_name = "label", .column = label}},
                           .dropped_columns = {"note"},
                           .modified_foreign_keys = {{.original_name = "fk_" + kChild + "_0",
                                                      .foreign_key = key}}});
  // A CREATE TABLE in the script shows that the generator chose a rebuild; plain ALTER TABLE
  // statements would not contain one.
  ASSERT_NE(sql.find("CREATE TABLE"), std::string::npos) << sql;
  // Uses ApplyTableScript, whose answer lists each statement with its own text and error, so a
  // failing step of the rebuild can be named.
  auto applied = engine_.ApplyTableScript(pool_key_, database_, sql);
  ASSERT_TRUE(applied) << applied.error().message;
  for (const AppliedStatement& s : applied->statements) ASSERT_EQ(s.error, "") << s.sql;

  std::vector<Shape> expected = ChildShapes();
  // Index 5 is note, the dropped column. The label is then found by name, so its change does not
  // depend on the shifted positions.
  expected.erase(expected.begin() + 5);
  for (Shape& s : expected) {
    if (s.name == "label") s.data_type = "VARCHAR(80)";
  }
  EXPECT_EQ(Shapes(Columns(kChild)), expected);
  EXPECT_EQ(ForeignKeys(kChild), (std::vector<ForeignKey>{ParentKey("SET NULL")}));
  // The single row must have been copied once, neither lost nor doubled.
  EXPECT_EQ(QueryInt("SELECT COUNT(*) FROM " + Quote(kChild)), 1);
  // The rebuilt table must carry the original name, and no helper table may remain beside the two.
  EXPECT_EQ(TableNames(), (std::vector<std::string>{kChild, kParent}));
}

INSTANTIATE_TEST_SUITE_P(Sqlite, SqliteAlterRoundTrip, ::testing::Values(Kind::kSqlite), KindName);

}  // namespace
}  // namespace morvane
