/*
 * Checks the SQL text built for creating, dropping and editing databases and for dropping and
 * renaming tables, in the dialect of each DriverKind. No server is contacted: MetadataOf picks the
 * dialect, the call returns text or an error, and the test compares it with an exact string. The
 * database tests pass results through Outcome, which folds success and failure into one string, so
 * a case table needs a single expected column.
 */
#include <gtest/gtest.h>

#include "core/metadata/metadata.hpp"

namespace morvane {
namespace {

using db::DriverKind;

// Either the statement text or the error text.
std::string Outcome(const Result<std::string>& result) {
  // The prefix keeps a refusal distinct from a statement, so an expected value starting with
  // "error: " also asserts that the call failed.
  return result ? *result : "error: " + result.error().message;
}

// Ends each statement with a bar, so their number shows in the text: an empty list gives "", one
// statement gives "...;|".
std::string Outcome(const Result<std::vector<std::string>>& result) {
  if (!result) return "error: " + result.error().message;
  std::string out;
  for (const std::string& statement : *result) out += statement + "|";
  return out;
}

TEST(AdminStatements, CreateDatabase) {
  struct Case {
    DriverKind kind;
    const char* name;
    const char* collation;
    const char* expected;
  };
  // MySQL's collation goes into the statement unquoted, so a value with a semicolon and spaces is
  // refused. PostgreSQL's becomes a string literal, where the quote in x' is doubled and the rest
  // stays inside the literal. An empty collation leaves the clause out.
  const Case cases[] = {
      {DriverKind::kMysql, "shop", "utf8mb4_bin", "CREATE DATABASE `shop` COLLATE utf8mb4_bin;"},
      {DriverKind::kMysql, "shop", "", "CREATE DATABASE `shop`;"},
      {DriverKind::kMysql, "we`ird", "", "CREATE DATABASE `we``ird`;"},
      {DriverKind::kMysql, "shop", "utf8mb4_bin; DROP DATABASE x", "error: invalid collation name"},
      {DriverKind::kPostgres, "shop", "C",
       "CREATE DATABASE \"shop\" LC_COLLATE = 'C' LC_CTYPE = 'C';"},
      {DriverKind::kPostgres, "shop", "", "CREATE DATABASE \"shop\";"},
      {DriverKind::kPostgres, "a\"b", "en_US.UTF-8",
       "CREATE DATABASE \"a\"\"b\" LC_COLLATE = 'en_US.UTF-8' LC_CTYPE = 'en_US.UTF-8';"},
      {DriverKind::kPostgres, "shop", "x' TEMPLATE template0 --",
       "CREATE DATABASE \"shop\" LC_COLLATE = 'x'' TEMPLATE template0 --' "
       "LC_CTYPE = 'x'' TEMPLATE template0 --';"},
      {DriverKind::kSqlite, "shop", "", "error: creating database is not supported for SQLite"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Outcome(MetadataOf(c.kind).CreateDatabaseSQL(c.name, c.collation)), c.expected)
        << c.name;
  }
}

TEST(AdminStatements, DropDatabase) {
  EXPECT_EQ(Outcome(MetadataOf(DriverKind::kMysql).DropDatabaseSQL("shop")),
            "DROP DATABASE `shop`;");
  EXPECT_EQ(Outcome(MetadataOf(DriverKind::kPostgres).DropDatabaseSQL("shop")),
            "DROP DATABASE \"shop\";");
  // The backtick inside the name is doubled, so the identifier closes only at the last backtick
  // and the text after the semicolon remains part of one name.
  EXPECT_EQ(Outcome(MetadataOf(DriverKind::kMysql).DropDatabaseSQL("a`; DROP DATABASE b; --")),
            "DROP DATABASE `a``; DROP DATABASE b; --`;");
  EXPECT_EQ(Outcome(MetadataOf(DriverKind::kSqlite).DropDatabaseSQL("main")),
            "error: dropping database is not supported for SQLite");
}

TEST(AdminStatements, EditDatabase) {
  struct Case {
    DriverKind kind;
    const char* current;
    const char* renamed;
    const char* collation;
    const char* expected;
  };
  // Equal names mean no rename and an empty collation means no collation change; with both, MySQL
  // and PostgreSQL succeed with an empty list, while SQLite still refuses. MySQL reports the
  // rename first: shop to store with a collation gives the rename error.
  const Case cases[] = {
      {DriverKind::kMysql, "shop", "store", "",
       "error: renaming database is not natively supported in MySQL"},
      {DriverKind::kMysql, "shop", "store", "utf8mb4_bin",
       "error: renaming database is not natively supported in MySQL"},
      {DriverKind::kMysql, "shop", "shop", "utf8mb4_bin",
       "ALTER DATABASE `shop` COLLATE utf8mb4_bin;|"},
      {DriverKind::kMysql, "shop", "shop", "", ""},
      {DriverKind::kMysql, "shop", "shop", "latin1 CHARACTER SET x",
       "error: invalid collation name"},
      {DriverKind::kPostgres, "shop", "store", "", "ALTER DATABASE \"shop\" RENAME TO \"store\";|"},
      {DriverKind::kPostgres, "shop", "shop", "", ""},
      {DriverKind::kPostgres, "shop", "shop", "C",
       "error: changing collation of an existing database is not directly supported in "
       "PostgreSQL via simple ALTER"},
      // Refused before the rename runs, so the database keeps its name.
      {DriverKind::kPostgres, "shop", "store", "C",
       "error: changing collation of an existing database is not directly supported in "
       "PostgreSQL via simple ALTER"},
      {DriverKind::kPostgres, "o\"ld", "n\"ew", "",
       "ALTER DATABASE \"o\"\"ld\" RENAME TO \"n\"\"ew\";|"},
      {DriverKind::kSqlite, "main", "main", "",
       "error: editing database is not supported for SQLite"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Outcome(MetadataOf(c.kind).EditDatabaseSQL(c.current, c.renamed, c.collation)),
              c.expected)
        << c.current << " -> " << c.renamed << " " << c.collation;
  }
}

TEST(AdminStatements, DropAndRenameTable) {
  EXPECT_EQ(MetadataOf(DriverKind::kSqlite).DropTableSQL("t"), "DROP TABLE \"t\";");
  EXPECT_EQ(MetadataOf(DriverKind::kPostgres).DropTableSQL("t"), "DROP TABLE \"t\";");
  EXPECT_EQ(MetadataOf(DriverKind::kMysql).DropTableSQL("t"), "DROP TABLE `t`;");
  EXPECT_EQ(MetadataOf(DriverKind::kMysql).DropTableSQL("t`; DROP TABLE u"),
            "DROP TABLE `t``; DROP TABLE u`;");

  // Here the dialects differ in syntax, not just in quoting: MySQL gets RENAME TABLE, the other
  // two ALTER TABLE.
  EXPECT_EQ(MetadataOf(DriverKind::kMysql).RenameTableSQL("a", "b"), "RENAME TABLE `a` TO `b`;");
  EXPECT_EQ(MetadataOf(DriverKind::kPostgres).RenameTableSQL("a", "b"),
            "ALTER TABLE \"a\" RENAME TO \"b\";");
  EXPECT_EQ(MetadataOf(DriverKind::kSqlite).RenameTableSQL("a", "b"),
            "ALTER TABLE \"a\" RENAME TO \"b\";");
  // A quote at the edge of a name meets the delimiter: a" ends in three quotes, two for the one in
  // the name and one to close.
  EXPECT_EQ(MetadataOf(DriverKind::kSqlite).RenameTableSQL("a\"", "\"b"),
            "ALTER TABLE \"a\"\"\" RENAME TO \"\"\"b\";");
}

}  // namespace
}  // namespace morvane
