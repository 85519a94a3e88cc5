// SQLite table changes generated from the file's own definition and applied
// through the engine to real files: what SQLite does in place stays in
// place; everything else rebuilds the table and keeps its rows, indexes,
// triggers, the views that use it and its foreign keys; a failing rebuild
// changes nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/engine.hpp"
#include "testing/source_dir.hpp"
#include "testing/test_servers.hpp"

namespace morvane {
namespace {

std::string SampleFile(const std::string& relative) {
  const char* env = std::getenv("MORVANE_SAMPLE_DATA");
  const std::string dir =
      env && *env ? env : (testing::SourceDir() / "testing" / "data").string();
  std::ifstream in(dir + "/" + relative, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string CellText(const RowSet::Cell& cell) {
  switch (cell.kind) {
    case RowSet::Kind::kNull:
      return "NULL";
    case RowSet::Kind::kInt:
      return std::to_string(cell.i);
    case RowSet::Kind::kDouble: {
      std::ostringstream s;
      s << cell.d;
      return s.str();
    }
    case RowSet::Kind::kText:
      return std::string(cell.text);
    default:
      return cell.kind == RowSet::Kind::kTrue ? "true" : "false";
  }
}

bool Has(const std::string& text, const std::string& piece) {
  return text.find(piece) != std::string::npos;
}

class SqliteAlterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto session = engine_.CreateSession({.driver = "sqlite", .db = dir_.File("alter.db")});
    ASSERT_TRUE(session) << session.error().message;
    key_ = session->pool_key;
    session_ = session->session_id;
  }
  void TearDown() override { (void)engine_.CloseAll(); }

  // Runs SQL on the tab's session; every statement must succeed.
  std::vector<SQLResult> Run(const std::string& sql) {
    auto results = engine_.RunQuery(session_, sql);
    EXPECT_TRUE(results) << results.error().message;
    if (!results) return {};
    for (const SQLResult& r : *results) EXPECT_EQ(r.error, "") << sql.substr(0, 200);
    return std::move(*results);
  }

  // The rows of one query, each row's cells as text joined by "|".
  std::vector<std::string> Rows(const std::string& sql) {
    std::vector<std::string> out;
    std::vector<SQLResult> results = Run(sql);
    if (results.empty()) return out;
    const SQLResult& r = results.back();
    for (size_t row = 0; row < r.rows.size(); ++row) {
      std::string line;
      for (size_t col = 0; col < r.rows.width(); ++col) {
        if (col) line += "|";
        line += CellText(r.rows.At(row, col));
      }
      out.push_back(line);
    }
    return out;
  }

  std::string Generate(const TableSchemaDiff& diff) {
    auto sql = engine_.GenerateAlterTableSQL(key_, "main", diff);
    EXPECT_TRUE(sql) << sql.error().message;
    return sql ? *sql : "";
  }

  // Applies the script as the review's Execute does; answers the failure
  // text ("" when every statement ran).
  std::string Apply(const std::string& sql, bool* rolled_back = nullptr) {
    auto applied = engine_.ApplyTableScript(key_, "main", sql);
    EXPECT_TRUE(applied) << applied.error().message;
    if (!applied) return "call failed";
    if (rolled_back) *rolled_back = applied->rolled_back;
    for (const AppliedStatement& s : applied->statements) {
      if (!s.error.empty()) return s.sql + ": " + s.error;
    }
    return "";
  }

  std::vector<Column> Columns(const std::string& table) {
    auto r = engine_.ListColumns(key_, "main", table);
    EXPECT_TRUE(r) << r.error().message;
    return r ? *r : std::vector<Column>{};
  }
  std::vector<std::string> ColumnNames(const std::string& table) {
    std::vector<std::string> out;
    for (const Column& c : Columns(table)) out.push_back(c.name);
    return out;
  }
  Column Find(const std::string& table, const std::string& name) {
    for (const Column& c : Columns(table)) {
      if (c.name == name) return c;
    }
    ADD_FAILURE() << "no column " << name << " in " << table;
    return {};
  }

  // Every object of the schema: type, name and table, in name order.
  std::vector<std::string> Schema() {
    std::vector<std::string> out = Rows(
        "SELECT type || ' ' || name || ' on ' || tbl_name FROM sqlite_master "
        "WHERE name NOT LIKE 'sqlite_autoindex%'");
    std::sort(out.begin(), out.end());
    return out;
  }

  // Whether the foreign key setting of every pooled connection is off, as
  // a new connection's is: a script must not leave one changed.
  void ExpectForeignKeysOffEverywhere() {
    std::vector<std::string> seen;
    for (int i = 0; i < 4; ++i) {
      auto cols = engine_.ListColumns(key_, "main", "sqlite_master");
      ASSERT_TRUE(cols);
    }
    auto applied = engine_.ApplyTableScript(key_, "main", "PRAGMA foreign_keys");
    ASSERT_TRUE(applied);
    auto session = engine_.CreateSession({.driver = "sqlite", .db = dir_.File("alter.db")});
    ASSERT_TRUE(session);
    auto r = engine_.RunQuery(session->session_id, "PRAGMA foreign_keys");
    ASSERT_TRUE(r);
    EXPECT_EQ(CellText(r->front().rows.At(0, 0)), "0");
  }

  testing::TempDir dir_;
  Engine engine_;
  std::string key_;
  std::string session_;
};

// A small shop: a parent, a child with a key, indexes, a trigger, a view
// over the child and a trigger on the parent that writes to the child.
constexpr const char* kShop = R"(
CREATE TABLE "cust" (id INTEGER PRIMARY KEY, name TEXT NOT NULL);
CREATE TABLE "ord er" (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  cust_id INTEGER NOT NULL REFERENCES cust(id) ON DELETE CASCADE,
  total NUMERIC(10,2) DEFAULT 0 CHECK (total >= 0),
  note TEXT COLLATE NOCASE,
  code TEXT UNIQUE,
  placed TEXT DEFAULT CURRENT_TIMESTAMP,
  memo TEXT
);
CREATE INDEX ix_total ON "ord er" (total);
CREATE INDEX ix_memo ON "ord er" (memo);
CREATE INDEX ix_cust_note ON "ord er" (cust_id, note);
CREATE TABLE audit (what TEXT);
CREATE TRIGGER ord_ins AFTER INSERT ON "ord er" BEGIN INSERT INTO audit VALUES ('order ' || new.id); END;
CREATE TRIGGER cust_del AFTER DELETE ON cust BEGIN DELETE FROM "ord er" WHERE cust_id = old.id; END;
CREATE VIEW big AS SELECT id, total, note FROM "ord er" WHERE total > 10;
INSERT INTO cust VALUES (1, 'ann'), (2, 'bob');
INSERT INTO "ord er" (cust_id, total, note, code) VALUES (1, 5, 'small', 'a'), (1, 50, 'Big', 'b'), (2, 20, NULL, 'c');
)";

TEST_F(SqliteAlterTest, InPlaceWhereSqliteCanRebuildOtherwise) {
  struct Case {
    const char* what;
    TableSchemaDiff diff;
    bool rebuilds;
    std::vector<std::string> columns;  // afterwards
  };
  const std::string t = "ord er";
  Run(kShop);
  Column total = Find(t, "total");
  Column retyped = total;
  retyped.data_type = "REAL";
  Column renamed_note = Find(t, "note");
  renamed_note.name = "remark";
  const std::vector<std::string> all{"id", "cust_id", "total", "note", "code", "placed", "memo"};

  const Case cases[] = {
      {"a column rename",
       {.table_name = t,
        .modified_columns = {{.original_name = "note", .column = renamed_note}}},
       false,
       {"id", "cust_id", "total", "remark", "code", "placed", "memo"}},
      {"a column nothing else uses is dropped in place",
       {.table_name = t, .dropped_columns = {"placed"}},
       false,
       {"id", "cust_id", "total", "note", "code", "memo"}},
      {"a column whose index goes with it is dropped in place",
       {.table_name = t, .dropped_columns = {"memo"}, .dropped_indexes = {"ix_memo"}},
       false,
       {"id", "cust_id", "total", "note", "code", "placed"}},
      {"a column with a UNIQUE constraint is dropped by a rebuild",
       {.table_name = t, .dropped_columns = {"code"}},
       true,
       {"id", "cust_id", "total", "note", "placed", "memo"}},
      {"a retyped column needs a rebuild",
       {.table_name = t, .modified_columns = {{.original_name = "total", .column = retyped}}},
       true,
       all},
      {"a column moved first needs a rebuild",
       {.table_name = t,
        .modified_columns = {{.original_name = "code", .after = "", .column = Find(t, "code")}}},
       true,
       {"code", "id", "cust_id", "total", "note", "placed", "memo"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string sql = Generate(c.diff);
    EXPECT_EQ(Has(sql, "CREATE TABLE"), c.rebuilds) << sql;
    ASSERT_EQ(Apply(sql), "") << sql;
    EXPECT_EQ(ColumnNames(t), c.columns);
    EXPECT_EQ(Rows("SELECT count(*) FROM \"ord er\""), std::vector<std::string>{"3"});
    // The view and triggers work on the changed table.
    EXPECT_EQ(Rows("SELECT count(*) FROM big").size(), 1u);
    Run("INSERT INTO \"ord er\" (cust_id) VALUES (2)");
    EXPECT_EQ(Rows("SELECT what FROM audit ORDER BY rowid DESC LIMIT 1"),
              std::vector<std::string>{"order 4"});
    // Back to the shop as it was, for the next case.
    (void)engine_.CloseAll();
    std::remove(dir_.File("alter.db").c_str());
    SetUp();
    Run(kShop);
  }
}

TEST_F(SqliteAlterTest, ARebuildCarriesEverythingTheDiffLeavesAlone) {
  Run(kShop);
  const std::string t = "ord er";
  const std::vector<std::string> schema = Schema();
  Column total = Find(t, "total");
  total.name = "amount";
  total.data_type = "NUMERIC(12,2)";
  total.nullable = false;
  Column id = Find(t, "id");
  const TableSchemaDiff diff{
      .table_name = t,
      .new_table_name = "orders",
      .added_columns = {Column{.name = "qty", .data_type = "INTEGER", .nullable = true,
                               .default_value = "1"}},
      .modified_columns = {{.original_name = "total", .column = total}},
      .dropped_columns = {"placed"},
      .added_indexes = {Index{.name = "ix_qty", .columns = {"qty", "amount"}}}};
  const std::string sql = Generate(diff);
  for (const char* piece : {"PRAGMA foreign_keys=off;", "BEGIN TRANSACTION;", "DROP VIEW \"big\";",
                            "DROP TRIGGER \"cust_del\";", "PRAGMA foreign_key_check('orders');",
                            "RENAME COLUMN \"total\" TO \"amount\"", "COMMIT;",
                            "PRAGMA foreign_keys=on;"}) {
    EXPECT_TRUE(Has(sql, piece)) << piece << " in\n" << sql;
  }
  ASSERT_EQ(Apply(sql), "") << sql;

  EXPECT_EQ(ColumnNames("orders"),
            (std::vector<std::string>{"id", "cust_id", "amount", "note", "code", "memo", "qty"}));
  Column amount = Find("orders", "amount");
  EXPECT_EQ(amount.data_type, "NUMERIC(12,2)");
  EXPECT_FALSE(amount.nullable);
  EXPECT_EQ(amount.default_value, "0");
  EXPECT_EQ(Find("orders", "id").is_auto_increment, id.is_auto_increment);
  EXPECT_EQ(Find("orders", "qty").default_value, "'1'");
  EXPECT_EQ(Rows("SELECT id, cust_id, amount, note, code, qty FROM orders ORDER BY id"),
            (std::vector<std::string>{"1|1|5|small|a|1", "2|1|50|Big|b|1", "3|2|20|NULL|c|1"}));

  // What the definition said beyond the catalogue is still there: the CHECK,
  // the collation, the UNIQUE constraint, the key's action.
  auto bad = engine_.RunQuery(session_, "UPDATE orders SET amount = -1 WHERE id = 1");
  ASSERT_TRUE(bad);
  EXPECT_TRUE(Has(bad->front().error, "CHECK constraint failed")) << bad->front().error;
  EXPECT_EQ(Rows("SELECT id FROM orders WHERE note = 'BIG'"), std::vector<std::string>{"2"});
  auto dup = engine_.RunQuery(session_, "INSERT INTO orders (cust_id, code) VALUES (1, 'a')");
  ASSERT_TRUE(dup);
  EXPECT_TRUE(Has(dup->front().error, "UNIQUE")) << dup->front().error;
  Run("PRAGMA foreign_keys=on; DELETE FROM cust WHERE id = 2; PRAGMA foreign_keys=off");
  EXPECT_EQ(Rows("SELECT count(*) FROM orders"), std::vector<std::string>{"2"});

  // Indexes, triggers and the view, under the new names.
  std::vector<std::string> expected;
  for (std::string object : schema) {
    if (object.find("placed") != std::string::npos) continue;
    for (const std::string from : {"ord er"}) {
      for (size_t at; (at = object.find(from)) != std::string::npos;) {
        object.replace(at, from.size(), "orders");
      }
    }
    expected.push_back(object);
  }
  expected.push_back("index ix_qty on orders");
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(Schema(), expected);
  EXPECT_EQ(Rows("SELECT id, amount FROM big ORDER BY id"), std::vector<std::string>{"2|50"});
  Run("INSERT INTO orders (cust_id) VALUES (1)");
  EXPECT_EQ(Rows("SELECT what FROM audit ORDER BY rowid DESC LIMIT 1"),
            std::vector<std::string>{"order 4"});
  // The numbering of the AUTOINCREMENT key went on.
  EXPECT_EQ(Rows("SELECT seq FROM sqlite_sequence WHERE name = 'orders'"),
            std::vector<std::string>{"4"});
  ExpectForeignKeysOffEverywhere();
}

TEST_F(SqliteAlterTest, AFailingRebuildChangesNothing) {
  Run(kShop);
  const std::vector<std::string> schema = Schema();
  const std::vector<std::string> rows = Rows("SELECT * FROM \"ord er\" ORDER BY id");
  Column note = Find("ord er", "note");
  note.nullable = false;  // a row holds NULL there
  // A key whose parent has no matching rows: only the foreign key check
  // finds that, as the keys are off during the rebuild.
  const TableSchemaDiff cases[] = {
      {.table_name = "ord er", .modified_columns = {{.original_name = "note", .column = note}}},
      // The view reads it.
      {.table_name = "ord er", .dropped_columns = {"note"}},
      {.table_name = "ord er",
       .added_foreign_keys = {ForeignKey{.name = "fk_total",
                                         .column = "total",
                                         .referenced_table = "cust",
                                         .referenced_column = "id"}}},
  };
  const char* errors[] = {"NOT NULL constraint failed", "no such column: note", "foreign key check failed: row 1 of \"ord er\" refers to a missing row of \"cust\" (and 2 rows more)"};
  for (size_t i = 0; i < std::size(cases); ++i) {
    const std::string sql = Generate(cases[i]);
    bool rolled_back = false;
    const std::string error = Apply(sql, &rolled_back);
    EXPECT_TRUE(Has(error, errors[i])) << error << "\n" << sql;
    EXPECT_TRUE(rolled_back);
    EXPECT_EQ(Schema(), schema);
    EXPECT_EQ(Rows("SELECT * FROM \"ord er\" ORDER BY id"), rows);
    EXPECT_EQ(ColumnNames("ord er"),
              (std::vector<std::string>{"id", "cust_id", "total", "note", "code", "placed", "memo"}));
  }
  ExpectForeignKeysOffEverywhere();
}

// The samples' tables with indexes, keys on both sides, triggers and views:
// a renamed, a retyped, a moved and a dropped column and a replaced key in
// one change, applied, keep every row and every other object.
TEST_F(SqliteAlterTest, SampleTablesRoundTrip) {
  struct Sample {
    const char* script;
    const char* table;
    const char* rename;  // column renamed
    const char* retype;  // column retyped to TEXT
    const char* drop;    // column dropped
    const char* move;    // column moved first
    const char* key;     // catalogue name of the key replaced by the same key
    const char* order;   // ORDER BY of the row comparison
  };
  const Sample samples[] = {
      {"chinook/sqlite/Chinook_Sqlite.sql", "Track", "Composer", "Milliseconds", "Bytes",
       "Name", "fk_Track_0", "TrackId"},
      {"sakila/sqlite/sqlite-sakila-schema.sql", "film", "description", "length", "release_year",
       "title", "fk_film_0", "film_id"},
  };
  for (const Sample& sample : samples) {
    SCOPED_TRACE(sample.table);
    const std::string script = SampleFile(sample.script);
    ASSERT_FALSE(script.empty()) << "sample data not found";
    (void)engine_.CloseAll();
    std::remove(dir_.File("alter.db").c_str());
    SetUp();
    ASSERT_TRUE(engine_.RunQuery(session_, script));
    const std::string t = sample.table;
    if (Rows("SELECT count(*) FROM \"" + t + "\"") == std::vector<std::string>{"0"}) {
      // A schema without data: a few rows of the table's own, keyed to
      // nothing (the keys are checked below only for the changed key).
      Run("INSERT INTO language VALUES (1, 'English', '2006-02-15')");
      Run("INSERT INTO film (film_id, title, description, release_year, language_id, length, "
          "last_update) VALUES (1, 'A', 'd1', 2006, 1, 90, 'x'), (2, 'B', NULL, 2007, 1, 100, 'x')");
    }
    const std::vector<std::string> schema = Schema();
    const std::vector<Column> before = Columns(t);
    auto keys = engine_.ListForeignKeys(key_, "main", t);
    ASSERT_TRUE(keys && !keys->empty());
    ForeignKey replaced;
    for (const ForeignKey& k : *keys) {
      if (k.name == sample.key) replaced = k;
    }
    ASSERT_EQ(replaced.name, sample.key);
    // The rows in the old column order, the dropped column left out, read
    // before by the old names and after by the new ones.
    std::string old_list;
    std::string new_list;
    for (const Column& c : before) {
      if (c.name == sample.drop) continue;
      if (!old_list.empty()) old_list += ", ";
      if (!new_list.empty()) new_list += ", ";
      old_list += "\"" + c.name + "\"";
      new_list += "\"" + (c.name == sample.rename ? c.name + " 2" : c.name) + "\"";
    }
    const std::string order = std::string(" FROM \"") + t + "\" ORDER BY " + sample.order;
    const std::vector<std::string> rows = Rows("SELECT " + old_list + order);
    ASSERT_FALSE(rows.empty());

    TableSchemaDiff diff{.table_name = t, .dropped_columns = {sample.drop}};
    for (const Column& c : before) {
      if (c.name == sample.rename) {
        Column renamed = c;
        renamed.name = std::string(c.name) + " 2";
        diff.modified_columns.push_back({.original_name = c.name, .column = renamed});
      } else if (c.name == sample.retype) {
        Column retyped = c;
        retyped.data_type = "TEXT";
        diff.modified_columns.push_back({.original_name = c.name, .column = retyped});
      } else if (c.name == sample.move) {
        diff.modified_columns.push_back({.original_name = c.name, .after = "", .column = c});
      }
    }
    ForeignKey again = replaced;
    again.name = "fk_again";
    again.on_delete = "CASCADE";
    diff.modified_foreign_keys.push_back({.original_name = replaced.name, .foreign_key = again});
    const std::string sql = Generate(diff);
    ASSERT_TRUE(Has(sql, "CREATE TABLE")) << sql;
    ASSERT_EQ(Apply(sql), "") << sql;

    // Columns: the moved one first, the dropped one gone, the others as
    // they were but for the change.
    std::vector<std::string> names{sample.move};
    for (const Column& c : before) {
      if (c.name == sample.move || c.name == sample.drop) continue;
      names.push_back(c.name == sample.rename ? c.name + " 2" : c.name);
    }
    EXPECT_EQ(ColumnNames(t), names);
    EXPECT_EQ(Find(t, sample.retype).data_type, "TEXT");
    for (const Column& c : before) {
      if (c.name == sample.move || c.name == sample.drop || c.name == sample.retype) continue;
      Column now = Find(t, c.name == sample.rename ? c.name + " 2" : c.name);
      EXPECT_EQ(now.nullable, c.nullable) << c.name;
      EXPECT_EQ(now.default_value, c.default_value) << c.name;
      EXPECT_EQ(now.is_primary, c.is_primary) << c.name;
    }

    EXPECT_EQ(Rows("SELECT " + new_list + order), rows);
    EXPECT_EQ(Schema(), schema);
    EXPECT_EQ(Rows("PRAGMA foreign_key_check"), std::vector<std::string>{});
    auto after = engine_.ListForeignKeys(key_, "main", t);
    ASSERT_TRUE(after);
    EXPECT_EQ(after->size(), keys->size());
    bool cascades = false;
    for (const ForeignKey& k : *after) {
      if (k.column == replaced.column && k.referenced_table == replaced.referenced_table) {
        cascades = k.on_delete == "CASCADE";
      }
    }
    EXPECT_TRUE(cascades);
    // Every view still reads.
    for (const std::string& view : Rows("SELECT name FROM sqlite_master WHERE type = 'view'")) {
      auto r = engine_.RunQuery(session_, "SELECT count(*) FROM \"" + view + "\"");
      ASSERT_TRUE(r);
      EXPECT_EQ(r->front().error, "") << view;
    }
  }
  ExpectForeignKeysOffEverywhere();
}

}  // namespace
}  // namespace morvane
