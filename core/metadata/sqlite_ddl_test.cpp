/*
 * Checks the exact text of the CREATE TABLE and ALTER TABLE scripts for SQLite, without opening a
 * database. Each test builds table diffs, passes them through a helper to the SQLite metadata
 * object and compares the whole script, so spacing, quoting and statement order all count. The
 * ALTER test uses the overload without a pool, and therefore also pins down which changes fail
 * when the table's definition is not known.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/metadata/metadata.hpp"

namespace morvane {
namespace {

// Tables are named unqualified here: the database is not read.
Result<std::string> CreateSQL(TableSchemaDiff diff) {
  return MetadataOf(db::DriverKind::kSqlite).GenerateCreateTableSQL("", std::move(diff));
}
// With no pool there is no definition to read, so this call succeeds just for changes that SQLite
// makes in place.
Result<std::string> AlterSQL(TableSchemaDiff diff) {
  return MetadataOf(db::DriverKind::kSqlite).GenerateAlterTableSQL("", std::move(diff));
}

// The text in what is printed on failure, which tells the cases of one loop apart.
struct Case {
  const char* what;
  TableSchemaDiff diff;
  std::string expected;
};

// Columns are NOT NULL unless the third argument says otherwise, which is why Col("b", "TEXT") is
// expected with NOT NULL in the script.
Column Col(const char* name, const char* type, bool nullable = false) {
  return Column{.name = name, .data_type = type, .nullable = nullable};
}

TEST(SqliteDdl, CreateTable) {
  // The collation and the comment are set so that the comparison shows they are left out of the
  // script.
  Column id{.name = "id",
            .data_type = "INTEGER",
            .nullable = true,
            .is_primary = true,
            .is_auto_increment = true,
            .collation = "NOCASE",
            .comment = "not written"};
  Column quoted = Col("a", "TEXT", true);
  // CREATE writes defaults as raw expressions: 'abc' keeps the quotes given here, and the bare abc
  // below stays bare. ALTER differs and quotes the value itself, as the next test shows.
  quoted.default_value = "'abc'";
  Column expression = Col("b", "TEXT");
  expression.default_value = "abc";

  // The second case marks b as auto-increment although the key has two columns. The expected text
  // has no AUTOINCREMENT, because SQLite accepts the word only on a single inline key column.
  const Case cases[] = {
      {"one auto-increment key column is declared inline",
       {.table_name = "t", .added_columns = {id, quoted, expression}},
       "CREATE TABLE \"t\" (\n"
       "  \"id\" INTEGER PRIMARY KEY AUTOINCREMENT,\n"
       "  \"a\" TEXT DEFAULT 'abc',\n"
       "  \"b\" TEXT NOT NULL DEFAULT abc\n"
       ");\n"},
      {"two key columns get the clause, indexes follow as statements",
       {.table_name = "t",
        .added_columns = {Column{.name = "a", .data_type = "INT", .is_primary = true},
                          Column{.name = "b",
                                 .data_type = "INT",
                                 .is_primary = true,
                                 .is_auto_increment = true}},
        .added_indexes = {Index{.name = "ix", .columns = {"a", "b"}, .is_unique = true},
                          Index{.name = "iy", .columns = {"b"}}},
        .added_foreign_keys = {ForeignKey{.name = "fk",
                                          .column = "b",
                                          .referenced_table = "p",
                                          .referenced_column = "id",
                                          .on_update = "CASCADE",
                                          .on_delete = "SET NULL"}}},
       "CREATE TABLE \"t\" (\n"
       "  \"a\" INT NOT NULL,\n"
       "  \"b\" INT NOT NULL,\n"
       "  PRIMARY KEY (\"a\", \"b\"),\n"
       "  CONSTRAINT \"fk\" FOREIGN KEY (\"b\") REFERENCES \"p\"(\"id\") ON DELETE SET NULL "
       "ON UPDATE CASCADE\n"
       ");\n"
       "\n"
       "CREATE UNIQUE INDEX \"ix\" ON \"t\" (\"a\", \"b\");\n"
       "\n"
       "CREATE INDEX \"iy\" ON \"t\" (\"b\");\n"},
      {"quote characters stay inside their quotes",
       {.table_name = "t\"; DROP TABLE x; --", .added_columns = {Col("c\"", "INT", true)}},
       "CREATE TABLE \"t\"\"; DROP TABLE x; --\" (\n"
       "  \"c\"\"\" INT\n"
       ");\n"},
  };
  // The presence check is an ASSERT because the next line dereferences the result. The comparison
  // is an EXPECT, so one wrong script does not hide the remaining cases.
  for (const Case& c : cases) {
    Result<std::string> sql = CreateSQL(c.diff);
    ASSERT_TRUE(sql.has_value()) << c.what << ": " << sql.error().message;
    EXPECT_EQ(*sql, c.expected) << c.what;
  }

  // The diff has a valid column, so the missing table name is the only reason for the failure.
  Result<std::string> empty = CreateSQL({.added_columns = {id}});
  ASSERT_FALSE(empty.has_value());
  EXPECT_EQ(empty.error().message, "table name cannot be empty");
}

TEST(SqliteDdl, AlterTable) {
  // The default is the plain value x, and the script must contain 'x'. The one below, it's, must
  // come out as 'it''s' with its quote doubled.
  Column c = Col("c", "TEXT");
  c.default_value = "x";
  Column other{.name = "d",
               .data_type = "INTEGER",
               .nullable = true,
               .default_value = "it's",
               .is_primary = true,
               .is_auto_increment = true,
               .is_unsigned = true,
               .collation = "NOCASE",
               .extra = "x",
               .comment = "not written"};
  // Without the key and auto-increment flags the column can be added in place. The unchanged copy
  // is used below as a change that has to rebuild.
  Column other_plain = other;
  other_plain.is_auto_increment = false;
  other_plain.is_primary = false;  // a key needs the rebuild

  // The index case fixes the order of statements. The rename comes first, so later ones name u and
  // not t; a modified index is dropped and created again; drops precede the added column, and
  // index creation comes last, when new columns already exist.
  const Case cases[] = {
      {"a rename alone", {.table_name = "a", .new_table_name = "b"},
       "ALTER TABLE \"a\" RENAME TO \"b\";\n"},
      {"nothing to do", {.table_name = "a", .new_table_name = "a"}, ""},
      {"an empty table name is accepted", {.dropped_indexes = {"ix"}},
       "DROP INDEX IF EXISTS \"ix\";\n"},
      {"added columns: default quoted, MySQL and comment attributes not written",
       {.table_name = "t", .added_columns = {c, other_plain}},
       "ALTER TABLE \"t\" ADD COLUMN \"c\" TEXT NOT NULL DEFAULT 'x';\n"
       "ALTER TABLE \"t\" ADD COLUMN \"d\" INTEGER DEFAULT 'it''s';\n"},
      {"index changes: dropped, then modified, then added",
       {.table_name = "t",
        .new_table_name = "u",
        .added_columns = {Col("n", "INT", true)},
        .added_indexes = {Index{.name = "iy", .columns = {"b"}, .is_unique = true}},
        .modified_indexes = {ModifiedIndex{.original_name = "ix",
                                           .index = Index{.name = "ix", .columns = {"a", "b"}}}},
        .dropped_indexes = {"iz"}},
       "ALTER TABLE \"t\" RENAME TO \"u\";\n"
       "DROP INDEX IF EXISTS \"iz\";\n"
       "DROP INDEX IF EXISTS \"ix\";\n"
       "ALTER TABLE \"u\" ADD COLUMN \"n\" INT;\n"
       "CREATE INDEX \"ix\" ON \"u\" (\"a\", \"b\");\n"
       "CREATE UNIQUE INDEX \"iy\" ON \"u\" (\"b\");\n"},
      {"quote characters in names",
       {.table_name = "a\"", .new_table_name = "b\"", .dropped_indexes = {"i\"x"}},
       "ALTER TABLE \"a\"\"\" RENAME TO \"b\"\"\";\nDROP INDEX IF EXISTS \"i\"\"x\";\n"},
  };
  // A change SQLite cannot make in place needs the table's definition,
  // which only the call with the pool reads.
  const TableSchemaDiff rebuilds[] = {
      {.table_name = "t", .dropped_columns = {"x"}},
      {.table_name = "t",
       .modified_columns = {ModifiedColumn{.original_name = "c", .after = "a", .column = c}}},
      {.table_name = "t", .added_foreign_keys = {ForeignKey{.name = "fk"}}},
      {.table_name = "t", .dropped_foreign_keys = {"fk"}},
      {.table_name = "t", .added_columns = {other}},
  };
  // Each of these diffs must fail with the same message. The script is streamed only if the
  // assertion fails, which is when the result does hold a value to dereference.
  for (const TableSchemaDiff& diff : rebuilds) {
    Result<std::string> sql = AlterSQL(diff);
    ASSERT_FALSE(sql.has_value()) << *sql;
    EXPECT_EQ(sql.error().message, "table \"t\" was not found");
  }
  // An empty script counts as success here: renaming a to a has a value, and that value is the
  // empty string.
  for (const Case& c : cases) {
    Result<std::string> sql = AlterSQL(c.diff);
    ASSERT_TRUE(sql.has_value()) << c.what << ": " << sql.error().message;
    EXPECT_EQ(*sql, c.expected) << c.what;
  }
}

}  // namespace
}  // namespace morvane
