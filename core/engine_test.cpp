// The engine against the three real kinds: a MariaDB database and a
// PostgreSQL database made for this run, and a SQLite file.
#include "core/engine.hpp"
#include "core/schema_script.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <future>
#include <mutex>
#include <thread>

#include "core/script_runner.hpp"
#include "testing/private_server.hpp"
#include "testing/test_servers.hpp"

namespace morvane {
namespace {

using namespace std::chrono_literals;

enum class Kind { kMysql, kPostgres, kSqlite };

std::string Name(Kind k) {
  return k == Kind::kMysql ? "Mysql" : k == Kind::kPostgres ? "Postgres" : "Sqlite";
}

// What differs between the kinds in these tests.
struct Dialect {
  std::string sleep;              // a statement that runs for 30 s
  std::string set_state;          // leaves state on the connection
  std::string read_state;         // reads it back: one row, one column, 42
  std::string types;              // one row: int, double, text, null, bool-ish, time
  std::string create_table;       // CREATE TABLE t (id, name)
};

Dialect DialectOf(Kind k) {
  switch (k) {
    case Kind::kMysql:
      return {"SELECT SLEEP(30)",
              "SET @answer = 42",
              "SELECT @answer",
              "SELECT 7, 2.5e0, 'héllo', NULL, TRUE, CAST('2024-05-01 10:20:30' AS DATETIME)",
              "CREATE TABLE t (id INT PRIMARY KEY, name VARCHAR(20))"};
    case Kind::kPostgres:
      return {"SELECT pg_sleep(30)",
              "CREATE TEMP TABLE state AS SELECT 42 AS answer",
              "SELECT answer FROM state",
              "SELECT 7, 2.5::float8, 'héllo', NULL, TRUE, "
              "TIMESTAMPTZ '2024-05-01 10:20:30.25+00'",
              "CREATE TABLE t (id INT PRIMARY KEY, name VARCHAR(20))"};
    case Kind::kSqlite:
      return {"WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c) "
              "SELECT max(x) FROM c",
              "CREATE TEMP TABLE state AS SELECT 42 AS answer",
              "SELECT answer FROM state",
              "SELECT 7, 2.5, 'héllo', NULL, 1, '2024-05-01 10:20:30'",
              "CREATE TABLE t (id INTEGER PRIMARY KEY, name TEXT)"};
  }
  return {};
}

// Runs SQL outside the engine, to set up and inspect the servers.
void Admin(const std::string& driver, const db::ConnectParams& p, const std::string& sql) {
  auto pool = db::Pool::Open(*db::DriverKindNamed(driver), p);
  auto r = pool->Exec(db::CancelToken(), sql);
  ASSERT_TRUE(r) << sql << ": " << r.error().message;
}

class EngineTest : public ::testing::TestWithParam<Kind> {
 protected:
  static void SetUpTestSuite() {
    mysql_db_ = testing::UniqueName("engine");
    pg_db_ = testing::UniqueName("engine");
    Admin("mysql", testing::MysqlParams(), "CREATE DATABASE " + mysql_db_);
    Admin("mysql", testing::MysqlParams(), "CREATE DATABASE " + mysql_db_ + "_b");
    Admin("postgres", testing::PostgresParams(), "CREATE DATABASE " + pg_db_);
    Admin("postgres", testing::PostgresParams(), "CREATE DATABASE " + pg_db_ + "_b");
  }
  static void TearDownTestSuite() {
    Admin("mysql", testing::MysqlParams(), "DROP DATABASE IF EXISTS " + mysql_db_);
    Admin("mysql", testing::MysqlParams(), "DROP DATABASE IF EXISTS " + mysql_db_ + "_b");
    Admin("postgres", testing::PostgresParams(), "DROP DATABASE IF EXISTS " + pg_db_ + " WITH (FORCE)");
    Admin("postgres", testing::PostgresParams(),
          "DROP DATABASE IF EXISTS " + pg_db_ + "_b WITH (FORCE)");
  }

  // Tests of one kind share the server's database: start each from no tables.
  void SetUp() override {
    if (kind() == Kind::kSqlite) return;
    DBConfig c = Config();
    db::ConnectParams p{.host = c.host, .port = c.port, .user = c.user, .password = c.pass,
                        .database = c.db};
    Admin(c.driver.name(), p, "DROP TABLE IF EXISTS t, a, b, rp");
  }

  void TearDown() override { (void)engine_.CloseAll(); }

  Kind kind() const { return GetParam(); }
  Dialect dialect() const { return DialectOf(kind()); }

  DBConfig Config(const std::string& suffix = "") const {
    DBConfig c;
    switch (kind()) {
      case Kind::kMysql: {
        auto p = testing::MysqlParams();
        c = {.driver = "mysql", .host = p.host, .port = p.port, .user = p.user,
             .pass = p.password, .db = mysql_db_ + suffix};
        break;
      }
      case Kind::kPostgres: {
        auto p = testing::PostgresParams();
        c = {.driver = "postgres", .host = p.host, .port = p.port, .user = p.user,
             .pass = p.password, .db = pg_db_ + suffix};
        break;
      }
      case Kind::kSqlite:
        c = {.driver = "sqlite", .db = dir_.File("main.db")};
        break;
    }
    return c;
  }

  std::string Session() {
    auto r = engine_.CreateSession(Config());
    EXPECT_TRUE(r) << r.error().message;
    return r ? r->session_id : "";
  }

  std::vector<SQLResult> Run(const std::string& session, const std::string& script) {
    auto r = engine_.RunQuery(session, script);
    EXPECT_TRUE(r) << script << ": " << r.error().message;
    return r ? std::move(*r) : std::vector<SQLResult>{};
  }

  // The first cell of the last result as text, or its error.
  std::string Scalar(const std::string& session, const std::string& sql) {
    auto results = Run(session, sql);
    if (results.empty()) return "(no result)";
    const SQLResult& r = results.back();
    if (!r.error.empty()) return "error: " + r.error;
    if (r.rows.empty()) return "(no rows)";
    auto cell = r.rows.At(0, 0);
    if (cell.kind == RowSet::Kind::kInt) return std::to_string(cell.i);
    if (cell.kind == RowSet::Kind::kNull) return "NULL";
    return std::string(cell.text);
  }

  static inline std::string mysql_db_;
  static inline std::string pg_db_;
  testing::TempDir dir_;
  Engine engine_;
};

TEST_P(EngineTest, ScriptWithFailingMiddleStatementRunsToTheEnd) {
  std::string s = Session();
  auto results = Run(s, dialect().create_table +
                            "; INSERT INTO t VALUES (1, 'a'); INSERT INTO missing VALUES (1);\n"
                            "INSERT INTO t VALUES (2, 'b'); SELECT id, name FROM t ORDER BY id");
  ASSERT_EQ(results.size(), 5u);
  EXPECT_EQ(results[0].error, "");
  EXPECT_EQ(results[1].affected_rows, 1);
  EXPECT_NE(results[2].error, "");
  EXPECT_FALSE(results[2].columns);
  EXPECT_TRUE(results[2].rows.empty());
  EXPECT_EQ(results[3].error, "");
  ASSERT_EQ(results[4].rows.size(), 2u);
  EXPECT_EQ(*results[4].columns, (std::vector<std::string>{"id", "name"}));
  EXPECT_EQ(results[4].rows.At(1, 1).text, "b");
  EXPECT_GE(results[4].execution_time, 0);
}

// Each result knows where its statement stands in the script (byte offsets
// of its content, past comments), and a failed one what the server said of
// it besides its message: its code, SQLSTATE and the place of the fault.
TEST_P(EngineTest, ResultsKnowTheirPlaceAndTheServersCodes) {
  std::string s = Session();
  const std::string script =
      "-- first\nSELECT 'ü' AS a;\n  SELECT * FROM missing_t WHERE 1 = 1;\n/* c */ SELEC 1";
  auto results = Run(s, script);
  ASSERT_EQ(results.size(), 3u);
  auto text = [&](const SQLResult& r) {
    return script.substr(r.statement_start, r.statement_end - r.statement_start);
  };
  EXPECT_EQ(text(results[0]), "SELECT 'ü' AS a");
  EXPECT_EQ(text(results[1]), "SELECT * FROM missing_t WHERE 1 = 1");
  EXPECT_EQ(text(results[2]), "SELEC 1");
  EXPECT_EQ(results[0].error_code + results[0].error_sqlstate, "");
  EXPECT_EQ(results[0].error_offset, -1);
  const auto at = [&](std::string_view word) { return static_cast<int64_t>(script.find(word)); };
  switch (kind()) {
    case Kind::kMysql:
      EXPECT_EQ(results[1].error_code, "1146");
      EXPECT_EQ(results[1].error_sqlstate, "42S02");
      EXPECT_EQ(results[2].error_code, "1064");
      EXPECT_EQ(results[2].error_sqlstate, "42000");
      EXPECT_EQ(results[2].error_offset, -1);
      break;
    case Kind::kPostgres:
      EXPECT_EQ(results[1].error_code, "");
      EXPECT_EQ(results[1].error_sqlstate, "42P01");
      EXPECT_EQ(results[1].error_offset, at("missing_t"));
      EXPECT_EQ(results[2].error_sqlstate, "42601");
      EXPECT_EQ(results[2].error_offset, at("SELEC 1"));
      break;
    case Kind::kSqlite:
      EXPECT_EQ(results[1].error_code, "1");
      EXPECT_EQ(results[2].error_code, "1");
      EXPECT_EQ(results[2].error_offset, at("SELEC 1"));
      EXPECT_EQ(results[1].error_sqlstate + results[2].error_sqlstate, "");
      break;
  }
  // They cross the bridge after the keys the results always had.
  const std::string json = ToJson(results[2]);
  EXPECT_LT(json.find("\"error\":"), json.find("\"statement_start\":")) << json;
}

// What the server sends back decides between rows and a count, whatever
// the statement's first word: RETURNING keeps its count too, a SELECT of no
// rows keeps its columns, and each result set of a procedure is a result.
TEST_P(EngineTest, AnswersDecideBetweenRowsAndCounts) {
  struct Want {
    std::vector<std::string> columns;  // none: a count, not rows
    int64_t rows = 0;
    int64_t affected = 0;
  };
  struct Case {
    std::string sql;
    std::vector<Want> results;
  };
  std::vector<Case> cases = {
      {"INSERT INTO rp (v) VALUES (10), (20) RETURNING id, v", {{{"id", "v"}, 2, 2}}},
      {"UPDATE rp SET v = v + 1 WHERE v = 10", {{{}, 0, 1}}},
      {"SELECT * FROM rp WHERE 1 = 0", {{{"id", "v"}, 0, 0}}},
      {"SELECT v FROM rp UNION SELECT 3", {{{"v"}, 3, 0}}},
      {"DELETE FROM rp WHERE v = 11 RETURNING v", {{{"v"}, 1, 1}}},
  };
  std::string setup;
  switch (kind()) {
    case Kind::kMysql:
      setup = "CREATE TABLE rp (id INT AUTO_INCREMENT PRIMARY KEY, v INT)";
      cases.push_back({"VALUES (1), (2)", {{{"1"}, 2, 0}}});
      cases.push_back({"(SELECT v FROM rp) UNION (SELECT 4)", {{{"v"}, 2, 0}}});
      cases.push_back({"DESC rp", {{{"Field", "Type", "Null", "Key", "Default", "Extra"}, 2, 0}}});
      cases.push_back({"CALL two_selects()", {{{"a"}, 1, 0}, {{"b", "c"}, 2, 0}}});
      cases.push_back({"CALL changes_only()", {{{}, 0, 1}}});
      cases.push_back({"PREPARE s FROM 'SELECT 5 AS five'; EXECUTE s", {{{}, 0, 0}, {{"five"}, 1, 0}}});
      break;
    case Kind::kPostgres:
      setup = "CREATE TABLE rp (id SERIAL PRIMARY KEY, v INT)";
      cases.push_back({"VALUES (1), (2)", {{{"column1"}, 2, 0}}});
      cases.push_back({"TABLE rp", {{{"id", "v"}, 1, 0}}});
      cases.push_back({"(SELECT v FROM rp) UNION (SELECT 4)", {{{"v"}, 2, 0}}});
      cases.push_back({"PREPARE s AS SELECT 5 AS five; EXECUTE s", {{{}, 0, 0}, {{"five"}, 1, 0}}});
      cases.push_back({"BEGIN; DECLARE c CURSOR FOR SELECT v FROM rp; FETCH 1 FROM c; COMMIT",
                       {{{}, 0, 0}, {{}, 0, 0}, {{"v"}, 1, 0}, {{}, 0, 0}}});
      break;
    case Kind::kSqlite:
      setup = "CREATE TABLE rp (id INTEGER PRIMARY KEY, v INT)";
      cases.push_back({"VALUES (1), (2)", {{{"column1"}, 2, 0}}});
      break;
  }
  std::string s = Session();
  ASSERT_EQ(Run(s, setup)[0].error, "");
  if (kind() == Kind::kMysql) {
    auto made = Run(s,
                    "CREATE PROCEDURE two_selects() BEGIN SELECT 1 AS a; "
                    "SELECT 2 AS b, 3 AS c UNION ALL SELECT 4, 5; END;\n"
                    "CREATE PROCEDURE changes_only() BEGIN INSERT INTO rp (v) VALUES (30); END");
    for (const auto& r : made) ASSERT_EQ(r.error, "");
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    auto results = Run(s, c.sql);
    ASSERT_EQ(results.size(), c.results.size());
    for (size_t i = 0; i < results.size(); ++i) {
      const SQLResult& got = results[i];
      const Want& want = c.results[i];
      ASSERT_EQ(got.error, "") << i;
      if (want.columns.empty()) {
        EXPECT_FALSE(got.columns) << i;
        EXPECT_EQ(got.handle, "") << i;
      } else {
        ASSERT_TRUE(got.columns) << i;
        EXPECT_EQ(*got.columns, want.columns) << i;
        EXPECT_EQ(got.row_count, want.rows) << i;
        EXPECT_NE(got.handle, "") << i;
      }
      EXPECT_EQ(got.affected_rows, want.affected) << i;
    }
  }
  if (kind() == Kind::kMysql) (void)Run(s, "DROP PROCEDURE two_selects; DROP PROCEDURE changes_only");
}

// A variable a psql \set line names is psql's to replace: a statement that
// reads it is answered, not sent; casts, quotes and dollar quotes are left.
TEST_P(EngineTest, PsqlVariablesAreAnsweredNotSent) {
  if (kind() != Kind::kPostgres) GTEST_SKIP() << "psql's variables";
  std::string s = Session();
  auto results = Run(s,
                     "\\set n 5\n"
                     "SELECT :n;\n"
                     "SELECT * FROM t WHERE name = :'n';\n"
                     "SELECT ':n', 1::int AS n, $$ :n $$, :\"other\"::text IS NULL AS x FROM (SELECT NULL AS other) o;\n"
                     "SELECT 2");
  ASSERT_EQ(results.size(), 5u);
  EXPECT_EQ(results[0].error, "\\set is a psql command, which this program does not run");
  EXPECT_EQ(results[1].error, "psql variables are not supported");
  EXPECT_EQ(results[2].error, "psql variables are not supported");
  EXPECT_EQ(results[3].error.find("psql variables"), std::string::npos) << results[3].error;
  EXPECT_EQ(results[4].error, "");
}

TEST_P(EngineTest, SessionStateLastsForOneScript) {
  std::string s = Session();
  auto results = Run(s, dialect().set_state + "; " + dialect().read_state);
  ASSERT_EQ(results.size(), 2u);
  ASSERT_EQ(results[1].error, "");
  ASSERT_EQ(results[1].rows.size(), 1u);
  auto cell = results[1].rows.At(0, 0);
  EXPECT_TRUE(cell.kind == RowSet::Kind::kInt ? cell.i == 42 : cell.text == "42");
}

TEST_P(EngineTest, ValuesOfEachKind) {
  std::string s = Session();
  auto results = Run(s, dialect().types);
  ASSERT_EQ(results.size(), 1u);
  ASSERT_EQ(results[0].error, "");
  std::string json = ToJson(results[0]);
  switch (kind()) {
    case Kind::kMysql:
      EXPECT_NE(json.find(R"("rows":[[7,2.5,"héllo",null,1,"2024-05-01 10:20:30"]])"),
                std::string::npos) << json;
      break;
    case Kind::kPostgres:
      EXPECT_NE(json.find(R"("rows":[[7,2.5,"héllo",null,true,"2024-05-01 10:20:30.25+00"]])"),
                std::string::npos) << json;
      break;
    case Kind::kSqlite:
      EXPECT_NE(json.find(R"("rows":[[7,2.5,"héllo",null,1,"2024-05-01 10:20:30"]])"),
                std::string::npos) << json;
      break;
  }
}

TEST_P(EngineTest, PathsByFirstWord) {
  std::string s = Session();
  auto results = Run(s, dialect().create_table + "; /* header */ select id FROM t WHERE 1 = 0; " +
                            "INSERT INTO t VALUES (5, 'x')");
  ASSERT_EQ(results.size(), 3u);
  // Query path without rows: the names, and rows null.
  EXPECT_EQ(*results[1].columns, std::vector<std::string>{"id"});
  EXPECT_TRUE(results[1].rows.empty());
  EXPECT_NE(ToJson(results[1]).find(R"("columns":["id"],"rows":null)"), std::string::npos);
  // Exec path: no columns, the count.
  EXPECT_FALSE(results[2].columns);
  EXPECT_EQ(results[2].affected_rows, 1);
  if (kind() == Kind::kSqlite) {
    EXPECT_EQ(results[2].last_insert_id, 5);  // the rowid
  }
}

TEST_P(EngineTest, EmptyAndBlankScripts) {
  std::string s = Session();
  auto empty = engine_.RunQuery(s, "");
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().message, "query is empty");
  auto blank = engine_.RunQuery(s, "  -- nothing\n ; ");
  ASSERT_TRUE(blank);
  EXPECT_TRUE(blank->empty());
  EXPECT_EQ(ToJson(*blank), "null");
}

TEST_P(EngineTest, CancelStopsTheRunningStatementAndTheSessionGoesOn) {
  std::string s = Session();
  auto start = std::chrono::steady_clock::now();
  auto running = std::async(std::launch::async, [&] {
    return engine_.RunQuery(s, dialect().sleep + "; SELECT 1");
  });
  std::this_thread::sleep_for(300ms);
  ASSERT_TRUE(engine_.CancelQuery(s));
  ASSERT_EQ(running.wait_for(5s), std::future_status::ready);
  auto results = running.get();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
  ASSERT_TRUE(results) << results.error().message;
  ASSERT_EQ(results->size(), 2u);
  EXPECT_EQ((*results)[0].error, db::kCancelledMessage);
  // The next statement runs under the fresh context.
  EXPECT_EQ((*results)[1].error, "");
  auto again = Run(s, "SELECT 2");
  ASSERT_EQ(again.size(), 1u);
  EXPECT_EQ(again[0].rows.At(0, 0).i, 2);
}

TEST_P(EngineTest, CancelOfIdleOrUnknownSession) {
  std::string s = Session();
  EXPECT_TRUE(engine_.CancelQuery(s));
  EXPECT_EQ(Run(s, "SELECT 1").at(0).error, "");
  EXPECT_EQ(engine_.CancelQuery("nope").error().message, "session not found");
}

// Each session keeps one connection: a transaction spans runs and is
// seen by no other session until it commits.
TEST_P(EngineTest, ATransactionLastsAcrossRunsAndOnlyItsSessionSeesIt) {
  std::string a = Session();
  std::string b = Session();
  Run(a, "CREATE TABLE t (id INT PRIMARY KEY, v INT); INSERT INTO t VALUES (1, 1)");
  auto tx = [&](const std::string& s) { return engine_.GetSessionStatus(s, false)->connection.transaction; };
  for (const char* end : {"ROLLBACK", "COMMIT"}) {
    SCOPED_TRACE(end);
    EXPECT_EQ(Run(a, "BEGIN").at(0).error, "");
    EXPECT_EQ(tx(a), db::TxState::kOpen);
    EXPECT_EQ(Run(a, "UPDATE t SET v = v + 1").at(0).affected_rows, 1);
    EXPECT_EQ(Scalar(a, "SELECT v FROM t"), "2");
    EXPECT_EQ(Scalar(b, "SELECT v FROM t"), "1") << "another session saw the open transaction";
    EXPECT_EQ(tx(b), db::TxState::kNone);
    EXPECT_EQ(Run(a, end).at(0).error, "");
    EXPECT_EQ(tx(a), db::TxState::kNone);
  }
  EXPECT_EQ(Scalar(b, "SELECT v FROM t"), "2");
  // Within one run too: nothing rolls back what the script left open.
  Run(a, "BEGIN; UPDATE t SET v = 7");
  EXPECT_EQ(Scalar(b, "SELECT v FROM t"), "2");
  auto status = engine_.EndTransaction(a, /*commit=*/true);
  ASSERT_TRUE(status) << status.error().message;
  EXPECT_EQ(status->connection.transaction, db::TxState::kNone);
  EXPECT_EQ(Scalar(b, "SELECT v FROM t"), "7");
  EXPECT_EQ(engine_.EndTransaction(a, true).error().message, "no transaction is open in this tab");
  EXPECT_EQ(engine_.EndTransaction(b, false).error().message, "no transaction is open in this tab");
  // COMMIT typed with none open: what each server makes of it, a warning
  // shown beside the success on PostgreSQL.
  auto stray = Run(a, "COMMIT");
  ASSERT_EQ(stray.size(), 1u);
  switch (kind()) {
    case Kind::kPostgres:
      EXPECT_EQ(stray[0].error, "");
      EXPECT_EQ(stray[0].notice, "WARNING: there is no transaction in progress");
      break;
    case Kind::kMysql:
      EXPECT_EQ(stray[0].error, "");
      EXPECT_EQ(stray[0].notice, "");
      break;
    case Kind::kSqlite:
      EXPECT_NE(stray[0].error.find("no transaction is active"), std::string::npos) << stray[0].error;
      break;
  }
  EXPECT_EQ(Run(a, "SELECT 1").at(0).notice, "") << "a warning outlived its statement";
}

// Variables, temporary tables, USE and search_path stay with the session
// that set them, from one run to the next.
TEST_P(EngineTest, SessionStateStaysWithItsSession) {
  std::string a = Session();
  std::string b = Session();
  Run(a, dialect().set_state);
  EXPECT_EQ(Scalar(a, dialect().read_state), "42");
  auto elsewhere = Run(b, dialect().read_state);
  ASSERT_EQ(elsewhere.size(), 1u);
  EXPECT_TRUE(!elsewhere[0].error.empty() || elsewhere[0].rows.At(0, 0).kind == RowSet::Kind::kNull)
      << "the other session saw the state";
  if (kind() == Kind::kMysql) {
    const std::string other = Config("_b").db;
    Run(a, "USE " + other);
    auto status = engine_.GetSessionStatus(a, false);
    EXPECT_EQ(status->database, other);
    EXPECT_EQ(status->pool_key, "mysql|" + Config().user + "@" + Config().host + ":" +
                                    std::to_string(Config().port) + "|" + other);
    EXPECT_EQ(Scalar(a, "SELECT DATABASE()"), other);
    EXPECT_EQ(Scalar(b, "SELECT DATABASE()"), Config().db);
    EXPECT_EQ(engine_.GetSessionStatus(b, false)->database, Config().db);
  }
  if (kind() == Kind::kPostgres) {
    Run(a, "CREATE SCHEMA IF NOT EXISTS engine_side; SET search_path TO engine_side");
    EXPECT_EQ(Scalar(a, "SHOW search_path"), "engine_side");
    EXPECT_NE(Scalar(b, "SHOW search_path"), "engine_side");
  }
}

// Two runs of one session at once: the second waits for the first, on the
// same connection.
TEST_P(EngineTest, RunsOfOneSessionTakeTurns) {
  if (kind() == Kind::kSqlite) GTEST_SKIP() << "needs a statement that sleeps";
  std::string s = Session();
  const std::string sleep = kind() == Kind::kMysql ? "SELECT SLEEP(0.8)" : "SELECT pg_sleep(0.8)";
  const std::string who = kind() == Kind::kMysql ? "SELECT CONNECTION_ID()" : "SELECT pg_backend_pid()";
  const std::string id = Scalar(s, who);
  using Clock = std::chrono::steady_clock;
  auto first = std::async(std::launch::async, [&] {
    auto r = engine_.RunQuery(s, sleep);
    return std::make_pair(std::move(r), Clock::now());
  });
  std::this_thread::sleep_for(200ms);
  auto second = engine_.RunQuery(s, who);
  const auto second_done = Clock::now();
  auto [slept, first_done] = first.get();
  ASSERT_TRUE(slept) << slept.error().message;
  EXPECT_EQ(slept->at(0).error, "");
  ASSERT_TRUE(second) << second.error().message;
  EXPECT_GE(second_done, first_done) << "the second run went on the connection during the first";
  EXPECT_EQ(std::to_string(second->at(0).rows.At(0, 0).i), id);
}

// Stop ends the statement of its own session only, and the session goes on
// on the same connection.
TEST_P(EngineTest, CancelReachesOnlyItsSession) {
  if (kind() == Kind::kSqlite) GTEST_SKIP() << "needs statements that sleep";
  std::string a = Session();
  std::string b = Session();
  const std::string who = kind() == Kind::kMysql ? "SELECT CONNECTION_ID()" : "SELECT pg_backend_pid()";
  const std::string id = Scalar(a, who);
  auto long_run = std::async(std::launch::async, [&] { return engine_.RunQuery(a, dialect().sleep); });
  auto short_run = std::async(std::launch::async, [&] {
    return engine_.RunQuery(b, kind() == Kind::kMysql ? "SELECT SLEEP(1)" : "SELECT pg_sleep(1)");
  });
  std::this_thread::sleep_for(300ms);
  ASSERT_TRUE(engine_.CancelQuery(a));
  auto cancelled = long_run.get();
  ASSERT_TRUE(cancelled) << cancelled.error().message;
  EXPECT_EQ(cancelled->at(0).error, db::kCancelledMessage);
  auto other = short_run.get();
  ASSERT_TRUE(other) << other.error().message;
  EXPECT_EQ(other->at(0).error, "") << "the cancel reached another session";
  EXPECT_EQ(Scalar(a, who), id) << "the cancelled session lost its connection";
}

// A PostgreSQL transaction aborted by a failed statement shows as such; a
// commit is refused (the server would roll back and call it a commit), a
// rollback ends it. MySQL's autocommit off counts as an open transaction.
TEST_P(EngineTest, AbortedTransactionsAndAutocommitOff) {
  std::string s = Session();
  Run(s, "CREATE TABLE t (id INT PRIMARY KEY, v INT)");
  if (kind() == Kind::kPostgres) {
    auto results = Run(s, "BEGIN; INSERT INTO t VALUES (1, 1); SELECT * FROM missing");
    ASSERT_EQ(results.size(), 3u);
    EXPECT_NE(results[2].error, "");
    EXPECT_EQ(engine_.GetSessionStatus(s, false)->connection.transaction, db::TxState::kAborted);
    EXPECT_EQ(engine_.EndTransaction(s, true).error().message,
              "the transaction was aborted by a failed statement: only Roll back ends it");
    auto rolled = engine_.EndTransaction(s, false);
    ASSERT_TRUE(rolled) << rolled.error().message;
    EXPECT_EQ(rolled->connection.transaction, db::TxState::kNone);
    EXPECT_EQ(Scalar(s, "SELECT count(*) FROM t"), "0");
  }
  if (kind() == Kind::kMysql) {
    Run(s, "SET autocommit = 0");
    EXPECT_EQ(engine_.GetSessionStatus(s, false)->connection.transaction, db::TxState::kOpen);
    Run(s, "INSERT INTO t VALUES (1, 1)");
    std::string b = Session();
    EXPECT_EQ(Scalar(b, "SELECT count(*) FROM t"), "0");
    auto committed = engine_.EndTransaction(s, true);
    ASSERT_TRUE(committed) << committed.error().message;
    EXPECT_EQ(Scalar(b, "SELECT count(*) FROM t"), "1");
    // Still off: the next statement is inside a transaction again.
    EXPECT_EQ(committed->connection.transaction, db::TxState::kOpen);
  }
}

// A session's connection unused past the timeout is closed unless it holds
// a transaction; the next run opens another and says the state was reset.
TEST_P(EngineTest, IdleConnectionsCloseUnlessATransactionIsOpen) {
  engine_.SetIdleConnectionTimeout(200ms);
  std::string idle = Session();
  std::string holding = Session();
  Run(idle, dialect().set_state);
  Run(holding, "BEGIN");
  auto connected = [&](const std::string& s) {
    return engine_.GetSessionStatus(s, false)->connection.connected;
  };
  for (int i = 0; i < 100 && connected(idle); ++i) std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(connected(idle));
  EXPECT_TRUE(connected(holding));
  EXPECT_EQ(engine_.GetSessionStatus(holding, false)->connection.transaction, db::TxState::kOpen);
  EXPECT_NE(Scalar(idle, dialect().read_state), "42");
  EXPECT_NE(engine_.GetSessionStatus(idle, true)->connection.notice.find(
                "connection was closed after 1 minute idle, so session state was reset"),
            std::string::npos);
  EXPECT_EQ(Run(holding, "ROLLBACK").at(0).error, "");
}

// A .sql file runs on the tab's own connection, like its editor's scripts.
TEST_P(EngineTest, ScriptFilesRunOnTheSessionsConnection) {
  std::string s = Session();
  struct Ignore : ScriptObserver {
    void Statement(const RanStatement&, SQLResult&&) override {}
  } ignore;
  const std::string script = dialect().set_state + ";\n";
  TextReader reader(script);
  ASSERT_TRUE(engine_.RunScript(s, reader, db::CancelToken(), ignore));
  EXPECT_EQ(Scalar(s, dialect().read_state), "42");
}

TEST_P(EngineTest, SessionsHoldTheirPool) {
  auto a = engine_.CreateSession(Config());
  ASSERT_TRUE(a);
  auto b = engine_.AddSession(a->session_id);
  ASSERT_TRUE(b);
  EXPECT_EQ(b->pool_key, a->pool_key);
  EXPECT_EQ(engine_.pools().GetUsage(a->pool_key), 2);
  ASSERT_TRUE(engine_.CloseSession(a->session_id));
  EXPECT_EQ(engine_.CloseSession(a->session_id).error().message, "session not found");
  EXPECT_EQ(engine_.pools().GetUsage(a->pool_key), 1);
  auto handle = engine_.pools().GetPool(a->pool_key);
  ASSERT_TRUE(handle);
  ASSERT_TRUE(engine_.CloseSession(b->session_id));
  EXPECT_EQ(engine_.pools().GetUsage(a->pool_key), 0);
  EXPECT_TRUE((*handle)->closed());
  EXPECT_EQ(engine_.RunQuery(b->session_id, "SELECT 1").error().message, "session not found");
}

TEST_P(EngineTest, SetActiveDatabase) {
  auto a = engine_.CreateSession(Config());
  ASSERT_TRUE(a);
  // The same database keeps key and counts.
  auto same = engine_.SetActiveDatabase(a->session_id, a->database);
  ASSERT_TRUE(same) << same.error().message;
  EXPECT_EQ(*same, a->pool_key);
  EXPECT_EQ(engine_.pools().GetUsage(a->pool_key), 1);

  std::string other = kind() == Kind::kSqlite ? "temp" : Config("_b").db;
  auto moved = engine_.SetActiveDatabase(a->session_id, other);
  ASSERT_TRUE(moved) << moved.error().message;
  EXPECT_EQ(engine_.GetSession(a->session_id)->active_db(), other);
  if (kind() == Kind::kSqlite) {
    EXPECT_EQ(*moved, a->pool_key);  // the file's pool stays
    EXPECT_EQ(engine_.pools().GetUsage(a->pool_key), 1);
  } else {
    EXPECT_NE(*moved, a->pool_key);
    EXPECT_EQ(engine_.pools().GetUsage(*moved), 1);
    EXPECT_FALSE(engine_.pools().GetPool(a->pool_key));  // the old pool closed
    const std::string where =
        kind() == Kind::kMysql ? "SELECT DATABASE()" : "SELECT current_database()";
    EXPECT_EQ(Scalar(a->session_id, where), other);

    // The session's open connection moves along, but not inside a transaction.
    Run(a->session_id, "BEGIN");
    EXPECT_EQ(engine_.SetActiveDatabase(a->session_id, a->database).error().message,
              kChangeDatabaseInTransaction);
    EXPECT_EQ(engine_.GetSession(a->session_id)->active_db(), other);
    Run(a->session_id, "ROLLBACK");
    const std::string who =
        kind() == Kind::kMysql ? "SELECT CONNECTION_ID()" : "SELECT pg_backend_pid()";
    const std::string id = Scalar(a->session_id, who);
    ASSERT_TRUE(engine_.SetActiveDatabase(a->session_id, a->database));
    EXPECT_EQ(Scalar(a->session_id, where), a->database);
    if (kind() == Kind::kMysql) {
      EXPECT_EQ(Scalar(a->session_id, who), id) << "USE runs on the session's own connection";
    } else {
      EXPECT_NE(Scalar(a->session_id, who), id) << "a PostgreSQL connection keeps its database";
    }
  }
  EXPECT_EQ(engine_.SetActiveDatabase("nope", "x").error().message, "session not found");
}

TEST_P(EngineTest, ConnectListsAndCleansUp) {
  auto r = engine_.Connect(Config());
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->database, Config().db);
  EXPECT_EQ(engine_.pools().GetUsage(r->pool_key), 1);

  DBConfig bad = Config();
  bad.pass = "wrong";
  if (kind() != Kind::kSqlite) {
    // The pool exists under this key, but the test connection refuses first.
    auto refused = engine_.Connect(bad);
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().message.starts_with("failed to ping database: "));
    EXPECT_EQ(engine_.ListSessions().size(), 1u);
  }
}

TEST_P(EngineTest, AwkwardScripts) {
  std::string s = Session();
  // Invalid UTF-8 reads as U+FFFD and reaches the server as valid text.
  auto bad_utf8 = Run(s, "SELECT 'a\xff' AS x");
  ASSERT_EQ(bad_utf8.size(), 1u);
  EXPECT_EQ(bad_utf8[0].error, "");
  EXPECT_EQ(bad_utf8[0].rows.At(0, 0).text, "a\xEF\xBF\xBD");
  // A backslash ends no string where the kind does not read it as an escape.
  auto backslash = Run(s, kind() == Kind::kMysql ? "SELECT 'C:\\\\'; SELECT 2"
                                                 : "SELECT 'C:\\'; SELECT 2");
  ASSERT_EQ(backslash.size(), 2u);
  EXPECT_EQ(backslash[0].rows.At(0, 0).text, "C:\\");
  // A 10 MB script of comments and one statement.
  std::string big(10 << 20, ' ');
  big.replace(0, 2, "--");
  big += "\nSELECT 3";
  auto large = Run(s, big);
  ASSERT_EQ(large.size(), 1u);
  EXPECT_EQ(large[0].rows.At(0, 0).i, 3);
}

// Routines, triggers and client lines in the forms each kind's own client
// takes; every statement runs whole, client lines answer their refusal.
TEST_P(EngineTest, ScriptsAsTheKindsClientsTakeThem) {
  std::string s = Session();
  std::string script = dialect().create_table + ";\n";
  std::vector<std::string> errors;  // the error expected of each statement, in order
  std::string want;                 // the names that SELECT answers at the end
  switch (kind()) {
    case Kind::kMysql:
      script +=
          "DELIMITER ;;\n"
          "CREATE PROCEDURE fill() BEGIN INSERT INTO t VALUES (1,'a'); INSERT INTO t VALUES (2,'b'); "
          "END;;\n"
          "DELIMITER ;\n"
          "/*!40101 SET @x = 1 */;\n"
          "CALL fill();\n"
          "DROP PROCEDURE fill;\n"
          "CREATE TRIGGER up BEFORE INSERT ON t FOR EACH ROW BEGIN\n"
          "  IF NEW.id > 2 THEN SET NEW.name = UPPER(NEW.name); END IF;\n"
          "  SET NEW.id = NEW.id + 10;\n"
          "END;\n"
          "INSERT INTO t VALUES (3, 'c');\n"
          "DELIMITER\n";
      errors = {"", "", "", "", "", "", "",
                "DELIMITER must be followed by a delimiter character or string"};
      want = "a b C ";
      break;
    case Kind::kPostgres:
      script +=
          "CREATE OR REPLACE FUNCTION up() RETURNS trigger AS $_$\n"
          "BEGIN NEW.name := upper(NEW.name); RETURN NEW; END; $_$ LANGUAGE plpgsql;\n"
          "CREATE TRIGGER up BEFORE INSERT ON t FOR EACH ROW EXECUTE FUNCTION up();\n"
          "\\set ON_ERROR_STOP on\n"
          "COPY t (id, name) FROM stdin;\n1\ta\n2\tb\n\\.\n"
          "COPY t FROM stdin;\n3\tc\n\\.\n";
      errors = {"", "", "", "\\set is a psql command, which this program does not run", "", ""};
      want = "A B C ";
      break;
    case Kind::kSqlite:
      script +=
          "CREATE TABLE a (n INTEGER);\n"
          "CREATE TRIGGER up AFTER INSERT ON t BEGIN\n"
          "  UPDATE t SET name = upper(name) WHERE id = new.id;\n"
          "  INSERT INTO a VALUES (CASE WHEN new.id > 1 THEN new.id END);\n"
          "END;\n"
          "INSERT INTO t VALUES (1, 'a'), (2, 'b'), (3, 'c');\n";
      errors = {"", "", "", ""};
      want = "A B C ";
      break;
  }
  script += "SELECT name FROM t ORDER BY id";
  auto results = Run(s, script);
  ASSERT_EQ(results.size(), errors.size() + 1) << script;
  for (size_t i = 0; i < errors.size(); ++i) EXPECT_EQ(results[i].error, errors[i]) << i;
  std::string got;
  for (size_t r = 0; r < results.back().rows.size(); ++r) {
    got += std::string(results.back().rows.At(r, 0).text) + " ";
  }
  EXPECT_EQ(got, want);
  if (kind() == Kind::kPostgres) {
    EXPECT_EQ(results[4].affected_rows, 2);
    EXPECT_EQ(results[5].affected_rows, 1);
  }
}

// COPY data that the server refuses, COPYs that cannot start (with their
// data, without any, in a form that takes none), and data that never ends:
// each is one failed statement, every statement after it runs, and no data
// line is run as SQL (the data lines here would insert rows if they were).
TEST_P(EngineTest, CopyFromStdinFailures) {
  if (kind() != Kind::kPostgres) GTEST_SKIP() << "COPY FROM STDIN is PostgreSQL's";
  std::string s = Session();
  auto results = Run(s, dialect().create_table +
                            ";\n"
                            "COPY t FROM stdin;\n1\ta\nx\tb\n\\.\n"
                            "COPY missing_table FROM stdin;\nINSERT INTO t VALUES (91, 'data');\n\\.\n"
                            "COPY t FROM stdin WITH (FORMAT bogus);\n"
                            "INSERT INTO t VALUES (1, 'after');\n"
                            "COPY t FROM stdin;\n2\tcopied\n\\.\n"
                            "COPY t FROM STDOUT;\nINSERT INTO t VALUES (92, 'data');\n\\.\n"
                            "COPY t (nope) TO STDOUT; INSERT INTO t VALUES (3, 'same line');\n"
                            "SELECT id FROM t ORDER BY id;\n"
                            "COPY t FROM stdin;\n5\te\n");
  ASSERT_EQ(results.size(), 11u);
  auto error_has = [&](size_t i, const std::string& part) {
    EXPECT_NE(results[i].error.find(part), std::string::npos) << i << ": " << results[i].error;
  };
  error_has(1, "invalid input syntax for type integer: \"x\"");
  error_has(1, "line 2");
  error_has(2, "missing_table");
  error_has(3, "COPY format \"bogus\" not recognized");
  EXPECT_EQ(results[4].error, "");
  EXPECT_EQ(results[4].affected_rows, 1);
  EXPECT_EQ(results[5].error, "");
  EXPECT_EQ(results[5].affected_rows, 1);
  error_has(6, "COPY FROM STDIN is not supported");
  error_has(7, "nope");
  EXPECT_EQ(results[8].error, "");
  EXPECT_EQ(results[8].affected_rows, 1);
  std::string ids;
  for (size_t r = 0; r < results[9].rows.size(); ++r) ids += std::to_string(results[9].rows.At(r, 0).i) + " ";
  EXPECT_EQ(ids, "1 2 3 ");
  error_has(10, "the script ended before the line \\. that ends the COPY data");
}

TEST_P(EngineTest, ApplyTableChangesStopsAtTheFirstFailure) {
  auto r = engine_.CreateSession(Config());
  ASSERT_TRUE(r);
  std::string database = kind() == Kind::kSqlite ? "main" : r->database;
  auto applied = engine_.ApplyTableChanges(
      r->pool_key, database, "CREATE TABLE a (x INT); CREATE TABLE a (x INT); CREATE TABLE b (y INT)");
  ASSERT_TRUE(applied) << applied.error().message;
  ASSERT_EQ(applied->size(), 2u);
  EXPECT_EQ((*applied)[0].error, "");
  EXPECT_NE((*applied)[1].error, "");
  auto b = Run(r->session_id, "SELECT * FROM b");
  EXPECT_NE(b.at(0).error, "");
  auto a = Run(r->session_id, "SELECT * FROM a");
  EXPECT_EQ(a.at(0).error, "");
  EXPECT_EQ(engine_.ApplyTableChanges("nope", "x", "SELECT 1").error().message,
            "pool config not found");
}

// The reviewed script of the structure editor: all or nothing where DDL is
// transactional, and on MySQL the statements that ran before the failure.
TEST_P(EngineTest, ApplyTableScriptLeavesNothingHalfDoneWhereItCan) {
  auto r = engine_.CreateSession(Config());
  ASSERT_TRUE(r);
  std::string database = kind() == Kind::kSqlite ? "main" : r->database;
  auto exists = [&](const std::string& table) {
    return Run(r->session_id, "SELECT * FROM " + table).at(0).error.empty();
  };

  auto failed = engine_.ApplyTableScript(
      r->pool_key, database, "CREATE TABLE a (x INT);\n-- again\nCREATE TABLE a (x INT); CREATE TABLE b (y INT)");
  ASSERT_TRUE(failed) << failed.error().message;
  ASSERT_EQ(failed->statements.size(), 2u);
  EXPECT_EQ(failed->statements[0], (AppliedStatement{"CREATE TABLE a (x INT)", ""}));
  EXPECT_EQ(failed->statements[1].sql, "-- again\nCREATE TABLE a (x INT)");
  EXPECT_NE(failed->statements[1].error, "");
  EXPECT_FALSE(exists("b"));
  if (kind() == Kind::kMysql) {
    EXPECT_FALSE(failed->rolled_back);
    EXPECT_TRUE(exists("a"));
  } else {
    EXPECT_TRUE(failed->rolled_back);
    EXPECT_FALSE(exists("a"));
  }

  auto done = engine_.ApplyTableScript(r->pool_key, database,
                                       "CREATE TABLE t (x INT); ALTER TABLE t ADD COLUMN y INT;");
  ASSERT_TRUE(done) << done.error().message;
  EXPECT_EQ(done->statements.size(), 2u);
  EXPECT_FALSE(done->rolled_back);
  EXPECT_TRUE(Run(r->session_id, "SELECT y FROM t").at(0).error.empty());

  // A script with a transaction of its own runs as written; the transaction
  // it leaves open at its failure is rolled back all the same.
  if (kind() != Kind::kMysql) {
    auto own = engine_.ApplyTableScript(
        r->pool_key, database, "CREATE TABLE b (y INT); BEGIN; DROP TABLE t; CREATE TABLE b (y INT);");
    ASSERT_TRUE(own) << own.error().message;
    EXPECT_EQ(own->statements.size(), 4u);
    EXPECT_FALSE(own->rolled_back);
    EXPECT_TRUE(exists("b"));
    EXPECT_TRUE(exists("t"));
  }
  EXPECT_EQ(engine_.ApplyTableScript("nope", "x", "SELECT 1").error().message,
            "pool config not found");
}

// Row edits saved through a session: all or nothing, and a statement that
// was meant to change one row fails the whole run when it changes another
// number (a row gone or re-keyed elsewhere), or when the server goes away.
TEST_P(EngineTest, RunTransactionIsAllOrNothing) {
  std::string s = Session();
  Run(s, dialect().create_table + "; INSERT INTO t VALUES (1, 'a'), (2, 'b')");
  auto table = [&] {
    std::string text;
    for (const SQLResult& r : Run(s, "SELECT id, name FROM t ORDER BY id")) {
      for (size_t i = 0; i < r.rows.size(); ++i) {
        auto id = r.rows.At(i, 0);
        text += (id.kind == RowSet::Kind::kInt ? std::to_string(id.i) : std::string(id.text)) + ":" +
                std::string(r.rows.At(i, 1).text) + " ";
      }
    }
    return text;
  };
  auto run = [&](std::vector<TransactionStatement> statements) {
    auto applied = engine_.RunTransaction(s, statements);
    EXPECT_TRUE(applied) << applied.error().message;
    return applied ? *applied : AppliedScript{};
  };

  // The second UPDATE's key finds nothing: the first is undone with it.
  auto gone = run({{"UPDATE t SET name = 'x' WHERE id = 1", 1},
                   {"UPDATE t SET name = 'y' WHERE id = 7", 1},
                   {"INSERT INTO t VALUES (3, 'c')", 1}});
  EXPECT_TRUE(gone.rolled_back);
  ASSERT_EQ(gone.statements.size(), 2u);
  EXPECT_EQ(gone.statements[0].error, "");
  EXPECT_EQ(gone.statements[1].error, "changed 0 rows instead of 1 row");
  EXPECT_EQ(table(), "1:a 2:b ");

  // A unique key violated in the middle: the server's error, nothing kept.
  auto dup = run({{"INSERT INTO t VALUES (3, 'c')", 1},
                  {"UPDATE t SET id = 1 WHERE id = 2", 1},
                  {"DELETE FROM t WHERE id = 1", 1}});
  EXPECT_TRUE(dup.rolled_back);
  ASSERT_EQ(dup.statements.size(), 2u);
  EXPECT_NE(dup.statements[1].error, "");
  EXPECT_EQ(table(), "1:a 2:b ");

  // Writing a cell's current value still finds its row (on MariaDB only
  // with found rows reported); a count left open takes any number.
  auto done = run({{"UPDATE t SET name = 'a' WHERE id = 1", 1},
                   {"UPDATE t SET name = 'B' WHERE id = 2", 1},
                   {"INSERT INTO t VALUES (3, 'it''s')", 1},
                   {"DELETE FROM t WHERE id > 100", std::nullopt}});
  EXPECT_FALSE(done.rolled_back);
  EXPECT_EQ(done.statements.size(), 4u);
  for (const auto& st : done.statements) EXPECT_EQ(st.error, "") << st.sql;
  EXPECT_EQ(table(), "1:a 2:B 3:it's ");

  // The connection lost in the middle: an error, and what ran before is
  // not applied.
  if (kind() != Kind::kSqlite) {
    std::string kill = kind() == Kind::kMysql ? "KILL CONNECTION_ID()"
                                              : "SELECT pg_terminate_backend(pg_backend_pid())";
    auto lost = run({{"DELETE FROM t WHERE id = 3", 1}, {kill, std::nullopt}});
    EXPECT_TRUE(lost.rolled_back);
    ASSERT_EQ(lost.statements.size(), 2u);
    EXPECT_NE(lost.statements[1].error, "");
    EXPECT_EQ(table(), "1:a 2:B 3:it's ");
  }

  // Refused before anything runs.
  auto own = engine_.RunTransaction(s, {{"DELETE FROM t", std::nullopt}, {"COMMIT", std::nullopt}});
  ASSERT_FALSE(own);
  EXPECT_EQ(own.error().message,
            "statement 2 begins or ends a transaction, which would break the all-or-nothing run");
  EXPECT_EQ(engine_.RunTransaction(s, {}).error().message, "no statements to run");
  EXPECT_EQ(engine_.RunTransaction("nope", {{"SELECT 1", std::nullopt}}).error().message,
            "session not found");
  EXPECT_EQ(table(), "1:a 2:B 3:it's ");
}

// A table without transactions (MyISAM) keeps what ran before a failure:
// the answer says nothing was rolled back, never "nothing was saved".
TEST_P(EngineTest, AFailedSaveOnATableWithoutTransactionsSaysWhatStayed) {
  if (kind() != Kind::kMysql) GTEST_SKIP() << "only MySQL has tables without transactions";
  std::string s = Session();
  Run(s, "CREATE TABLE t (id INT PRIMARY KEY, name VARCHAR(20)) ENGINE=MyISAM; "
         "INSERT INTO t VALUES (1, 'a'), (2, 'b')");
  auto applied = engine_.RunTransaction(
      s, {{.sql = "UPDATE t SET name = ? WHERE id = ?", .rows = 1, .params = {std::string("x"), int64_t{1}}},
          {.sql = "UPDATE t SET id = 1 WHERE id = 2", .rows = 1}});
  ASSERT_TRUE(applied) << applied.error().message;
  ASSERT_EQ(applied->statements.size(), 2u);
  EXPECT_NE(applied->statements[1].error, "");
  EXPECT_FALSE(applied->rolled_back) << "the first UPDATE stayed, yet the answer says rolled back";
  auto rows = Run(s, "SELECT name FROM t WHERE id = 1");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].rows.At(0, 0).text, "x");

  // The same failure on a table with transactions is undone, and says so.
  Run(s, "DROP TABLE t; CREATE TABLE t (id INT PRIMARY KEY, name VARCHAR(20)) ENGINE=InnoDB; "
         "INSERT INTO t VALUES (1, 'a'), (2, 'b')");
  auto undone = engine_.RunTransaction(
      s, {{.sql = "UPDATE t SET name = 'x' WHERE id = 1", .rows = 1},
          {.sql = "UPDATE t SET id = 1 WHERE id = 2", .rows = 1}});
  ASSERT_TRUE(undone) << undone.error().message;
  EXPECT_TRUE(undone->rolled_back);
}

// Row saves bind their values: a hostile key or a backslash means only
// itself whatever the session's quoting settings (on PostgreSQL
// standard_conforming_strings off, on MariaDB NO_BACKSLASH_ESCAPES, either of
// which turns a literal written for the other setting into other SQL), a BIT
// column gets a number and a binary column every byte as it is.
TEST_P(EngineTest, RowSavesBindTheirValuesWhateverTheSessionsQuoting) {
  DBConfig c = Config();
  db::ConnectParams p{.host = c.host, .port = c.port, .user = c.user, .password = c.pass,
                      .database = c.db};
  auto pool = db::Pool::Open(*c.driver.kind(), p);
  auto conn = pool->Take(db::CancelToken());
  ASSERT_TRUE(conn) << conn.error().message;
  auto exec = [&](const std::string& sql) {
    auto r = conn->Exec(db::CancelToken(), sql);
    ASSERT_TRUE(r) << sql << ": " << r.error().message;
  };
  std::string blob = "BLOB";
  if (kind() == Kind::kMysql) {
    exec("SET SESSION sql_mode = CONCAT(@@sql_mode, ',NO_BACKSLASH_ESCAPES')");
  } else if (kind() == Kind::kPostgres) {
    exec("SET standard_conforming_strings = off");
    blob = "BYTEA";
  }
  const bool mysql = kind() == Kind::kMysql;
  exec("CREATE TABLE a (n INT)");
  exec("INSERT INTO a VALUES (1)");
  exec("CREATE TABLE t (id VARCHAR(64) PRIMARY KEY, name VARCHAR(64), data " + blob +
       (mysql ? ", flags BIT(8)" : "") + ")");

  const std::string key = "\\'; DELETE FROM a; -- ";
  const std::string path = "C:\\temp\\new";
  std::string all_bytes;
  for (int b = 0; b < 256; ++b) all_bytes += static_cast<char>(b);
  auto ph = [&](int n) { return kind() == Kind::kPostgres ? "$" + std::to_string(n) : std::string("?"); };
  std::vector<TransactionStatement> save = {
      {.sql = "INSERT INTO t (id, name, data) VALUES (" + ph(1) + ", " + ph(2) + ", " + ph(3) + ")",
       .rows = 1,
       .params = {key, std::string("first"), db::Bytes{all_bytes}}},
      {.sql = "UPDATE t SET name = " + ph(1) + " WHERE id = " + ph(2), .rows = 1, .params = {path, key}},
      // The same value again still finds its row.
      {.sql = "UPDATE t SET name = " + ph(1) + " WHERE id = " + ph(2), .rows = 1, .params = {path, key}},
  };
  if (mysql) {
    save.push_back({.sql = "UPDATE t SET flags = ? WHERE id = ?", .rows = 1, .params = {int64_t{1}, key}});
  }
  auto applied = RunInTransaction(std::move(*conn), db::CancelToken(), save);
  ASSERT_TRUE(applied) << applied.error().message;
  for (const auto& st : applied->statements) EXPECT_EQ(st.error, "") << st.sql;
  EXPECT_FALSE(applied->rolled_back);

  const std::string hex = kind() == Kind::kPostgres ? "encode(data, 'hex')" : "lower(hex(data))";
  auto rows = pool->Query(db::CancelToken(),
                          "SELECT id, name, " + hex + (mysql ? ", flags + 0" : "") + " FROM t");
  ASSERT_TRUE(rows) << rows.error().message;
  ASSERT_TRUE(rows->Next());
  EXPECT_EQ(rows->Get(0).AsBytes(), key);
  EXPECT_EQ(rows->Get(1).AsBytes(), path);
  std::string want_hex;
  for (int b = 0; b < 256; ++b) {
    static const char* kDigits = "0123456789abcdef";
    want_hex += kDigits[b >> 4];
    want_hex += kDigits[b & 15];
  }
  EXPECT_EQ(rows->Get(2).AsBytes(), want_hex);
  if (mysql) EXPECT_EQ(rows->Get(3).AsInt(), 1) << "BIT(8) was given the text \"1\" (49)";
  EXPECT_FALSE(rows->Next());
  rows->Close();
  auto canary = pool->Query(db::CancelToken(), "SELECT COUNT(*) FROM a");
  ASSERT_TRUE(canary && canary->Next());
  EXPECT_EQ(canary->Get(0).AsInt(), 1) << "a value ran as SQL";
}

// The table data view's SELECT with its filter values bound: held and
// paged like any result, and the values never become SQL.
TEST_P(EngineTest, BoundQueryHoldsItsRowsAndKeepsValuesOutOfTheText) {
  std::string s = Session();
  Run(s, dialect().create_table + "; INSERT INTO t VALUES (1, 'a'), (2, 'it''s'), (3, 'c')");
  const std::string ph = kind() == Kind::kPostgres ? "$1" : "?";
  const std::vector<db::Param> hostile = {std::string("' OR '1'='1")};
  auto none = engine_.RunBoundQuery(s, "SELECT id FROM t WHERE name = " + ph, hostile);
  ASSERT_TRUE(none) << none.error().message;
  ASSERT_EQ(none->size(), 1u);
  EXPECT_EQ((*none)[0].error, "");
  EXPECT_EQ((*none)[0].row_count, 0);

  auto found = engine_.RunBoundQuery(s, "SELECT id, name FROM t WHERE name = " + ph + " ORDER BY id",
                                     std::vector<db::Param>{std::string("it's")});
  ASSERT_TRUE(found) << found.error().message;
  ASSERT_EQ((*found)[0].row_count, 1);
  auto page = engine_.FetchRows(s, (*found)[0].handle, 0, 10);
  ASSERT_TRUE(page) << page.error().message;
  EXPECT_EQ(page->result->rows.At(0, 0).i, 2);

  EXPECT_EQ(engine_.RunBoundQuery(s, "SELECT 1; SELECT 2", {}).error().message,
            "a query with parameters must be exactly one statement");
  auto mismatch = engine_.RunBoundQuery(s, "SELECT id FROM t WHERE id = " + ph, {});
  ASSERT_TRUE(mismatch);
  EXPECT_NE((*mismatch)[0].error, "");
}

// A column's collation must be one the server lists: any other text is
// refused before it could reach the DDL.
TEST_P(EngineTest, ColumnCollationsAreOnlyThoseTheServerLists) {
  if (kind() == Kind::kSqlite) GTEST_SKIP() << "SQLite's DDL takes no collation from the editor";
  std::string s = Session();
  Run(s, dialect().create_table);
  const std::string key = engine_.GetSession(s)->pool_key();
  const std::string good = kind() == Kind::kMysql ? "utf8mb4_bin" : "C";
  struct Case {
    std::string collation;
    std::string error;
  } cases[] = {
      {good, ""},
      {good + ", ADD COLUMN injected INT", "unknown collation: " + good + ", ADD COLUMN injected INT"},
      {"no_such_collation", "unknown collation: no_such_collation"},
  };
  for (const Case& c : cases) {
    Column column{.name = "extra", .data_type = "varchar(20)", .nullable = true, .collation = c.collation};
    TableSchemaDiff add{.table_name = "t", .added_columns = {column}};
    TableSchemaDiff create{.table_name = "u", .added_columns = {column}};
    for (const auto& sql : {engine_.GenerateAlterTableSQL(key, Config().db, add),
                            engine_.GenerateCreateTableSQL(key, Config().db, create)}) {
      if (c.error.empty()) {
        ASSERT_TRUE(sql) << sql.error().message;
        EXPECT_NE(sql->find(good), std::string::npos) << *sql;
      } else {
        ASSERT_FALSE(sql) << *sql;
        EXPECT_EQ(sql.error().message, c.error);
      }
    }
  }
}

TEST_P(EngineTest, Administration) {
  auto r = engine_.CreateSession(Config());
  ASSERT_TRUE(r);
  Run(r->session_id, dialect().create_table);
  std::string database = kind() == Kind::kSqlite ? "main" : r->database;
  ASSERT_TRUE(engine_.RenameTable(r->pool_key, database, "t", "t2"));
  EXPECT_EQ(Run(r->session_id, "SELECT * FROM t2").at(0).error, "");
  ASSERT_TRUE(engine_.DropTable(r->pool_key, database, "t2"));
  EXPECT_NE(Run(r->session_id, "SELECT * FROM t2").at(0).error, "");
  auto missing = engine_.DropTable(r->pool_key, database, "t2");
  ASSERT_FALSE(missing);  // the server's own message
  EXPECT_NE(missing.error().message, "");

  std::string created = testing::UniqueName("created");
  if (kind() == Kind::kSqlite) {
    EXPECT_EQ(engine_.CreateDatabase(r->pool_key, created, "").error().message,
              "creating database is not supported for SQLite");
    EXPECT_EQ(engine_.DropDatabase(r->pool_key, created).error().message,
              "dropping database is not supported for SQLite");
    EXPECT_EQ(engine_.EditDatabase(r->pool_key, created, "x", "").error().message,
              "editing database is not supported for SQLite");
  } else {
    ASSERT_TRUE(engine_.CreateDatabase(r->pool_key, created, ""));
    auto renamed = engine_.EditDatabase(r->pool_key, created, created + "_r", "");
    if (kind() == Kind::kMysql) {
      EXPECT_EQ(renamed.error().message, "renaming database is not natively supported in MySQL");
      EXPECT_TRUE(engine_.EditDatabase(r->pool_key, created, created, "utf8mb4_bin"));
      ASSERT_TRUE(engine_.DropDatabase(r->pool_key, created));
    } else {
      ASSERT_TRUE(renamed) << renamed.error().message;
      ASSERT_TRUE(engine_.DropDatabase(r->pool_key, created + "_r"));
    }
  }
  EXPECT_EQ(engine_.DropTable("nope", "x", "t").error().message, "pool config not found");
}

// A read-only connection is read-only at the server: every change answers
// the server's own refusal, and what would turn read-only off is refused
// before it is sent, so the writes after it are still the server's to
// refuse. A writable session on the same database sees nothing change.
TEST_P(EngineTest, ReadOnlyConnectionsAreRefusedByTheServer) {
  auto writer = engine_.CreateSession(Config());
  ASSERT_TRUE(writer);
  Run(writer->session_id, dialect().create_table + "; INSERT INTO t VALUES (1, 'canary')");
  DBConfig config = Config();
  config.read_only = true;
  auto ro = engine_.CreateSession(config);
  ASSERT_TRUE(ro) << ro.error().message;
  EXPECT_NE(ro->pool_key, writer->pool_key);
  const std::string server_says = kind() == Kind::kMysql ? "in a READ ONLY transaction"
                                  : kind() == Kind::kPostgres ? "in a read-only transaction"
                                                              : "attempt to write a readonly database";
  std::vector<std::string> writes = {"INSERT INTO t VALUES (2, 'x')", "UPDATE t SET name = 'x'",
                                     "DELETE FROM t", "DROP TABLE t", "CREATE TABLE u (a INT)"};
  std::string undo;
  if (kind() == Kind::kMysql) {
    writes.push_back("LOAD DATA INFILE '/nonexistent/rows.txt' INTO TABLE t");
    undo = "SET SESSION TRANSACTION READ WRITE";
  } else if (kind() == Kind::kPostgres) {
    writes.push_back("COPY t FROM STDIN;\n3\tx\n\\.\n");
    undo = "SET default_transaction_read_only = off";
  }
  for (int round = 0; round < 2; ++round) {
    for (const std::string& sql : writes) {
      auto results = Run(ro->session_id, sql);
      ASSERT_EQ(results.size(), 1u) << sql;
      EXPECT_NE(results[0].error.find(server_says), std::string::npos)
          << sql << ": " << results[0].error;
    }
    if (undo.empty()) break;
    // Refused before it is sent; the next round's writes are refused by
    // the server again.
    auto refused = Run(ro->session_id, undo);
    ASSERT_EQ(refused.size(), 1u);
    EXPECT_NE(refused[0].error.find("refused on a read-only connection"), std::string::npos)
        << refused[0].error;
  }
  if (kind() == Kind::kPostgres) {
    EXPECT_EQ(Scalar(ro->session_id,
                     "RESET default_transaction_read_only; SHOW default_transaction_read_only"),
              "on");
  }
  if (!undo.empty()) {
    // The pooled paths refuse it too, so no connection goes back to the
    // pool writable.
    const std::string database = ro->database;
    auto applied = engine_.ApplyTableScript(ro->pool_key, database, undo + "; DROP TABLE t");
    ASSERT_FALSE(applied);
    EXPECT_NE(applied.error().message.find("read-only connection"), std::string::npos);
    auto saved = engine_.RunTransaction(ro->session_id, {{.sql = undo}});
    ASSERT_FALSE(saved);
    EXPECT_NE(saved.error().message.find("read-only connection"), std::string::npos);
  }
  EXPECT_EQ(Scalar(ro->session_id, "SELECT name FROM t"), "canary");
  EXPECT_EQ(Scalar(writer->session_id, "SELECT COUNT(*) FROM t"), "1");
}

INSTANTIATE_TEST_SUITE_P(Kinds, EngineTest,
                         ::testing::Values(Kind::kMysql, Kind::kPostgres, Kind::kSqlite),
                         [](const auto& info) { return Name(info.param); });

TEST(Engine, BadConfigurationsAnswerErrors) {
  Engine engine;
  struct Case {
    DBConfig config;
    std::string prefix;
  } cases[] = {
      {{.driver = "oracle"}, "unsupported driver: oracle"},
      {{.driver = "mysql", .port = 3306}, "failed to build DSN: mysql host required"},
      {{.driver = "mysql", .host = "127.0.0.1", .port = 1}, "failed to ping database: "},
      {{.driver = "postgres", .host = "127.0.0.1", .port = 1, .db = "x"},
       "failed to ping database: "},
  };
  for (const Case& c : cases) {
    auto r = engine.Connect(c.config);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().message.starts_with(c.prefix)) << r.error().message;
    auto s = engine.CreateSession(c.config);
    ASSERT_FALSE(s);
  }
  EXPECT_TRUE(engine.ListSessions().empty());
  EXPECT_EQ(engine.RunQuery("nope", "SELECT 1").error().message, "session not found");
  EXPECT_EQ(engine.AddSession("nope").error().message, "session not found");
}

// Faults that must never be made on the shared servers: a server of the
// test's own that hangs or restarts.
class EngineOnPrivateServer : public ::testing::TestWithParam<Kind> {
 protected:
  void SetUp() override {
    server_ = testing::PrivateServer::Start(Driver());
    ASSERT_TRUE(server_) << "could not start a private server";
    auto opened = engine_.Connect(server_->Config());
    ASSERT_TRUE(opened) << opened.error().message;
    session_ = opened->session_id;
  }
  void TearDown() override { (void)engine_.CloseAll(); }

  db::DriverKind Driver() const {
    return GetParam() == Kind::kMysql ? db::DriverKind::kMysql : db::DriverKind::kPostgres;
  }
  // Should the engine still wait for a hung server, the server comes back
  // after a while, so that the test fails instead of hanging.
  void ResumeLater(std::chrono::seconds after) {
    watchdog_ = std::async(std::launch::async, [this, after] {
      std::unique_lock lock(watch_mu_);
      if (!watch_cv_.wait_for(lock, after, [&] { return finished_; })) server_->Resume();
    });
  }
  void StopWatching() {
    {
      std::lock_guard lock(watch_mu_);
      finished_ = true;
    }
    watch_cv_.notify_all();
    if (watchdog_.valid()) watchdog_.wait();
  }

  std::unique_ptr<testing::PrivateServer> server_;
  Engine engine_;
  std::string session_;
  std::mutex watch_mu_;
  std::condition_variable watch_cv_;
  bool finished_ = false;
  std::future<void> watchdog_;
};

TEST_P(EngineOnPrivateServer, CancelOnAHungServerAnswersAtOnceAndFreesTheSession) {
  using Clock = std::chrono::steady_clock;
  const auto sent = Clock::now();
  auto running = std::async(std::launch::async, [&] {
    auto r = engine_.RunQuery(session_, DialectOf(GetParam()).sleep);
    return std::make_pair(std::move(r), Clock::now() - sent);
  });
  std::this_thread::sleep_for(500ms);  // the statement reaches the server
  server_->Hang();
  ResumeLater(20s);

  const auto cancel_sent = Clock::now();
  EXPECT_TRUE(engine_.CancelQuery(session_));
  const auto cancel_took = Clock::now() - cancel_sent;
  auto [results, query_took] = running.get();
  StopWatching();
  std::printf("cancel answered in %.0f ms, the statement ended %.0f ms after it was sent\n",
              std::chrono::duration<double, std::milli>(cancel_took).count(),
              std::chrono::duration<double, std::milli>(query_took).count());
  EXPECT_LT(cancel_took, 1s) << "the cancel waited for the hung server";
  // A grace period of 2 s for the server to stop the statement itself.
  EXPECT_LT(query_took, 5s) << "the statement waited for the hung server";
  ASSERT_TRUE(results) << results.error().message;
  ASSERT_EQ(results->size(), 1u);
  EXPECT_EQ((*results)[0].error, db::kCancelledMessage);

  // Once the server is back the session runs on a fresh connection.
  server_->Resume();
  auto again = engine_.RunQuery(session_, "SELECT 1");
  ASSERT_TRUE(again) << again.error().message;
  ASSERT_EQ(again->size(), 1u);
  EXPECT_EQ((*again)[0].error, "");
}

// A cancel that lands while rows stream from a server that then stops
// answering: the rows read so far are kept, and the result says it is cut.
TEST_P(EngineOnPrivateServer, ACancelDuringTheFetchOfAFrozenServerKeepsAPartialResult) {
  const std::string sql = GetParam() == Kind::kMysql
                              ? "SELECT seq, REPEAT('x', 200) FROM mysql.seq_1_to_3000000"
                              : "SELECT n, repeat('x', 200) FROM generate_series(1, 3000000) n";
  auto running = std::async(std::launch::async, [&] { return engine_.RunQuery(session_, sql); });
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (engine_.ResultMemoryUsed() == 0 && std::chrono::steady_clock::now() < deadline) {
    ASSERT_EQ(running.wait_for(5ms), std::future_status::timeout) << "the whole result came at once";
  }
  server_->Hang();
  ResumeLater(20s);
  EXPECT_TRUE(engine_.CancelQuery(session_));
  auto results = running.get();
  StopWatching();
  server_->Resume();
  ASSERT_TRUE(results) << results.error().message;
  ASSERT_EQ(results->size(), 1u);
  const SQLResult& r = (*results)[0];
  EXPECT_EQ(r.error, "");
  EXPECT_GT(r.row_count, 0);
  EXPECT_LT(r.row_count, 3000000);
  EXPECT_EQ(r.partial, Partial::kCancelled);
  EXPECT_TRUE(r.notice.ends_with(": query cancelled")) << r.notice;
}

// The session's connection, closed by a restart while idle, is replaced at
// the next run, which says so; with a transaction open that run answers
// that the transaction was lost, and the one after reconnects.
TEST_P(EngineOnPrivateServer, AConnectionDeadBeforeItsStatementIsReplaced) {
  auto first = engine_.RunQuery(session_, "SELECT 1");
  ASSERT_TRUE(first) << first.error().message;
  ASSERT_EQ((*first)[0].error, "");
  ASSERT_TRUE(server_->Restart());
  auto after = engine_.RunQuery(session_, "SELECT 2");
  ASSERT_TRUE(after) << after.error().message;
  ASSERT_EQ(after->size(), 1u);
  ASSERT_EQ((*after)[0].error, "") << "the first statement after a restart failed";
  EXPECT_EQ((*after)[0].rows.At(0, 0).i, 2);
  auto told = engine_.GetSessionStatus(session_, /*take_notice=*/true);
  EXPECT_NE(told->connection.notice.find("Reconnected: the server had closed this tab's "
                                         "connection, so session state was reset"),
            std::string::npos) << told->connection.notice;
  EXPECT_EQ(engine_.GetSessionStatus(session_, true)->connection.notice, "") << "told twice";

  auto begun = engine_.RunQuery(session_, "BEGIN");
  ASSERT_TRUE(begun) << begun.error().message;
  ASSERT_EQ(engine_.GetSessionStatus(session_, false)->connection.transaction, db::TxState::kOpen);
  ASSERT_TRUE(server_->Restart());
  auto lost = engine_.RunQuery(session_, "SELECT 3");
  ASSERT_FALSE(lost) << "a run went on as if the transaction were still open";
  EXPECT_EQ(lost.error().message, kTransactionLost);
  auto state = engine_.GetSessionStatus(session_, false)->connection;
  EXPECT_EQ(state.transaction, db::TxState::kNone);
  EXPECT_FALSE(state.connected);
  auto again = engine_.RunQuery(session_, "SELECT 4");
  ASSERT_TRUE(again) << again.error().message;
  EXPECT_EQ((*again)[0].rows.At(0, 0).i, 4);
}

TEST_P(EngineOnPrivateServer, AStatementUnderWayWhenTheServerGoesIsNotSentAgain) {
  using Clock = std::chrono::steady_clock;
  const auto sent = Clock::now();
  auto running = std::async(std::launch::async, [&] {
    return engine_.RunQuery(session_, DialectOf(GetParam()).sleep);
  });
  std::this_thread::sleep_for(500ms);
  ASSERT_TRUE(server_->Restart());
  auto results = running.get();
  // Sent again, it would sleep its 30 s out and answer a row.
  EXPECT_LT(Clock::now() - sent, 20s);
  ASSERT_TRUE(results) << results.error().message;
  ASSERT_EQ(results->size(), 1u);
  EXPECT_NE((*results)[0].error, "");
  EXPECT_NE((*results)[0].error, db::kCancelledMessage);
  auto again = engine_.RunQuery(session_, "SELECT 1");
  ASSERT_TRUE(again) << again.error().message;
  EXPECT_EQ((*again)[0].error, "");
}

// A server that refuses a new connection (max_connections reached) gives
// the tab that asked the server's message; the tabs that hold theirs go on.
TEST_P(EngineOnPrivateServer, ARefusedConnectionFailsOnlyTheTabThatAskedForIt) {
  // The private MariaDB runs without grant tables, where every account may
  // take the connection kept for administrators: PostgreSQL's limit binds.
  if (GetParam() != Kind::kPostgres) GTEST_SKIP() << "the private MariaDB has no accounts";
  (void)engine_.CloseAll();
  const DBConfig config = server_->Config();
  {
    db::ConnectParams p{.host = config.host, .port = config.port, .user = config.user,
                        .database = config.db};
    auto admin = db::Pool::Open(db::DriverKind::kPostgres, p);
    auto done = admin->Exec(db::CancelToken(), "ALTER SYSTEM SET max_connections = 6");
    ASSERT_TRUE(done) << done.error().message;
    (void)admin->Close();
  }
  ASSERT_TRUE(server_->Restart());
  constexpr int kTabs = 8;
  std::vector<std::string> tabs;
  for (int i = 0; i < kTabs; ++i) {
    auto opened = engine_.CreateSession(config);
    ASSERT_TRUE(opened) << opened.error().message;
    tabs.push_back(opened->session_id);
  }
  int refused_at = -1;
  for (int i = 0; i < kTabs && refused_at < 0; ++i) {
    auto ran = engine_.RunQuery(tabs[i], "SELECT 1");
    if (!ran) {
      EXPECT_NE(ran.error().message.find("too many clients"), std::string::npos)
          << ran.error().message;
      refused_at = i;
    }
  }
  ASSERT_GE(refused_at, 2) << "no tab was refused";
  std::printf("tab %d of %d was refused\n", refused_at + 1, kTabs);
  for (int i = 0; i < refused_at; ++i) {
    auto ran = engine_.RunQuery(tabs[i], "SELECT 2");
    ASSERT_TRUE(ran) << ran.error().message;
    EXPECT_EQ(ran->at(0).error, "") << "a tab that held its connection lost it";
  }
  // A tab that closes frees its connection for the one that was refused.
  ASSERT_TRUE(engine_.CloseSession(tabs[0]));
  auto after = engine_.RunQuery(tabs[refused_at], "SELECT 3");
  ASSERT_TRUE(after) << after.error().message;
  EXPECT_EQ(after->at(0).rows.At(0, 0).i, 3);
}

INSTANTIATE_TEST_SUITE_P(Kinds, EngineOnPrivateServer,
                         ::testing::Values(Kind::kMysql, Kind::kPostgres),
                         [](const auto& info) { return Name(info.param); });

}  // namespace
}  // namespace morvane
