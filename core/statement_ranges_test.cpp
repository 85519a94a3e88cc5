/*
 * Checks that the ranges StatementRanges reports, in UTF-16 units, cut the right text out of UTF-8
 * scripts. The first test reads cases from a JSON file and compares both statements and
 * placeholders. The last sets the ranges against the plain output of SplitStatements for three
 * database kinds. SliceUtf16 joins the two worlds: it turns a pair of UTF-16 offsets back into
 * UTF-8 that can be compared.
 */
#include "core/statement_ranges.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "core/statement_splitter.hpp"
#include "dbal/driver_kind.hpp"
#include "testing/source_dir.hpp"

namespace morvane {
namespace {

using Json = nlohmann::ordered_json;

// The text between two UTF-16 offsets of a UTF-8 text.
std::string SliceUtf16(const std::string& text, int64_t from, int64_t to) {
  std::u16string wide;
  for (size_t i = 0; i < text.size();) {
    const auto b = static_cast<unsigned char>(text[i]);
    const size_t len = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
    // The mask drops the length bits of the lead byte: 0x1F for two bytes, 0x0F for three, 0x07
    // for four. The input must be valid UTF-8, since neither the lengths nor the continuation
    // bytes are checked.
    char32_t cp = len == 1 ? b : b & (0x7F >> len);
    for (size_t k = 1; k < len; ++k) cp = (cp << 6) | (text[i + k] & 0x3F);
    // Above U+FFFF a character takes two units, which is where UTF-16 and byte offsets part most.
    // U+1F600 leaves 0xF600, giving 0xD83D and 0xDE00.
    if (cp >= 0x10000) {
      wide += static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10));
      wide += static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
    } else {
      wide += static_cast<char16_t>(cp);
    }
    i += len;
  }
  // A visible marker makes a bad range fail its comparison instead of reading past the end.
  if (from < 0 || to < from || static_cast<size_t>(to) > wide.size()) return "<out of range>";
  std::string out;
  for (int64_t i = from; i < to; ++i) {
    char32_t cp = wide[i];
    // The pair is joined only when both halves lie in the range. A range that cuts a pair yields a
    // lone surrogate in the output, so the comparison fails.
    if (cp >= 0xD800 && cp < 0xDC00 && i + 1 < to) cp = 0x10000 + ((cp - 0xD800) << 10) + (wide[++i] - 0xDC00);
    if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      out += static_cast<char>(0xC0 | (cp >> 6));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      out += static_cast<char>(0xE0 | (cp >> 12));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (cp >> 18));
      out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }
  return out;
}

// The cases the editor's own tests read too: each statement as the text the
// range must cover, and its placeholders in order.
TEST(StatementRanges, AnswersTheSharedCases) {
  std::ifstream in(testing::SourceDir() / "frontend/src/lib/features/editor/statement-ranges.cases.json");
  ASSERT_TRUE(in) << "cases file missing";
  const Json cases = Json::parse(in);
  ASSERT_FALSE(cases.empty());
  for (const Json& c : cases) {
    const std::string text = c["text"];
    SCOPED_TRACE(c["name"].get<std::string>());
    auto ranges = StatementRanges(c["driver"].get<std::string>(), text);
    ASSERT_TRUE(ranges) << ranges.error().message;
    const Json& want = c["statements"];
    // Must stop the test on a mismatch, because the loop below indexes both lists by the size of
    // want.
    ASSERT_EQ(ranges->size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) {
      const StatementRange& r = (*ranges)[i];
      EXPECT_EQ(SliceUtf16(text, r.from, r.to), want[i]["text"].get<std::string>()) << "statement " << i;
      std::vector<std::string> names;
      for (const PlaceholderRange& p : r.placeholders) {
        names.push_back(p.name);
        EXPECT_EQ(SliceUtf16(text, p.from, p.to), p.name);
        EXPECT_TRUE(p.from >= r.from && p.to <= r.to) << p.name << " outside its statement";
      }
      EXPECT_EQ(names, want[i]["placeholders"].get<std::vector<std::string>>()) << "statement " << i;
    }
  }
}

TEST(StatementRanges, UnknownKindIsAnError) {
  auto ranges = StatementRanges("oracle", "SELECT 1");
  ASSERT_FALSE(ranges);
  EXPECT_EQ(ranges.error().message, "unknown database kind: oracle");
}

// Collecting placeholders must not change how a script splits: the run
// path does not collect them.
TEST(StatementRanges, SplitsAsTheRunPathDoes) {
  const std::string script =
      "SELECT ?; SELECT :a::int; SELECT $1$x$1$;\nSELECT 'x:y' ? 1; SELECT a:b FROM t";
  for (auto kind : {db::DriverKind::kMysql, db::DriverKind::kPostgres, db::DriverKind::kSqlite}) {
    auto ranges = StatementRanges(db::DriverName(kind), script);
    ASSERT_TRUE(ranges);
    auto statements = SplitStatements(script, kind);
    ASSERT_EQ(ranges->size(), statements.size());
    for (size_t i = 0; i < statements.size(); ++i) {
      EXPECT_EQ(SliceUtf16(script, (*ranges)[i].from, (*ranges)[i].to), statements[i]);
    }
  }
}

}  // namespace
}  // namespace morvane
