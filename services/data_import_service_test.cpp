// Data file imports on the real servers and SQLite files: a table of
// awkward values exported by the program to CSV and JSON and imported into
// an empty copy, compared row by row; a new table from a CSV with the
// types guessed; each kind of bad input, in both modes; a stop; and the
// LOAD DATA LOCAL INFILE safe form outside an import.
#include "services/data_import_service.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "core/data_import/file_rows.hpp"
#include "services/export_service.hpp"
#include "services/service_test_support.hpp"
#include "services/sql_file_service.hpp"
#include "testing/private_server.hpp"
#include "store/test_db.hpp"

namespace morvane::services {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;
using db::DriverKind;

// The variable exists so that the call runs during static initialization, before the tests start.
// GoogleTest owns the environment from then on.
const auto* const kNoPasswordInLogs =
    ::testing::AddGlobalTestEnvironment(new testing::NoPasswordInLogs);

// Gives each test a database, schema or file of its own for the driver kind under test. SQL typed
// by a test goes through session_, while imports are started by connection_id_ and run on another
// connection.
class DataImportTest : public ::testing::TestWithParam<DriverKind> {
 protected:
  void SetUp() override {
    DBConfig config;
    switch (kind()) {
      case DriverKind::kMysql:
        database_ = morvane::testing::UniqueName("mv_import");
        testing::Admin("mysql", morvane::testing::MysqlParams(), "CREATE DATABASE `" + database_ + "`");
        config = testing::MysqlConfig(database_);
        break;
      case DriverKind::kPostgres: {
        schema_ = morvane::testing::UniqueName("mv_import");
        testing::Admin("postgres", morvane::testing::PostgresParams(), "CREATE SCHEMA " + schema_);
        // Every connection of the test works in the schema.
        setenv("PGOPTIONS", ("-c search_path=" + schema_).c_str(), 1);
        // Postgres tests share the server's database and are kept apart by schema. The variable
        // above must be set before Connect, because libpq reads it as a connection opens; import
        // requests here name no schema and depend on it.
        config = testing::PostgresConfig(morvane::testing::PostgresParams().database);
        database_ = config.db;
        break;
      }
      case DriverKind::kSqlite:
        config = testing::SqliteConfig(dir_.File("import.db"));
        // SQLite's own name for the database file a connection was opened on.
        database_ = "main";
        break;
    }
    auto connected = connections_->Connect(testing::Request(config, false));
    ASSERT_TRUE(connected) << connected.error().message;
    connection_id_ = connected->connection->id;
    session_ = connected->session.session_id;
  }
  void TearDown() override {
    // Goes first: destroying the service stops its runs and waits for them while the engine is
    // still there. Connections are closed next, so that none holds a lock the DROP would wait for.
    imports_.reset();
    (void)engine_->CloseAll();
    if (kind() == DriverKind::kMysql) {
      testing::Admin("mysql", morvane::testing::MysqlParams(), "DROP DATABASE `" + database_ + "`");
    }
    if (kind() == DriverKind::kPostgres) {
      testing::Admin("postgres", morvane::testing::PostgresParams(), "DROP SCHEMA " + schema_ + " CASCADE");
      // Otherwise later connections of this process would still ask for the dropped schema.
      unsetenv("PGOPTIONS");
    }
  }
  DriverKind kind() const { return GetParam(); }

  // Two levels can fail: the call as a whole, and each statement with an error in its own result.
  // A failed ASSERT only leaves this helper, so the test itself goes on.
  void Sql(const std::string& sql) {
    auto results = engine_->RunQuery(session_, sql);
    ASSERT_TRUE(results) << sql << ": " << results.error().message;
    for (const SQLResult& r : *results) ASSERT_EQ(r.error, "") << sql;
  }
  // Every row of a query, as the grid's JSON.
  Json Rows(const std::string& sql) {
    // ASSERT cannot be used in a function that returns a value, so a failure is recorded with
    // EXPECT and a null value goes back.
    auto results = engine_->RunQuery(session_, sql);
    EXPECT_TRUE(results) << results.error().message;
    if (!results) return nullptr;
    EXPECT_EQ(results->back().error, "") << sql;
    return Json::parse(ToJson(results->back()))["rows"];
  }
  int64_t Count(const std::string& table) {
    Json rows = Rows("SELECT COUNT(*) FROM " + table);
    // -1 is no possible count, so a failed query also fails the caller's comparison.
    return rows.is_array() ? rows[0][0].get<int64_t>() : -1;
  }
  std::string Write(const std::string& name, const std::string& content) {
    // Binary mode keeps line breaks and invalid bytes as given. The temporary stream closes at the
    // end of the statement, so the file is complete when its path is returned.
    std::ofstream(dir_.File(name), std::ios::binary) << content;
    return dir_.File(name);
  }

  // Each file column into the table column of the same name.
  models::ImportRequest Request(const std::string& path, const std::string& table,
                                const std::vector<std::string>& columns, std::string mode = "all") {
    // Pairs by position: the first name gets file column 0, the second column 1. The options stay
    // at their defaults unless the test changes them.
    models::ImportRequest r;
    r.path = path;
    r.table = table;
    r.mode = std::move(mode);
    for (size_t i = 0; i < columns.size(); ++i) r.mapping.push_back({static_cast<int64_t>(i), columns[i]});
    return r;
  }
  // Starts the import and waits for its end.
  models::ImportRun Import(const models::ImportRequest& request) {
    auto started = imports_->StartImport(connection_id_, database_, request);
    EXPECT_TRUE(started) << started.error().message;
    // The empty run has no "done" state, so a caller that checks the state fails as well.
    if (!started) return {};
    return Wait(started->id);
  }
  // Polls every 20 ms for at most 120 seconds. Past that the run comes back still "running", so
  // the caller's check of the state fails instead of the test hanging.
  models::ImportRun Wait(const std::string& id) {
    const auto deadline = std::chrono::steady_clock::now() + 120s;
    while (true) {
      auto run = imports_->GetImportRun(id);
      EXPECT_TRUE(run) << run.error().message;
      if (!run || run->state != "running" || std::chrono::steady_clock::now() > deadline) {
        return run.value_or(models::ImportRun{});
      }
      std::this_thread::sleep_for(20ms);
    }
  }

  // The same eight columns for each kind, in the order of kColumns, with the types that kind uses
  // for them.
  std::string Ddl() const {
    switch (kind()) {
      case DriverKind::kMysql:
        return "(id INT PRIMARY KEY, txt TEXT, big BIGINT, num DECIMAL(20,4), day DATE, "
               "at DATETIME(6), bin VARBINARY(64), flag BOOLEAN)";
      case DriverKind::kPostgres:
        return "(id INT PRIMARY KEY, txt TEXT, big BIGINT, num NUMERIC(20,4), day DATE, "
               "at TIMESTAMPTZ, bin BYTEA, flag BOOLEAN)";
      case DriverKind::kSqlite:
        return "(id INTEGER PRIMARY KEY, txt TEXT, big INTEGER, num NUMERIC, day DATE, "
               "at DATETIME, bin BLOB, flag BOOLEAN)";
    }
    return "";
  }

  morvane::testing::TempDir dir_;
  store::TestDb store_;
  std::shared_ptr<Engine> engine_ = std::make_shared<Engine>();
  std::unique_ptr<ConnectionService> connections_ =
      std::make_unique<ConnectionService>(engine_, store_.db, platform::NewCredentialStore());
  // Holds a reference to the connection service, so it is declared after it and destroyed before
  // it.
  std::unique_ptr<DataImportService> imports_ = std::make_unique<DataImportService>(engine_, *connections_);
  ExportService exports_{engine_};
  std::string database_, schema_, connection_id_, session_;
};

// The order must follow the columns in Ddl(): the exported files carry the table's order, and
// Request maps by position.
const std::vector<std::string> kColumns = {"id", "txt", "big", "num", "day", "at", "bin", "flag"};

// Exports a result, imports it into an empty table of the same definition and compares both as
// JSON, so a value changed on either way shows up.
TEST_P(DataImportTest, ExportedCsvAndJsonComeBackRowForRow) {
  const bool pg = kind() == DriverKind::kPostgres;
  // The Postgres column keeps a time zone, so its literal carries an offset; the other two take a
  // plain time with the same fraction of a second.
  const std::string at = pg ? "'2006-02-15 04:34:33.25+02'" : "'2006-02-15 04:34:33.250000'";
  // Takes plain hex and writes it as each kind's binary literal: 616263 becomes '\x616263'::bytea
  // on Postgres and X'616263' elsewhere.
  auto bin = [&](const std::string& hex) { return pg ? "'\\x" + hex + "'::bytea" : "X'" + hex + "'"; };
  const std::string t = kind() == DriverKind::kSqlite ? "1" : "true";
  const std::string f = kind() == DriverKind::kSqlite ? "0" : "false";
  // Quotes, a delimiter, a line break, a tab, a backslash and an emoji.
  const std::string awkward =
      kind() == DriverKind::kMysql
          ? "CONCAT('say \"hi\", then', CHAR(10), 'a new line', CHAR(9), 'and a tab \\\\ slash 😀')"
          : std::string("'say \"hi\", then' || ") + (pg ? "chr" : "char") + "(10) || 'a new line' || " +
                (pg ? "chr" : "char") + "(9) || 'and a tab \\ slash 😀'";
  Sql("CREATE TABLE src " + Ddl());
  // The rows hold the values that are easily lost: both ends of the 64-bit range, an empty string
  // beside a NULL, the word NULL as real text, empty binary beside NULL binary, and bytes that
  // include a zero, a line feed (0A) and a quote (22).
  Sql("INSERT INTO src VALUES "
      "(1, 'plain', 9223372036854775807, 12.5000, '2024-02-29', " + at + ", " + bin("00FF0A22") + ", " + t + "), "
      "(2, '', -9223372036854775808, -0.0001, '1999-12-31', NULL, " + bin("") + ", " + f + "), "
      "(3, NULL, NULL, NULL, NULL, NULL, NULL, NULL), "
      "(4, " + awkward + ", 0, 0, '2000-01-01', " + at + ", NULL, NULL), "
      "(5, 'NULL', 1, 1, '2000-01-02', NULL, " + bin("616263") + ", NULL)");
  const Json original = Rows("SELECT * FROM src ORDER BY id");
  ASSERT_EQ(original.size(), 5u);

  // Run again because the export works from the handle of a held result, not from the JSON above.
  auto results = engine_->RunQuery(session_, "SELECT * FROM src ORDER BY id");
  ASSERT_TRUE(results);
  auto held = exports_.Prepare(session_, results->back().handle, "csv");
  ASSERT_TRUE(held) << held.error().message;
  for (const char* format : {"csv", "json"}) {
    const std::string file = dir_.File(std::string("src.") + format);
    ASSERT_TRUE(exports_.Write(*held, format, "src", file));
    // A table for each format, so that the second import does not meet the first one's keys.
    const std::string copy = std::string("copy_") + format;
    Sql("CREATE TABLE " + copy + " " + Ddl());
    models::ImportRun run = Import(Request(file, copy, kColumns));
    ASSERT_EQ(run.state, "done") << format << ": " << run.error;
    EXPECT_EQ(run.rows_inserted, 5u) << format;
    EXPECT_EQ(run.rows_rejected, 0u) << format;
    EXPECT_EQ(run.bytes_done, run.bytes_total) << format;
    // In this comparison null, "" and "NULL" are three different values, so rows 2, 3 and 5 would
    // show a mix-up.
    EXPECT_EQ(Rows("SELECT * FROM " + copy + " ORDER BY id"), original) << format;
  }
}

// Follows the path of a user without a table: preview the file, build the definition from the
// guessed columns, import, then ask the server which types it really has.
TEST_P(DataImportTest, ANewTableTakesTheGuessedTypes) {
  // The last row leaves name, active and seen empty, so the guesses must hold up with NULLs among
  // the values.
  const std::string file = Write("people.csv",
                                 "id,name,score,born,active,seen\n"
                                 "1,Ada,12.50,1815-12-10,true,2024-01-02 03:04:05\n"
                                 "2,Grace,-3.25,1906-12-09,false,2024-01-02 03:04:06\n"
                                 "3,,100,1912-06-23,,\n");
  // Nothing is set in the options, so the comma checked below has to come back in the preview's
  // options.
  auto preview = imports_->PreviewDataFile(connection_id_, file, {});
  ASSERT_TRUE(preview) << preview.error().message;
  EXPECT_EQ(preview->options.delimiter, ",");
  EXPECT_EQ(preview->rows.size(), 3u);
  std::vector<std::string> kinds;
  for (const auto& c : preview->columns) kinds.push_back(c.kind);
  EXPECT_EQ(kinds, (std::vector<std::string>{"integer", "text", "decimal", "date", "boolean", "timestamp"}));

  // The table name stays empty because StartImport takes it from the new table's definition.
  models::ImportRequest request = Request(file, "", {"id", "name", "score", "born", "active", "seen"});
  TableSchemaDiff table;
  table.table_name = "people";
  for (const auto& c : preview->columns) {
    // Name, type and nullability go over exactly as the preview gave them, so a type the server
    // does not accept would fail the import.
    table.added_columns.push_back({.name = c.name, .data_type = c.type, .nullable = c.nullable});
  }
  request.new_table = table;
  models::ImportRun run = Import(request);
  ASSERT_EQ(run.state, "done") << run.error;
  EXPECT_EQ(run.rows_inserted, 3u);

  auto columns = engine_->ListColumns(engine_->GetSession(session_)->pool_key(), database_, "people");
  ASSERT_TRUE(columns) << columns.error().message;
  std::vector<std::string> types;
  for (const Column& c : *columns) types.push_back(c.data_type);
  // These are the names the column listing gives, which differ from kind to kind: MySQL lists the
  // boolean as tinyint(1). The decimal is (5,2) because 100 needs three digits before the point
  // and 12.50 two after it.
  const std::vector<std::string> want =
      kind() == DriverKind::kMysql      ? std::vector<std::string>{"int(11)", "varchar(255)", "decimal(5,2)", "date", "tinyint(1)", "datetime"}
      : kind() == DriverKind::kPostgres ? std::vector<std::string>{"integer", "text", "DECIMAL(5,2)", "date", "boolean", "timestamp without time zone"}
                                        : std::vector<std::string>{"INTEGER", "TEXT", "NUMERIC", "DATE", "BOOLEAN", "DATETIME"};
  EXPECT_EQ(types, want);
  const Json rows = Rows("SELECT id, name, score, active FROM people ORDER BY id");
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0][1], "Ada");
  EXPECT_TRUE(rows[2][1].is_null());  // an empty unquoted field is NULL
  EXPECT_TRUE(rows[2][3].is_null());
}

// Each bad file fails an all-or-nothing import with the line, and leaves
// the table as it was; a new table is not left behind.
TEST_P(DataImportTest, BadInputFailsWithItsLineAndChangesNothing) {
  Sql("CREATE TABLE t (id INT PRIMARY KEY, n INT NOT NULL, s VARCHAR(5))");
  // This row serves twice: its key collides in the duplicate case, and it is the single row that
  // must still be there after every failure.
  Sql("INSERT INTO t VALUES (100, 1, 'kept')");
  const bool sqlite = kind() == DriverKind::kSqlite;
  struct Case {
    const char* name;
    std::string content;
    std::string error;  // what the error starts with ("" for a server's own text after the line)
  } cases[] = {
      {"a value its column cannot take", "id,n,s\n1,1,a\n2,not a number,b\n", sqlite ? "" : "line 3, column n: "},
      {"a duplicate key", "id,n,s\n1,1,a\n100,2,b\n", "line 3"},
      {"ragged row", "id,n,s\n1,1,a\n2,2\n", "line 3: expected 3 fields, found 2"},
      {"open quote", "id,n,s\n1,1,a\n2,2,\"never\nclosed\n", "line 3: a quoted field is not closed before the end of the file"},
      {"invalid UTF-8", "id,n,s\n1,1,a\n2,2,\xC3\x28\n", "the file is not valid utf-8 at line 3, byte offset 17"},
      {"header only", "id,n,s\n", "the file has no rows to import"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // SQLite keeps any value in an INT column.
    if (sqlite && c.error.empty()) continue;
    // The same file name is written again for each case, which works because Import has waited for
    // the previous run to end.
    models::ImportRequest request = Request(Write("bad.csv", c.content), "t", {"id", "n", "s"});
    request.options.encoding = "utf-8";
    models::ImportRun run = Import(request);
    EXPECT_EQ(run.state, "failed");
    if (!c.error.empty()) {
      // rfind with position 0 can match only at the start, so a result of 0 means that the error
      // begins with the expected text.
      EXPECT_EQ(run.error.rfind(c.error, 0), 0u) << run.error;
    } else {
      EXPECT_EQ(run.error.rfind("line 3", 0), 0u) << run.error;
    }
    EXPECT_EQ(run.rows_inserted, 0u);
    EXPECT_EQ(Count("t"), 1);
  }
  // Refused before anything runs.
  for (const std::string& empty : {Write("empty.csv", ""), dir_.File("missing.csv")}) {
    // StartImport opens the file itself, so these errors come back from the call and there is no
    // run to wait for.
    auto started = imports_->StartImport(connection_id_, database_, Request(empty, "t", {"id"}));
    ASSERT_FALSE(started);
    EXPECT_TRUE(started.error().message == "the file is empty" ||
                started.error().message == "failed to open file: No such file or directory")
        << started.error().message;
  }
  // Only the refusal is checked, not its wording.
  auto no_table = imports_->StartImport(connection_id_, database_,
                                        Request(Write("ok.csv", "id\n1\n"), "no_such_table", {"id"}));
  ASSERT_FALSE(no_table);
  // Uses the file written for the check just above.
  auto no_column = imports_->StartImport(connection_id_, database_, Request(dir_.File("ok.csv"), "t", {"nope"}));
  ASSERT_FALSE(no_column);
  EXPECT_EQ(no_column.error().message, "the table has no column nope");

  // A new table whose rows fail is not left behind.
  models::ImportRequest request = Request(Write("bad_new.csv", "a\n1\nx\n"), "", {"a"});
  TableSchemaDiff table;
  table.table_name = "fresh";
  table.added_columns.push_back({.name = "a", .data_type = kind() == DriverKind::kSqlite ? "INTEGER CHECK (typeof(a) = 'integer')" : "INT"});
  if (kind() == DriverKind::kSqlite) table.added_columns[0].data_type = "INTEGER";
  request.new_table = table;
  models::ImportRun run = Import(request);
  if (kind() != DriverKind::kSqlite) {  // SQLite takes any value in an INTEGER column
    EXPECT_EQ(run.state, "failed");
    auto tables = engine_->ListTables(engine_->GetSession(session_)->pool_key(), database_);
    ASSERT_TRUE(tables);
    // MySQL commits a CREATE TABLE on its own, so a rollback alone would not take the table away
    // there.
    for (const Table& t : *tables) EXPECT_NE(t.name, "fresh");
  }
}

// Mixes good rows with a short row, a duplicate key and a text in a number column, and checks both
// which rows got in and how the others are reported.
TEST_P(DataImportTest, SkipModeKeepsTheGoodRowsAndListsTheRejects) {
  Sql("CREATE TABLE t (id INT PRIMARY KEY, n INT NOT NULL, s VARCHAR(5))");
  Sql("INSERT INTO t VALUES (100, 1, 'kept')");
  std::string content = "id,n,s\n1,1,a\n2,2\n3,3,c\n100,4,dup\n";
  for (int i = 200; i < 2195; ++i) content += std::to_string(i) + "," + std::to_string(i) + ",x\n";
  // The quoted value spans two lines, 2001 and 2002, so line counting and row counting come apart
  // here.
  content += "9999,\"multi\nline\",z\n";
  models::ImportRun run = Import(Request(Write("mixed.csv", content), "t", {"id", "n", "s"}, "skip"));
  ASSERT_EQ(run.state, "done") << run.error;
  const uint64_t bad = kind() == DriverKind::kSqlite ? 2 : 3;  // SQLite takes the text into n
  EXPECT_EQ(run.rows_rejected, bad);
  // The good rows are 1, 3 and the 1995 from the loop, 1997 in all. With three rejects the sum
  // stays 1997; on SQLite, with two, the last row goes in as well and makes 1998.
  EXPECT_EQ(run.rows_inserted, 1997u + 3 - bad);
  // The 1 is the row that was there before the import.
  EXPECT_EQ(Count("t"), static_cast<int64_t>(1 + run.rows_inserted));
  ASSERT_GE(run.rejects.size(), 2u);
  EXPECT_EQ(run.rejects[0].line, 3u);
  EXPECT_EQ(run.rejects[0].reason, "expected 3 fields, found 2");
  EXPECT_EQ(run.rejects[1].line, 5u);  // the duplicate key, with the server's words
  EXPECT_FALSE(run.rejects[1].reason.empty());
  if (bad == 3) {
    EXPECT_EQ(run.rejects[2].line, 2001u);
  }

  auto csv = imports_->RejectsCsv(run.id);
  ASSERT_TRUE(csv) << csv.error().message;
  // This and the next check rule out a reason written without quotes; its comma would split it
  // into two fields.
  EXPECT_EQ(csv->rfind("line,reason,id,n,s\n3,expected 3 fields found 2", 0), std::string::npos);
  EXPECT_EQ(csv->rfind("line,reason,id,n,s\n3,expected 3 fields, found 2,2,2,\n", 0), std::string::npos);
  // The short row is written with an empty third field after "2,2", so it has as many fields as
  // the header.
  EXPECT_EQ(csv->rfind("line,reason,id,n,s\n3,\"expected 3 fields, found 2\",2,2,\n5,", 0), 0u) << *csv;
  // The rejects file reads back as a CSV of the same rows.
  const std::string saved = Write("rejects.csv", *csv);
  auto rows = data_import::FileRows::Open(saved, {});
  ASSERT_TRUE(rows);
  data_import::FileRow row;
  uint64_t n = 0;
  // Counts rows, not lines: the rejected value with a line break must come back as part of one
  // quoted field, or n would be higher than the number of rejects.
  while (*(*rows)->Next(row)) {
    EXPECT_EQ(row.error, "");
    ++n;
  }
  EXPECT_EQ(n, bad);
}

// Stops an import halfway in both modes and compares the summary with what the table really holds.
TEST_P(DataImportTest, StopRollsBackOrKeepsWhatWasCommitted) {
  Sql("CREATE TABLE t (id INT PRIMARY KEY, s VARCHAR(40))");
  std::string content = "id,s\n";
  // 600000 rows are meant to keep the import busy long enough for the stop to arrive before its
  // end.
  for (int i = 0; i < 600000; ++i) content += std::to_string(i) + ",row text " + std::to_string(i) + "\n";
  const std::string file = Write("big.csv", content);
  for (const char* mode : {"all", "skip"}) {
    SCOPED_TRACE(mode);
    Sql("DELETE FROM t");
    auto started = imports_->StartImport(connection_id_, database_, Request(file, "t", {"id", "s"}, mode));
    ASSERT_TRUE(started) << started.error().message;
    // Waits for the first rows to be in, then stops.
    while (true) {
      auto run = imports_->GetImportRun(started->id);
      ASSERT_TRUE(run);
      // If the import has already ended, the test says so instead of passing without having tested
      // a stop.
      ASSERT_EQ(run->state, "running") << "the import ended before the stop: make the file larger";
      // In "all" mode these rows are not committed yet. That makes the later check for 0
      // meaningful: the final count must replace this progress figure.
      if (run->rows_inserted > 0) break;
      std::this_thread::sleep_for(5ms);
    }
    ASSERT_TRUE(imports_->StopImport(started->id));
    // StopImport returns before the loading thread has finished, so the end still has to be waited
    // for.
    models::ImportRun run = Wait(started->id);
    EXPECT_EQ(run.state, "stopped");
    if (std::string(mode) == "all") {
      EXPECT_EQ(run.rows_inserted, 0u);
      EXPECT_EQ(Count("t"), 0);
    } else {
      // Some batches were committed before the stop but not the whole file, and the reported count
      // must match the table exactly.
      EXPECT_GT(run.rows_inserted, 0u);
      EXPECT_LT(run.rows_inserted, 600000u);
      EXPECT_EQ(Count("t"), static_cast<int64_t>(run.rows_inserted));
    }
  }
}

// A table dropped while a skipping import commits its batches ends the
// import with the server's error, not with every later row rejected.
TEST_P(DataImportTest, ATableDroppedDuringTheImportEndsIt) {
  if (kind() == DriverKind::kSqlite) GTEST_SKIP() << "another connection cannot drop it while batches run";
  Sql("CREATE TABLE gone (id INT PRIMARY KEY, s VARCHAR(40))");
  std::string content = "id,s\n";
  // Large for the same reason as in the stop test: the table has to disappear while rows are still
  // to come.
  for (int i = 0; i < 600000; ++i) content += std::to_string(i) + ",row text " + std::to_string(i) + "\n";
  auto started = imports_->StartImport(connection_id_, database_,
                                       Request(Write("big.csv", content), "gone", {"id", "s"}, "skip"));
  ASSERT_TRUE(started) << started.error().message;
  while (true) {
    auto run = imports_->GetImportRun(started->id);
    ASSERT_TRUE(run);
    ASSERT_EQ(run->state, "running");
    // Waits for reported rows, so the drop hits an import that has already begun loading.
    if (run->rows_inserted > 0) break;
    std::this_thread::sleep_for(5ms);
  }
  // The drop comes from a different connection and names the database or schema in full. It has to
  // wait until no open transaction uses the table, which a skipping import allows between its
  // batches.
  if (kind() == DriverKind::kMysql) {
    testing::Admin("mysql", morvane::testing::MysqlParams(), "DROP TABLE `" + database_ + "`.gone");
  } else {
    testing::Admin("postgres", morvane::testing::PostgresParams(), "DROP TABLE " + schema_ + ".gone");
  }
  models::ImportRun run = Wait(started->id);
  EXPECT_EQ(run.state, "failed");
  // The server's message names the missing table, which shows that its own words reach the caller.
  EXPECT_NE(run.error.find("gone"), std::string::npos) << run.error;
  // Had the loader treated the missing table as a fault of single rows, the remaining ones would
  // be counted here.
  EXPECT_EQ(run.rows_rejected, 0u);
}

// Outside an import the client sends no file for LOAD DATA LOCAL INFILE,
// typed in the editor or run from a .sql file.
TEST(DataImportSafety, LoadDataLocalInfileReadsNoFileOutsideAnImport) {
  // Needs MySQL alone, so it makes its own database instead of using the fixture that runs for
  // each kind.
  const std::string database = morvane::testing::UniqueName("mv_infile");
  testing::Admin("mysql", morvane::testing::MysqlParams(), "CREATE DATABASE `" + database + "`");
  morvane::testing::TempDir dir;
  const std::string secret = dir.File("secret.txt");
  std::ofstream(secret) << "a secret\n";
  auto engine = std::make_shared<Engine>();
  auto session = engine->CreateSession(testing::MysqlConfig(database));
  ASSERT_TRUE(session) << session.error().message;
  const std::string id = session->session_id;
  ASSERT_TRUE(engine->RunQuery(id, "CREATE TABLE t (line TEXT)"));
  // One file that the test has just written and one that Unix systems normally have, so a refusal
  // cannot be explained by a missing file.
  for (const std::string& file : {secret, std::string("/etc/passwd")}) {
    auto typed = engine->RunQuery(id, "LOAD DATA LOCAL INFILE '" + file + "' INTO TABLE t");
    ASSERT_TRUE(typed);
    // The call as a whole succeeds; the refusal is in the statement's own result.
    EXPECT_EQ(typed->back().error, db::kLocalInfileRefused);
  }
  const std::string script = dir.File("load.sql");
  std::ofstream(script) << "LOAD DATA LOCAL INFILE '/etc/passwd' INTO TABLE t;\n"
                        << "LOAD DATA LOCAL INFILE '" << secret << "' INTO TABLE t;\n";
  {
    // The block ends the file service before the engine's connections are closed below.
    SqlFileService files(engine);
    auto run = files.RunSqlFile(id, script);
    ASSERT_TRUE(run) << run.error().message;
    models::SqlFileRun done;
    // Waits for at most 500 times 10 ms, about 5 seconds; a run that takes longer fails the check
    // on its state.
    for (int i = 0; i < 500; ++i) {
      done = *files.GetSqlFileRun(run->id);
      if (done.state != "running") break;
      std::this_thread::sleep_for(10ms);
    }
    // The script counts as done although both of its statements failed, and each failure is listed
    // separately.
    EXPECT_EQ(done.state, "done");
    ASSERT_EQ(done.errors.size(), 2u);
    for (const auto& e : done.errors) EXPECT_EQ(e.error, db::kLocalInfileRefused);
  }
  auto rows = engine->RunQuery(id, "SELECT COUNT(*) FROM t");
  ASSERT_TRUE(rows);
  // An error text alone would not prove that no line arrived, so the table is counted as well.
  EXPECT_EQ(Json::parse(ToJson(rows->back()))["rows"][0][0], 0);
  (void)engine->CloseAll();
  testing::Admin("mysql", morvane::testing::MysqlParams(), "DROP DATABASE `" + database + "`");
}

// A server with local infile off takes the rows as batched INSERTs, and
// its errors still name the line.
TEST(DataImportSafety, WithoutLocalInfileTheRowsGoInAsInserts) {
  // SET GLOBAL changes the setting for every client of a server, so this test starts one of its
  // own instead of changing a shared one.
  auto server = morvane::testing::PrivateServer::Start(DriverKind::kMysql);
  ASSERT_TRUE(server);
  DBConfig config = server->Config();
  // Works below the engine, with no database chosen, because the database is created through it.
  auto admin = db::Pool::Open(DriverKind::kMysql, db::ConnectParams{.host = config.host, .port = config.port, .user = config.user});
  for (const char* sql : {"SET GLOBAL local_infile = 0", "CREATE DATABASE imp", "CREATE TABLE imp.t (id INT PRIMARY KEY, v VARBINARY(8), s TEXT)"}) {
    auto r = admin->Exec(db::CancelToken(), sql);
    ASSERT_TRUE(r) << sql << ": " << r.error().message;
  }
  config.db = "imp";
  store::TestDb store;
  auto engine = std::make_shared<Engine>();
  ConnectionService connections(engine, store.db, platform::NewCredentialStore());
  // Declared after the engine and the connections it uses, so it is destroyed before them.
  DataImportService imports(engine, connections);
  auto connected = connections.Connect(testing::Request(config, false));
  ASSERT_TRUE(connected) << connected.error().message;
  morvane::testing::TempDir dir;
  // Rewrites the same file, imports it and waits for the end, so a second call must not begin
  // before the first has returned.
  auto run_file = [&](const std::string& content) {
    std::ofstream(dir.File("rows.csv")) << content;
    models::ImportRequest r;
    r.path = dir.File("rows.csv");
    r.table = "t";
    r.mapping = {{0, "id"}, {1, "v"}, {2, "s"}};
    auto started = imports.StartImport(connected->connection->id, "imp", r);
    EXPECT_TRUE(started) << started.error().message;
    models::ImportRun run;
    // Skips the loop when the import was refused, since started then has no id to read. Otherwise
    // it waits for about 10 seconds at most.
    for (int i = 0; i < 1000 && started; ++i) {
      run = *imports.GetImportRun(started->id);
      if (run.state != "running") break;
      std::this_thread::sleep_for(10ms);
    }
    return run;
  };
  std::string content = "id,v,s\n";
  // The binary value is written as 0x00FF and must arrive as two bytes, not as six characters. The
  // comma inside the quoted text checks that the field is not split.
  for (int i = 0; i < 1200; ++i) content += std::to_string(i) + ",0x00FF,\"text, " + std::to_string(i) + "\"\n";
  models::ImportRun run = run_file(content);
  ASSERT_EQ(run.state, "done") << run.error;
  // Shows which way the rows went in; without it, the test could pass with the setting having no
  // effect.
  EXPECT_EQ(run.method, "INSERT");
  EXPECT_EQ(run.rows_inserted, 1200u);
  auto rows = admin->Query(db::CancelToken(), "SELECT COUNT(*), MIN(HEX(v)), MAX(s) FROM imp.t");
  ASSERT_TRUE(rows && rows->Next());
  EXPECT_EQ(rows->Get(0).AsInt(), 1200);
  // HEX gives 00FF for the two bytes, so the leading zero byte was kept.
  EXPECT_EQ(std::string(rows->Get(1).AsBytes()), "00FF");
  rows->Close();

  // The second value has 9 bytes and the column takes 8. Keys from 5000 up stay clear of the 0 to
  // 1199 already in the table, so a duplicate key cannot be the cause.
  run = run_file("id,v,s\n5000,0x01,a\n5001,0x0102030405060708FF,too long\n");
  EXPECT_EQ(run.state, "failed");
  EXPECT_EQ(run.error.rfind("line 3, column v: ", 0), 0u) << run.error;
  (void)engine->CloseAll();
}

// Runs each TEST_P above once for each of the three kinds.
INSTANTIATE_TEST_SUITE_P(Kinds, DataImportTest,
                         ::testing::Values(DriverKind::kMysql, DriverKind::kPostgres, DriverKind::kSqlite),
                         [](const auto& info) {
                           // The kind becomes the last part of the test's name, so a failure shows
                           // its database and a filter can pick one. GoogleTest allows only
                           // letters, digits and underscores here.
                           return info.param == DriverKind::kMysql      ? "Mysql"
                                  : info.param == DriverKind::kPostgres ? "Postgres"
                                                                        : "Sqlite";
                         });

}  // namespace
}  // namespace morvane::services
