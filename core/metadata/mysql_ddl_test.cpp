/*
 * Pins the exact text of the MySQL CREATE TABLE and ALTER TABLE scripts, down to line breaks,
 * indentation and semicolons. Each test builds its awkward columns first, places them in a table
 * of cases that pair a diff with the expected script, then runs one generator over the table and
 * compares whole strings. A changed clause order or separator therefore fails here even where a
 * server would accept the result. Afterwards each test checks that a diff without a table name is
 * refused with that generator's own message. The SQL is compared but not executed.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/metadata/metadata.hpp"

namespace morvane {
namespace {

// The tests go through the Metadata interface and pick the implementation by driver kind, so they
// cover that lookup too.
const Metadata& Mysql() { return MetadataOf(db::DriverKind::kMysql); }

struct Case {
  const char* what;
  TableSchemaDiff diff;
  const char* expected;
  // Last and defaulted so that a case can leave it out. Only the ALTER TABLE case on quote
  // characters sets its own, sh`op, to see the database name quoted as well.
  const char* database = "shop";
};

// nullable is left at its default, which is false, so these columns come out as NOT NULL.
Column Int(const char* name) { return Column{.name = name, .data_type = "INT"}; }
// Such a column says nothing about nullability in CREATE TABLE and ADD COLUMN, but says NULL in
// CHANGE COLUMN.
Column Nullable(const char* name, const char* type) {
  return Column{.name = name, .data_type = type, .nullable = true};
}

TEST(MysqlDdl, CreateTable) {
  Column with_default = Nullable("created", "DATETIME");
  // This and the next default are the two spellings without a precision. Both must stay unquoted,
  // since the server refuses them as texts for a DATETIME.
  with_default.default_value = "CURRENT_TIMESTAMP";
  Column with_call = Nullable("updated", "DATETIME");
  with_call.default_value = "CURRENT_TIMESTAMP()";
  Column zero = Nullable("n", "INT");
  zero.default_value = "0";
  Column now = Nullable("d", "VARCHAR(10)");
  // Looks like a function call but is not one of the recognised spellings, so it must arrive as
  // the text 'now()'.
  now.default_value = "now()";
  Column precise = Nullable("p", "DATETIME(3)");
  // Digits between the parentheses are a precision, so the value stays unquoted.
  precise.default_value = "CURRENT_TIMESTAMP(3)";
  Column spelled = Nullable("s", "VARCHAR(20)");
  spelled.default_value = "current_timestamp";  // a text: the catalogue upper-cases the time
  Column almost = Nullable("a", "VARCHAR(30)");
  // Right prefix and parentheses, but x is not a digit, so the whole value falls back to a quoted
  // text.
  almost.default_value = "CURRENT_TIMESTAMP(x)";
  // The type says neither word itself, so both are added. nullable stays false, which puts NOT
  // NULL between the collation and INVISIBLE.
  Column attributes{.name = "u",
                    .data_type = "INT(5)",
                    .is_unsigned = true,
                    .is_zerofill = true,
                    .collation = "utf8mb4_bin",
                    .extra = "INVISIBLE"};

  // The foreign keys show that NO ACTION and an unset action write nothing, and that ON DELETE
  // comes before ON UPDATE although the initializers list them the other way round. In the last
  // case the C++ escapes hide the SQL: the default x\' , y has its backslash and its quote
  // doubled, so the script holds 'x\\'' , y' and the quote can't end the text early.
  const Case cases[] = {
      {"the documented example",
       {.table_name = "t",
        .added_columns = {Column{.name = "id",
                                 .data_type = "INT",
                                 .is_primary = true,
                                 .is_auto_increment = true},
                          Column{.name = "name",
                                 .data_type = "VARCHAR(50)",
                                 .nullable = true,
                                 .comment = "it's"}}},
       "CREATE TABLE `shop`.`t` (\n"
       "  `id` INT NOT NULL AUTO_INCREMENT,\n"
       "  `name` VARCHAR(50) COMMENT 'it''s',\n"
       "  PRIMARY KEY (`id`)\n"
       ");"},
      {"defaults: the current time unquoted, everything else quoted",
       {.table_name = "t",
        .added_columns = {with_default, with_call, zero, now, precise, spelled, almost}},
       "CREATE TABLE `shop`.`t` (\n"
       "  `created` DATETIME DEFAULT CURRENT_TIMESTAMP,\n"
       "  `updated` DATETIME DEFAULT CURRENT_TIMESTAMP(),\n"
       "  `n` INT DEFAULT '0',\n"
       "  `d` VARCHAR(10) DEFAULT 'now()',\n"
       "  `p` DATETIME(3) DEFAULT CURRENT_TIMESTAMP(3),\n"
       "  `s` VARCHAR(20) DEFAULT 'current_timestamp',\n"
       "  `a` VARCHAR(30) DEFAULT 'CURRENT_TIMESTAMP(x)'\n"
       ");"},
      {"unsigned, zerofill, collation and extra written",
       {.table_name = "t", .added_columns = {attributes}},
       "CREATE TABLE `shop`.`t` (\n"
       "  `u` INT(5) UNSIGNED ZEROFILL COLLATE utf8mb4_bin NOT NULL INVISIBLE\n"
       ");"},
      {"composite key, indexes and foreign keys in that order; other lists ignored",
       {.table_name = "t",
        .new_table_name = "ignored",
        .added_columns = {Column{.name = "a", .data_type = "INT", .is_primary = true},
                          Column{.name = "b", .data_type = "INT", .is_primary = true}},
        .dropped_columns = {"ignored"},
        .added_indexes = {Index{.name = "ix_ab", .columns = {"a", "b"}, .is_unique = true},
                          Index{.name = "ix_b", .columns = {"b"}}},
        .added_foreign_keys = {ForeignKey{.name = "fk_a",
                                          .column = "a",
                                          .referenced_table = "p",
                                          .referenced_column = "id",
                                          .on_update = "NO ACTION",
                                          .on_delete = "CASCADE"},
                               ForeignKey{.name = "fk_b",
                                          .column = "b",
                                          .referenced_table = "q",
                                          .referenced_column = "id"},
                               ForeignKey{.name = "fk_c",
                                          .column = "b",
                                          .referenced_table = "r",
                                          .referenced_column = "id",
                                          .on_update = "SET NULL",
                                          .on_delete = "RESTRICT"}}},
       "CREATE TABLE `shop`.`t` (\n"
       "  `a` INT NOT NULL,\n"
       "  `b` INT NOT NULL,\n"
       "  PRIMARY KEY (`a`, `b`),\n"
       "  UNIQUE INDEX `ix_ab` (`a`, `b`),\n"
       "  INDEX `ix_b` (`b`),\n"
       "  CONSTRAINT `fk_a` FOREIGN KEY (`a`) REFERENCES `p`(`id`) ON DELETE CASCADE,\n"
       "  CONSTRAINT `fk_b` FOREIGN KEY (`b`) REFERENCES `q`(`id`),\n"
       "  CONSTRAINT `fk_c` FOREIGN KEY (`b`) REFERENCES `r`(`id`) ON DELETE RESTRICT "
       "ON UPDATE SET NULL\n"
       ");"},
      {"quote characters stay inside their quotes",
       {.table_name = "we`ird",
        .added_columns = {Column{.name = "a`b",
                                 .data_type = "TEXT",
                                 .nullable = true,
                                 .default_value = R"(x\' , y)",
                                 .comment = R"(C:\dir\ it's)"}},
        .added_indexes = {Index{.name = "i`x", .columns = {"a`b"}}}},
       "CREATE TABLE `shop`.`we``ird` (\n"
       "  `a``b` TEXT DEFAULT 'x\\\\'' , y' COMMENT 'C:\\\\dir\\\\ it''s',\n"
       "  INDEX `i``x` (`a``b`)\n"
       ");"},
  };
  for (const Case& c : cases) {
    Result<std::string> sql = Mysql().GenerateCreateTableSQL(c.database, c.diff);
    // ASSERT_TRUE leaves the whole test at the first failed result, so *sql is never read without
    // a value; a mismatch in the EXPECT_EQ below lets the remaining cases run on.
    ASSERT_TRUE(sql.has_value()) << c.what << ": " << sql.error().message;
    EXPECT_EQ(*sql, c.expected) << c.what;
  }

  // A column is given but no table name, so the refusal can only come from the name check.
  Result<std::string> empty = Mysql().GenerateCreateTableSQL("shop", {.added_columns = {Int("a")}});
  ASSERT_FALSE(empty.has_value());
  EXPECT_EQ(empty.error().message, "table name cannot be empty");
}

TEST(MysqlDdl, AlterTable) {
  Column b = Int("b");
  // Paired below with an empty after, which must read as FIRST and not as AFTER with an empty
  // name.
  Column moved_first = Nullable("c", "TEXT");
  // Sets every attribute so that one line shows their fixed order: type, UNSIGNED, ZEROFILL,
  // collation, nullability, default, AUTO_INCREMENT, extra, comment. CHANGE COLUMN and ADD COLUMN
  // must agree on it, since it is not nullable. The name p2 differs from the original name p, so
  // the change is also a rename.
  Column full{.name = "p2",
              .data_type = "DECIMAL(8,2)",
              .nullable = false,
              .default_value = "CURRENT_TIMESTAMP",
              .is_primary = true,  // not read: the key stays as it is
              .is_auto_increment = true,
              .is_unsigned = true,
              .is_zerofill = true,
              .collation = "utf8mb4_bin",
              .extra = "INVISIBLE",
              .comment = "it's"};
  // The type repeats what both flags say, so the output must keep int(10) unsigned zerofill and
  // add neither word again.
  Column read_back{.name = "id",
                   .data_type = "int(10) unsigned zerofill",
                   .is_auto_increment = true,
                   .is_unsigned = true,
                   .is_zerofill = true};
  // Used only as an added column, so its nullability stays unsaid; the collation must come before
  // the default.
  Column added_nullable = Nullable("n", "INT");
  added_nullable.default_value = "7";
  added_nullable.collation = "latin1_bin";

  // fk_old is dropped in a statement of its own because its replacement is added in the next one,
  // while fk_gone, which has no replacement, is dropped among the main clauses. After a rename,
  // each ALTER TABLE names the new table. In `a``` the first two of the closing backticks are the
  // doubled one from the name a`, and the third ends the quoting.
  const Case cases[] = {
      {"the documented example",
       {.table_name = "t",
        .new_table_name = "u",
        .modified_columns = {ModifiedColumn{.original_name = "b", .after = "a", .column = b}},
        .dropped_columns = {"old"}},
       "RENAME TABLE `shop`.`t` TO `shop`.`u`;\n"
       "ALTER TABLE `shop`.`u`\n"
       "  DROP COLUMN `old`,\n"
       "  CHANGE COLUMN `b` `b` INT NOT NULL AFTER `a`;"},
      {"a rename alone has no semicolon",
       {.table_name = "t", .new_table_name = "u"},
       "RENAME TABLE `shop`.`t` TO `shop`.`u`"},
      {"nothing to do", {.table_name = "t"}, ""},
      {"the same name is no rename",
       {.table_name = "t", .new_table_name = "t", .dropped_columns = {"x"}},
       "ALTER TABLE `shop`.`t`\n  DROP COLUMN `x`;"},
      {"modified columns: every attribute, FIRST, and no position when after is absent",
       {.table_name = "t",
        .modified_columns = {ModifiedColumn{.original_name = "p", .column = full},
                             ModifiedColumn{.original_name = "c", .after = "", .column = moved_first}}},
       "ALTER TABLE `shop`.`t`\n"
       "  CHANGE COLUMN `p` `p2` DECIMAL(8,2) UNSIGNED ZEROFILL COLLATE utf8mb4_bin NOT NULL "
       "DEFAULT CURRENT_TIMESTAMP AUTO_INCREMENT INVISIBLE COMMENT 'it''s',\n"
       "  CHANGE COLUMN `c` `c` TEXT NULL FIRST;"},
      {"a column as the catalogue reads it: its type already says unsigned and zerofill",
       {.table_name = "t",
        .modified_columns = {ModifiedColumn{.original_name = "id", .column = read_back}}},
       "ALTER TABLE `shop`.`t`\n"
       "  CHANGE COLUMN `id` `id` int(10) unsigned zerofill NOT NULL AUTO_INCREMENT;"},
      {"an added nullable column says nothing about nullability",
       {.table_name = "t", .added_columns = {added_nullable, full}},
       "ALTER TABLE `shop`.`t`\n"
       "  ADD COLUMN `n` INT COLLATE latin1_bin DEFAULT '7',\n"
       "  ADD COLUMN `p2` DECIMAL(8,2) UNSIGNED ZEROFILL COLLATE utf8mb4_bin NOT NULL "
       "DEFAULT CURRENT_TIMESTAMP AUTO_INCREMENT INVISIBLE COMMENT 'it''s';"},
      {"every list, clauses in their fixed order",
       {.table_name = "t",
        .added_columns = {Int("added")},
        .modified_columns = {ModifiedColumn{.original_name = "m", .column = Int("m")}},
        .dropped_columns = {"dropped"},
        .added_indexes = {Index{.name = "ix_new", .columns = {"a", "b"}, .is_unique = true}},
        .modified_indexes = {ModifiedIndex{.original_name = "ix_old",
                                           .index = Index{.name = "ix_ren", .columns = {"c"}}}},
        .dropped_indexes = {"ix_gone"},
        .added_foreign_keys = {ForeignKey{.name = "fk_new",
                                          .column = "a",
                                          .referenced_table = "p",
                                          .referenced_column = "id",
                                          .on_update = "CASCADE",
                                          .on_delete = "SET NULL"}},
        .modified_foreign_keys = {ModifiedForeignKey{.original_name = "fk_old",
                                                     .foreign_key = ForeignKey{
                                                         .name = "fk_ren",
                                                         .column = "b",
                                                         .referenced_table = "q",
                                                         .referenced_column = "id",
                                                         .on_delete = "NO ACTION"}}},
        .dropped_foreign_keys = {"fk_gone"}},
       "ALTER TABLE `shop`.`t`\n"
       "  DROP FOREIGN KEY `fk_old`;\n"
       "ALTER TABLE `shop`.`t`\n"
       "  DROP COLUMN `dropped`,\n"
       "  ADD COLUMN `added` INT NOT NULL,\n"
       "  CHANGE COLUMN `m` `m` INT NOT NULL,\n"
       "  DROP FOREIGN KEY `fk_gone`,\n"
       "  DROP INDEX `ix_gone`,\n"
       "  ADD UNIQUE INDEX `ix_new` (`a`, `b`),\n"
       "  ADD CONSTRAINT `fk_new` FOREIGN KEY (`a`) REFERENCES `p`(`id`) ON DELETE SET NULL "
       "ON UPDATE CASCADE,\n"
       "  DROP INDEX `ix_old`,\n"
       "  ADD INDEX `ix_ren` (`c`),\n"
       "  ADD CONSTRAINT `fk_ren` FOREIGN KEY (`b`) REFERENCES `q`(`id`);"},
      {"a foreign key changing only its action, after a rename",
       {.table_name = "t",
        .new_table_name = "u",
        .modified_foreign_keys = {ModifiedForeignKey{
            .original_name = "fk",
            .foreign_key = ForeignKey{.name = "fk",
                                      .column = "a",
                                      .referenced_table = "p",
                                      .referenced_column = "id",
                                      .on_delete = "RESTRICT"}}}},
       "RENAME TABLE `shop`.`t` TO `shop`.`u`;\n"
       "ALTER TABLE `shop`.`u`\n"
       "  DROP FOREIGN KEY `fk`;\n"
       "ALTER TABLE `shop`.`u`\n"
       "  ADD CONSTRAINT `fk` FOREIGN KEY (`a`) REFERENCES `p`(`id`) ON DELETE RESTRICT;"},
      {"quote characters in every kind of name",
       {.table_name = "t`1",
        .new_table_name = "t`2",
        .modified_columns = {ModifiedColumn{
            .original_name = "o`c", .after = "a`", .column = Nullable("n`c", "INT")}},
        .dropped_indexes = {"i`x"}},
       "RENAME TABLE `sh``op`.`t``1` TO `sh``op`.`t``2`;\n"
       "ALTER TABLE `sh``op`.`t``2`\n"
       "  CHANGE COLUMN `o``c` `n``c` INT NULL AFTER `a```,\n"
       "  DROP INDEX `i``x`;",
       "sh`op"},
  };
  for (const Case& c : cases) {
    // The generator takes the diff by value and overwrites table_name in its own copy on a rename,
    // so the const case stays intact.
    Result<std::string> sql = Mysql().GenerateAlterTableSQL(c.database, c.diff);
    ASSERT_TRUE(sql.has_value()) << c.what << ": " << sql.error().message;
    EXPECT_EQ(*sql, c.expected) << c.what;
  }

  // The new name is set but the old one is not: the check has to come before the rename, which
  // would otherwise start from an empty name.
  Result<std::string> empty = Mysql().GenerateAlterTableSQL("shop", {.new_table_name = "u"});
  ASSERT_FALSE(empty.has_value());
  // The wording differs from the one for CREATE TABLE, so swapping the two messages would fail
  // both tests.
  EXPECT_EQ(empty.error().message, "table name is required");
}

}  // namespace
}  // namespace morvane
