/*
 * Tests the import readers from the bottom up: CSV parsing, text decoding and JSON splitting on
 * strings in memory, then FileRows on whole files, and last the guessing of column types. Helpers
 * turn what a reader yields into short strings, so a table of cases can compare rows, line numbers
 * and error messages at once. The parser, decoder and splitter cases run on the whole text and
 * again in tiny slices, and must give the same result, since these classes carry their state from
 * one chunk to the next.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "core/data_import/csv_parser.hpp"
#include "core/data_import/file_rows.hpp"
#include "core/data_import/json_rows.hpp"
#include "core/data_import/text_decoder.hpp"
#include "core/data_import/type_inference.hpp"
#include "testing/source_dir.hpp"
#include "testing/test_servers.hpp"

namespace morvane::data_import {
namespace {

using namespace std::string_literals;

// Records as "line:field|field" with quoted fields in [brackets], the text
// fed in slices of `slice` characters (0: whole), or "error: ..." at the
// first failure.
std::vector<std::string> ParseCsv(std::string_view text, CsvDialect d, size_t slice) {
  CsvParser parser(d);
  CsvRecord record;
  std::vector<std::string> out;
  auto show = [&] {
    std::string s = std::to_string(record.line) + ":";
    for (size_t i = 0; i < record.fields.size(); ++i) {
      if (i) s += "|";
      std::string t(record.Text(i));
      s += record.fields[i].quoted ? "[" + t + "]" : t;
    }
    out.push_back(s);
  };
  // A slice of 0 becomes one step as long as the text.
  const size_t step = slice ? slice : std::max<size_t>(text.size(), 1);
  for (size_t at = 0; at < text.size(); at += step) {
    std::string_view part = text.substr(at, step);
    size_t pos = 0;
    // One slice can hold several records, so Next is called until it asks for more. pos starts
    // again at 0 for each slice, while the parser itself keeps the unfinished record.
    while (true) {
      auto r = parser.Next(part, pos, record);
      // Records shown before the failure are dropped, which is why the unterminated quote case
      // wants just the error and not its good first line.
      if (!r) return {"error: " + r.error().message};
      if (*r == CsvParser::Step::kMore) break;
      show();
    }
  }
  // Text without a final line end leaves its last record to Finish: in "a,b\n1,2" that is 2:1|2.
  auto last = parser.Finish(record);
  if (!last) return {"error: " + last.error().message};
  if (*last) show();
  return out;
}

TEST(CsvParser, CasesWholeAndInOneCharacterSlices) {
  // The values of a dialect are the delimiter, the quote, the escape and whether to trim. The pipe
  // dialect has neither quote nor escape.
  const CsvDialect comma{};
  const CsvDialect backslash{',', '"', '\\', false};
  const CsvDialect trimmed{',', '"', '"', true};
  const CsvDialect pipe{'|', '\0', '\0', false};
  struct Case {
    const char* name;
    std::string text;
    CsvDialect dialect;
    std::vector<std::string> want;
  } cases[] = {
      {"plain, no final line end", "a,b\n1,2", comma, {"1:a|b", "2:1|2"}},
      {"CRLF and a final line end", "a,b\r\n1,2\r\n", comma, {"1:a|b", "2:1|2"}},
      {"lone CR ends lines too", "a\r1\r", comma, {"1:a", "2:1"}},
      {"quoted delimiter, doubled quote, line break", "\"x,y\",\"say \"\"hi\"\"\",\"l1\r\nl2\"\nz,w",
       comma, {"1:[x,y]|[say \"hi\"]|[l1\r\nl2]", "3:z|w"}},
      {"empty quoted is not empty unquoted", "\"\",,\n", comma, {"1:[]||"}},
      {"backslash escape", "\"a\\\"b\",\"c\\\\\"\n", backslash, {"1:[a\"b]|[c\\]"}},
      {"text after a closing quote is kept", "\"ab\"cd,e\n", comma, {"1:[abcd]|e"}},
      {"trim around plain and quoted fields", "  a  ,  \"b \"  ,c\n", trimmed, {"1:a|[b ]|c"}},
      {"no quoting: quotes are text", "\"a|b\"|c\n", pipe, {"1:\"a|b\"|c"}},
      {"blank line is a record of one empty field", "a\n\nb\n", comma, {"1:a", "2:", "3:b"}},
      {"unterminated quote names its line", "a,b\n1,\"open\nstill\n", comma,
       {"error: line 2: a quoted field is not closed before the end of the file"}},
  };
  for (const Case& c : cases) {
    // Small slices put a boundary inside pairs that belong together. In steps of 2, "a,b\r\n1,2"
    // is cut as "a," "b\r" "\n1" ",2", and the split CRLF must still end one line and not two.
    for (size_t slice : {size_t{0}, size_t{1}, size_t{2}}) {
      EXPECT_EQ(ParseCsv(c.text, c.dialect, slice), c.want) << c.name << " in slices of " << slice;
    }
  }
}

// Counting characters would not be enough here: the semicolon sample has commas inside its numbers
// and the tab sample has one inside quotes. Text with no candidate at all falls back to the comma.
TEST(CsvParser, DetectsTheDelimiter) {
  struct Case {
    std::string sample;
    char want;
  } cases[] = {
      {"a,b,c\n1,2,3\n", ','},
      {"a;b;c\n1,5;2;3\n4;5,5;6\n", ';'},  // decimal commas do not fool it
      {"a\tb\n\"x,y\"\t2\n", '\t'},
      {"a|b\n1|2\n", '|'},
      {"single\ncolumn\n", ','},
  };
  for (const Case& c : cases) EXPECT_EQ(DetectDelimiter(c.sample, '"'), c.want) << c.sample;
}

// The UTF-8 of bytes decoded whole and one byte at a time, or the error.
std::string DecodeAll(std::string_view bytes, TextEncoding encoding, size_t slice) {
  TextDecoder decoder(encoding);
  std::string out;
  const size_t step = slice ? slice : std::max<size_t>(bytes.size(), 1);
  for (size_t at = 0; at < bytes.size(); at += step) {
    if (auto s = decoder.Decode(bytes.substr(at, step), out); !s) return "error: " + s.error().message;
  }
  // Finish is where a character cut off by the end of the input shows up, since Decode has to wait
  // for its remaining bytes.
  if (auto s = decoder.Finish(out); !s) return "error: " + s.error().message;
  return out;
}

TEST(TextDecoder, Cases) {
  // Offsets count from the first byte, the byte order mark included: EF BB BF, a and a line feed
  // take 0 to 4, so the cut C3 is at 5. The s suffix keeps the zero bytes of the UTF-16 texts,
  // where a plain literal would end at the first one. Literals are split before a letter such as
  // a, which would otherwise be read as another digit of the \x escape.
  struct Case {
    std::string bytes;
    TextEncoding encoding;
    std::string want;
  } cases[] = {
      {"plain", TextEncoding::kAuto, "plain"},
      {"\xEF\xBB\xBFwith bom \xC3\xA9", TextEncoding::kAuto, "with bom \xC3\xA9"},
      {"\xEF\xBB\xBF", TextEncoding::kAuto, ""},
      {"x", TextEncoding::kAuto, "x"},
      {"\xFF\xFE" "a\0\n\0=\xD8\0\xDE"s, TextEncoding::kAuto, "a\n\xF0\x9F\x98\x80"},
      {"\xFE\xFF\0a\0\xE9"s, TextEncoding::kAuto, "a\xC3\xA9"},
      {"caf\xE9 \x80", TextEncoding::kLatin1, "caf\xC3\xA9 \xC2\x80"},
      {"caf\xE9 \x80\x93", TextEncoding::kWindows1252, "caf\xC3\xA9 \xE2\x82\xAC\xE2\x80\x9C"},
      {"ok\nline two \xE9t\xE9", TextEncoding::kUtf8,
       "error: the file is not valid utf-8 at line 2, byte offset 12: choose its encoding"},
      {"\xEF\xBB\xBF" "a\n\xC3", TextEncoding::kAuto,
       "error: the file ends inside a character (utf-8) at line 2, byte offset 5"},
      {"\xED\xA0\x80", TextEncoding::kUtf8,  // an encoded surrogate
       "error: the file is not valid utf-8 at line 1, byte offset 0: choose its encoding"},
      {"\xFF\xFE\0\xDC"s, TextEncoding::kAuto,
       "error: the file is not valid utf-16le at line 1, byte offset 2: choose its encoding"},
  };
  for (const Case& c : cases) {
    // One byte at a time splits the byte order mark, the multi-byte characters and the surrogate
    // pair D83D DE00, which must come out as the one character F0 9F 98 80.
    for (size_t slice : {size_t{0}, size_t{1}}) {
      EXPECT_EQ(DecodeAll(c.bytes, c.encoding, slice), c.want)
          << EncodingName(c.encoding) << " in slices of " << slice << ": " << c.want;
    }
  }
  // A lone C3 at the end of the sample is still taken as UTF-8, because a sample may stop in the
  // middle of a character. E9 followed by t cannot be UTF-8, so that text is guessed as
  // Windows-1252.
  EXPECT_EQ(GuessEncoding("plain \xC3\xA9"), TextEncoding::kUtf8);
  EXPECT_EQ(GuessEncoding("latin \xE9t\xE9"), TextEncoding::kWindows1252);
  EXPECT_EQ(GuessEncoding("cut at the end \xC3"), TextEncoding::kUtf8);
}

// The second case hides a quote and brackets inside a string, which must not move the splitter's
// depth. The tru case is balanced, so the splitter passes it on and the error comes from
// ReadJsonObject.
TEST(JsonRows, SplitsArraysAndLinesAcrossSlices) {
  struct Case {
    std::string text;
    std::vector<std::string> want;  // "line:key=value,..." or "error: ..."
  } cases[] = {
      {"[{\"a\":1,\"b\":\"x\"},\n {\"a\":2.50,\"b\":null}]",
       {"1:a=1,b=x", "2:a=2.50,b=NULL"}},
      {"{\"s\":\"q\\\"}{[\",\"n\":{\"k\":[1, 2]}}\n{\"t\":true}\n",
       {"1:s=q\"}{[,n={\"k\":[1, 2]}", "2:t=true"}},
      {"  [ ]  ", {}},
      {"[1]", {"error: line 1: each row must be a JSON object"}},
      {"[{\"a\":1}", {"1:a=1", "error: line 1: the array is not closed before the end of the file"}},
      {"[{\"a\":1}] x", {"1:a=1", "error: line 1: text after the end of the array"}},
      {"{\"a\":1}\n{\"a\":", {"1:a=1", "error: line 2: the object is not closed before the end of the file"}},
      {"{\"a\":tru}", {"error: line 1: invalid JSON: "}},
  };
  for (const Case& c : cases) {
    for (size_t slice : {size_t{0}, size_t{1}}) {
      // element and line live outside the slice loop because an object may be put together over
      // many calls.
      JsonRowSplitter splitter;
      std::string element;
      uint64_t line = 0;
      std::vector<std::string> got;
      const size_t step = slice ? slice : c.text.size();
      bool failed = false;
      for (size_t at = 0; at < c.text.size() && !failed; at += step) {
        std::string_view part = std::string_view(c.text).substr(at, step);
        size_t pos = 0;
        while (!failed) {
          auto r = splitter.Next(part, pos, element, line);
          if (!r) {
            got.push_back("error: " + r.error().message);
            failed = true;
            break;
          }
          // kMore and kEnd both mean this slice is used up. Text in later slices is still fed
          // after kEnd, which is how the x behind the array is found.
          if (*r != JsonRowSplitter::Step::kRow) break;
          std::vector<JsonMember> members;
          if (auto s = ReadJsonObject(element, line, false, members); !s) {
            // The parser's own detail follows the prefix.
            got.push_back("error: " + s.error().message.substr(0, s.error().message.find(": ", 8) + 2 - 0));
            continue;
          }
          std::string row = std::to_string(line) + ":";
          for (size_t i = 0; i < members.size(); ++i) {
            row += (i ? "," : "") + members[i].key + "=" + members[i].value.value_or("NULL");
          }
          got.push_back(row);
        }
      }
      // After a failed Next the splitter's state says nothing useful, so Finish is asked only when
      // all the text went through.
      if (!failed) {
        if (auto s = splitter.Finish(); !s) got.push_back("error: " + s.error().message);
      }
      EXPECT_EQ(got, c.want) << c.text << " in slices of " << slice;
    }
  }
}

// Every row of a file as "line:cell|cell" (NULL for NULL) or "line:!error",
// or the one failure.
std::vector<std::string> ReadAll(const std::string& path, ReadOptions options,
                                 std::vector<std::string>* columns = nullptr) {
  auto rows = FileRows::Open(path, options);
  if (!rows) return {"error: " + rows.error().message};
  // The columns are known as soon as Open succeeds, before any row is read.
  if (columns) *columns = (*rows)->columns();
  std::vector<std::string> out;
  FileRow row;
  while (true) {
    auto more = (*rows)->Next(row);
    // Unlike ParseCsv, this keeps the rows read before the failure, so a case can show how far the
    // reading got.
    if (!more) {
      out.push_back("error: " + more.error().message);
      break;
    }
    if (!*more) break;
    std::string s = std::to_string(row.line) + ":";
    // A rejected row does not end the file: its error is noted and the rows behind it are still
    // read.
    if (!row.error.empty()) {
      out.push_back(s + "!" + row.error);
      continue;
    }
    for (size_t i = 0; i < row.cells.size(); ++i) {
      s += (i ? "|" : "") + (row.cells[i].null ? std::string("NULL") : row.cells[i].text);
    }
    out.push_back(s);
  }
  return out;
}

std::string Testdata(const char* name) {
  return (testing::SourceDir() / "core/data_import/testdata" / name).string();
}

TEST(FileRows, FilesOfOtherPrograms) {
  std::vector<std::string> columns;
  EXPECT_EQ(ReadAll(Testdata("spreadsheet_utf8_bom.csv"), {}, &columns),
            (std::vector<std::string>{"2:1|Smith, Jane|said \"hi\"\nthen left|12.50",
                                      "4:2|\xC3\x9Cnal|NULL|3", "5:3||multi\nline\ncell|-0.5"}));
  EXPECT_EQ(columns, (std::vector<std::string>{"id", "name", "note", "amount"}));

  ReadOptions cp1252;
  cp1252.encoding = TextEncoding::kAuto;  // guessed: the bytes are not UTF-8
  // The delimiter is left to detection as well: 12,50 must stay in one field, and a;b must come
  // out whole although it holds the delimiter.
  EXPECT_EQ(ReadAll(Testdata("semicolon_cp1252.csv"), cp1252, &columns),
            (std::vector<std::string>{"2:Montr\xC3\xA9" "al|\xE2\x82\xAC 12,50|\xE2\x80\x9Cquoted\xE2\x80\x9D",
                                      "3:K\xC3\xB6ln|7|a;b"}));

  // No format is given either. A .txt name is read as CSV by FormatOfPath's rule.
  EXPECT_EQ(ReadAll(Testdata("unicode_text_utf16le.txt"), {}, &columns),
            (std::vector<std::string>{"2:1|caf\xC3\xA9", "3:2|\xF0\x9F\x98\x80 emoji"}));
  EXPECT_EQ(columns, (std::vector<std::string>{"id", "word"}));

  // Columns are the keys in first-seen order, and a row has a cell for each, NULL where it has no
  // value. Strings are unescaped, so x and y have a real tab between them, while nested values
  // stay JSON text and 1.50 keeps its zero.
  EXPECT_EQ(ReadAll(Testdata("events.jsonl"), {}, &columns),
            (std::vector<std::string>{"1:1|[\"a\",\"b\"]|{\"k\":1.50}|true|x\ty|NULL",
                                      "2:2|[]|NULL|false|NULL|ignored?", "4:3|NULL|NULL|NULL|NULL|NULL"}));
  EXPECT_EQ(columns, (std::vector<std::string>{"id", "tags", "meta", "ok", "name", "extra"}));
}

TEST(FileRows, OptionsAndBadInput) {
  testing::TempDir dir;
  auto write = [&](const char* name, const std::string& content) {
    // Binary mode keeps line ends and byte offsets exactly as the case spells them. The stream is
    // a temporary, closed at the end of this statement, so the content is on file before the path
    // is handed back.
    std::ofstream(dir.File(name), std::ios::binary) << content;
    return dir.File(name);
  };
  ReadOptions no_header;
  no_header.header = false;
  ReadOptions null_text;
  null_text.null_text = "\\N";
  ReadOptions skip;
  skip.skip_lines = 2;
  ReadOptions trimmed;
  trimmed.trim = true;
  struct Case {
    const char* name;
    std::string content;
    ReadOptions options;
    std::vector<std::string> want;
  } cases[] = {
      {"no header: the first line is a row", "1,2\n3,4\n", no_header, {"1:1|2", "2:3|4"}},
      {"null text", "a,b\n\\N,\"\\N\"\n,x\n", null_text, {"2:NULL|\\N", "3:|x"}},
      {"skipped title lines count", "Report\nmade today\na;b\n1;2\n", skip, {"4:1|2"}},
      {"trim", "a , b\n 1 , 2 \n", trimmed, {"2:1|2"}},
      {"ragged rows are rejected rows", "a,b,c\n1,2\n1,2,3,4\n5,6,7\n", {},
       {"2:!expected 3 fields, found 2", "3:!expected 3 fields, found 4", "4:5|6|7"}},
      {"blank lines between rows are skipped", "a,b\n\n1,2\n\n", {}, {"3:1|2"}},
      {"header only", "a,b\n", {}, {}},
      {"empty", "", {}, {"error: the file is empty"}},
      {"blanks only", " \n\r\n", {}, {"error: the file is empty"}},
      {"open quote", "a\n\"never closed\n", {}, {"error: line 2: a quoted field is not closed before the end of the file"}},
      {"bad UTF-8 names line and offset", "a,b\n1,ok\n2,\xC3\x28\n", ReadOptions{.encoding = TextEncoding::kUtf8},
       {"2:1|ok", "error: the file is not valid utf-8 at line 3, byte offset 11: choose its encoding"}},
      {"JSON that is no array of objects", "\"text\"", ReadOptions{.format = FileFormat::kJson},
       {"error: line 1: a JSON data file holds an array of objects or one object a line"}},
      {"JSON lines with a broken line", "{\"a\":1}\n{\"a\":}\n{\"a\":3}\n", ReadOptions{.format = FileFormat::kJson},
       {"1:1", "2:!line 2: invalid JSON: [json.exception.parse_error.101] parse error at line 1, column 6: syntax error while parsing value - unexpected '}'; expected '[', '{', or a literal", "3:3"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ReadAll(write("f.csv", c.content), c.options), c.want) << c.name;
  }
}

// The file comes to about 6.2 million bytes, nearly six chunks of FileRows::kChunk, so much of it
// is still unread when it changes after Open. A file near or below one chunk might be read whole
// before the change and prove nothing.
TEST(FileRows, AFileThatChangesWhileReadFails) {
  testing::TempDir dir;
  const std::string path = dir.File("big.csv");
  {
    std::ofstream out(path, std::ios::binary);
    out << "id,text\n";
    for (int i = 0; i < 200000; ++i) out << i << ",some text for row " << i << "\n";
  }
  // The order matters: shrinking cuts the file to 2 MiB, still two chunks, and the second pass
  // opens that shorter file afresh before a line is appended to it.
  for (bool shrink : {true, false}) {
    auto rows = FileRows::Open(path, {});
    ASSERT_TRUE(rows) << rows.error().message;
    if (shrink) {
      std::filesystem::resize_file(path, 2 << 20);
    } else {
      std::ofstream(path, std::ios::app) << "200000,appended\n";
    }
    FileRow row;
    // The loop stops on a failure or at the end. ASSERT_FALSE tests whether more holds a value,
    // not the bool inside it, so a normal end (a value of false) fails the test and just an error
    // passes.
    Result<bool> more = true;
    uint64_t count = 0;
    while ((more = (*rows)->Next(row)) && *more) ++count;
    ASSERT_FALSE(more) << "shrink " << shrink << " read " << count << " rows as if whole";
    EXPECT_NE(more.error().message.find("the file changed while it was read"), std::string::npos)
        << more.error().message;
  }
}

// The integer cases sit on the limits: 2147483648 is one past the 32-bit range,
// -9223372036854775808 still fits 64 bits, and 9223372036854775808 does not and becomes a decimal
// of its 19 digits. For decimals the widest parts are combined: 4 digits before the point from
// -1234.5 and 2 after it from 12.50 give (6,2). One value that does not fit, such as x beside 1 or
// a month 13, makes the column text.
TEST(TypeGuess, KindsAndNames) {
  using db::DriverKind;
  struct Case {
    std::vector<const char*> values;  // nullptr: NULL
    const char* kind;
    const char* mysql;
    const char* postgres;
    const char* sqlite;
  } cases[] = {
      {{"1", "-20", nullptr}, "integer", "INT", "integer", "INTEGER"},
      {{"2147483648"}, "bigint", "BIGINT", "bigint", "INTEGER"},
      {{"-9223372036854775808"}, "bigint", "BIGINT", "bigint", "INTEGER"},
      {{"9223372036854775808"}, "decimal", "DECIMAL(19,0)", "numeric(19,0)", "TEXT"},
      {{"12.50", "3", "-1234.5"}, "decimal", "DECIMAL(6,2)", "numeric(6,2)", "NUMERIC"},
      {{"007"}, "text", "VARCHAR(255)", "text", "TEXT"},  // a leading zero is a code, not a number
      {{"true", "FALSE"}, "boolean", "BOOLEAN", "boolean", "BOOLEAN"},
      {{"2024-02-29", "1999-12-31"}, "date", "DATE", "date", "DATE"},
      {{"2024-02-29 10:00:00", "2024-02-29T10:00:00.123"}, "timestamp", "DATETIME(6)", "timestamp", "DATETIME"},
      {{"2006-02-15 04:34:33+02"}, "timestamptz", "VARCHAR(64)", "timestamp with time zone", "TEXT"},
      {{"2024-13-01"}, "text", "VARCHAR(255)", "text", "TEXT"},
      {{"1", "x"}, "text", "VARCHAR(255)", "text", "TEXT"},
      {{nullptr}, "text", "VARCHAR(255)", "text", "TEXT"},
  };
  for (const Case& c : cases) {
    TypeGuess g;
    // NULLs go in by their own call and do not change the kind the other values give; a column of
    // nothing but NULLs is text.
    for (const char* v : c.values) v ? g.Add(v) : g.AddNull();
    EXPECT_EQ(g.Kind(), c.kind) << c.values.size() << " " << (c.values[0] ? c.values[0] : "NULL");
    EXPECT_EQ(g.TypeName(DriverKind::kMysql), c.mysql) << c.kind;
    EXPECT_EQ(g.TypeName(DriverKind::kPostgres), c.postgres) << c.kind;
    EXPECT_EQ(g.TypeName(DriverKind::kSqlite), c.sqlite) << c.kind;
  }
  // 300 characters do not fit the VARCHAR(255) that shorter text gets in MySQL, so the type moves
  // up to TEXT.
  TypeGuess long_text;
  long_text.Add(std::string(300, 'x'));
  EXPECT_EQ(long_text.TypeName(DriverKind::kMysql), "TEXT");
}

}  // namespace
}  // namespace morvane::data_import
