#include <gtest/gtest.h>

#include <string>

#include "core/metadata/metadata.hpp"

namespace morvane {
namespace {

// Tables are named unqualified here: the database is not read.
Result<std::string> CreateSQL(TableSchemaDiff diff) {
  return MetadataOf(db::DriverKind::kSqlite).GenerateCreateTableSQL("", std::move(diff));
}
Result<std::string> AlterSQL(TableSchemaDiff diff) {
  return MetadataOf(db::DriverKind::kSqlite).GenerateAlterTableSQL("", std::move(diff));
}

struct Case {
  const char* what;
  TableSchemaDiff diff;
  std::string expected;
};

Column Col(const char* name, const char* type, bool nullable = false) {
  return Column{.name = name, .data_type = type, .nullable = nullable};
}

// The rebuild skeleton for a table; only the two names vary.
std::string Skeleton(const std::string& table) {
  return "-- SQLite does not support dropping or modifying columns directly.\n"
         "-- To perform these operations (e.g. drop column, update foreign keys), the table "
         "must be recreated.\n"
         "-- Please review the following recreation script carefully before executing.\n"
         "\n"
         "PRAGMA foreign_keys=off;\n"
         "BEGIN TRANSACTION;\n"
         "\n"
         "-- 1. Create a new table\n"
         "CREATE TABLE \"" + table + "_new\" (\n"
         "    -- ... Add your new column definitions here ...\n"
         ");\n"
         "\n"
         "-- 2. Copy data from the old table to the new table\n"
         "INSERT INTO \"" + table + "_new\" (/* columns */) SELECT /* columns */ FROM \"" +
         table + "\";\n"
         "\n"
         "-- 3. Drop the old table\n"
         "DROP TABLE \"" + table + "\";\n"
         "\n"
         "-- 4. Rename the new table to the original name\n"
         "ALTER TABLE \"" + table + "_new\" RENAME TO \"" + table + "\";\n"
         "\n"
         "COMMIT;\n"
         "PRAGMA foreign_keys=on;\n";
}

TEST(SqliteDdl, CreateTable) {
  Column id{.name = "id",
            .data_type = "INTEGER",
            .nullable = true,
            .is_primary = true,
            .is_auto_increment = true,
            .collation = "NOCASE",
            .comment = "not written"};
  Column quoted = Col("a", "TEXT", true);
  quoted.default_value = "'abc'";
  Column expression = Col("b", "TEXT");
  expression.default_value = "abc";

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
  for (const Case& c : cases) {
    Result<std::string> sql = CreateSQL(c.diff);
    ASSERT_TRUE(sql.has_value()) << c.what << ": " << sql.error().message;
    EXPECT_EQ(*sql, c.expected) << c.what;
  }

  Result<std::string> empty = CreateSQL({.added_columns = {id}});
  ASSERT_FALSE(empty.has_value());
  EXPECT_EQ(empty.error().message, "table name cannot be empty");
}

TEST(SqliteDdl, AlterTable) {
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
  Column other_plain = other;
  other_plain.is_auto_increment = false;

  const Case cases[] = {
      {"a rename alone", {.table_name = "a", .new_table_name = "b"},
       "ALTER TABLE \"a\" RENAME TO \"b\";\n"},
      {"nothing to do", {.table_name = "a", .new_table_name = "a"}, ""},
      {"an empty table name is accepted", {.dropped_indexes = {"ix"}},
       "DROP INDEX IF EXISTS \"ix\";\n"},
      {"a rename and a dropped column: the skeleton uses the new name",
       {.table_name = "a", .new_table_name = "b", .dropped_columns = {"x"}},
       "ALTER TABLE \"a\" RENAME TO \"b\";\n" + Skeleton("b")},
      {"an added column beside a dropped one is left to the rebuild",
       {.table_name = "t", .added_columns = {c}, .dropped_columns = {"x"}}, Skeleton("t")},
      {"a column that only moved needs the rebuild",
       {.table_name = "t",
        .modified_columns = {ModifiedColumn{.original_name = "c", .after = "a", .column = c}}},
       Skeleton("t")},
      {"an added foreign key needs the rebuild",
       {.table_name = "t", .added_foreign_keys = {ForeignKey{.name = "fk"}}}, Skeleton("t")},
      {"a modified foreign key needs the rebuild",
       {.table_name = "t", .modified_foreign_keys = {ModifiedForeignKey{.original_name = "fk"}}},
       Skeleton("t")},
      {"a dropped foreign key needs the rebuild",
       {.table_name = "t", .added_indexes = {Index{.name = "ix"}}, .dropped_foreign_keys = {"fk"}},
       Skeleton("t")},
      {"added columns: default quoted, MySQL and comment attributes not written",
       {.table_name = "t", .added_columns = {c, other_plain}},
       "ALTER TABLE \"t\" ADD COLUMN \"c\" TEXT NOT NULL DEFAULT 'x';\n"
       "ALTER TABLE \"t\" ADD COLUMN \"d\" INTEGER DEFAULT 'it''s';\n"},
      {"an added auto-increment column needs the rebuild",
       {.table_name = "t", .new_table_name = "u", .added_columns = {c, other}},
       "ALTER TABLE \"t\" RENAME TO \"u\";\n" + Skeleton("u")},
      {"index changes: dropped, then modified, then added",
       {.table_name = "t",
        .new_table_name = "u",
        .added_columns = {Col("n", "INT", true)},
        .added_indexes = {Index{.name = "iy", .columns = {"b"}, .is_unique = true}},
        .modified_indexes = {ModifiedIndex{.original_name = "ix",
                                           .index = Index{.name = "ix", .columns = {"a", "b"}}}},
        .dropped_indexes = {"iz"}},
       "ALTER TABLE \"t\" RENAME TO \"u\";\n"
       "ALTER TABLE \"u\" ADD COLUMN \"n\" INT;\n"
       "DROP INDEX IF EXISTS \"iz\";\n"
       "DROP INDEX IF EXISTS \"ix\";\n"
       "CREATE INDEX \"ix\" ON \"u\" (\"a\", \"b\");\n"
       "CREATE UNIQUE INDEX \"iy\" ON \"u\" (\"b\");\n"},
      {"quote characters in names, also in the skeleton",
       {.table_name = "a\"", .new_table_name = "b\"", .dropped_columns = {"x"}},
       "ALTER TABLE \"a\"\"\" RENAME TO \"b\"\"\";\n" + Skeleton("b\"\"")},
  };
  for (const Case& c : cases) {
    Result<std::string> sql = AlterSQL(c.diff);
    ASSERT_TRUE(sql.has_value()) << c.what << ": " << sql.error().message;
    EXPECT_EQ(*sql, c.expected) << c.what;
  }
}

}  // namespace
}  // namespace morvane
