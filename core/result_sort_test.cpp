// Sorting held rows: the order of each kind of cell, NULLs last, ties kept
// in their stored order, several keys, and letter case.
#include "core/result_sort.hpp"

#include <gtest/gtest.h>

#include <string>
#include <variant>
#include <vector>

#include "core/text_fold.hpp"

namespace morvane {
namespace {

// One cell of a test row: null, a boolean, an integer, a double, or a
// tagged text.
struct Tagged {
  RowSet::Kind kind;
  std::string text;
};
using V = std::variant<std::nullptr_t, bool, int64_t, double, Tagged>;
Tagged Text(std::string s) { return {RowSet::Kind::kText, std::move(s)}; }
Tagged Num(std::string s) { return {RowSet::Kind::kNumber, std::move(s)}; }
Tagged Bin(std::string s) { return {RowSet::Kind::kBinary, std::move(s)}; }
Tagged Bits(std::string s) { return {RowSet::Kind::kBits, std::move(s)}; }
Tagged Time(std::string s) { return {RowSet::Kind::kTime, std::move(s)}; }

RowSet Rows(const std::vector<std::vector<V>>& rows) {
  RowSet out;
  for (const auto& row : rows) {
    out.StartRow(row.size());
    for (const V& v : row) {
      if (std::holds_alternative<std::nullptr_t>(v)) out.AddNull();
      else if (auto* b = std::get_if<bool>(&v)) out.AddBool(*b);
      else if (auto* i = std::get_if<int64_t>(&v)) out.AddInt(*i);
      else if (auto* d = std::get_if<double>(&v)) out.AddDouble(*d);
      else {
        const auto& t = std::get<Tagged>(v);
        out.AddTagged(t.kind, t.text);
      }
    }
  }
  return out;
}

// The rows' stored indices in the sorted order.
std::vector<uint32_t> Sorted(const RowSet& rows, std::vector<SortKey> keys, bool ignore_case = false) {
  auto order = SortRows(rows, keys, SortOptions{.ignore_case = ignore_case});
  EXPECT_TRUE(order) << order.error().message;
  return order ? *order : std::vector<uint32_t>{};
}

TEST(SortRows, NumbersByValueWhateverTheirForm) {
  // Stored rows 0..: integers, doubles, decimal texts (one beyond a
  // double's digits), a zero-filled text, booleans, NaN and the infinities.
  const RowSet rows = Rows({{int64_t{10}},
                            {2.5},
                            {Num("12345678901234567890.0000000002")},
                            {Num("-3")},
                            {Num("0042")},
                            {true},
                            {Num("NaN")},
                            {Num("-Infinity")},
                            {Num("12345678901234567890.0000000001")},
                            {int64_t{-9007199254740993}},
                            {int64_t{-9007199254740992}},
                            {Num("Infinity")},
                            {false}});
  EXPECT_EQ(Sorted(rows, {{0, false}}),
            (std::vector<uint32_t>{7, 9, 10, 3, 12, 5, 1, 0, 4, 8, 2, 11, 6}));
  EXPECT_EQ(Sorted(rows, {{0, true}}),
            (std::vector<uint32_t>{6, 11, 2, 8, 4, 0, 1, 5, 12, 3, 10, 9, 7}));
}

TEST(SortRows, NullsLastInEitherDirectionAndGroupsInTheirOrder) {
  // A column of mixed kinds, as SQLite allows: numbers, then texts and
  // times, then bit strings, then binary values; NULL after all of them.
  const RowSet rows = Rows({{nullptr}, {Bin("\x01")}, {Text("b")}, {int64_t{5}}, {nullptr},
                            {Bits("b'01'")}, {Time("2024-01-01 10:00:00")}, {Bin("")}, {1.5}});
  EXPECT_EQ(Sorted(rows, {{0, false}}), (std::vector<uint32_t>{8, 3, 6, 2, 5, 7, 1, 0, 4}));
  EXPECT_EQ(Sorted(rows, {{0, true}}), (std::vector<uint32_t>{1, 7, 5, 2, 6, 3, 8, 0, 4}));
}

TEST(SortRows, TextsByCodePointOrWithCaseFolded) {
  const RowSet rows = Rows({{Text("b")}, {Text("Émile")}, {Text("a")}, {Text("B")}, {Text("émile")},
                            {Text("ab")}, {Text("z")}, {Text("A")}, {Text("\xff")}});
  // By code point: capitals first, letters with accents after z, bytes
  // that are not UTF-8 after everything.
  EXPECT_EQ(Sorted(rows, {{0, false}}), (std::vector<uint32_t>{7, 3, 2, 5, 0, 6, 1, 4, 8}));
  // Folded: a and A tie and keep their stored order, so do É and é.
  EXPECT_EQ(Sorted(rows, {{0, false}}, true), (std::vector<uint32_t>{2, 7, 5, 0, 3, 6, 1, 4, 8}));
}

TEST(SortRows, LaterKeysBreakTiesAndEqualRowsKeepTheirOrder) {
  const RowSet rows = Rows({{Text("x"), int64_t{2}},
                            {Text("y"), int64_t{1}},
                            {Text("x"), int64_t{1}},
                            {Text("x"), nullptr},
                            {Text("y"), int64_t{1}},
                            {Text("x"), int64_t{2}}});
  EXPECT_EQ(Sorted(rows, {{0, false}, {1, true}}), (std::vector<uint32_t>{0, 5, 2, 3, 1, 4}));
  EXPECT_EQ(Sorted(rows, {{1, false}, {0, true}}), (std::vector<uint32_t>{1, 4, 2, 0, 5, 3}));
  // Equal keys only: the stored order, every time.
  EXPECT_EQ(Sorted(rows, {{0, true}}), (std::vector<uint32_t>{1, 4, 0, 2, 3, 5}));
}

TEST(SortRows, NoKeysIsTheStoredOrderAndAMissingColumnFails) {
  const RowSet rows = Rows({{int64_t{3}}, {int64_t{1}}});
  EXPECT_EQ(Sorted(rows, {}), (std::vector<uint32_t>{0, 1}));
  auto bad = SortRows(rows, std::vector<SortKey>{{1, false}}, {});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message, "no column 1 to sort by");
}

TEST(CompareDecimalText, ExactlyOrNotAtAll) {
  struct Case {
    const char* a;
    const char* b;
    std::optional<int> want;
  } cases[] = {
      {"1", "1.0", 0},           {"-0", "0.000", 0},       {"0042", "42", 0},
      {"9.99", "10", -1},        {"-10", "-9.99", -1},     {"0.1", "0.09", 1},
      {"+5", "5", 0},            {"-0.5", "0.5", -1},      {"123456789012345678901", "123456789012345678900.99", 1},
      {"1e3", "1000", std::nullopt}, {"", "0", std::nullopt}, {".", "0", std::nullopt},
      {".5", "0.5", 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CompareDecimalText(c.a, c.b), c.want) << c.a << " vs " << c.b;
    if (c.want) EXPECT_EQ(CompareDecimalText(c.b, c.a), -*c.want) << c.b << " vs " << c.a;
  }
}

TEST(TextFold, LettersOfEachScriptAndNothingElse) {
  struct Case {
    const char* text;
    const char* folded;
  } cases[] = {
      {"HeLLo 123", "hello 123"},     {"ÀÉÎÕÜ×Þ", "àéîõü×þ"},     {"ŁĄŽŸ", "łąžÿ"},
      {"ΑΒΓΣΏ", "αβγσώ"},            {"ДЖЯЁ", "джяё"},           {"ԱԲ", "աբ"},
      {"ẞẠ", "ẞạ"},                 {"ＡＢ", "ａｂ"},               {"日本", "日本"},
      {"a\xff" "B", "a\xff" "b"},
  };
  for (const Case& c : cases) {
    std::string out;
    AppendFolded(out, c.text);
    EXPECT_EQ(out, c.folded) << c.text;
    EXPECT_EQ(CompareFolded(c.text, c.folded), 0) << c.text;
  }
  EXPECT_LT(CompareFolded("apple", "Banana"), 0);
  EXPECT_GT(CompareFolded("ab", "A"), 0);
}

}  // namespace
}  // namespace morvane
