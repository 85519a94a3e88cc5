#include "base/redact.hpp"

#include <gtest/gtest.h>

#include <string>

namespace morvane::log {
namespace {

struct Case {
  std::string in, out;
};

TEST(Redact, PasswordsInStatementsAndSettingsAreMasked) {
  const Case cases[] = {
      // MariaDB / MySQL accounts
      {"CREATE USER 'u'@'%' IDENTIFIED BY 'hunter2'", "CREATE USER 'u'@'%' IDENTIFIED BY '***'"},
      {"alter user bob identified with mysql_native_password by \"hunter2\" ;",
       "alter user bob identified with mysql_native_password by \"***\" ;"},
      {"CREATE USER x IDENTIFIED VIA ed25519 USING PASSWORD('hunter2')",
       "CREATE USER x IDENTIFIED VIA ed25519 USING PASSWORD('***')"},
      {"SET PASSWORD FOR 'a=b'@'h' = PASSWORD('hunter2')", "SET PASSWORD FOR 'a=b'@'h' = PASSWORD('***')"},
      {"SET PASSWORD = 'hunter2'", "SET PASSWORD = '***'"},
      {"GRANT ALL ON *.* TO u IDENTIFIED BY 'it''s \\' secret' WITH GRANT OPTION",
       "GRANT ALL ON *.* TO u IDENTIFIED BY '***' WITH GRANT OPTION"},
      // PostgreSQL roles and mappings
      {"ALTER ROLE app WITH LOGIN PASSWORD 'hunter2' VALID UNTIL 'infinity'",
       "ALTER ROLE app WITH LOGIN PASSWORD '***' VALID UNTIL 'infinity'"},
      {"create role r encrypted password 'md5abc'", "create role r encrypted password '***'"},
      {"OPTIONS (user 'u', password 'hunter2')", "OPTIONS (user 'u', password '***')"},
      // An unclosed literal is masked to the end: where it ends cannot be told.
      {"near 'IDENTIFIED BY 'hunter2 at line 1", "near 'IDENTIFIED BY '***"},
      // Connection strings, URLs and key values
      {"host=db password=hunter2 dbname=x", "host=db password=*** dbname=x"},
      {"host=db password='hun ter2' dbname=x", "host=db password='***' dbname=x"},
      {"postgres://app:hunter2@db:5432/x", "postgres://app:***@db:5432/x"},
      {"mysql://app@db/x has no password", "mysql://app@db/x has no password"},
      {"http://127.0.0.1:8080/#token=abc123", "http://127.0.0.1:8080/#token=***"},
      {"{\"pass\":\"hunter2\",\"db\":\"x\"}", "{\"pass\":\"***\",\"db\":\"x\"}"},
      {"secret: hunter2; next", "secret: ***; next"},
      {"pwd=hunter2&ssl=1", "pwd=***&ssl=1"},
      // What says nothing secret stays as it is.
      {"Access denied for user 'u'@'h' (using password: YES)",
       "Access denied for user 'u'@'h' (using password: YES)"},
      {"the password is wrong", "the password is wrong"},
      {"SELECT identified, passport, tokens FROM t", "SELECT identified, passport, tokens FROM t"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(Redact(c.in), c.out) << c.in;
}

TEST(Redact, RegisteredSecretsAreMaskedWhereverTheyAppear) {
  AddSecret("s3cr3t-Pa55");
  AddSecret("s3cr3t-Pa55-longer");  // the longer one is masked whole
  AddSecret("ab");                  // too short to register
  EXPECT_EQ(Redact("failed: s3cr3t-Pa55 and s3cr3t-Pa55-longer"), "failed: *** and ***");
  EXPECT_EQ(Redact("xs3cr3t-Pa55s3cr3t-Pa55y"), "x******y");
  EXPECT_EQ(Redact("a tab, an abbey"), "a tab, an abbey");
}

TEST(Redact, LongAndHostileTextsEndAndStayBounded) {
  // Neither recursion nor backtracking: a long text with many openings is
  // scanned once.
  std::string text;
  for (int i = 0; i < 20000; ++i) text += "password FOR 'x' identified by ";
  const std::string out = Redact(text);
  EXPECT_LE(out.size(), text.size());
  EXPECT_EQ(Redact(std::string(1 << 20, '\'')).size(), size_t{1} << 20);
}

}  // namespace
}  // namespace morvane::log
