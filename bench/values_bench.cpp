// The value path on its hot loop: a million rows of a binary, a timestamp
// and a decimal column, read through the engine as a query tab reads them.
// One run per process, so that peak memory can be measured; the script
// around it (bench/run_values_bench.sh) runs the same source built from an
// earlier commit beside it.
//
//   values_bench --setup                    creates the tables where missing
//   values_bench --kind mysql|postgres|sqlite
//
// Prints one line, tab-separated:
//   answer_ms  RunQuery of SELECT * FROM bench_values to its answer's JSON
//              (every row fetched and held, the first page written)
//   page_us    median of 200 FetchRows of 1,000 rows at random offsets,
//              each with its page's JSON
//   rows       the rows held
//   peak_mib   the process's peak resident memory
//   cpu_ms     the CPU time (user and system, every thread) of answer_ms,
//              which the server's and the machine's other work disturb less
//
// Servers and the SQLite file as for query_bench (MORVANE_TEST_*,
// MORVANE_BENCH_SQLITE).
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "core/engine.hpp"
#include "core/model/sql_result.hpp"

namespace morvane {
namespace {

using Clock = std::chrono::steady_clock;

// Either prepares the benchmark table or measures one kind against it, working through an Engine
// in both cases. Setup makes sure the database exists, counts the table's rows and rebuilds the
// table unless the count is the expected million; a measuring run creates nothing and relies on
// that having been done. Measuring opens a session, times a full select up to its JSON, then
// fetches random pages from the result held under the returned handle, so the session must stay
// open until the last fetch. Failures travel up as Status or Result values to main, which prints
// them and returns 1.
constexpr int64_t kRows = 1000000;
constexpr const char* kDatabase = "morvane_bench";
constexpr const char* kTable = "bench_values";

std::string Env(const char* name, const char* fallback) {
  // A variable that is set but empty counts as unset and gives the fallback.
  const char* v = std::getenv(name);
  return v && *v ? v : fallback;
}

std::string SqlitePath() { return Env("MORVANE_BENCH_SQLITE", "/tmp/morvane-bench/bench.db"); }

DBConfig Config(std::string_view kind, const std::string& db) {
  DBConfig c;
  c.driver = std::string(kind);
  // SQLite ignores the db argument and takes its file from SqlitePath, so it needs none of the
  // server settings below.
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

// 16 bytes of a hash per row (mostly not UTF-8), a time a second apart per
// row, and a decimal with two places; the same shape on every kind.
struct Recipe {
  const char* create;
  const char* fill;
};

// Any kind other than mysql and postgres gets the SQLite recipe. The row count is written out in
// each fill statement, so a change to kRows must be made here too, or setup's final count fails.
// The amount for row 1 is 7919 / 100 = 79.19; the modulus keeps the largest possible amount at
// 9,999,999.99, which fits DECIMAL(12,2).
Recipe RecipeFor(std::string_view kind) {
  if (kind == "mysql") {
    // Six copies of the digits 0 to 9 are cross joined into the numbers 1 to 1,000,000: all zeros
    // give 1, all nines give 1 + 999,999. The recursion itself therefore produces only ten rows.
    return {
        "CREATE TABLE bench_values (id BIGINT PRIMARY KEY, bin VARBINARY(16) NOT NULL, "
        "ts TIMESTAMP NOT NULL, amount DECIMAL(12,2) NOT NULL)",
        "INSERT INTO bench_values WITH RECURSIVE d(x) AS (SELECT 0 UNION ALL SELECT x + 1 FROM "
        "d WHERE x < 9), s(g) AS (SELECT 1 + a.x + 10 * b.x + 100 * c.x + 1000 * e.x + "
        "10000 * f.x + 100000 * h.x FROM d a, d b, d c, d e, d f, d h) "
        "SELECT g, UNHEX(MD5(g)), TIMESTAMP '2020-01-01 00:00:00' + INTERVAL g SECOND, "
        "(g * 7919 MOD 1000000000) / 100 FROM s"};
  }
  if (kind == "postgres") {
    return {
        "CREATE TABLE bench_values (id bigint PRIMARY KEY, bin bytea NOT NULL, "
        "ts timestamptz NOT NULL, amount numeric(12,2) NOT NULL)",
        "INSERT INTO bench_values SELECT g, decode(md5(g::text), 'hex'), "
        "timestamptz '2020-01-01 00:00:00+00' + g * interval '1 second', "
        "(g * 7919 % 1000000000) / 100.0 FROM generate_series(1::bigint, 1000000) AS g"};
  }
  // The binary column is random here, so its bytes differ from one setup to the next, unlike the
  // MD5 values of the other kinds. Dividing by 100.0 rather than 100 keeps the decimals, since
  // SQLite's integer division would turn 7919 / 100 into 79.
  return {
      "CREATE TABLE bench_values (id INTEGER PRIMARY KEY, bin BLOB NOT NULL, "
      "ts TIMESTAMP NOT NULL, amount DECIMAL(12,2) NOT NULL)",
      "INSERT INTO bench_values SELECT g, randomblob(16), datetime('2020-01-01 00:00:00', '+' "
      "|| g || ' seconds'), (g * 7919 % 1000000000) / 100.0 FROM (WITH RECURSIVE s(g) AS "
      "(SELECT 1 UNION ALL SELECT g + 1 FROM s WHERE g < 1000000) SELECT g FROM s)"};
}

// The total grows from the start of the process, so a caller subtracts two readings. Work done in
// a separate database server's process is not in it.
double CpuMillis() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  auto ms = [](const timeval& t) { return t.tv_sec * 1e3 + t.tv_usec / 1e3; };
  return ms(usage.ru_utime) + ms(usage.ru_stime);
}

// A statement can fail in two places: the call itself, or the error text inside its result. Both
// become an error here, as does any number of results other than one, so a caller with a value
// holds a single successful result.
Result<SQLResult> RunOne(Engine& engine, const std::string& session, const std::string& sql) {
  auto results = engine.RunQuery(session, sql);
  if (!results) return std::unexpected(results.error());
  if (results->size() != 1) return Fail("expected one result, got " + std::to_string(results->size()));
  SQLResult& r = results->front();
  if (!r.error.empty()) return Fail(r.error);
  // r refers to an element of the local results, so it is moved out to avoid copying its rows.
  return std::move(r);
}

// count(*) arrives as a number or as text, by kind and release.
std::optional<int64_t> FirstInt(const SQLResult& r) {
  if (r.rows.empty() || r.rows.width() == 0) return std::nullopt;
  RowSet::Cell cell = r.rows.At(0, 0);
  if (cell.kind == RowSet::Kind::kInt) return cell.i;
  // Copying into a std::string gives strtoll the terminating null it needs. Text without leading
  // digits comes back as 0, not as nullopt.
  if (!cell.text.empty()) return std::strtoll(std::string(cell.text).c_str(), nullptr, 10);
  return std::nullopt;
}

Result<std::string> OpenSession(Engine& engine, const DBConfig& config) {
  auto session = engine.CreateSession(config);
  if (!session) return std::unexpected(session.error());
  return session->session_id;
}

// Connects without naming the benchmark database, which may not exist yet: PostgreSQL goes through
// the test database and MySQL gets an empty name. For SQLite only the folder is made here; a
// folder that already exists is no error.
Status EnsureDatabase(Engine& engine, std::string_view kind) {
  if (kind == "sqlite") {
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(SqlitePath()).parent_path(), ec);
    if (ec) return Fail("cannot create the folder of " + SqlitePath() + ": " + ec.message());
    return {};
  }
  auto session = OpenSession(
      engine, Config(kind, kind == "postgres" ? Env("MORVANE_TEST_PG_DB", "morvane_test") : ""));
  if (!session) return std::unexpected(session.error());
  if (kind == "mysql") {
    auto r = RunOne(engine, *session, std::string("CREATE DATABASE IF NOT EXISTS ") + kDatabase);
    if (!r) return std::unexpected(r.error());
    return {};
  }
  // PostgreSQL has no IF NOT EXISTS for CREATE DATABASE, so the catalogue is asked first. A count
  // that cannot be read is taken as 0, and the CREATE is then tried.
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
  // A failed count, as when the table is missing, is not returned as an error but leads to the
  // rebuild below. So does a wrong count: a table with 400,000 rows is dropped and filled again.
  if (count && FirstInt(*count) == kRows) {
    std::printf("%.*s: %s already holds %lld rows\n", static_cast<int>(kind.size()), kind.data(),
                kTable, static_cast<long long>(kRows));
    return {};
  }
  Recipe recipe = RecipeFor(kind);
  // The order matters: the old table must go before its name can be created again, and the fill
  // needs the new one. The first failure ends the setup.
  for (std::string sql : {std::string("DROP TABLE IF EXISTS ") + kTable,
                          std::string(recipe.create), std::string(recipe.fill)}) {
    auto r = RunOne(engine, *session, sql);
    if (!r) return Fail("setup statement failed: " + r.error().message);
  }
  auto check = RunOne(engine, *session, std::string("SELECT count(*) FROM ") + kTable);
  if (!check) return std::unexpected(check.error());
  if (FirstInt(*check) != kRows) return Fail("the filled table does not hold 1000000 rows");
  std::printf("%.*s: created %s\n", static_cast<int>(kind.size()), kind.data(), kTable);
  return {};
}

Status RunKind(std::string_view kind) {
  Engine engine;
  auto session = OpenSession(engine, Config(kind, kDatabase));
  if (!session) return std::unexpected(session.error());
  // Both clocks start after the session is open, so creating it is not part of the answer's time.
  const double cpu_start = CpuMillis();
  const auto start = Clock::now();
  auto results = engine.RunQuery(*session, std::string("SELECT * FROM ") + kTable);
  if (!results) return std::unexpected(results.error());
  std::string json;
  AppendJson(json, *results);
  const double answer_ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  const double answer_cpu_ms = CpuMillis() - cpu_start;
  // Checked after the clocks are read, so the checks cost the figures nothing. The handle must not
  // be empty because the page fetches below ask for the result by it.
  if (results->size() != 1 || !(*results)[0].error.empty() || (*results)[0].handle.empty()) {
    return Fail("the query did not answer one held result");
  }
  // A reference into results, which must therefore stay alive and unchanged through the page loop.
  const SQLResult& r = (*results)[0];
  if (r.row_count != kRows) return Fail("held " + std::to_string(r.row_count) + " rows");

  // The fixed seed gives the same offsets in every process, so separate runs fetch the same pages
  // and can be compared.
  std::mt19937_64 random(7);
  std::vector<double> us;
  size_t page_bytes = 0;
  for (int i = 0; i < 200; ++i) {
    // The offset lies between 0 and row_count - 1, and the check above rules out a zero divisor.
    // Near the end fewer than 1,000 rows remain: offset 999,600 leaves 400.
    const int64_t offset = static_cast<int64_t>(random() % static_cast<uint64_t>(r.row_count));
    const auto t = Clock::now();
    auto page = engine.FetchRows(*session, r.handle, offset, 1000);
    if (!page) return std::unexpected(page.error());
    std::string rows_json;
    // The page points at a result together with a begin and end, and only that range of its rows
    // is written.
    AppendRowsJson(rows_json, page->result->rows, page->begin, page->end);
    us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t).count());
    page_bytes += rows_json.size();
  }
  std::sort(us.begin(), us.end());
  // Read after the page loop, so the peak covers the fetches too. Linux gives ru_maxrss in KiB,
  // hence the division by 1024 for MiB.
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  std::printf("%.1f\t%.1f\t%lld\t%.1f\t%.1f\n", answer_ms, us[us.size() / 2],
              static_cast<long long>(r.row_count), static_cast<double>(usage.ru_maxrss) / 1024.0,
              answer_cpu_ms);
  // Goes to stderr so that stdout holds just the tab-separated line for a script to read.
  std::fprintf(stderr, "%.*s: first page %zu bytes of JSON, pages %zu bytes on average\n",
               static_cast<int>(kind.size()), kind.data(), json.size(), page_bytes / 200);
  (void)engine.CloseAll();
  return {};
}

int Usage() {
  std::fprintf(stderr, "usage: values_bench --setup | --kind mysql|postgres|sqlite\n");
  return 2;
}

}  // namespace
}  // namespace morvane

int main(int argc, char** argv) {
  using namespace morvane;
  std::vector<std::string_view> args(argv + 1, argv + argc);
  const std::vector<std::string_view> kinds = {"mysql", "postgres", "sqlite"};
  if (args.size() == 1 && args[0] == "--setup") {
    // Stops at the first kind that fails, so the kinds after it are not set up.
    for (std::string_view kind : kinds) {
      if (auto ok = SetupKind(kind); !ok) {
        std::fprintf(stderr, "%.*s setup: %s\n", static_cast<int>(kind.size()), kind.data(),
                     ok.error().message.c_str());
        return 1;
      }
    }
    return 0;
  }
  // An unknown kind is turned away here, because Config would otherwise give it PostgreSQL's host
  // and port.
  if (args.size() == 2 && args[0] == "--kind" &&
      std::find(kinds.begin(), kinds.end(), args[1]) != kinds.end()) {
    if (auto ok = RunKind(args[1]); !ok) {
      std::fprintf(stderr, "%.*s: %s\n", static_cast<int>(args[1].size()), args[1].data(),
                   ok.error().message.c_str());
      return 1;
    }
    return 0;
  }
  return Usage();
}
