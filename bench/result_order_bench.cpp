// Sorting and finding in a held result of a million rows, through the
// engine as the grid's header click and find bar ask for them, beside the
// same sort or search done again by SQLite itself on the same rows (a
// query re-run with ORDER BY, or with WHERE ... LIKE), timed in the same
// run.
//
//   result_order_bench [--rows N] [--runs N]
//
// The rows: n (an integer), t (a text of mixed case), d (a text of
// digits), x (a double) and z (an integer, NULL in every tenth row), held
// from a SQLite file in a temporary folder. Prints one
// line per operation: the engine's median and the SQLite re-run's median
// over the runs, in milliseconds, and their ratio.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "core/engine.hpp"

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

[[noreturn]] void Die(const std::string& message) {
  std::fprintf(stderr, "result_order_bench: %s\n", message.c_str());
  std::exit(1);
}

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

double Time(const std::function<void()>& f) {
  const auto start = Clock::now();
  f();
  return Ms(Clock::now() - start);
}

}  // namespace

int main(int argc, char** argv) {
  int64_t rows = 1000000;
  int runs = 5;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--rows") == 0) rows = std::atoll(argv[i + 1]);
    else if (std::strcmp(argv[i], "--runs") == 0) runs = std::atoi(argv[i + 1]);
    else Die(std::string("unknown option ") + argv[i]);
  }
  char tmpl[] = "/tmp/result-order-bench-XXXXXX";
  if (!mkdtemp(tmpl)) Die("no temporary folder");
  const fs::path dir = tmpl;
  const std::string file = (dir / "bench.db").string();

  morvane::Engine engine;
  auto session = engine.CreateSession({.driver = "sqlite", .db = file});
  if (!session) Die(session.error().message);
  const std::string s = session->session_id;
  const std::string rows_text = std::to_string(rows);
  auto made = engine.RunQuery(
      s, "CREATE TABLE r AS WITH RECURSIVE c(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM c WHERE n < " +
             rows_text +
             ") SELECT n, (CASE n % 3 WHEN 0 THEN 'Item ' ELSE 'item ' END) || ((n * 7919) % 1000003) AS t, "
             "printf('%d.%02d', (n * 37) % 100000, n % 100) AS d, (n * 0.618033) % 1000 AS x, "
             "CASE WHEN n % 10 = 0 THEN NULL ELSE n % 1000 END AS z FROM c");
  if (!made || !(*made)[0].error.empty()) Die("could not make the rows");
  const std::string select = "SELECT * FROM r";

  auto held = engine.RunQuery(s, select);
  if (!held || held->size() != 1 || (*held)[0].row_count != rows) Die("could not hold the rows");
  std::string handle = (*held)[0].handle;

  struct Op {
    const char* name;
    std::function<void()> engine_side;
    std::string sqlite_side;  // the same done by SQLite: a query re-run
  };
  auto sort = [&](std::vector<morvane::SortKey> keys, bool ignore_case = false) {
    return [&, keys, ignore_case] {
      auto r = engine.SortResult(s, handle, keys, {.ignore_case = ignore_case});
      if (!r) Die(r.error().message);
    };
  };
  auto find = [&](std::string text, morvane::FindOptions options) {
    return [&, text, options] {
      auto r = engine.FindInResult(s, handle, text, options);
      if (!r) Die(r.error().message);
    };
  };
  // A re-run counts the rows SQLite hands back without holding them: only
  // its sort or search and its reading of the rows.
  const std::vector<Op> ops = {
      {"sort by integer", sort({{0, true}}), select + " ORDER BY n DESC"},
      {"sort by text", sort({{1, false}}), select + " ORDER BY t"},
      {"sort by text, ignoring case", sort({{1, false}}, true), select + " ORDER BY t COLLATE NOCASE"},
      {"sort by double", sort({{3, false}}), select + " ORDER BY x"},
      {"sort by integer with NULLs, then text", sort({{4, false}, {1, true}}),
       select + " ORDER BY z IS NULL, z, t DESC"},
      {"find a part, ignoring case", find("EM 4242", {}), "SELECT count(*) FROM r WHERE t LIKE '%em 4242%'"},
      {"find a part, matching case", find("Item 4242", {.match_case = true}),
       "SELECT count(*) FROM r WHERE instr(t, 'Item 4242') > 0"},
      {"find a whole value", find("item 88622", {.whole_value = true}),
       "SELECT count(*) FROM r WHERE lower(t) = 'item 88622'"},
      {"find a number in every column", find("4242", {}),
       "SELECT count(*) FROM r WHERE instr(n, '4242') OR instr(t, '4242') OR instr(d, '4242') OR "
       "instr(x, '4242') OR instr(z, '4242')"},
  };

  std::printf("rows\t%lld\truns\t%d\n", static_cast<long long>(rows), runs);
  std::printf("%-40s %12s %14s %8s\n", "operation", "engine ms", "SQLite ms", "ratio");
  for (const Op& op : ops) {
    std::vector<double> ours, theirs;
    for (int r = 0; r < runs; ++r) {
      // Alternating, so a busy moment falls on both alike.
      ours.push_back(Time(op.engine_side));
      theirs.push_back(Time([&] {
        auto answered = engine.RunQuery(s, op.sqlite_side);
        if (!answered || !(*answered)[0].error.empty()) Die("SQLite's own run failed: " + op.sqlite_side);
      }));
      // The re-run replaced the held result: hold it again for the next.
      auto again = engine.RunQuery(s, select);
      if (!again) Die(again.error().message);
      handle = (*again)[0].handle;
    }
    const double a = Median(ours), b = Median(theirs);
    std::printf("%-40s %12.1f %14.1f %8.2f\n", op.name, a, b, a / b);
  }
  fs::remove_all(dir);
  return 0;
}
