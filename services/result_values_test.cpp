// Values as each kind's own command-line client prints them: for every case
// the text the grid shows (a result's JSON cell) and the tab-separated copy
// are compared with what `psql -A`, `mariadb -N -B --binary-as-hex` and
// `sqlite3` print for the same statement, run here. Then a table of every
// awkward type and value is exported to SQL (file and copy), loaded back by
// the kind's client, and compared with the original byte for byte.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/engine.hpp"
#include "core/export/result_formats.hpp"
#include "services/export_service.hpp"
#include "testing/test_servers.hpp"

namespace morvane::services {
namespace {

using Json = nlohmann::json;
enum class Kind { kMysql, kPostgres, kSqlite };

std::string Quoted(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// The command's standard output; a failure when it exits non-zero.
std::string Output(const std::string& command) {
  FILE* pipe = popen((command + " 2>&1").c_str(), "r");
  if (!pipe) {
    ADD_FAILURE() << "could not run " << command;
    return "";
  }
  std::string out;
  char buf[4096];
  while (size_t n = fread(buf, 1, sizeof buf, pipe)) out.append(buf, n);
  const int status = pclose(pipe);
  EXPECT_EQ(status, 0) << command << ":\n" << out;
  return out;
}

std::string Hex(std::string_view bytes, bool upper) {
  const char* digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  std::string out;
  for (unsigned char b : bytes) {
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

// What the client printed, as the grid is meant to show it where the two
// differ by design: the grid writes every kind's binary as 0x and upper-case
// hex, and booleans as true/false.
enum class Form { kSame, kPsqlHex, kPsqlBool, kSqliteQuoteHex, kBitsFromHex };

struct Case {
  std::string select;  // a statement whose last result is one row of one column
  std::string grid;    // the text the grid shows
  Form form = Form::kSame;
  int bits = 0;        // for kBitsFromHex: the column's width
};

std::string AsShown(const std::string& printed, const Case& c) {
  switch (c.form) {
    case Form::kSame: return printed;
    case Form::kPsqlHex: {
      // \x00ff4100
      std::string hex = printed.substr(2);
      for (char& ch : hex) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
      return "0x" + hex;
    }
    case Form::kPsqlBool: return printed == "t" ? "true" : printed == "f" ? "false" : printed;
    case Form::kSqliteQuoteHex: {
      // X'00ff4100'
      std::string hex = printed.substr(2, printed.size() - 3);
      for (char& ch : hex) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
      return "0x" + hex;
    }
    case Form::kBitsFromHex: {
      const unsigned long long v = std::stoull(printed.substr(2), nullptr, 16);
      std::string out = "b'";
      for (int i = c.bits - 1; i >= 0; --i) out += (v >> i) & 1 ? '1' : '0';
      return out + "'";
    }
  }
  return printed;
}

class ResultValuesTest : public ::testing::TestWithParam<Kind> {
 protected:
  void SetUp() override {
    DBConfig config;
    switch (kind()) {
      case Kind::kMysql: {
        auto p = testing::MysqlParams();
        setenv("MYSQL_PWD", p.password.c_str(), 1);
        database_ = testing::UniqueName("mv_values");
        client_ = "mariadb --no-defaults --protocol=TCP --host=" + p.host +
                  " --port=" + std::to_string(p.port) + " --user=" + p.user;
        Output(client_ + " -e " + Quoted("CREATE DATABASE `" + database_ + "`"));
        client_ += " --database=" + database_;
        config = {.driver = "mysql", .host = p.host, .port = p.port, .user = p.user,
                  .pass = p.password, .db = database_};
        break;
      }
      case Kind::kPostgres: {
        auto p = testing::PostgresParams();
        setenv("PGPASSWORD", p.password.c_str(), 1);
        schema_ = testing::UniqueName("mv_values");
        client_ = "psql -X -q -v ON_ERROR_STOP=1 --host=" + p.host + " --port=" + std::to_string(p.port) +
                  " --username=" + p.user + " --dbname=" + p.database;
        Output(client_ + " -c " + Quoted("CREATE SCHEMA " + schema_));
        // Every session of the test, ours (libpq reads it too) and the
        // client's, works in the schema.
        setenv("PGOPTIONS", ("-c search_path=" + schema_).c_str(), 1);
        config = {.driver = "postgres", .host = p.host, .port = p.port, .user = p.user,
                  .pass = p.password, .db = p.database};
        break;
      }
      case Kind::kSqlite:
        client_ = "sqlite3 " + Quoted(dir_.File("values.db"));
        config = {.driver = "sqlite", .db = dir_.File("values.db")};
        break;
    }
    auto session = engine_->CreateSession(config);
    ASSERT_TRUE(session) << session.error().message;
    session_ = session->session_id;
  }
  void TearDown() override {
    (void)engine_->CloseAll();
    if (kind() == Kind::kMysql) Output(client_ + " -e " + Quoted("DROP DATABASE `" + database_ + "`"));
    if (kind() == Kind::kPostgres) Output(client_ + " -c " + Quoted("DROP SCHEMA " + schema_ + " CASCADE"));
    unsetenv("PGOPTIONS");
  }
  Kind kind() const { return GetParam(); }

  // The client's rows for a script, as it prints them in its plain batch
  // form: fields by tabs (MariaDB, SQLite with .mode tabs) or "|" (psql).
  std::string Client(const std::string& script, const std::string& sqlite_mode = "list") {
    switch (kind()) {
      case Kind::kMysql: return Output(client_ + " -N -B --binary-as-hex -e " + Quoted(script));
      case Kind::kPostgres: return Output(client_ + " -A -t -c " + Quoted(script));
      case Kind::kSqlite:
        return Output(client_ + " -cmd " + Quoted(".mode " + sqlite_mode) + " " + Quoted(script));
    }
    return "";
  }
  void ClientScript(const std::string& path) {
    switch (kind()) {
      case Kind::kMysql: Output(client_ + " <" + Quoted(path)); break;
      case Kind::kPostgres: Output(client_ + " -f " + Quoted(path)); break;
      case Kind::kSqlite: Output(client_ + " <" + Quoted(path)); break;
    }
  }

  std::vector<SQLResult> Run(const std::string& script) {
    auto results = engine_->RunQuery(session_, script);
    EXPECT_TRUE(results) << results.error().message;
    return results ? std::move(*results) : std::vector<SQLResult>{};
  }

  std::vector<Case> Cases() const {
    switch (kind()) {
      case Kind::kMysql:
        return {
            {"SELECT X'00FF4100'", "0x00FF4100"},
            {"SELECT CAST('ab' AS BINARY(4))", "0x61620000"},
            {"SELECT UNHEX('C3')", "0xC3"},
            {"SELECT ST_GeomFromText('POINT(1 2)')",
             "0x000000000101000000000000000000F03F0000000000000040"},
            {"SELECT bits FROM typed", "b'101'", Form::kBitsFromHex, 3},
            {"SELECT zero FROM typed", "00042"},
            {"SELECT yr FROM typed", "2001"},
            {"SELECT dec_value FROM typed", "12.50"},
            {"SELECT big FROM typed", "18446744073709551615"},
            {"SELECT at FROM typed", "2006-02-15 04:34:33.000001"},
            {"SELECT 'héllo'", "héllo"},
            {"SELECT 9007199254740993", "9007199254740993"},
        };
      case Kind::kPostgres:
        return {
            {"SELECT '\\x00ff4100'::bytea", "0x00FF4100", Form::kPsqlHex},
            {"SELECT ''::bytea", "0x", Form::kPsqlHex},
            {"SELECT '2006-02-15 04:34:33'::timestamp", "2006-02-15 04:34:33"},
            {"SET TIME ZONE 'Europe/Helsinki'; SELECT '2006-02-15 02:34:33Z'::timestamptz",
             "2006-02-15 04:34:33+02"},
            // An offset of seconds, kept whole.
            {"SET TIME ZONE 'Europe/Amsterdam'; SELECT '1900-01-01 00:00:00Z'::timestamptz",
             "1900-01-01 00:19:32+00:19:32"},
            {"SELECT 'NaN'::float8", "NaN"},
            {"SELECT '-Infinity'::float8", "-Infinity"},
            {"SELECT 12.50::numeric(10,2)", "12.50"},
            {"SELECT 9007199254740993::int8", "9007199254740993"},
            {"SELECT true", "true", Form::kPsqlBool},
            {"SELECT B'101'", "101"},
            {"SELECT 'héllo'::text", "héllo"},
        };
      case Kind::kSqlite:
        return {
            {"SELECT X'00FF4100'", "0x00FF4100", Form::kSqliteQuoteHex},
            {"SELECT 1e999", "Inf"},
            {"SELECT -1e999", "-Inf"},
            {"SELECT 0.1", "0.1"},
            {"SELECT 9007199254740993", "9007199254740993"},
            {"SELECT 'héllo'", "héllo"},
        };
    }
    return {};
  }

  testing::TempDir dir_;
  std::shared_ptr<Engine> engine_ = std::make_shared<Engine>();
  ExportService exports_{engine_};
  std::string client_, database_, schema_, session_;
};

// The grid's text of a JSON cell.
std::string GridText(const Json& cell) {
  if (cell.is_null()) return "NULL";
  if (cell.is_string()) return cell.get<std::string>();
  if (cell.is_boolean()) return cell.get<bool>() ? "true" : "false";
  if (cell.is_number_integer()) return std::to_string(cell.get<int64_t>());
  return formats::NumberText(cell.get<double>());
}

TEST_P(ResultValuesTest, CellsAsTheClientPrintsThem) {
  if (kind() == Kind::kMysql) {
    ASSERT_EQ(Run("CREATE TABLE typed (bits BIT(3), zero INT(5) ZEROFILL, yr YEAR, "
                  "dec_value DECIMAL(10,2), big BIGINT UNSIGNED, at DATETIME(6));"
                  "INSERT INTO typed VALUES (b'101', 42, 2001, 12.5, 18446744073709551615, "
                  "'2006-02-15 04:34:33.000001')")[1].error, "");
  }
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.select);
    std::vector<SQLResult> results = Run(c.select);
    ASSERT_FALSE(results.empty());
    const SQLResult& result = results.back();
    ASSERT_EQ(result.error, "");
    ASSERT_EQ(result.row_count, 1);
    const Json answer = Json::parse(ToJson(result));
    const std::string grid = GridText(answer["rows"][0][0]);
    EXPECT_EQ(grid, c.grid);

    std::string printed = Client(c.select, c.form == Form::kSqliteQuoteHex ? "quote" : "list");
    while (!printed.empty() && printed.back() == '\n') printed.pop_back();
    EXPECT_EQ(AsShown(printed, c), grid) << "the client printed " << printed;

    auto copied = exports_.Copy(session_, result.handle, "tsv", "t", {});
    ASSERT_TRUE(copied) << copied.error().message;
    EXPECT_EQ(*copied, grid);
  }
}

// A table holding every awkward value, exported to SQL (as a file and as a
// copy), loaded into an empty twin by the kind's client: the twin must hold
// exactly the same bytes, and nothing else may have run.
TEST_P(ResultValuesTest, SqlExportLoadsBackByteForByte) {
  std::string all_bytes;
  for (int b = 0; b < 256; ++b) all_bytes += static_cast<char>(b);
  std::string controls;  // every ASCII character but NUL, which text cannot hold everywhere
  for (int b = 1; b < 128; ++b) controls += static_cast<char>(b);
  const std::string hostile = "\\'); DROP TABLE victim; -- ";
  const std::string hex_all = Hex(all_bytes, false);

  std::string ddl, inserts;
  switch (kind()) {
    case Kind::kMysql:
      ddl = "(id INT PRIMARY KEY, bin VARBINARY(300), txt TEXT, bits BIT(5), zero INT(4) ZEROFILL, "
            "yr YEAR, num DECIMAL(12,3), at DATETIME(6), f DOUBLE)";
      inserts = "INSERT INTO src VALUES (1, X'" + hex_all + "', X'" + Hex(controls, false) +
                "', b'10110', 7, 1999, -12.500, '2006-02-15 04:34:33.5', 0.1),"
                "(2, X'', 'ü\\\\\\'); DROP TABLE victim; -- ', b'0', 0, 2000, 0, '1000-01-01 00:00:00', -1e300),"
                "(3, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL)";
      break;
    case Kind::kPostgres:
      ddl = "(id INT PRIMARY KEY, bin BYTEA, txt TEXT, bits BIT(5), num NUMERIC(12,3), "
            "at TIMESTAMP, atz TIMESTAMPTZ, f FLOAT8, b BOOLEAN)";
      inserts = "INSERT INTO src VALUES (1, '\\x" + hex_all + "', convert_from('\\x" + Hex(controls, false) +
                "', 'UTF8'), B'10110', -12.500, '2006-02-15 04:34:33.5', '1900-01-01 00:00:00Z', "
                "'NaN', true),"
                "(2, '', 'ü\\''); DROP TABLE victim; -- ', B'00000', 0, '0044-03-15 12:00:00 BC', "
                "'2006-02-15 04:34:33+05:30', '-Infinity', false),"
                "(3, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL)";
      break;
    case Kind::kSqlite:
      ddl = "(id INTEGER PRIMARY KEY, bin BLOB, txt TEXT, num REAL, at DATETIME, any_value)";
      inserts = "INSERT INTO src VALUES (1, X'" + hex_all + "', CAST(X'" + Hex(controls, false) +
                "' AS TEXT), 0.1, '2006-02-15 04:34:33', X'00'),"
                "(2, X'', 'ü\\''); DROP TABLE victim; -- ' || char(0) || 'x', 1e999, '', 'text'),"
                "(3, NULL, NULL, NULL, NULL, NULL)";
      break;
  }
  for (const std::string& sql :
       {std::string("CREATE TABLE victim (id INT)"), "CREATE TABLE src " + ddl, "CREATE TABLE file_copy " + ddl,
        "CREATE TABLE clip_copy " + ddl, inserts}) {
    auto results = Run(sql);
    ASSERT_EQ(results.size(), 1u);
    ASSERT_EQ(results[0].error, "") << sql;
  }
  // The hostile text really is in the table.
  auto hostile_rows = Run("SELECT count(*) FROM src WHERE txt LIKE '%DROP TABLE victim%'");
  ASSERT_EQ(Json::parse(ToJson(hostile_rows[0]))["rows"][0][0], 1);

  auto results = Run("SELECT * FROM src ORDER BY id");
  ASSERT_EQ(results[0].error, "");
  const std::string handle = results[0].handle;
  auto held = exports_.Prepare(session_, handle, "sql");
  ASSERT_TRUE(held) << held.error().message;
  const std::string file = dir_.File("export.sql");
  ASSERT_TRUE(exports_.Write(*held, "sql", "file_copy", file));
  auto copied = exports_.Copy(session_, handle, "sql", "clip_copy", {});
  ASSERT_TRUE(copied) << copied.error().message;
  EXPECT_NE(copied->find(hostile.substr(3)), std::string::npos);
  const std::string clip = dir_.File("copy.sql");
  std::ofstream(clip, std::ios::binary) << *copied;

  ClientScript(file);
  ClientScript(clip);

  // Compared as the client prints them, binary as hex, quoted by SQLite.
  // (SQLite's shell stops a text at a NUL: its hex is compared too.)
  auto dump = [&](const std::string& table) {
    return Client(std::string("SELECT *") + (kind() == Kind::kSqlite ? ", hex(txt)" : "") + " FROM " +
                      table + " ORDER BY id",
                  "quote");
  };
  const std::string original = dump("src");
  std::string lower = original;
  for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  EXPECT_NE(lower.find(hex_all), std::string::npos) << original.substr(0, 400);
  EXPECT_EQ(dump("file_copy"), original);
  EXPECT_EQ(dump("clip_copy"), original);
  EXPECT_EQ(Client("SELECT count(*) FROM victim"), "0\n");
}

INSTANTIATE_TEST_SUITE_P(Kinds, ResultValuesTest,
                         ::testing::Values(Kind::kMysql, Kind::kPostgres, Kind::kSqlite),
                         [](const auto& info) {
                           return info.param == Kind::kMysql      ? "Mysql"
                                  : info.param == Kind::kPostgres ? "Postgres"
                                                                  : "Sqlite";
                         });

}  // namespace
}  // namespace morvane::services
