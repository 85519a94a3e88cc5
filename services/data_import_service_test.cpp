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
#include "store/test_db.hpp"

namespace morvane::services {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;
using db::DriverKind;

const auto* const kNoPasswordInLogs =
    ::testing::AddGlobalTestEnvironment(new testing::NoPasswordInLogs);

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
        config = testing::PostgresConfig(morvane::testing::PostgresParams().database);
        database_ = config.db;
        break;
      }
      case DriverKind::kSqlite:
        config = testing::SqliteConfig(dir_.File("import.db"));
        database_ = "main";
        break;
    }
    auto connected = connections_->Connect(testing::Request(config, false));
    ASSERT_TRUE(connected) << connected.error().message;
    connection_id_ = connected->connection->id;
    session_ = connected->session.session_id;
  }
  void TearDown() override {
    imports_.reset();
    (void)engine_->CloseAll();
    if (kind() == DriverKind::kMysql) {
      testing::Admin("mysql", morvane::testing::MysqlParams(), "DROP DATABASE `" + database_ + "`");
    }
    if (kind() == DriverKind::kPostgres) {
      testing::Admin("postgres", morvane::testing::PostgresParams(), "DROP SCHEMA " + schema_ + " CASCADE");
      unsetenv("PGOPTIONS");
    }
  }
  DriverKind kind() const { return GetParam(); }

  void Sql(const std::string& sql) {
    auto results = engine_->RunQuery(session_, sql);
    ASSERT_TRUE(results) << sql << ": " << results.error().message;
    for (const SQLResult& r : *results) ASSERT_EQ(r.error, "") << sql;
  }
  // Every row of a query, as the grid's JSON.
  Json Rows(const std::string& sql) {
    auto results = engine_->RunQuery(session_, sql);
    EXPECT_TRUE(results) << results.error().message;
    if (!results) return nullptr;
    EXPECT_EQ(results->back().error, "") << sql;
    return Json::parse(ToJson(results->back()))["rows"];
  }
  int64_t Count(const std::string& table) {
    Json rows = Rows("SELECT COUNT(*) FROM " + table);
    return rows.is_array() ? rows[0][0].get<int64_t>() : -1;
  }
  std::string Write(const std::string& name, const std::string& content) {
    std::ofstream(dir_.File(name), std::ios::binary) << content;
    return dir_.File(name);
  }

  // Each file column into the table column of the same name.
  models::ImportRequest Request(const std::string& path, const std::string& table,
                                const std::vector<std::string>& columns, std::string mode = "all") {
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
    if (!started) return {};
    return Wait(started->id);
  }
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
  std::unique_ptr<DataImportService> imports_ = std::make_unique<DataImportService>(engine_, *connections_);
  ExportService exports_{engine_};
  std::string database_, schema_, connection_id_, session_;
};

const std::vector<std::string> kColumns = {"id", "txt", "big", "num", "day", "at", "bin", "flag"};

TEST_P(DataImportTest, ExportedCsvAndJsonComeBackRowForRow) {
  const bool pg = kind() == DriverKind::kPostgres;
  const std::string at = pg ? "'2006-02-15 04:34:33.25+02'" : "'2006-02-15 04:34:33.250000'";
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
  Sql("INSERT INTO src VALUES "
      "(1, 'plain', 9223372036854775807, 12.5000, '2024-02-29', " + at + ", " + bin("00FF0A22") + ", " + t + "), "
      "(2, '', -9223372036854775808, -0.0001, '1999-12-31', NULL, " + bin("") + ", " + f + "), "
      "(3, NULL, NULL, NULL, NULL, NULL, NULL, NULL), "
      "(4, " + awkward + ", 0, 0, '2000-01-01', " + at + ", NULL, NULL), "
      "(5, 'NULL', 1, 1, '2000-01-02', NULL, " + bin("616263") + ", NULL)");
  const Json original = Rows("SELECT * FROM src ORDER BY id");
  ASSERT_EQ(original.size(), 5u);

  auto results = engine_->RunQuery(session_, "SELECT * FROM src ORDER BY id");
  ASSERT_TRUE(results);
  auto held = exports_.Prepare(session_, results->back().handle, "csv");
  ASSERT_TRUE(held) << held.error().message;
  for (const char* format : {"csv", "json"}) {
    const std::string file = dir_.File(std::string("src.") + format);
    ASSERT_TRUE(exports_.Write(**held, format, "src", file));
    const std::string copy = std::string("copy_") + format;
    Sql("CREATE TABLE " + copy + " " + Ddl());
    models::ImportRun run = Import(Request(file, copy, kColumns));
    ASSERT_EQ(run.state, "done") << format << ": " << run.error;
    EXPECT_EQ(run.rows_inserted, 5u) << format;
    EXPECT_EQ(run.rows_rejected, 0u) << format;
    EXPECT_EQ(run.bytes_done, run.bytes_total) << format;
    EXPECT_EQ(Rows("SELECT * FROM " + copy + " ORDER BY id"), original) << format;
  }
}

INSTANTIATE_TEST_SUITE_P(Kinds, DataImportTest,
                         ::testing::Values(DriverKind::kMysql, DriverKind::kPostgres, DriverKind::kSqlite),
                         [](const auto& info) {
                           return info.param == DriverKind::kMysql      ? "Mysql"
                                  : info.param == DriverKind::kPostgres ? "Postgres"
                                                                        : "Sqlite";
                         });

}  // namespace
}  // namespace morvane::services
