#include "core/statement_splitter.hpp"

#include <gtest/gtest.h>

namespace morvane {
namespace {

using Statements = std::vector<std::string>;

TEST(SplitStatements, Cases) {
  struct Case {
    std::string script;
    Statements want;
  } cases[] = {
      {"SELECT 1; SELECT 2", {"SELECT 1", "SELECT 2"}},
      {"SELECT 1;;; SELECT 2;", {"SELECT 1", "SELECT 2"}},
      {"SELECT ';' AS a; SELECT 2", {"SELECT ';' AS a", "SELECT 2"}},
      {"SELECT 'It\\'s'; SELECT 2", {"SELECT 'It\\'s'", "SELECT 2"}},
      // A comment-only piece leads the next statement; its ';' is dropped.
      {"-- note\n; SELECT 1", {"-- note\n SELECT 1"}},
      {"SELECT 1; -- done", {"SELECT 1"}},
      {"SELECT 1 -- done", {"SELECT 1 -- done"}},
      {"SELECT 1 # x; y\n; SELECT 2", {"SELECT 1 # x; y", "SELECT 2"}},
      {"/* a; b */ SELECT 1; /* c */", {"/* a; b */ SELECT 1"}},
      // Doubled quotes close and reopen the string: the ';' stays inside.
      {"SELECT 'a'';b'; SELECT 2", {"SELECT 'a'';b'", "SELECT 2"}},
      {"SELECT \"x;\" FROM `t;t`; SELECT 2", {"SELECT \"x;\" FROM `t;t`", "SELECT 2"}},
      // One kind of quote inside another does not toggle it.
      {"SELECT \"it's\"; SELECT '`'; SELECT 3", {"SELECT \"it's\"", "SELECT '`'", "SELECT 3"}},
      {"SELECT `a\\`;b`; SELECT 2", {"SELECT `a\\`;b`", "SELECT 2"}},
      {"SELECT 1;\r\nSELECT 2;\r\n", {"SELECT 1", "SELECT 2"}},
      {"SELECT 1 /* unterminated; comment", {"SELECT 1 /* unterminated; comment"}},
      {"SELECT 'unterminated; string", {"SELECT 'unterminated; string"}},
      {"SELECT 'trailing backslash\\", {"SELECT 'trailing backslash\\"}},
      {"  \n\t ", {}},
      {"-- only a comment", {}},
      {";;;", {}},
      {"", {}},
      // No dollar quoting: the ';' inside $$ splits.
      {"SELECT $$a;b$$", {"SELECT $$a", "b$$"}},
      {"SELECT 1\u00a0;\u3000SELECT 2", {"SELECT 1", "SELECT 2"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SplitStatements(c.script), c.want) << "script: " << c.script;
  }
}

TEST(SplitStatements, BackslashesByKind) {
  struct Case {
    std::string script;
    BackslashEscapes escapes;
    Statements want;
  } cases[] = {
      {"SELECT 'C:\\'; SELECT 2", BackslashEscapes::kNone, {"SELECT 'C:\\'", "SELECT 2"}},
      {"SELECT \"a\\\"; SELECT 2", BackslashEscapes::kNone, {"SELECT \"a\\\"", "SELECT 2"}},
      {"SELECT 'C:\\'; SELECT 2", BackslashEscapes::kEStrings, {"SELECT 'C:\\'", "SELECT 2"}},
      {"SELECT E'it\\'s;'; SELECT 2", BackslashEscapes::kEStrings,
       {"SELECT E'it\\'s;'", "SELECT 2"}},
      {"SELECT e'\\''; SELECT 2", BackslashEscapes::kEStrings, {"SELECT e'\\''", "SELECT 2"}},
      // A word ending in E is not an E string.
      {"SELECT CASE WHEN x THEN 'a\\' ELSE'b\\' END; SELECT 2", BackslashEscapes::kEStrings,
       {"SELECT CASE WHEN x THEN 'a\\' ELSE'b\\' END", "SELECT 2"}},
      // MySQL reads the backslash as an escape: the ';' stays quoted.
      {"SELECT 'C:\\'; SELECT 2", BackslashEscapes::kAllQuotes, {"SELECT 'C:\\'; SELECT 2"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SplitStatements(c.script, c.escapes), c.want) << "script: " << c.script;
  }
}

TEST(SplitStatements, InvalidUtf8ReadsAsReplacementCharacter) {
  EXPECT_EQ(SplitStatements("SELECT '\xff\xc3'; SELECT 2"),
            (Statements{"SELECT '\xEF\xBF\xBD\xEF\xBF\xBD'", "SELECT 2"}));
  EXPECT_EQ(SplitStatements("SELECT 'é€😀'"), (Statements{"SELECT 'é€😀'"}));
  // Overlong and surrogate encodings are invalid too.
  EXPECT_EQ(SplitStatements("\xc0\xaf"), (Statements{"\xEF\xBF\xBD\xEF\xBF\xBD"}));
  EXPECT_EQ(SplitStatements("\xed\xa0\x80"),
            (Statements{"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"}));
}

TEST(SplitStatements, LargeScript) {
  std::string script;
  for (int i = 0; i < 200000; ++i) script += "INSERT INTO t VALUES (1, 'a;b');\n";
  EXPECT_GT(script.size(), 6u << 20);
  auto statements = SplitStatements(script);
  ASSERT_EQ(statements.size(), 200000u);
  EXPECT_EQ(statements.back(), "INSERT INTO t VALUES (1, 'a;b')");
}

TEST(FirstExecutableWord, Cases) {
  struct Case {
    std::string statement;
    std::string word;
    bool returns_rows;
  } cases[] = {
      {"SELECT 1", "SELECT", true},
      {"/* header */ select 1", "select", true},
      {"-- c\n  show tables", "show", true},
      {"# c\nWITH x AS (SELECT 1) SELECT * FROM x", "WITH", true},
      {"SEL/*x*/ECT 1", "SELECT", true},
      {"SEL--x\nECT 1", "SELECT", true},
      {"pragma table_info(t)", "pragma", true},
      {"Explain SELECT 1", "Explain", true},
      {"DESCRIBE t", "DESCRIBE", true},
      {"DESC t", "DESC", false},
      {"(SELECT 1)", "(SELECT", false},
      {"SELECT(1)", "SELECT(1)", false},
      {"VALUES (1)", "VALUES", false},
      {"TABLE t", "TABLE", false},
      {"INSERT INTO t VALUES (1)", "INSERT", false},
      {"\tupdate t set a=1", "update", false},
      {"-- only a comment", "", false},
      {"", "", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FirstExecutableWord(c.statement), c.word) << c.statement;
    EXPECT_EQ(ReturnsRows(c.statement), c.returns_rows) << c.statement;
  }
}

TEST(TrimSpace, UnicodeBlanks) {
  EXPECT_EQ(TrimSpace("\u00a0 x y \u2003\n"), "x y");
  EXPECT_EQ(TrimSpace("\xff "), "\xff");
  EXPECT_EQ(TrimSpace(""), "");
}

}  // namespace
}  // namespace morvane
