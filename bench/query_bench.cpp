// Fetches a million-row table through the engine and serialises the results
// to the JSON the interface receives. One run per process, so that peak
// memory can be measured from outside (bench/run_query_bench.sh).
//
//   query_bench --setup                    creates the tables where missing
//   query_bench --kind mysql|postgres|sqlite
//
// The servers are the test servers of scripts/test-servers.sh, found through
// the same MORVANE_TEST_* variables as the tests; the SQLite file is
// MORVANE_BENCH_SQLITE (default /tmp/morvane-bench/bench.db).

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/engine.hpp"
#include "core/model/sql_result.hpp"

namespace morvane {
namespace {

constexpr int64_t kRows = 1000000;
constexpr const char* kDatabase = "morvane_bench";
constexpr const char* kTable = "bench_t";

std::string Env(const char* name, const char* fallback) {
  const char* v = std::getenv(name);
  return v && *v ? v : fallback;
}

std::string SqlitePath() { return Env("MORVANE_BENCH_SQLITE", "/tmp/morvane-bench/bench.db"); }

// The account of the test servers; `db` empty for "none chosen".
DBConfig Config(std::string_view kind, const std::string& db) {
  DBConfig c;
  c.driver = std::string(kind);
  if (kind == "sqlite") {
    c.db = SqlitePath();
    return c;
  }
  const bool mysql = kind == "mysql";
  c.host = Env(mysql ? "MORVANE_TEST_MYSQL_HOST" : "MORVANE_TEST_PG_HOST", "127.0.0.1");
  c.port = std::atoi(Env(mysql ? "MORVANE_TEST_MYSQL_PORT" : "MORVANE_TEST_PG_PORT",
                         mysql ? "3306" : "5432")
                         .c_str());
  c.user = Env("MORVANE_TEST_USER", "morvane_test");
  c.pass = Env("MORVANE_TEST_PASSWORD", "test pass 'q\"");
  c.db = db;
  return c;
}

// The statements that fill the table, per kind; every kind holds the same
// values. About a third of `note` is NULL.
struct Recipe {
  const char* create;
  const char* fill;
};

Recipe RecipeFor(std::string_view kind) {
  if (kind == "mysql") {
    // Six cross-joined digit tables: a recursion of ten steps stays below
    // any max_recursive_iterations a server may set.
    return {
        "CREATE TABLE bench_t (id BIGINT PRIMARY KEY, name VARCHAR(20) NOT NULL, "
        "amount DECIMAL(12,2) NOT NULL, created_at TIMESTAMP NOT NULL, note TEXT NULL)",
        "INSERT INTO bench_t WITH RECURSIVE d(x) AS (SELECT 0 UNION ALL SELECT x + 1 FROM d "
        "WHERE x < 9), s(g) AS (SELECT 1 + a.x + 10 * b.x + 100 * c.x + 1000 * e.x + "
        "10000 * f.x + 100000 * h.x FROM d a, d b, d c, d e, d f, d h) "
        "SELECT g, CONCAT('name-', LPAD(g, 15, '0')), (g * 7919 MOD 1000000000) / 100, "
        "TIMESTAMP '2020-01-01 00:00:00' + INTERVAL g SECOND, "
        "IF(g MOD 3 = 0, NULL, CONCAT('note ', g, ' with a few words of text')) FROM s"};
  }
  if (kind == "postgres") {
    return {
        "CREATE TABLE bench_t (id bigint PRIMARY KEY, name varchar(20) NOT NULL, "
        "amount numeric(12,2) NOT NULL, created_at timestamp NOT NULL, note text)",
        "INSERT INTO bench_t SELECT g, 'name-' || lpad(g::text, 15, '0'), "
        "(g * 7919 % 1000000000) / 100.0, timestamp '2020-01-01 00:00:00' + g * interval "
        "'1 second', CASE WHEN g % 3 = 0 THEN NULL ELSE 'note ' || g || ' with a few words of "
        "text' END FROM generate_series(1::bigint, 1000000) AS g"};
  }
  // INTEGER PRIMARY KEY is SQLite's 64-bit row id, so the file carries no
  // second index beside the table.
  return {
      "CREATE TABLE bench_t (id INTEGER PRIMARY KEY, name VARCHAR(20) NOT NULL, "
      "amount DECIMAL(12,2) NOT NULL, created_at TIMESTAMP NOT NULL, note TEXT)",
      "INSERT INTO bench_t SELECT g, 'name-' || printf('%015d', g), "
      "(g * 7919 % 1000000000) / 100.0, datetime('2020-01-01 00:00:00', '+' || g || "
      "' seconds'), CASE WHEN g % 3 = 0 THEN NULL ELSE 'note ' || g || ' with a few words of "
      "text' END FROM (WITH RECURSIVE s(g) AS (SELECT 1 UNION ALL SELECT g + 1 FROM s "
      "WHERE g < 1000000) SELECT g FROM s)"};
}

// Runs one statement on a session; answers its result or the failure text.
Result<SQLResult> RunOne(Engine& engine, const std::string& session, const std::string& sql) {
  auto results = engine.RunQuery(session, sql);
  if (!results) return std::unexpected(results.error());
  if (results->size() != 1) return Fail("expected one result, got " + std::to_string(results->size()));
  SQLResult& r = results->front();
  if (!r.error.empty()) return Fail(r.error);
  return std::move(r);
}

// The integer in the first cell, which count(*) gives as a number or text.
std::optional<int64_t> FirstInt(const SQLResult& r) {
  if (r.rows.empty() || r.rows.width() == 0) return std::nullopt;
  RowSet::Cell cell = r.rows.At(0, 0);
  if (cell.kind == RowSet::Kind::kInt) return cell.i;
  if (cell.kind == RowSet::Kind::kText) return std::strtoll(std::string(cell.text).c_str(), nullptr, 10);
  return std::nullopt;
}

Result<std::string> OpenSession(Engine& engine, const DBConfig& config) {
  auto session = engine.CreateSession(config);
  if (!session) return std::unexpected(session.error());
  return session->session_id;
}

// Makes the bench database exist on a server kind.
Status EnsureDatabase(Engine& engine, std::string_view kind) {
  if (kind == "sqlite") {
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(SqlitePath()).parent_path(), ec);
    if (ec) return Fail("cannot create the folder of " + SqlitePath() + ": " + ec.message());
    return {};
  }
  // PostgreSQL needs a database to log in to; the test database serves.
  auto session = OpenSession(
      engine, Config(kind, kind == "postgres" ? Env("MORVANE_TEST_PG_DB", "morvane_test") : ""));
  if (!session) return std::unexpected(session.error());
  if (kind == "mysql") {
    auto r = RunOne(engine, *session, std::string("CREATE DATABASE IF NOT EXISTS ") + kDatabase);
    if (!r) return std::unexpected(r.error());
    return {};
  }
  auto found = RunOne(engine, *session,
                      std::string("SELECT count(*) FROM pg_database WHERE datname = '") +
                          kDatabase + "'");
  if (!found) return std::unexpected(found.error());
  if (FirstInt(*found).value_or(0) == 0) {
    auto r = RunOne(engine, *session, std::string("CREATE DATABASE ") + kDatabase);
    if (!r) return std::unexpected(r.error());
  }
  return {};
}

Status SetupKind(std::string_view kind) {
  Engine engine;
  if (auto ok = EnsureDatabase(engine, kind); !ok) return ok;
  auto session = OpenSession(engine, Config(kind, kDatabase));
  if (!session) return std::unexpected(session.error());
  auto count = RunOne(engine, *session, std::string("SELECT count(*) FROM ") + kTable);
  if (count && FirstInt(*count) == kRows) {
    std::printf("%.*s: %s already holds %lld rows\n", static_cast<int>(kind.size()), kind.data(),
                kTable, static_cast<long long>(kRows));
    return {};
  }
  auto start = std::chrono::steady_clock::now();
  Recipe recipe = RecipeFor(kind);
  for (std::string sql : {std::string("DROP TABLE IF EXISTS ") + kTable,
                          std::string(recipe.create), std::string(recipe.fill)}) {
    auto r = RunOne(engine, *session, sql);
    if (!r) return Fail("setup statement failed: " + r.error().message);
  }
  auto check = RunOne(engine, *session, std::string("SELECT count(*) FROM ") + kTable);
  if (!check) return std::unexpected(check.error());
  if (FirstInt(*check) != kRows) return Fail("the filled table does not hold 1000000 rows");
  auto seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("%.*s: created %s with %lld rows in %.1f s\n", static_cast<int>(kind.size()),
              kind.data(), kTable, static_cast<long long>(kRows), seconds);
  return {};
}

// One measured run: query, serialise, report. The JSON is kept alive to the
// end so its memory counts, as it would before crossing the bridge.
Status RunKind(std::string_view kind) {
  using Clock = std::chrono::steady_clock;
  auto ms = [](Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); };
  auto start = Clock::now();
  Engine engine;
  auto session = OpenSession(engine, Config(kind, kDatabase));
  if (!session) return std::unexpected(session.error());
  auto results = engine.RunQuery(*session, std::string("SELECT * FROM ") + kTable);
  if (!results) return std::unexpected(results.error());
  auto queried = Clock::now();
  size_t rows = 0;
  for (const SQLResult& r : *results) {
    if (!r.error.empty()) return Fail(r.error);
    rows += r.rows.size();
  }
  std::string json;
  AppendJson(json, *results);
  auto serialised = Clock::now();
  std::printf("kind=%.*s rows=%zu json_bytes=%zu query_ms=%.0f json_ms=%.0f total_ms=%.0f\n",
              static_cast<int>(kind.size()), kind.data(), rows, json.size(),
              ms(queried - start), ms(serialised - queried), ms(serialised - start));
  return {};
}

int Usage() {
  std::fprintf(stderr, "usage: query_bench --setup | --kind mysql|postgres|sqlite\n");
  return 2;
}

}  // namespace
}  // namespace morvane

int main(int argc, char** argv) {
  using namespace morvane;
  std::vector<std::string_view> args(argv + 1, argv + argc);
  const std::vector<std::string_view> kinds = {"mysql", "postgres", "sqlite"};
  if (args.size() == 1 && args[0] == "--setup") {
    for (std::string_view kind : kinds) {
      if (auto ok = SetupKind(kind); !ok) {
        std::fprintf(stderr, "%.*s setup: %s\n", static_cast<int>(kind.size()), kind.data(),
                     ok.error().message.c_str());
        return 1;
      }
    }
    return 0;
  }
  if (args.size() == 2 && args[0] == "--kind") {
    if (std::find(kinds.begin(), kinds.end(), args[1]) == kinds.end()) return Usage();
    if (auto ok = RunKind(args[1]); !ok) {
      std::fprintf(stderr, "%.*s: %s\n", static_cast<int>(args[1].size()), args[1].data(),
                   ok.error().message.c_str());
      return 1;
    }
    return 0;
  }
  return Usage();
}
