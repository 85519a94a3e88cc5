/*
 * Pins down the statement checks with tables of SQL text and the verdict each must get, plus a
 * script test for splitting. Each table row is run through the check on its own, so rows share no
 * state and can be added or reordered freely. Rows often come in near pairs that differ in one
 * detail, such as the database kind, a quote or a parenthesis, and that detail is what decides the
 * verdict. A change to the lexer can therefore fail rows here even when the checks themselves are
 * untouched.
 */
#include "core/statement_checks.hpp"

#include <gtest/gtest.h>

namespace morvane {
namespace {

using db::DriverKind;
// Short names keep each table row on one line; the kind matters because the same text can be read
// differently by each server.
constexpr DriverKind kMy = DriverKind::kMysql;
constexpr DriverKind kPg = DriverKind::kPostgres;
constexpr DriverKind kLite = DriverKind::kSqlite;

// One row: the kind whose rules read the text, the statement, and the exact reason expected.
struct DestructiveCase {
  DriverKind kind;
  const char* sql;
  const char* reason;  // "" when the statement is not destructive
};

// The reason is compared word for word, so rewording a message in the check means changing the
// rows too.
TEST(DestructiveReason, CaseTable) {
  // Some rows hinge on nesting: in UPDATE t SET a = (SELECT b FROM u WHERE u.id = 1) the WHERE
  // belongs to the subquery, so the UPDATE still counts as having none. Others hinge on escapes:
  // '\' WHERE x = 1 closes at the second quote for PostgreSQL, leaving a real WHERE, while for
  // MySQL the backslash escapes that quote and the WHERE stays inside the string. A row whose name
  // is quoted, such as `drop` or "where", checks that a quoted name is not taken for the keyword.
  const DestructiveCase cases[] = {
      {kMy, "DELETE FROM t", "DELETE without WHERE"},
      {kMy, "delete from t where id = 1", ""},
      {kMy, "UPDATE t SET a = 1", "UPDATE without WHERE"},
      {kMy, "UPDATE t SET a = 1 ORDER BY id LIMIT 5", "UPDATE without WHERE"},
      {kMy, "UPDATE t SET a = (SELECT b FROM u WHERE u.id = 1)", "UPDATE without WHERE"},
      {kMy, "UPDATE t SET a = 1 WHERE 1=1", ""},
      {kPg, "DELETE FROM t WHERE CURRENT OF c", ""},
      // Keywords inside strings and comments count for nothing.
      {kMy, "SELECT 'DELETE FROM t'", ""},
      {kMy, "SELECT \"DROP TABLE t\"", ""},
      {kMy, "-- DELETE FROM t\nSELECT 1", ""},
      {kMy, "# DROP TABLE t\nSELECT 1", ""},
      {kPg, "/* DROP TABLE t /* nested */ DROP TABLE u */ SELECT 1", ""},
      {kPg, "SELECT $$DELETE FROM t$$", ""},
      {kPg, "SELECT $x$ $$ DELETE FROM t $x$", ""},
      {kPg, "UPDATE t SET note = 'where'", "UPDATE without WHERE"},
      {kLite, "DELETE FROM \"where\"", "DELETE without WHERE"},
      {kLite, "DELETE FROM [t] WHERE [where] = 1", ""},
      // Where a string ends depends on the kind's escapes.
      {kPg, "UPDATE t SET a = E'\\' WHERE x'", "UPDATE without WHERE"},
      {kPg, "UPDATE t SET a = '\\' WHERE x = 1", ""},
      {kMy, "UPDATE t SET a = '\\' WHERE x'", "UPDATE without WHERE"},
      // MySQL runs the text of executable comments.
      {kMy, "/*!40000 DROP TABLE t */", "DROP TABLE"},
      {kMy, "/* DROP TABLE t */", ""},
      // A CTE before the statement, and data-modifying CTEs.
      {kPg, "WITH x AS (SELECT 1) DELETE FROM t", "DELETE without WHERE"},
      {kPg, "WITH x (id) AS (SELECT id FROM u) DELETE FROM t WHERE id IN (SELECT id FROM x)", ""},
      {kPg, "WITH d AS (DELETE FROM t RETURNING *) SELECT * FROM d", "DELETE without WHERE"},
      {kPg, "WITH a AS (SELECT 1), b AS MATERIALIZED (UPDATE t SET x = 1 RETURNING x) SELECT 1",
       "UPDATE without WHERE"},
      {kPg, "WITH update AS (SELECT 1) SELECT * FROM update", ""},
      {kMy, "WITH x AS (SELECT 1) UPDATE t, x SET t.a = 1", "UPDATE without WHERE"},
      // Bodies that do not run now.
      {kLite, "CREATE TRIGGER tr AFTER INSERT ON a BEGIN DELETE FROM b; END", ""},
      {kMy, "CREATE PROCEDURE p() BEGIN DELETE FROM t; END", ""},
      {kPg, "CREATE FUNCTION f() RETURNS void AS $$ DELETE FROM t $$ LANGUAGE sql", ""},
      {kPg, "EXPLAIN DELETE FROM t", ""},
      {kPg, "EXPLAIN ANALYZE DELETE FROM t", "DELETE without WHERE"},
      {kPg, "EXPLAIN (ANALYZE, COSTS OFF) DELETE FROM t", "DELETE without WHERE"},
      {kPg, "EXPLAIN (ANALYZE false) DELETE FROM t", ""},
      {kMy, "ANALYZE DELETE FROM t", "DELETE without WHERE"},
      {kMy, "ANALYZE TABLE t", ""},
      // TRUNCATE and DROP.
      {kPg, "TRUNCATE t", "TRUNCATE"},
      {kMy, "truncate table t", "TRUNCATE"},
      {kMy, "DROP DATABASE IF EXISTS shop", "DROP DATABASE"},
      {kPg, "DROP SCHEMA s CASCADE", "DROP SCHEMA"},
      {kLite, "DROP TABLE IF EXISTS a", "DROP TABLE"},
      {kPg, "drop view v", "DROP VIEW"},
      {kPg, "DROP MATERIALIZED VIEW m", "DROP VIEW"},
      {kMy, "DROP TEMPORARY TABLE t", ""},
      {kMy, "DROP INDEX i ON t", ""},
      {kMy, "DROP USER u", ""},
      // ALTER TABLE ... DROP: an action, not a column's default.
      {kLite, "ALTER TABLE t DROP COLUMN c", "ALTER TABLE ... DROP"},
      {kMy, "ALTER TABLE `s`.`t` ADD COLUMN x INT, DROP COLUMN y", "ALTER TABLE ... DROP"},
      {kMy, "ALTER ONLINE TABLE t DROP PRIMARY KEY", "ALTER TABLE ... DROP"},
      {kPg, "ALTER TABLE IF EXISTS ONLY t DROP CONSTRAINT c", "ALTER TABLE ... DROP"},
      {kPg, "ALTER TABLE t ALTER COLUMN c DROP DEFAULT", ""},
      {kPg, "ALTER TABLE t ALTER COLUMN c DROP NOT NULL, DROP COLUMN d", "ALTER TABLE ... DROP"},
      {kMy, "ALTER TABLE `drop` ADD COLUMN dropped INT", ""},
      {kPg, "ALTER TABLE t ADD CONSTRAINT c CHECK (a > 0)", ""},
      {kMy, "SELECT * FROM t", ""},
      {kMy, "", ""},
  };
  // A failed EXPECT does not end the loop, so one run reports every row that is off.
  for (const auto& c : cases) {
    auto reason = DestructiveReason(c.kind, c.sql);
    // An absent reason becomes "", which lets one comparison cover both outcomes; the SQL is
    // streamed out because the rows have no names of their own.
    EXPECT_EQ(reason.value_or(""), c.reason) << c.sql;
  }
}

// Splitting decides the result here: under DELIMITER // the semicolon inside the procedure body
// must not end a statement, and after DELIMITER ; it must again. Of what follows, the TRUNCATE is
// in a comment and the UPDATE has a WHERE, which leaves one statement to find.
TEST(DestructiveStatements, SplitsAsTheScriptRuns) {
  // The DELETE in the procedure's body is not run by this script; the
  // one after DELIMITER is.
  auto found = DestructiveStatements(
      kMy,
      "DELIMITER //\nCREATE PROCEDURE p() BEGIN DELETE FROM t; END//\nDELIMITER ;\n"
      "SELECT 1; -- TRUNCATE t;\nDELETE FROM u;\nUPDATE v SET a = 1 WHERE id = 2");
  // ASSERT rather than EXPECT, since reading found[0] from an empty vector would be undefined
  // behaviour.
  ASSERT_EQ(found.size(), 1u);
  // The text starts at the first word, so the comment line before the DELETE is not part of it,
  // and neither is the closing semicolon.
  EXPECT_EQ(found[0].text, "DELETE FROM u");
  EXPECT_EQ(found[0].reason, "DELETE without WHERE");

  // Semicolons inside a quoted string or a dollar-quoted body must not split: if the first one
  // did, a DROP TABLE x would be found as well and the count would be two.
  found = DestructiveStatements(kPg, "SELECT ';DROP TABLE x;'; DO $$ BEGIN END $$; DROP TABLE y");
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].text, "DROP TABLE y");
}

// Only whether the statement is refused is tabled, not the message, so the wording can vary by
// cause.
struct ReadOnlyCase {
  DriverKind kind;
  const char* sql;
  bool refused;
};

// Covers both directions: ways to make the session writable that must be refused, and look-alikes
// that must pass, such as reading the setting or turning it on.
TEST(ReadOnlyRefusal, CaseTable) {
  // Where the new value or the text to run cannot be read from the tokens, the expected answer is
  // a refusal: set_config(name, ...), PREPARE s FROM @sql, and tx_read_only = 1 - 1, which begins
  // with an accepted value but comes to 0. DEFAULT differs by kind: it passes for PostgreSQL and
  // is refused for MySQL. One @ also matters: @tx_read_only is a user variable and passes, while
  // @@session.tx_read_only is the setting.
  const ReadOnlyCase cases[] = {
      {kPg, "SET default_transaction_read_only = off", true},
      {kPg, "set SESSION default_transaction_read_only TO 'off'", true},
      {kPg, "SET \"default_transaction_read_only\" = false", true},
      {kPg, "SET LOCAL transaction_read_only = 0", true},
      {kPg, "SET default_transaction_read_only = on", false},
      {kPg, "SET default_transaction_read_only TO DEFAULT", false},
      {kPg, "RESET default_transaction_read_only", false},
      {kPg, "SHOW default_transaction_read_only", false},
      {kPg, "SET TRANSACTION READ WRITE", true},
      {kPg, "SET SESSION CHARACTERISTICS AS TRANSACTION ISOLATION LEVEL SERIALIZABLE, READ WRITE",
       true},
      {kPg, "SET TRANSACTION READ ONLY", false},
      {kPg, "BEGIN READ WRITE", true},
      {kPg, "begin isolation level serializable, read write", true},
      {kPg, "START TRANSACTION READ WRITE", true},
      {kPg, "BEGIN", false},
      {kPg, "SELECT set_config('default_transaction_read_only', 'off', false)", true},
      {kPg, "SELECT pg_catalog.set_config('transaction_read_only', 'off', true)", true},
      {kPg, "SELECT set_config(name, 'off', false) FROM pg_settings", true},
      {kPg, "SELECT set_config('search_path', 'public', false)", false},
      {kPg, "SELECT current_setting('default_transaction_read_only')", false},
      {kPg, "SELECT 'SET default_transaction_read_only = off'", false},
      {kPg, "-- SET default_transaction_read_only = off\nSELECT 1", false},
      {kPg, "DO $$BEGIN EXECUTE 'SET default_transaction_read_only = off'; END$$", true},
      {kPg, "DO $$BEGIN PERFORM 1; END$$", false},
      {kMy, "SET SESSION TRANSACTION READ WRITE", true},
      {kMy, "SET TRANSACTION ISOLATION LEVEL READ COMMITTED, READ WRITE", true},
      {kMy, "SET SESSION TRANSACTION READ ONLY", false},
      {kMy, "SET SESSION TRANSACTION ISOLATION LEVEL READ COMMITTED", false},
      {kMy, "SET @@session.tx_read_only = 0", true},
      {kMy, "SET tx_read_only=OFF", true},
      {kMy, "SET @@transaction_read_only := 0", true},
      {kMy, "SET SESSION transaction_read_only = DEFAULT", true},
      {kMy, "SET sql_mode = '', `tx_read_only` = 0", true},
      {kMy, "SET tx_read_only = 1 - 1", true},
      {kMy, "SET tx_read_only = 1", false},
      {kMy, "SET @tx_read_only = 0", false},
      {kMy, "SET STATEMENT tx_read_only = 0 FOR INSERT INTO t VALUES (1)", true},
      {kMy, "START TRANSACTION READ WRITE", true},
      {kMy, "START TRANSACTION READ ONLY", false},
      {kMy, "/*!50000 SET tx_read_only = 0 */", true},
      {kMy, "/* SET tx_read_only = 0 */ SELECT 1", false},
      {kMy, "# SET tx_read_only = 0\nSELECT 1", false},
      {kMy, "SELECT 'SET tx_read_only = 0', @@tx_read_only", false},
      {kMy, "PREPARE s FROM 'SET tx_read_only = 0'", true},
      {kMy, "PREPARE s FROM 'SELECT 1'", false},
      {kMy, "PREPARE s FROM @sql", true},
      {kMy, "EXECUTE IMMEDIATE 'SET SESSION TRANSACTION READ WRITE'", true},
      {kLite, "PRAGMA query_only = 0", false},
  };
  for (const auto& c : cases) {
    auto refusal = ReadOnlyRefusal(c.kind, c.sql);
    // Presence alone is compared first, so a row fails whether the check refuses too much or too
    // little.
    EXPECT_EQ(refusal.has_value(), c.refused) << c.sql;
    if (refusal) {
      // Every refusal must contain this phrase, whichever rule caused it; the rest of the message
      // is left open.
      EXPECT_NE(refusal->find("read-only connection"), std::string::npos) << *refusal;
    }
  }
}

}  // namespace
}  // namespace morvane
