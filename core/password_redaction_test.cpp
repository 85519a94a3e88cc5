/*
 * Runs RedactPasswords over a table of scripts and compares the kept copy with the expected text
 * in full. The cases cover MySQL, MariaDB and PostgreSQL forms, and scripts that must come back
 * unchanged, so both a missed password and needless hiding fail.
 */
#include "core/password_redaction.hpp"

#include <gtest/gtest.h>

namespace morvane {
namespace {

// The first case holds a doubled and an escaped quote, so the literal must run to its last quote
// and leave nothing of it behind. In the second, SELECT 'pw' after the semicolon stays, which
// shows that the state is cleared between statements. The date after VALID UNTIL stays because
// UNTIL does not announce a password, even within CREATE ROLE.
TEST(RedactPasswords, HidesThePasswordsOfEachKindAndNothingElse) {
  struct Case {
    const char* typed;
    const char* kept;
  } cases[] = {
      // MySQL / MariaDB.
      {"CREATE USER 'ann'@'%' IDENTIFIED BY 's3cr''et\\'x'", "CREATE USER 'ann'@'%' IDENTIFIED BY '***'"},
      {"alter user bob identified with mysql_native_password by 'pw'; SELECT 'pw'",
       "alter user bob identified with mysql_native_password by '***'; SELECT 'pw'"},
      {"ALTER USER 'c'@'h' IDENTIFIED VIA ed25519 USING PASSWORD('pw')",
       "ALTER USER 'c'@'h' IDENTIFIED VIA ed25519 USING PASSWORD('***')"},
      {"SET PASSWORD FOR 'ann'@'%' = PASSWORD('pw')", "SET PASSWORD FOR 'ann'@'%' = PASSWORD('***')"},
      {"SET PASSWORD = 'pw'", "SET PASSWORD = '***'"},
      {"GRANT ALL ON db.* TO 'u'@'%' IDENTIFIED BY 'pw'", "GRANT ALL ON db.* TO 'u'@'%' IDENTIFIED BY '***'"},
      {"CREATE USER a IDENTIFIED BY 'one', b IDENTIFIED BY 'two'",
       "CREATE USER a IDENTIFIED BY '***', b IDENTIFIED BY '***'"},
      // PostgreSQL.
      {"CREATE ROLE app WITH LOGIN PASSWORD 'pw' VALID UNTIL '2030-01-01'",
       "CREATE ROLE app WITH LOGIN PASSWORD '***' VALID UNTIL '2030-01-01'"},
      {"ALTER ROLE \"App\" ENCRYPTED PASSWORD E'p\\'w'", "ALTER ROLE \"App\" ENCRYPTED PASSWORD '***'"},
      {"create user x password 'pw';\nALTER USER x RENAME TO y", "create user x password '***';\nALTER USER x RENAME TO y"},
      // Left as typed: no password, or a password only in a comment's or
      // another statement's text.
      {"SELECT 'IDENTIFIED BY x' AS by_text", "SELECT 'IDENTIFIED BY x' AS by_text"},
      {"UPDATE t SET password = 'x' WHERE id = 1", "UPDATE t SET password = 'x' WHERE id = 1"},
      {"-- CREATE USER a IDENTIFIED BY 'pw'\nSELECT 1", "-- CREATE USER a IDENTIFIED BY 'pw'\nSELECT 1"},
      {"ALTER ROLE app SET search_path = 'x'", "ALTER ROLE app SET search_path = 'x'"},
      {"", ""},
      // An unclosed literal is hidden to the end.
      {"CREATE USER a IDENTIFIED BY 'unclosed", "CREATE USER a IDENTIFIED BY '***'"},
  };
  // The typed script is printed on failure, since all cases share this one check.
  for (const Case& c : cases) EXPECT_EQ(RedactPasswords(c.typed), c.kept) << c.typed;
}

}  // namespace
}  // namespace morvane
