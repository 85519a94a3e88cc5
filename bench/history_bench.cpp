// How fast the newest 100 history entries of a workspace are read with
// 100,000 entries stored, without and with an index on
// query_history(workspace_id, created_at). Prints medians of repeated
// GetHistory calls; the small-table read is the baseline of the same run.
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "store/database.hpp"
#include "store/query_history_store.hpp"

#include "testing/test_servers.hpp"

using namespace morvane;

namespace {


constexpr int kRuns = 41;

// Median milliseconds of GetHistory(workspace, 100).
double MedianMs(store::QueryHistoryStore& history, const char* workspace) {
  std::vector<double> ms;
  for (int i = 0; i < kRuns; ++i) {
    auto start = std::chrono::steady_clock::now();
    auto list = history.GetHistory(workspace, 100);
    auto end = std::chrono::steady_clock::now();
    if (!list || list->empty()) {
      std::fprintf(stderr, "read failed\n");
      std::exit(1);
    }
    ms.push_back(std::chrono::duration<double, std::milli>(end - start).count());
  }
  std::sort(ms.begin(), ms.end());
  return ms[ms.size() / 2];
}

void Exec(const store::LocalDb& db, const char* sql) {
  if (auto r = db->Exec(db::CancelToken(), sql); !r) {
    std::fprintf(stderr, "%s: %s\n", sql, r.error().message.c_str());
    std::exit(1);
  }
}

}  // namespace

int main() {
  testing::TempDir dir;
  // Version 1 only, so the index is measured as an addition.
  std::vector<store::Migration> first{store::EmbeddedMigrations().front()};
  auto db = store::InitDatabase([&]() -> Result<std::filesystem::path> { return dir.path(); }, first);
  if (!db) {
    std::fprintf(stderr, "%s\n", db.error().message.c_str());
    return 1;
  }
  store::QueryHistoryStore history(*db);

  // 100 entries in a workspace of their own, then 100,000: 90,000 in the
  // measured workspace and 10,000 spread over nine others, one second apart.
  Exec(*db,
       "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 100) "
       "INSERT INTO query_history (id, workspace_id, connection_id, database, query, created_at) "
       "SELECT 'small' || i, 'small', 'c', 'd', 'SELECT ' || i, datetime(1700000000 + i, 'unixepoch') "
       "FROM n");
  Exec(*db,
       "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 100000) "
       "INSERT INTO query_history (id, workspace_id, connection_id, database, query, created_at) "
       "SELECT 'e' || i, CASE WHEN i % 10 = 0 THEN 'other' || (i % 9) ELSE 'big' END, 'c', 'd', "
       "'SELECT * FROM orders WHERE id = ' || i || ' AND status = ''open''', "
       "datetime(1700000000 + i, 'unixepoch') FROM n");

  double small = MedianMs(history, "small");
  double big = MedianMs(history, "big");
  Exec(*db, "CREATE INDEX idx_query_history_workspace_created ON query_history (workspace_id, created_at)");
  double small_indexed = MedianMs(history, "small");
  double big_indexed = MedianMs(history, "big");

  std::printf("GetHistory(newest 100), median of %d runs, 100,100 rows stored\n", kRuns);
  std::printf("  workspace with 100 entries,    no index: %8.3f ms\n", small);
  std::printf("  workspace with 90,000 entries, no index: %8.3f ms  (%.1fx the small one)\n", big,
              big / small);
  std::printf("  workspace with 100 entries,    index:    %8.3f ms\n", small_indexed);
  std::printf("  workspace with 90,000 entries, index:    %8.3f ms  (%.1fx faster than no index)\n",
              big_indexed, big / big_indexed);
  return 0;
}
