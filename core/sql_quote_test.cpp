/*
 * Checks both quoting functions against tables of inputs and exact outputs for the three database
 * kinds, including empty input and input made only of quotes.
 */
#include "core/sql_quote.hpp"

#include <gtest/gtest.h>

namespace morvane {
namespace {

using db::DriverKind;

TEST(SqlQuote, QuoteIdentifierDoublesOnlyTheKindsQuote) {
  struct Case {
    DriverKind kind;
    const char* name;
    const char* expected;
  };
  // Two backticks give six: each is doubled and one more stands at either end. The quote of
  // another kind passes through unchanged.
  const Case cases[] = {
      {DriverKind::kMysql, "shop", "`shop`"},
      {DriverKind::kMysql, "we`ird", "`we``ird`"},
      {DriverKind::kMysql, "a\"b'c", "`a\"b'c`"},
      {DriverKind::kMysql, "``", "``````"},
      {DriverKind::kMysql, "", "``"},
      {DriverKind::kPostgres, "shop", "\"shop\""},
      {DriverKind::kPostgres, "a\"b", "\"a\"\"b\""},
      {DriverKind::kPostgres, "we`ird", "\"we`ird\""},
      {DriverKind::kSqlite, "x\"; DROP TABLE t; --", "\"x\"\"; DROP TABLE t; --\""},
  };
  for (const Case& c : cases) EXPECT_EQ(QuoteIdentifier(c.kind, c.name), c.expected) << c.name;
}

TEST(SqlQuote, QuoteLiteralDoublesQuotesAndEscapesBackslashesForMysql) {
  struct Case {
    DriverKind kind;
    const char* text;
    const char* expected;
  };
  // For MySQL a backslash and a quote become two backslashes and two quotes. The path ending in a
  // backslash shows why: left single, it would escape the closing quote. The other kinds keep it
  // single.
  const Case cases[] = {
      {DriverKind::kMysql, "it's", "'it''s'"},
      {DriverKind::kMysql, R"(C:\dir\)", R"('C:\\dir\\')"},
      {DriverKind::kMysql, R"(\')", R"('\\''')"},
      {DriverKind::kPostgres, "it's", "'it''s'"},
      {DriverKind::kPostgres, R"(C:\dir\)", R"('C:\dir\')"},
      {DriverKind::kSqlite, "''", "''''''"},
      {DriverKind::kSqlite, "", "''"},
  };
  for (const Case& c : cases) EXPECT_EQ(QuoteLiteral(c.kind, c.text), c.expected) << c.text;
}

}  // namespace
}  // namespace morvane
