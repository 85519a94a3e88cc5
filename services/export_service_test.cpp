// Exports and copies of real results of the three kinds: every format's text
// for a result of awkward values, the XLSX workbook read back by another
// library, and files that appear whole or not at all.
#include "services/export_service.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "testing/test_servers.hpp"

namespace morvane::services {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

enum class Kind { kMysql, kPostgres, kSqlite };

// Three rows of quotes, separators, line breaks, NULLs, booleans, unicode,
// a repeated column name and a column named like an array index.
std::string TrickySelect(Kind k) {
  // The three queries give the same rows in each dialect. The C++ \\n reaches the server as a
  // backslash and an n, which MySQL expands in a plain string and Postgres only in an E'' string;
  // SQLite has no such escapes, hence char(10) and char(9). The forms 1.5e0 and ::float8 make x a
  // floating-point column, where a bare 1.5 would be a decimal in those two servers.
  switch (k) {
    case Kind::kMysql:
      return "SELECT 1 AS id, 'a,b' AS text, NULL AS note, TRUE AS flag, 1.5e0 AS x, 'Ann' AS text, "
             "'two' AS `2` UNION ALL SELECT 2, 'say \"hi\"', 'line1\\nline2', FALSE, 0.1e0, 'O''Brien', "
             "NULL UNION ALL SELECT 3, 'tab\\tx|y', 'é ü 😀', NULL, -2.5e0, '', '3'";
    case Kind::kPostgres:
      return "SELECT 1 AS id, 'a,b' AS text, NULL AS note, TRUE AS flag, 1.5::float8 AS x, "
             "'Ann' AS text, 'two' AS \"2\" UNION ALL SELECT 2, 'say \"hi\"', E'line1\\nline2', FALSE, "
             "0.1::float8, 'O''Brien', NULL UNION ALL SELECT 3, E'tab\\tx|y', 'é ü 😀', NULL, "
             "-2.5::float8, '', '3'";
    case Kind::kSqlite:
      return "SELECT 1 AS id, 'a,b' AS text, NULL AS note, TRUE AS flag, 1.5 AS x, 'Ann' AS text, "
             "'two' AS \"2\" UNION ALL SELECT 2, 'say \"hi\"', 'line1' || char(10) || 'line2', FALSE, "
             "0.1, 'O''Brien', NULL UNION ALL SELECT 3, 'tab' || char(9) || 'x|y', 'é ü 😀', NULL, "
             "-2.5, '', '3'";
  }
  return "";
}

// Binary mode keeps line breaks byte for byte. A file that can't be opened reads as an empty
// string, so a comparison with the expected text then fails.
std::string ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Each test gets a fresh engine, folder and session, with the tricky result already held under
// handle_. Tests may therefore sort the result or fill the folder without touching one another.
class ExportServiceTest : public ::testing::TestWithParam<Kind> {
 protected:
  void SetUp() override {
    DBConfig c;
    switch (kind()) {
      case Kind::kMysql: {
        auto p = testing::MysqlParams();
        c = {.driver = "mysql", .host = p.host, .port = p.port, .user = p.user, .pass = p.password};
        break;
      }
      case Kind::kPostgres: {
        auto p = testing::PostgresParams();
        c = {.driver = "postgres", .host = p.host, .port = p.port, .user = p.user,
             .pass = p.password, .db = p.database};
        break;
      }
      // The database lies in the same folder as the exported files, so a test that lists the
      // folder has to leave it out.
      case Kind::kSqlite: c = {.driver = "sqlite", .db = dir_.File("export.db")}; break;
    }
    auto session = engine_->CreateSession(c);
    ASSERT_TRUE(session) << session.error().message;
    session_ = session->session_id;
    auto results = engine_->RunQuery(session_, TrickySelect(kind()));
    ASSERT_TRUE(results) << results.error().message;
    ASSERT_EQ(results->size(), 1u);
    // A result carries an error text of its own besides the call's, so both are checked before the
    // handle is used.
    ASSERT_EQ((*results)[0].error, "");
    ASSERT_EQ((*results)[0].row_count, 3);
    handle_ = (*results)[0].handle;
  }
  void TearDown() override { (void)engine_->CloseAll(); }

  Kind kind() const { return GetParam(); }
  // Booleans are numbers in MySQL and SQLite.
  std::string True() const { return kind() == Kind::kPostgres ? "true" : "1"; }
  std::string False() const { return kind() == Kind::kPostgres ? "false" : "0"; }
  // INSERT statements write Postgres booleans in capitals, while the other text formats use small
  // letters.
  std::string SqlTrue() const { return kind() == Kind::kPostgres ? "TRUE" : "1"; }
  std::string SqlFalse() const { return kind() == Kind::kPostgres ? "FALSE" : "0"; }

  // An empty selection stands for the whole result. The error is streamed only when the check
  // fails, so error() isn't called on a success.
  std::string Copy(const std::string& format, const formats::RowSelection& selection = {}) {
    auto text = exports_.Copy(session_, handle_, format, "t", selection);
    EXPECT_TRUE(text) << format << ": " << text.error().message;
    return text ? *text : "";
  }

  // The file is named "out." plus the format, a name that tests also use to reach it afterwards. A
  // second export in the same format replaces the first.
  std::string Exported(const std::string& format) {
    const fs::path path = dir_.path() / ("out." + format);
    auto held = exports_.Prepare(session_, handle_, format);
    EXPECT_TRUE(held) << held.error().message;
    if (!held) return "";
    auto written = exports_.Write(*held, format, "t", path);
    EXPECT_TRUE(written) << written.error().message;
    return ReadAll(path);
  }

  // NULL and the empty text stay apart: NULL is nothing between two commas, the empty text a pair
  // of quotes. Row 3 ends in ,,-2.5,"",3 for a NULL flag, x, an empty text and 3. Tabs and pipes
  // need no quotes, and no line break follows the last row.
  std::string Csv() const {
    return "id,text,note,flag,x,text,2\n1,\"a,b\",," + True() +
           ",1.5,Ann,two\n2,\"say \"\"hi\"\"\",\"line1\nline2\"," + False() +
           ",0.1,O'Brien,\n3,tab\tx|y,é ü 😀,,-2.5,\"\",3";
  }
  // The objects look as JavaScript would build them. The key "2" looks like an array index and so
  // comes first, and the second text column overwrites the first in its place: row 1 has "Ann" and
  // not "a,b".
  std::string JsonObjects() const {
    return "[\n  {\n    \"2\": \"two\",\n    \"id\": 1,\n    \"text\": \"Ann\",\n    \"note\": null,\n"
           "    \"flag\": " + True() + ",\n    \"x\": 1.5\n  },\n"
           "  {\n    \"2\": null,\n    \"id\": 2,\n    \"text\": \"O'Brien\",\n"
           "    \"note\": \"line1\\nline2\",\n    \"flag\": " + False() + ",\n    \"x\": 0.1\n  },\n"
           "  {\n    \"2\": \"3\",\n    \"id\": 3,\n    \"text\": \"\",\n    \"note\": \"é ü 😀\",\n"
           "    \"flag\": null,\n    \"x\": -2.5\n  }\n]";
  }
  // Only the quoting of names and the booleans differ between the kinds. Both text columns are
  // kept, the text '3' stays quoted although it looks like a number, and the line break stands in
  // its literal as it is.
  std::string Sql() const {
    const std::string head =
        kind() == Kind::kMysql
            ? "INSERT INTO `t` (`id`, `text`, `note`, `flag`, `x`, `text`, `2`) VALUES\n"
            : "INSERT INTO \"t\" (\"id\", \"text\", \"note\", \"flag\", \"x\", \"text\", \"2\") VALUES\n";
    return head +
           "  (1, 'a,b', NULL, " + SqlTrue() + ", 1.5, 'Ann', 'two'),\n"
           "  (2, 'say \"hi\"', 'line1\nline2', " + SqlFalse() + ", 0.1, 'O''Brien', NULL),\n"
           "  (3, 'tab\tx|y', 'é ü 😀', NULL, -2.5, '', '3');\n\n";
  }

  // The order of these members matters: exports_ is built from engine_, and dir_, declared first,
  // is destroyed last, after the engine that may have a database in it.
  testing::TempDir dir_;
  std::shared_ptr<Engine> engine_ = std::make_shared<Engine>();
  ExportService exports_{engine_};
  std::string session_;
  std::string handle_;
};

TEST_P(ExportServiceTest, CopiesInEveryFormat) {
  EXPECT_EQ(Copy("sql"), Sql());
  // A pipe inside a value is escaped, since it would otherwise start a new cell. NULL and the
  // empty text both give an empty cell here.
  EXPECT_EQ(Copy("markdown"),
            "| id | text | note | flag | x | text | 2 |\n"
            "| --- | --- | --- | --- | --- | --- | --- |\n"
            "| 1 | a,b |  | " + True() + " | 1.5 | Ann | two |\n"
            "| 2 | say \"hi\" | line1\nline2 | " + False() + " | 0.1 | O'Brien |  |\n"
            "| 3 | tab\tx\\|y | é ü 😀 |  | -2.5 |  | 3 |\n");
  // Rows are counted from 0 and come out in the result's order, not the selection's: {2, 0} gives
  // id 1 and then id 3. The value with a tab is quoted so that it stays one field.
  EXPECT_EQ(Copy("tsv", {.kind = formats::RowSelection::Kind::kRows, .rows = {2, 0}}),
            "1\ta,b\tNULL\t" + True() + "\t1.5\tAnn\ttwo\n3\t\"tab\tx|y\"\té ü 😀\tNULL\t-2.5\t\t3");
  // Both ends of a range are included: rows 0 to 1 and columns 2 to 3 give two lines of two
  // fields, note and flag.
  EXPECT_EQ(Copy("tsv", {.kind = formats::RowSelection::Kind::kRange,
                         .row_start = 0, .row_end = 1, .col_start = 2, .col_end = 3}),
            "NULL\t" + True() + "\n\"line1\nline2\"\t" + False());
  EXPECT_EQ(Copy("json"), "[[1,\"a,b\",null," + True() + ",1.5,\"Ann\",\"two\"],[2,\"say \\\"hi\\\"\","
                          "\"line1\\nline2\"," + False() + ",0.1,\"O'Brien\",null],[3,\"tab\\tx|y\","
                          "\"é ü 😀\",null,-2.5,\"\",\"3\"]]");

  // Each case breaks one thing: the format, the handle or the selection. Row 3 is just past the
  // end, as three rows are numbered 0 to 2.
  struct Bad {
    std::string format, handle;
    formats::RowSelection selection;
    std::string error;
  } bad[] = {
      {"html", handle_, {}, "unknown copy format: html"},
      {"sql", "released", {}, kResultNotFound},
      {"tsv", handle_, {.kind = formats::RowSelection::Kind::kRows, .rows = {3}},
       "row 3 is outside the result (3 rows)"},
  };
  for (const Bad& b : bad) {
    auto text = exports_.Copy(session_, b.handle, b.format, "t", b.selection);
    ASSERT_FALSE(text) << b.format;
    EXPECT_EQ(text.error().message, b.error);
  }
}

// After a sort, copies and files take the rows as the grid shows them:
// selections name rows by their place in the sort.
TEST_P(ExportServiceTest, SortedResultsAreCopiedAndExportedInTheirOrder) {
  // Column 4, counted from 0, is x, and false sorts it upwards, so the ids now run 3, 2, 1.
  ASSERT_TRUE(engine_->SortResult(session_, handle_, {{4, false}}, {}));  // x: -2.5, 0.1, 1.5
  EXPECT_EQ(Copy("tsv", {.kind = formats::RowSelection::Kind::kRange,
                         .row_start = 0, .row_end = 2, .col_start = 0, .col_end = 0}),
            "3\n2\n1");
  // Place 2 is now the row with id 1; before the sort it was the one with id 3.
  EXPECT_EQ(Copy("tsv", {.kind = formats::RowSelection::Kind::kRows, .rows = {2}}).substr(0, 5), "1\ta,b");
  const std::string csv = Exported("csv");
  // The header line comes first, so every row follows a line break and "\n3," finds the start of
  // the row with id 3.
  EXPECT_LT(csv.find("\n3,"), csv.find("\n2,"));
  EXPECT_LT(csv.find("\n2,"), csv.find("\n1,"));
}

TEST_P(ExportServiceTest, FilesInEveryFormat) {
  EXPECT_EQ(Exported("csv"), Csv());
  EXPECT_EQ(Exported("json"), JsonObjects());
  EXPECT_EQ(Exported("sql"), Sql());
  struct stat st {};
  ASSERT_EQ(stat((dir_.path() / "out.csv").c_str(), &st), 0);
  // The mask leaves just the permission bits. The umask takes its share of the mode given to open,
  // so this holds under a common one such as 022, which removes nothing from 0644.
  EXPECT_EQ(st.st_mode & 0777, 0644u);

  // The workbook, as Debian's openpyxl reads it: the sheet's name, and each
  // cell's value and type (no cell for null).
  Exported("xlsx");
  // Prints one JSON array: the sheet names, then for each row the Python type and value of every
  // cell. The type tells a boolean from a number and a number from a text of digits.
  const std::string script =
      "import json, sys, openpyxl\n"
      "wb = openpyxl.load_workbook(sys.argv[1])\n"
      "print(json.dumps([wb.sheetnames, [[[type(c.value).__name__, c.value] for c in row]"
      " for row in wb['Sheet1'].iter_rows()]]))\n";
  const fs::path script_path = dir_.path() / "read.py";
  std::ofstream(script_path) << script;
  // Error output joins the normal output, so a Python traceback shows in the message of a failed
  // check.
  const std::string command =
      "/usr/bin/python3 " + script_path.string() + " " + (dir_.path() / "out.xlsx").string() + " 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string out;
  char buf[4096];
  while (size_t n = fread(buf, 1, sizeof buf, pipe)) out.append(buf, n);
  // pclose waits for Python to end and gives 0 only if it exited without an error.
  ASSERT_EQ(pclose(pipe), 0) << out;
  const std::string t = kind() == Kind::kPostgres ? R"(["bool", true])" : R"(["int", 1])";
  const std::string f = kind() == Kind::kPostgres ? R"(["bool", false])" : R"(["int", 0])";
  // An empty text has no cell: a spreadsheet keeps no empty texts.
  Json expected = Json::parse(
      R"([["Sheet1"], [[["str", "id"], ["str", "text"], ["str", "note"], ["str", "flag"], ["str", "x"],)"
      R"( ["str", "text"], ["str", "2"]], [["int", 1], ["str", "a,b"], ["NoneType", null], )" + t +
      R"(, ["float", 1.5], ["str", "Ann"], ["str", "two"]], [["int", 2], ["str", "say \"hi\""],)"
      R"( ["str", "line1\nline2"], )" + f +
      R"(, ["float", 0.1], ["str", "O'Brien"], ["NoneType", null]], [["int", 3], ["str", "tab\tx|y"],)"
      R"( ["str", "é ü 😀"], ["NoneType", null], ["float", -2.5], ["NoneType", null], ["str", "3"]]]])");
  // With exceptions turned off, output that isn't JSON parses to a discarded value, which doesn't
  // equal the expected one, so the check fails and shows the output instead of throwing.
  EXPECT_EQ(Json::parse(out, nullptr, false), expected) << out;
}

TEST_P(ExportServiceTest, AFailedWriteLeavesNothingBehind) {
  auto held = exports_.Prepare(session_, handle_, "csv");
  ASSERT_TRUE(held);
  // The two formats fail in different places: csv when Write opens the temporary file, xlsx inside
  // the workbook writer. One held view serves all these writes, as Write doesn't use it up.
  for (const std::string format : {"csv", "xlsx"}) {
    const fs::path missing = dir_.path() / "no-such-folder" / ("out." + format);
    auto written = exports_.Write(*held, format, "t", missing);
    ASSERT_FALSE(written) << format;
    EXPECT_NE(written.error().message, "");
  }
  // A file there already is replaced whole.
  const fs::path existing = dir_.path() / "old.csv";
  // The old file is much longer than the export, so writing over it without cutting it short would
  // leave a tail of z's. The unnamed stream closes at the end of this statement, so all its bytes
  // are in the file before the export starts.
  std::ofstream(existing) << std::string(100000, 'z');
  ASSERT_TRUE(exports_.Write(*held, "csv", "t", existing));
  EXPECT_EQ(ReadAll(existing), Csv());

  // An XLSX cell holds at most 32,767 characters: the export fails whole.
  auto results = engine_->RunQuery(
      session_, kind() == Kind::kPostgres ? "SELECT repeat('x', 40000) AS long_text"
                : kind() == Kind::kMysql  ? "SELECT REPEAT('x', 40000) AS long_text"
                                          : "SELECT printf('%.*c', 40000, 'x') AS long_text");
  // All three queries give a single text of 40,000 characters. SQLite gets there through printf,
  // whose precision repeats the character.
  ASSERT_TRUE(results);
  // Prepare succeeds because it checks the format and the handle but not the values; the length
  // comes to light only in Write.
  auto long_text = exports_.Prepare(session_, (*results)[0].handle, "xlsx");
  ASSERT_TRUE(long_text);
  const fs::path sheet = dir_.path() / "long.xlsx";
  auto refused = exports_.Write(*long_text, "xlsx", "t", sheet);
  ASSERT_FALSE(refused);
  // This message counts data rows from 1 and leaves out the header.
  EXPECT_EQ(refused.error().message,
            "a value in row 1 is longer than a spreadsheet cell holds (32,767 characters)");

  std::vector<std::string> left;  // besides the SQLite database
  // Names are matched by their start because SQLite can keep side files such as a journal next to
  // its database. With old.csv the only other entry, neither long.xlsx nor a temporary file from
  // the failed writes is left.
  for (const auto& entry : fs::directory_iterator(dir_.path())) {
    std::string name = entry.path().filename().string();
    if (!name.starts_with("export.db")) left.push_back(name);
  }
  EXPECT_EQ(left, (std::vector<std::string>{"old.csv"}));

  auto unknown = exports_.Prepare(session_, handle_, "pdf");
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().message, "unknown export format: pdf");
}

// Runs every test once per kind. The function turns the kind into the last part of the test's
// name, which would otherwise be an index, and GoogleTest requires those names to be unique.
INSTANTIATE_TEST_SUITE_P(Kinds, ExportServiceTest,
                         ::testing::Values(Kind::kMysql, Kind::kPostgres, Kind::kSqlite),
                         [](const auto& info) {
                           return info.param == Kind::kMysql      ? "Mysql"
                                  : info.param == Kind::kPostgres ? "Postgres"
                                                                  : "Sqlite";
                         });

}  // namespace
}  // namespace morvane::services
