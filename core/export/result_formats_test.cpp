// The export and copy texts on a table of awkward values: every cell kind,
// quotes, separators, line breaks, invalid UTF-8, a repeated column name and
// a column named like an array index.
#include "core/export/result_formats.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace morvane::formats {
namespace {

// "text" stands at positions 1 and 5, so a JSON object keeps only the value from position 5, while
// the row-wise formats write both. "2" reads as an array index and moves to the front of each
// object.
const std::vector<std::string> kColumns = {"id", "text", "note", "ok", "x", "text", "2"};

// Each row gets seven cells, appended in the order of kColumns after its StartRow. The expected
// texts below spell these values out, so a changed cell has to be changed in the test of every
// format.
RowSet Rows() {
  RowSet r;
  auto row = [&] { r.StartRow(kColumns.size()); };
  row();
  r.AddInt(1), r.AddText("a,b"), r.AddNull(), r.AddBool(true), r.AddDouble(1.5), r.AddText("Ann"),
      r.AddText("two");
  row();
  // 9007199254740993 is 2^53 + 1, which no double holds: a detour through double would print
  // ...992. 1e21 is the first power of ten written with an exponent.
  r.AddInt(9007199254740993), r.AddText("say \"hi\""), r.AddText("line1\nline2"), r.AddBool(false),
      r.AddDouble(1e21), r.AddText("O'Brien"), r.AddNull();
  row();
  r.AddInt(-2), r.AddText("tab\there|pipe"), r.AddText("cr\ronly"), r.AddNull(), r.AddDouble(0.1),
      r.AddText("é ü 😀"), r.AddText("");
  row();
  // The literal is split after \x01 because "c" is a hex digit and would otherwise be read as part
  // of the escape. "\xff" is not valid UTF-8 and has to come out as the three bytes EF BF BD.
  r.AddInt(3), r.AddText("\xff"), r.AddText("\x01" "ctl\\"), r.AddBool(true), r.AddDouble(1e-7),
      r.AddText(""), r.AddDouble(std::numeric_limits<double>::quiet_NaN());
  return r;
}

using Writer = Status (*)(const Table&, const Slice&, TextSink&);

// The sink has no flush function, so it still holds the whole text after the write. Options and
// order stay at their defaults: PostgreSQL quoting, no NULL text, rows as stored.
std::string Text(Writer write, const Slice& slice) {
  RowSet rows = Rows();
  TextSink sink;
  EXPECT_TRUE(write({kColumns, rows}, slice, sink));
  return sink.text();
}

// The 4 has to match the number of rows that Rows() builds.
Slice All() { return Slice::All(4, kColumns.size()); }

// The last column shows NULL as nothing in the second row and an empty text as "" in the third. A
// lone carriage return does not cause quoting here, though it does in tab-separated text.
TEST(ResultFormats, Csv) {
  EXPECT_EQ(Text(WriteCsv, All()),
            "id,text,note,ok,x,text,2\n"
            "1,\"a,b\",,true,1.5,Ann,two\n"
            "9007199254740993,\"say \"\"hi\"\"\",\"line1\nline2\",false,1e+21,O'Brien,\n"
            "-2,tab\there|pipe,cr\ronly,,0.1,é ü 😀,\"\"\n"
            "3,\xEF\xBF\xBD,\x01" "ctl\\,true,1e-7,\"\",NaN");
  // A header alone is followed by a line feed.
  EXPECT_EQ(Text(WriteCsv, Slice::All(0, 2)), "id,text\n");
}

// The repeated "text" key keeps the place of its first column but takes the value of the last, so
// "Ann" replaces "a,b" between "id" and "note". NaN becomes a string because JSON has no number
// for it.
TEST(ResultFormats, JsonObjects) {
  EXPECT_EQ(Text(WriteJsonObjects, All()),
            R"([
  {
    "2": "two",
    "id": 1,
    "text": "Ann",
    "note": null,
    "ok": true,
    "x": 1.5
  },
  {
    "2": null,
    "id": "9007199254740993",
    "text": "O'Brien",
    "note": "line1\nline2",
    "ok": false,
    "x": 1e+21
  },
  {
    "2": "",
    "id": -2,
    "text": "é ü 😀",
    "note": "cr\ronly",
    "ok": null,
    "x": 0.1
  },
  {
    "2": "NaN",
    "id": 3,
    "text": "",
    "note": "\u0001ctl\\",
    "ok": true,
    "x": 1e-7
  }
])");
  EXPECT_EQ(Text(WriteJsonObjects, Slice::All(0, 7)), "[]");
  // Rows without columns still count: two of them give two empty objects, not an empty array.
  EXPECT_EQ(Text(WriteJsonObjects, Slice::All(2, 0)), "[\n  {},\n  {}\n]");
}

// Unlike the JSON objects, the column list names "text" twice, since each value needs its own
// column. The integer beyond 2^53 stays a bare number here.
TEST(ResultFormats, SqlInsert) {
  RowSet rows = Rows();
  TextSink sink;
  ASSERT_TRUE(WriteSqlInsert({kColumns, rows}, All(), "my \"t\"", sink));
  EXPECT_EQ(sink.text(),
            "INSERT INTO \"my \"\"t\"\"\" (\"id\", \"text\", \"note\", \"ok\", \"x\", \"text\", \"2\") "
            "VALUES\n"
            "  (1, 'a,b', NULL, TRUE, 1.5, 'Ann', 'two'),\n"
            "  (9007199254740993, 'say \"hi\"', 'line1\nline2', FALSE, 1e+21, 'O''Brien', NULL),\n"
            "  (-2, 'tab\there|pipe', 'cr\ronly', NULL, 0.1, 'é ü 😀', ''),\n"
            "  (3, '\xEF\xBF\xBD', '\x01" "ctl\\', TRUE, 1e-7, '', 'NaN');\n\n");

  // The two-row example: one statement of three lines.
  std::vector<std::string> columns = {"id", "name"};
  RowSet two;
  two.StartRow(2), two.AddInt(1), two.AddText("Ann");
  two.StartRow(2), two.AddInt(2), two.AddNull();
  TextSink small;
  ASSERT_TRUE(WriteSqlInsert({columns, two}, Slice::All(2, 2), "t", small));
  EXPECT_EQ(small.text(), "INSERT INTO \"t\" (\"id\", \"name\") VALUES\n  (1, 'Ann'),\n  (2, NULL);\n\n");

  // Without rows there must be no text at all, not even the INSERT line, which would be an
  // incomplete statement.
  TextSink none;
  ASSERT_TRUE(WriteSqlInsert({columns, two}, Slice::All(0, 2), "t", none));
  EXPECT_EQ(none.text(), "");
}

TEST(ResultFormats, SqlInsertBatchesOfAHundred) {
  std::vector<std::string> columns = {"n"};
  RowSet rows;
  for (int i = 0; i < 250; ++i) rows.StartRow(1), rows.AddInt(i);
  TextSink sink;
  ASSERT_TRUE(WriteSqlInsert({columns, rows}, Slice::All(250, 1), "t", sink));
  const std::string& text = sink.text();
  std::vector<size_t> starts;
  for (size_t at = text.find("INSERT INTO"); at != std::string::npos;
       at = text.find("INSERT INTO", at + 1)) {
    starts.push_back(at);
  }
  ASSERT_EQ(starts.size(), 3u);
  // The end of the text serves as a fourth start, so batch b is always the stretch from starts[b]
  // to starts[b + 1], the last one included.
  starts.push_back(text.size());
  const size_t expected_rows[] = {100, 100, 50};
  for (size_t b = 0; b < 3; ++b) {
    std::string batch = text.substr(starts[b], starts[b + 1] - starts[b]);
    // One parenthesis opens the column list and one opens each row, so the batches hold 101, 101
    // and 51 of them. The values are plain integers and add none.
    EXPECT_EQ(std::count(batch.begin(), batch.end(), '('), expected_rows[b] + 1) << batch;
    EXPECT_TRUE(batch.ends_with(");\n\n")) << batch;
  }
  // Pins the seam between batches: row 99 ends its statement with a semicolon instead of a comma,
  // and row 100 opens the next one under a repeated column list.
  EXPECT_NE(text.find("  (99);\n\nINSERT INTO \"t\" (\"n\") VALUES\n  (100),\n"), std::string::npos);
}

// Only the "|" is escaped. Line breaks pass through unchanged, and NULL and an empty text both
// give an empty cell.
TEST(ResultFormats, Markdown) {
  EXPECT_EQ(Text(WriteMarkdown, All()),
            "| id | text | note | ok | x | text | 2 |\n"
            "| --- | --- | --- | --- | --- | --- | --- |\n"
            "| 1 | a,b |  | true | 1.5 | Ann | two |\n"
            "| 9007199254740993 | say \"hi\" | line1\nline2 | false | 1e+21 | O'Brien |  |\n"
            "| -2 | tab\there\\|pipe | cr\ronly |  | 0.1 | é ü 😀 |  |\n"
            "| 3 | \xEF\xBF\xBD | \x01" "ctl\\ | true | 1e-7 |  | NaN |\n");
}

TEST(ResultFormats, TabSeparatedSelections) {
  auto tsv = [](const RowSelection& selection) {
    // The message after EXPECT_TRUE is evaluated only when the check fails, so error() is not read
    // on a good slice. An ASSERT would not compile here, because it returns void from a lambda
    // that returns a string.
    auto slice = Slice::Of(selection, 4, kColumns.size());
    EXPECT_TRUE(slice) << slice.error().message;
    return slice ? Text(WriteTsv, *slice) : "";
  };
  // Rows 3, 1, 1 come out as row 1 and then row 3: sorted, with the duplicate dropped.
  RowSelection rows{.kind = RowSelection::Kind::kRows, .rows = {3, 1, 1}};
  EXPECT_EQ(tsv(rows),
            "9007199254740993\t\"say \"\"hi\"\"\"\t\"line1\nline2\"\tfalse\t1e+21\tO'Brien\tNULL\n"
            "3\t\xEF\xBF\xBD\t\x01" "ctl\\\ttrue\t1e-7\t\tNaN");
  // Corners in either order; both included.
  RowSelection range{.kind = RowSelection::Kind::kRange,
                     .row_start = 2, .row_end = 0, .col_start = 3, .col_end = 2};
  EXPECT_EQ(tsv(range), "NULL\ttrue\n\"line1\nline2\"\tfalse\n\"cr\ronly\"\tNULL");
  // A single cell is a range whose corners coincide; its text carries no tab or line feed, so it
  // can be pasted as a bare value.
  RowSelection cell{.kind = RowSelection::Kind::kRange,
                    .row_start = 1, .row_end = 1, .col_start = 0, .col_end = 0};
  EXPECT_EQ(tsv(cell), "9007199254740993");
  EXPECT_EQ(tsv(RowSelection{}), Text(WriteTsv, All()));
}

// Indices count from 0, so with 4 rows and 7 columns the first ones outside are row 4 and column
// 7. The end corner of a range is included and therefore checked like any other index.
TEST(ResultFormats, SelectionsOutsideTheResult) {
  struct Case {
    RowSelection selection;
    const char* error;
  } cases[] = {
      {{.kind = RowSelection::Kind::kRows, .rows = {0, 4}}, "row 4 is outside the result (4 rows)"},
      {{.kind = RowSelection::Kind::kRows, .rows = {-1}}, "row -1 is outside the result (4 rows)"},
      {{.kind = RowSelection::Kind::kRange, .row_start = 0, .row_end = 9, .col_start = 0, .col_end = 0},
       "row 9 is outside the result (4 rows)"},
      {{.kind = RowSelection::Kind::kRange, .row_start = 0, .row_end = 0, .col_start = 0, .col_end = 7},
       "column 7 is outside the result (7 columns)"},
  };
  for (const Case& c : cases) {
    auto slice = Slice::Of(c.selection, 4, kColumns.size());
    ASSERT_FALSE(slice) << c.error;
    EXPECT_EQ(slice.error().message, c.error);
  }
}

// Rows are arrays without keys, so both "text" columns survive and "2" keeps its place at the end.
TEST(ResultFormats, JsonRowsCompact) {
  EXPECT_EQ(Text(WriteJsonRows, All()),
            R"([[1,"a,b",null,true,1.5,"Ann","two"],)"
            R"(["9007199254740993","say \"hi\"","line1\nline2",false,1e+21,"O'Brien",null],)"
            R"([-2,"tab\there|pipe","cr\ronly",null,0.1,"é ü 😀",""],)"
            R"([3,"�","\u0001ctl\\",true,1e-7,"","NaN"]])");
  EXPECT_EQ(Text(WriteJsonRows, Slice::All(0, 7)), "[]");
}

TEST(ResultFormats, SelectionsFromJson) {
  using J = nlohmann::ordered_json;
  RowSelection s;
  from_json(J(nullptr), s);
  EXPECT_EQ(s.kind, RowSelection::Kind::kAll);
  from_json(J::parse(R"({"rows": [4, 2]})"), s);
  EXPECT_EQ(s.kind, RowSelection::Kind::kRows);
  // Parsing keeps the rows as they were sent, 4 before 2; putting them in order is left to
  // Slice::Of.
  EXPECT_EQ(s.rows, (std::vector<int64_t>{4, 2}));
  from_json(J::parse(R"({"row_start": 1, "row_end": 2, "col_start": 3, "col_end": 4})"), s);
  EXPECT_EQ(s.kind, RowSelection::Kind::kRange);
  EXPECT_EQ(std::vector<int64_t>({s.row_start, s.row_end, s.col_start, s.col_end}),
            std::vector<int64_t>({1, 2, 3, 4}));
  // The bad values are a bare string, rows that are not an array, a fractional index and a range
  // without col_end. Any exception type passes.
  for (const char* bad : {R"("all")", R"({"rows": "1"})", R"({"rows": [1.5]})",
                          R"({"row_start": 1, "row_end": 2, "col_start": 3})"}) {
    EXPECT_THROW(from_json(J::parse(bad), s), std::exception) << bad;
  }
}

// The cases sit on both sides of each switch of form: 1e20 is written out and 1e21 is not,
// 0.000001 is written out and 1e-7 is not. Negative zero loses its sign, and the smallest and
// largest doubles check the shortest round-trip digits.
TEST(ResultFormats, NumbersAsTheInterfaceWritesThem) {
  struct Case {
    double value;
    const char* text;
  } cases[] = {
      {0, "0"},
      {-0.0, "0"},
      {1, "1"},
      {-1.5, "-1.5"},
      {0.1, "0.1"},
      {123.456, "123.456"},
      {1e20, "100000000000000000000"},
      {123456789012345680000.0, "123456789012345680000"},
      {1e21, "1e+21"},
      {1.5e300, "1.5e+300"},
      {0.000001, "0.000001"},
      {0.000123, "0.000123"},
      {1e-7, "1e-7"},
      {-2.5e-10, "-2.5e-10"},
      {5e-324, "5e-324"},
      {1.7976931348623157e308, "1.7976931348623157e+308"},
      {std::numeric_limits<double>::infinity(), "Infinity"},
      {-std::numeric_limits<double>::infinity(), "-Infinity"},
      {std::nan(""), "NaN"},
  };
  for (const Case& c : cases) EXPECT_EQ(NumberText(c.value), c.text) << c.text;
}

TEST(ResultFormats, SinkHandsOnPiecesAndStopsAtTheFirstFailure) {
  std::vector<std::string> columns = {"n", "t"};
  RowSet rows;
  // The comma and the quotes force CSV quoting: the 19 characters of text become 23, so a row
  // takes 26 to 28 bytes with its line feed and the whole CSV about 27,900.
  for (int i = 0; i < 1000; ++i) rows.StartRow(2), rows.AddInt(i), rows.AddText("some text, \"quoted\"");
  const Table table{columns, rows};
  const Slice all = Slice::All(rows.size(), 2);

  TextSink whole;
  ASSERT_TRUE(WriteCsv(table, all, whole));
  std::string pieces;
  int flushes = 0;
  TextSink streamed(
      [&](std::string_view piece) -> Status {
        pieces += piece;
        ++flushes;
        return {};
      },
      1024);
  ASSERT_TRUE(WriteCsv(table, all, streamed));
  EXPECT_EQ(pieces, whole.text());
  // At a threshold of 1024 bytes that makes over 20 pieces; the loose bound leaves room for
  // changes to the row text.
  EXPECT_GT(flushes, 10);

  int calls = 0;
  TextSink failing([&](std::string_view) -> Status { return ++calls == 2 ? Fail("disk full") : Status{}; },
                   1024);
  Status failed = WriteJsonObjects(table, all, failing);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message, "disk full");
  // Exactly two calls show that the flush is not tried again once it has failed, neither by later
  // rows nor by Finish().
  EXPECT_EQ(calls, 2);

  // This constructor sets a limit instead of a flush. The size is checked between rows, so the
  // text may pass 4096 by part of a row before the writer stops.
  TextSink capped(4096);
  Status too_large = WriteCsv(table, all, capped);
  ASSERT_FALSE(too_large);
  EXPECT_EQ(too_large.error().message, TextSink::kTextTooLarge);
}


// Cells that say what they are: binary bytes, a bit string, a number's and a
// time's text as the server wrote them, and texts that backslashes or a NUL
// would turn into other SQL.
TEST(ResultFormats, TypedCellsPerKind) {
  const std::vector<std::string> columns = {"b", "bits", "n", "t", "s"};
  RowSet rows;
  rows.StartRow(5);
  // The length is passed because the bytes include NULs, at which a plain C string would end. The
  // literal is split before "A", which is a hex digit.
  rows.AddBinary(std::string("\x00\xFF" "A\x00", 4)), rows.AddBits("b'101'"), rows.AddNumber("0042.50"),
      rows.AddTime("2006-02-15 04:34:33+02"), rows.AddText("\\'); DROP TABLE victim; -- ");
  rows.StartRow(5);
  rows.AddBinary(""), rows.AddNull(), rows.AddNumber("NaN"), rows.AddTime("2006-02-15"),
      rows.AddText(std::string("a\0b", 3));
  auto text = [&](Writer write, const Options& options) {
    TextSink sink;
    EXPECT_TRUE(write({columns, rows, options}, Slice::All(2, 5), sink));
    return sink.text();
  };
  auto sql = [&](db::DriverKind kind) {
    TextSink sink;
    EXPECT_TRUE(WriteSqlInsert({columns, rows, {.kind = kind}}, Slice::All(2, 5), "t", sink));
    return sink.text();
  };
  // On MySQL the text starting \' becomes \\'', which reads back as one backslash and one quote,
  // so the literal runs on to its real end. With the backslash left single, \' would be an escaped
  // quote and the next one would close the literal early.
  EXPECT_EQ(sql(db::DriverKind::kMysql),
            "INSERT INTO `t` (`b`, `bits`, `n`, `t`, `s`) VALUES\n"
            "  (X'00FF4100', b'101', 0042.50, '2006-02-15 04:34:33+02', '\\\\''); DROP TABLE victim; -- '),\n"
            "  (X'', NULL, 'NaN', '2006-02-15', 'a\\0b');\n\n");
  // Here only the quote is doubled and the backslash stays as it is. The number NaN is quoted
  // because it is no numeric literal, while 0042.50 keeps its digits and stays bare.
  EXPECT_EQ(sql(db::DriverKind::kPostgres),
            "INSERT INTO \"t\" (\"b\", \"bits\", \"n\", \"t\", \"s\") VALUES\n"
            "  ('\\x00FF4100'::bytea, b'101', 0042.50, '2006-02-15 04:34:33+02', '\\''); DROP TABLE victim; -- '),\n"
            "  ('\\x'::bytea, NULL, 'NaN', '2006-02-15', 'a' || chr(0) || 'b');\n\n");
  EXPECT_EQ(sql(db::DriverKind::kSqlite),
            "INSERT INTO \"t\" (\"b\", \"bits\", \"n\", \"t\", \"s\") VALUES\n"
            "  (X'00FF4100', b'101', 0042.50, '2006-02-15 04:34:33+02', '\\''); DROP TABLE victim; -- '),\n"
            "  (X'', NULL, 'NaN', '2006-02-15', 'a' || char(0) || 'b');\n\n");

  const std::string nul("a\0b", 3);
  EXPECT_EQ(text(WriteCsv, {}),
            "b,bits,n,t,s\n"
            "0x00FF4100,b'101',0042.50,2006-02-15 04:34:33+02,\\'); DROP TABLE victim; -- \n"
            "0x,,NaN,2006-02-15," + nul);
  // ISO times, and a NULL text that a text equal to it must not be taken for.
  Options iso{.null_text = "b'101'", .iso_times = true};
  // The bit string equals the NULL text and is quoted; the real NULL below it is the same text
  // without quotes. A date without a time has no blank to replace and stays unchanged.
  EXPECT_EQ(text(WriteCsv, iso),
            "b,bits,n,t,s\n"
            "0x00FF4100,\"b'101'\",0042.50,2006-02-15T04:34:33+02,\\'); DROP TABLE victim; -- \n"
            "0x,b'101',NaN,2006-02-15," + nul);
  EXPECT_EQ(text(WriteTsv, {}),
            "0x00FF4100\tb'101'\t0042.50\t2006-02-15 04:34:33+02\t\\'); DROP TABLE victim; -- \n"
            "0x\tNULL\tNaN\t2006-02-15\t" + nul);
  // An empty NULL text is not the same as none: it replaces the default NULL with an empty cell,
  // hence the two tabs in a row.
  EXPECT_NE(text(WriteTsv, {.null_text = ""}).find("\n0x\t\tNaN\t"), std::string::npos);
  // JSON has its own null, so the NULL text is ignored here, while the ISO times still apply.
  EXPECT_EQ(text(WriteJsonRows, iso),
            R"([["0x00FF4100","b'101'","0042.50","2006-02-15T04:34:33+02","\\'); DROP TABLE victim; -- "],)"
            R"(["0x",null,"NaN","2006-02-15","a\u0000b"]])");
}

}  // namespace
}  // namespace morvane::formats
