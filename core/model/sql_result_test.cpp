/*
 * Pins the exact JSON text of query results and the row storage under it. Most tests fill a RowSet
 * by starting a row and adding its cells in order, then compare the output of ToJson, AppendJson
 * or AppendRowsJson byte for byte, so a change of key order or escaping fails here. Others read
 * cells back through At, check page limits and the byte count, or send database values through
 * NormalizeValue and FormatRfc3339. Where number spelling or nesting matters, the text is also
 * parsed back with nlohmann::json.
 */
#include "core/model/sql_result.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/value_normalizer.hpp"

namespace morvane {
namespace {

// A failed statement and a query without rows both write null for rows, while an error that is not
// set is an empty string. The optional keys row_count, handle and notice do not appear at all
// unless set.
TEST(SqlResultJson, KeysInOrderAndNullsForAbsentParts) {
  SQLResult failed;
  failed.error = "boom";
  EXPECT_EQ(ToJson(failed),
            R"({"columns":null,"rows":null,"affected_rows":0,"last_insert_id":0,)"
            R"("execution_time":0,"error":"boom"})");

  SQLResult empty_query;
  empty_query.columns = std::vector<std::string>{"a", "b"};
  empty_query.execution_time = 2500;
  EXPECT_EQ(ToJson(empty_query),
            R"({"columns":["a","b"],"rows":null,"affected_rows":0,"last_insert_id":0,)"
            R"("execution_time":2500,"error":""})");

  // An empty list of results is null too, not [].
  EXPECT_EQ(ToJson(std::vector<SQLResult>{}), "null");
}

// AppendJson must add to the end of the string and produce the same bytes as ToJson, so a caller
// can build an envelope around it without a second copy.
TEST(SqlResultJson, AppendKeepsWhatIsAlreadyThere) {
  std::vector<SQLResult> results(2);
  results[0].columns = std::vector<std::string>{"a"};
  results[0].rows.StartRow(1);
  results[0].rows.AddText("x");
  results[1].error = "e";
  std::string out = R"({"id":1,"result":)";
  AppendJson(out, results);
  EXPECT_EQ(out, R"({"id":1,"result":)" + ToJson(results));
  // The envelope was left open on purpose, so its closing brace is added before parsing.
  EXPECT_EQ(nlohmann::json::parse(out + "}")["result"][0]["rows"][0][0], "x");
}

TEST(SqlResultJson, CellsOfEveryKind) {
  SQLResult r;
  r.columns = std::vector<std::string>{"n", "b", "i", "d", "t"};
  // The width given to StartRow matches the five cells added after it.
  r.rows.StartRow(5);
  r.rows.AddNull();
  r.rows.AddBool(true);
  r.rows.AddInt(-9007199254740991);
  r.rows.AddDouble(0.1);
  r.rows.AddText("a\"b\\c\n\x01\xff\u2028é");
  r.rows.StartRow(5);
  r.rows.AddBool(false);
  r.rows.AddBool(false);
  r.rows.AddInt(42);
  r.rows.AddDouble(1e300);
  r.rows.AddText("");
  std::string json = ToJson(r);
  EXPECT_NE(json.find(R"("rows":[[null,true,-9007199254740991,0.1,"a\"b\\c\n\u0001\ufffd\u2028é"],[false,false,42,1e+300,""]])"),
            std::string::npos)
      << json;
  // The text parses as JSON and reads back the same values.
  auto parsed = nlohmann::json::parse(json);
  EXPECT_EQ(parsed["rows"][0][2].get<int64_t>(), -9007199254740991);
  EXPECT_EQ(parsed["rows"][0][3].get<double>(), 0.1);
}

// Integers that a JavaScript number would round cross as texts of their
// digits; the ones it holds exactly stay numbers.
TEST(SqlResultJson, IntegersBeyondWhatTheInterfaceHoldsAreTexts) {
  // The limit is 2^53 - 1 = 9007199254740991 in either direction: that value stays a number, and
  // one more turns into a text.
  RowSet rows;
  for (int64_t v : {int64_t{9007199254740991}, int64_t{9007199254740992}, int64_t{-9007199254740992},
                    INT64_MAX, INT64_MIN}) {
    rows.StartRow(1);
    rows.AddInt(v);
  }
  std::string json;
  AppendRowsJson(json, rows, 0, rows.size());
  EXPECT_EQ(json, R"([[9007199254740991],["9007199254740992"],["-9007199254740992"],)"
                  R"(["9223372036854775807"],["-9223372036854775808"]])");
  json.clear();
  // A last argument past the end is cut to the rows there are: of five rows, those at index 3 and
  // 4 are written.
  AppendRowsJson(json, rows, 3, 99);
  EXPECT_EQ(json, R"([["9223372036854775807"],["-9223372036854775808"]])");
  json.clear();
  // A start beyond the last row gives an empty list, not null and not an error.
  AppendRowsJson(json, rows, 7, 9);
  EXPECT_EQ(json, "[]");
}

// The rows key stays null although row_count is 2500: the count, handle and notice stand on their
// own and follow the error key in this order.
TEST(SqlResultJson, HeldResultsCarryTheirCountHandleAndNotice) {
  SQLResult r;
  r.columns = std::vector<std::string>{"a"};
  r.row_count = 2500;
  r.handle = "h-1";
  r.notice = "Showing the first 2,500 rows: query cancelled";
  EXPECT_EQ(ToJson(r), R"({"columns":["a"],"rows":null,"affected_rows":0,"last_insert_id":0,)"
                       R"("execution_time":0,"error":"","row_count":2500,"handle":"h-1",)"
                       R"("notice":"Showing the first 2,500 rows: query cancelled"})");
}

// PageEnd takes a start row, a row limit and a size limit, and returns the index just past the
// page's last row. Row 4 holds 1000 bytes of text, the other nine hold 10 each.
TEST(RowSet, PagesStopAtTheirRowsOrTheirSize) {
  RowSet rows;
  for (int i = 0; i < 10; ++i) {
    rows.StartRow(1);
    rows.AddText(std::string(i == 4 ? 1000 : 10, 'x'));
  }
  EXPECT_EQ(PageEnd(rows, 0, 3, 1 << 20), 3u);
  // 8 + 5 would be 13, so the end is held at the ten rows present.
  EXPECT_EQ(PageEnd(rows, 8, 5, 1 << 20), 10u);
  EXPECT_EQ(PageEnd(rows, 10, 5, 1 << 20), 10u);
  // A row limit of zero gives an empty page.
  EXPECT_EQ(PageEnd(rows, 0, 0, 1 << 20), 0u);
  // The large row does not fit after others, but a page always has one row.
  EXPECT_EQ(PageEnd(rows, 0, 10, 200), 4u);
  // Row 4 alone is over the 200 bytes and still forms a page. If 4 came back here, a caller that
  // continues from the returned end would never move on.
  EXPECT_EQ(PageEnd(rows, 4, 10, 200), 5u);

  // Copies and removal of the last row keep the bytes counted.
  RowSet copy;
  // The range is half open: rows 3, 4 and 5 are copied, so the large row lands at index 1.
  copy.AppendRows(rows, 3, 6);
  ASSERT_EQ(copy.size(), 3u);
  EXPECT_EQ(copy.At(1, 0).text.size(), 1000u);
  const size_t before = copy.memory_bytes();
  copy.StartRow(1);
  copy.AddText("tail");
  copy.PopRow();
  EXPECT_EQ(copy.size(), 3u);
  EXPECT_EQ(copy.memory_bytes(), before);
  // A row added after the removal takes the freed index 3 and must show its own cell, not what is
  // left of "tail".
  copy.StartRow(1);
  copy.AddInt(5);
  EXPECT_EQ(copy.At(3, 0).i, 5);
}

// JSON has no spelling for NaN or the infinities, so they cross as texts and the document still
// parses.
TEST(SqlResultJson, NonFiniteDoublesBecomeText) {
  SQLResult r;
  r.columns = std::vector<std::string>{"x"};
  for (double d : {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                   -std::numeric_limits<double>::infinity()}) {
    r.rows.StartRow(1);
    r.rows.AddDouble(d);
  }
  auto parsed = nlohmann::json::parse(ToJson(r));
  EXPECT_EQ(parsed["rows"], nlohmann::json::parse(R"([["NaN"],["Infinity"],["-Infinity"]])"));
}

TEST(RowSet, RowsLargerThanABlockAndManyRows) {
  RowSet rows;
  // 3 << 20 is 3,145,728 bytes in a single cell; the cell after it in the same row must stay
  // readable.
  std::string big(3 << 20, 'x');
  rows.StartRow(3);
  rows.AddInt(1);
  rows.AddText(big);
  rows.AddText("tail");
  // The large row is row 0, so the row made in pass i sits at index i + 1: row 200000 holds
  // 199999.
  for (int i = 0; i < 200000; ++i) {
    rows.StartRow(3);
    rows.AddInt(i);
    rows.AddText("row " + std::to_string(i));
    rows.AddNull();
  }
  ASSERT_EQ(rows.size(), 200001u);
  EXPECT_EQ(rows.At(0, 1).text.size(), big.size());
  EXPECT_EQ(rows.At(0, 2).text, "tail");
  EXPECT_EQ(rows.At(200000, 0).i, 199999);
  EXPECT_EQ(rows.At(200000, 1).text, "row 199999");
  EXPECT_EQ(rows.At(123457, 2).kind, RowSet::Kind::kNull);
}

// The last two numbers of each case are nanoseconds and the offset from UTC in seconds: 19800 is 5
// h 30 min, written +05:30, and 0 is written Z. Trailing zeros of the fraction are dropped, so
// 500000000 gives .5, and a zero fraction leaves out the point. Year 12 is padded to 0012, while
// -44 and 10000 are written as they are.
TEST(NormalizeValue, PointsInTime) {
  struct Case {
    db::DateTime t;
    std::string want;
  } cases[] = {
      {{2024, 5, 1, 10, 20, 30, 0, 0}, "2024-05-01T10:20:30Z"},
      {{2024, 5, 1, 10, 20, 30, 123456000, 0}, "2024-05-01T10:20:30.123456Z"},
      {{2024, 5, 1, 10, 20, 30, 1, 19800}, "2024-05-01T10:20:30.000000001+05:30"},
      {{1999, 12, 31, 23, 59, 59, 500000000, -8 * 3600}, "1999-12-31T23:59:59.5-08:00"},
      {{12, 1, 2, 3, 4, 5, 0, 0}, "0012-01-02T03:04:05Z"},
      {{2024, 1, 1, 0, 0, 0, 100, 0}, "2024-01-01T00:00:00.0000001Z"},
      {{-44, 3, 15, 0, 0, 0, 0, 0}, "-44-03-15T00:00:00Z"},
      {{10000, 1, 1, 0, 0, 0, 0, -(9 * 3600 + 30 * 60)}, "10000-01-01T00:00:00-09:30"},
  };
  for (const Case& c : cases) EXPECT_EQ(FormatRfc3339(c.t), c.want);
}

// Each call adds one cell to the open row, so six calls fill the row of six.
TEST(NormalizeValue, EveryKind) {
  RowSet rows;
  rows.StartRow(6);
  NormalizeValue(db::Value::Null(), rows);
  NormalizeValue(db::Value::Bool(true), rows);
  NormalizeValue(db::Value::Int(-7), rows);
  NormalizeValue(db::Value::Double(2.5), rows);
  // The length is given because the bytes contain a zero; built from the bare literal, the view
  // would end after "a".
  NormalizeValue(db::Value::Bytes(std::string_view("a\0b", 3)), rows);
  NormalizeValue(db::Value::Time({2024, 5, 1, 10, 20, 30, 0, 0}), rows);
  EXPECT_EQ(rows.At(0, 0).kind, RowSet::Kind::kNull);
  EXPECT_EQ(rows.At(0, 1).kind, RowSet::Kind::kTrue);
  EXPECT_EQ(rows.At(0, 2).i, -7);
  EXPECT_EQ(rows.At(0, 3).d, 2.5);
  EXPECT_EQ(rows.At(0, 4).text, std::string_view("a\0b", 3));
  EXPECT_EQ(rows.At(0, 5).text, "2024-05-01T10:20:30Z");
}

}  // namespace
}  // namespace morvane
