// Results held by sessions, against the three real kinds: pages read with
// FetchRows, the memory limit, cancels and dropped connections during the
// fetch, and the life of a handle.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "core/engine.hpp"
#include "testing/test_servers.hpp"

namespace morvane {
namespace {

using namespace std::chrono_literals;

enum class Kind { kMysql, kPostgres, kSqlite };

struct Queries {
  std::string rows;     // 250,000 rows of four columns, every kind of cell but booleans
  std::string endless;  // rows 1, 2, 3, ... without end, streamed as made
  std::string slow;     // one row after about a second
};

Queries QueriesOf(Kind k) {
  switch (k) {
    case Kind::kMysql:
      return {"SELECT seq AS n, CONCAT('row ', seq) AS t, seq / 8 AS d, "
              "IF(seq % 3 = 0, NULL, 9007199254740990 + seq) AS big FROM seq_1_to_250000",
              "SELECT seq AS n FROM seq_1_to_1000000000000", "SELECT SLEEP(1) AS s"};
    case Kind::kPostgres:
      return {"SELECT n, 'row ' || n AS t, n / 8.0 AS d, "
              "CASE WHEN n % 3 = 0 THEN NULL ELSE 9007199254740990 + n END AS big "
              "FROM generate_series(1, 250000) n",
              "SELECT generate_series(1, 1000000000000) AS n", "SELECT pg_sleep(1) AS s"};
    case Kind::kSqlite:
      return {"WITH RECURSIVE c(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM c WHERE n < 250000) "
              "SELECT n, 'row ' || n AS t, n / 8.0 AS d, "
              "CASE WHEN n % 3 = 0 THEN NULL ELSE 9007199254740990 + n END AS big FROM c",
              "WITH RECURSIVE c(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM c) SELECT n FROM c",
              "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 1500000) "
              "SELECT max(x) AS s FROM c"};
  }
  return {};
}

std::string Name(Kind k) {
  return k == Kind::kMysql ? "Mysql" : k == Kind::kPostgres ? "Postgres" : "Sqlite";
}

// The JSON of rows [begin, end), without the list's brackets.
std::string Inner(const RowSet& rows, size_t begin, size_t end,
                  std::span<const uint32_t> order = {}) {
  std::string json;
  AppendRowsJson(json, rows, begin, end, order);
  return json.substr(1, json.size() - 2);
}

std::string Inner(const RowPage& page) {
  return Inner(page.result->rows, page.begin, page.end,
               page.order ? std::span<const uint32_t>(*page.order) : std::span<const uint32_t>());
}

class HeldResultsTest : public ::testing::TestWithParam<Kind> {
 protected:
  static void SetUpTestSuite() {
    mysql_db_ = testing::UniqueName("held");
    auto pool = db::Pool::Open(db::DriverKind::kMysql, testing::MysqlParams());
    ASSERT_TRUE(pool->Exec(db::CancelToken(), "CREATE DATABASE " + mysql_db_));
  }
  static void TearDownTestSuite() {
    auto pool = db::Pool::Open(db::DriverKind::kMysql, testing::MysqlParams());
    (void)pool->Exec(db::CancelToken(), "DROP DATABASE IF EXISTS " + mysql_db_);
  }
  void TearDown() override { (void)engine_.CloseAll(); }

  Kind kind() const { return GetParam(); }
  Queries queries() const { return QueriesOf(kind()); }

  DBConfig Config() const {
    switch (kind()) {
      case Kind::kMysql: {
        auto p = testing::MysqlParams();
        return {.driver = "mysql", .host = p.host, .port = p.port, .user = p.user,
                .pass = p.password, .db = mysql_db_};
      }
      case Kind::kPostgres: {
        auto p = testing::PostgresParams();
        return {.driver = "postgres", .host = p.host, .port = p.port, .user = p.user,
                .pass = p.password, .db = p.database};
      }
      case Kind::kSqlite: return {.driver = "sqlite", .db = dir_.File("held.db")};
    }
    return {};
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

  // The rows of sql read straight from the server in one go, outside any
  // session.
  RowSet Reference(const std::string& sql) {
    DBConfig c = Config();
    db::ConnectParams p{.host = c.host, .port = c.port, .user = c.user, .password = c.pass,
                        .database = c.db};
    auto pool = db::Pool::Open(*c.driver.kind(), p);
    auto conn = pool->Take(db::CancelToken());
    EXPECT_TRUE(conn);
    if (!conn) return {};
    auto result = queryCommand(db::CancelToken(), *conn, sql);
    EXPECT_TRUE(result) << result.error().message;
    return result ? std::move(result->rows) : RowSet();
  }

  Error FetchError(const std::string& session, const std::string& handle, int64_t offset = 0,
                   int64_t count = 10) {
    auto page = engine_.FetchRows(session, handle, offset, count);
    EXPECT_FALSE(page);
    return page ? Error{"(a page)"} : page.error();
  }

  static inline std::string mysql_db_;
  testing::TempDir dir_;
  Engine engine_;
};

TEST_P(HeldResultsTest, PagedInFullEqualsTheRowsFetchedInOneGo) {
  const std::string sql = queries().rows;
  RowSet reference = Reference(sql);
  ASSERT_EQ(reference.size(), 250000u);

  std::string s = Session();
  auto results = Run(s, sql);
  ASSERT_EQ(results.size(), 1u);
  const SQLResult& r = results[0];
  ASSERT_EQ(r.error, "");
  EXPECT_EQ(r.row_count, 250000);
  EXPECT_EQ(r.notice, "");
  ASSERT_FALSE(r.handle.empty());
  ASSERT_EQ(r.rows.size(), kPageRows);
  EXPECT_EQ(Inner(r.rows, 0, kPageRows), Inner(reference, 0, kPageRows));
  // The integers beyond 2^53 - 1 travel as texts of their digits.
  const std::string json = ToJson(r);
  EXPECT_NE(json.find(R"(,9007199254740991],[2,"row 2",)"), std::string::npos) << json.substr(0, 200);
  EXPECT_NE(json.find(R"(,"9007199254740992"],[3,"row 3",)"), std::string::npos) << json.substr(0, 200);

  std::string paged;
  for (int64_t offset = 0;; offset += 10000) {
    auto page = engine_.FetchRows(s, r.handle, offset, 10000);
    ASSERT_TRUE(page) << page.error().message;
    if (page->end == page->begin) break;
    if (!paged.empty()) paged += ',';
    paged += Inner(*page);
  }
  EXPECT_TRUE(paged == Inner(reference, 0, reference.size())) << "the pages differ from the rows";

  // A page across the end is short; from the end on there is none.
  auto tail = engine_.FetchRows(s, r.handle, 249500, 1000);
  ASSERT_TRUE(tail);
  EXPECT_EQ(tail->end - tail->begin, 500u);
  EXPECT_EQ(Inner(*tail), Inner(reference, 249500, 250000));
  for (int64_t offset : {250000, 9000000}) {
    auto past = engine_.FetchRows(s, r.handle, offset, 1000);
    ASSERT_TRUE(past);
    EXPECT_EQ(past->end, past->begin);
  }
}

// The rows of a held result in pages of `step`, joined.
std::string AllPages(Engine& engine, const std::string& session, const std::string& handle,
                     int64_t step) {
  std::string paged;
  for (int64_t offset = 0;; offset += step) {
    auto page = engine.FetchRows(session, handle, offset, step);
    EXPECT_TRUE(page) << page.error().message;
    if (!page || page->end == page->begin) break;
    if (!paged.empty()) paged += ',';
    paged += Inner(*page);
  }
  return paged;
}

// A sort in the backend reads in pages as the server's own ORDER BY returns
// the rows: integers, decimals or doubles by value, texts by code point,
// NULLs last, ties in the order the rows came (the server's order by n).
TEST_P(HeldResultsTest, SortedPagesAreTheServersOwnOrder) {
  const std::string sql = queries().rows;
  // Texts compared byte by byte on every kind (PostgreSQL's collation
  // would not); the rows' own order breaks ties.
  const std::string text_order = kind() == Kind::kPostgres ? "t COLLATE \"C\"" : "t";
  struct Case {
    std::vector<SortKey> keys;
    std::string order_by;
  } cases[] = {
      {{{1, true}}, text_order + " DESC"},
      {{{3, false}}, "big IS NULL, big, n"},
      {{{3, true}, {2, true}}, "big IS NULL, big DESC, d DESC"},
      {{{2, false}}, "d"},
  };
  std::string s = Session();
  auto results = Run(s, sql);
  ASSERT_EQ(results.size(), 1u);
  const std::string handle = results[0].handle;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.order_by);
    const RowSet reference = Reference("SELECT * FROM (" + sql + ") q ORDER BY " + c.order_by);
    ASSERT_EQ(reference.size(), 250000u);
    auto sorted = engine_.SortResult(s, handle, c.keys, {});
    ASSERT_TRUE(sorted) << sorted.error().message;
    EXPECT_EQ(*sorted, 250000);
    // Pages of 100,000 and of 7,777 rows: the same rows, page after page.
    EXPECT_TRUE(AllPages(engine_, s, handle, 100000) == Inner(reference, 0, reference.size()));
    EXPECT_TRUE(AllPages(engine_, s, handle, 7777) == Inner(reference, 0, reference.size()));
  }
  // No keys: the rows as they came.
  ASSERT_TRUE(engine_.SortResult(s, handle, {}, {}));
  EXPECT_TRUE(AllPages(engine_, s, handle, 100000) == Inner(Reference(sql), 0, 250000));

  auto bad = engine_.SortResult(s, handle, {{4, false}}, {});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message, "no column 4 to sort by");
}

// A search covers every held row, in the order shown, and a sort forgets it.
TEST_P(HeldResultsTest, FindCountsEveryRowAndPointsAtRowsAsShown) {
  std::string s = Session();
  auto results = Run(s, queries().rows);
  ASSERT_EQ(results.size(), 1u);
  const std::string handle = results[0].handle;
  ASSERT_TRUE(engine_.SortResult(s, handle, {{0, true}}, {}));

  // "row 12345" and "row 123450" to "row 123459".
  auto found = engine_.FindInResult(s, handle, "ROW 12345", {});
  ASSERT_TRUE(found) << found.error().message;
  EXPECT_EQ(found->count, 11);
  EXPECT_EQ(found->kept, 11);
  auto matches = engine_.FoundMatches(s, handle, 0, 100);
  ASSERT_TRUE(matches);
  ASSERT_EQ(matches->size(), 11u);
  // Sorted by n descending: row 123459 shows first, at 250000 - 123459.
  EXPECT_EQ((*matches)[0].row, 250000u - 123459u);
  EXPECT_EQ((*matches)[0].column, 1u);
  EXPECT_EQ((*matches)[10].row, 250000u - 12345u);
  auto page = engine_.FetchRows(s, handle, (*matches)[10].row, 1);
  ASSERT_TRUE(page);
  EXPECT_EQ(Inner(*page).substr(0, 18), "[12345,\"row 12345\"");

  auto whole = engine_.FindInResult(s, handle, "row 12345", {.match_case = true, .whole_value = true});
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole->count, 1);
  // Every third row's big is NULL.
  auto nulls = engine_.FindInResult(s, handle, "NULL", {.whole_value = true});
  ASSERT_TRUE(nulls);
  EXPECT_EQ(nulls->count, 250000 / 3);

  ASSERT_TRUE(engine_.SortResult(s, handle, {}, {}));
  auto gone = engine_.FoundMatches(s, handle, 0, 10);
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().message, "nothing was searched in this result since it was last sorted");
  auto stranger = engine_.FindInResult(Session(), handle, "row", {});
  ASSERT_FALSE(stranger);
  EXPECT_EQ(stranger.error().message, kResultOfAnotherSession);
}

TEST_P(HeldResultsTest, HandlesLiveUntilTheSessionRunsAgainOrCloses) {
  std::string s = Session();
  std::string other = Session();
  auto first = Run(s, "SELECT 1 AS a; SELECT 2 AS b");
  ASSERT_EQ(first.size(), 2u);
  const std::string a = first[0].handle, b = first[1].handle;
  ASSERT_FALSE(a.empty());
  ASSERT_NE(a, b);
  EXPECT_EQ(first[0].row_count, 1);
  ASSERT_TRUE(engine_.FetchRows(s, b, 0, 10));

  struct Case {
    int64_t offset, count;
    const char* error;
  } bad[] = {
      {0, -1, "count must be between 0 and 100000: -1"},
      {0, kMaxFetchRows + 1, "count must be between 0 and 100000: 100001"},
      {-5, 10, "offset must not be negative: -5"},
  };
  for (const Case& c : bad) EXPECT_EQ(FetchError(s, a, c.offset, c.count).message, c.error);
  EXPECT_EQ(FetchError(other, a).message, kResultOfAnotherSession);
  EXPECT_EQ(FetchError(s, "no-such-handle").message, kResultNotFound);
  {
    auto none = engine_.FetchRows(s, a, 0, 0);
    ASSERT_TRUE(none);
    EXPECT_EQ(none->end, none->begin);
  }  // a page keeps its result alive until it is answered

  // A statement without rows holds nothing; the run still releases the
  // results of the run before.
  auto second = Run(s, kind() == Kind::kMysql ? "DO 1" : "CREATE TEMP TABLE x (y INT)");
  ASSERT_EQ(second.size(), 1u);
  EXPECT_EQ(second[0].handle, "");
  EXPECT_EQ(FetchError(s, a).message, kResultNotFound);
  EXPECT_EQ(FetchError(s, b).message, kResultNotFound);

  // A failed run leaves the results of the run before in place.
  auto third = Run(other, "SELECT 3 AS c");
  ASSERT_FALSE(engine_.RunQuery(other, ""));
  EXPECT_TRUE(engine_.FetchRows(other, third[0].handle, 0, 1));

  ASSERT_TRUE(engine_.CloseSession(other));
  EXPECT_EQ(FetchError(other, third[0].handle).message, kResultNotFound);
  EXPECT_EQ(engine_.ResultMemoryUsed(), 0u);
}

TEST_P(HeldResultsTest, MemoryLimitStopsTheResultWithItsNotice) {
  const size_t limit = size_t{8} << 20;
  engine_.SetResultMemoryLimit(limit);
  std::string s = Session();
  // Without the stop on the server the endless statement would never end,
  // and the one after it would not run.
  auto results = Run(s, queries().endless + "; SELECT 7 AS after");
  ASSERT_EQ(results.size(), 2u);
  const SQLResult& r = results[0];
  ASSERT_EQ(r.error, "");
  ASSERT_GT(r.row_count, 1000);
  std::string grouped = std::to_string(r.row_count);
  for (int at = static_cast<int>(grouped.size()) - 3; at > 0; at -= 3) grouped.insert(at, ",");
  EXPECT_EQ(r.notice, "Showing the first " + grouped + " rows: result larger than the memory limit");
  EXPECT_EQ(r.partial, Partial::kMemoryLimit);
  EXPECT_NE(ToJson(r).find(R"("partial":"memory_limit")"), std::string::npos);
  EXPECT_LE(engine_.ResultMemoryUsed(), limit);
  EXPECT_GT(engine_.ResultMemoryUsed(), limit / 2);

  // The rows held are the first ones, in order, up to the last.
  ASSERT_FALSE(r.rows.empty());
  EXPECT_EQ(r.rows.At(0, 0).i, 1);
  {
    auto last = engine_.FetchRows(s, r.handle, r.row_count - 1, 10);
    ASSERT_TRUE(last);
    ASSERT_EQ(last->end - last->begin, 1u);
    EXPECT_EQ(last->result->rows.At(last->begin, 0).i, r.row_count);
  }

  // The statement after it ran; the limit may leave no room for its row.
  ASSERT_EQ(results[1].error, "");
  EXPECT_EQ(results[1].columns, (std::vector<std::string>{"after"}));

  // The memory a session holds is taken from all: what another session's
  // result gets grows when it is released.
  std::string other = Session();
  auto squeezed = Run(other, queries().endless);
  ASSERT_EQ(squeezed.size(), 1u);
  EXPECT_LT(squeezed[0].row_count, r.row_count / 2);
  ASSERT_TRUE(engine_.CloseSession(s));
  auto roomy = Run(other, queries().endless);
  ASSERT_EQ(roomy.size(), 1u);
  EXPECT_GT(roomy[0].row_count, r.row_count * 9 / 10);
  ASSERT_TRUE(engine_.CloseSession(other));
  EXPECT_EQ(engine_.ResultMemoryUsed(), 0u);
}

TEST_P(HeldResultsTest, CancelDuringTheFetchKeepsTheRowsSoFar) {
  std::string s = Session();
  auto run = std::async(std::launch::async,
                        [&] { return engine_.RunQuery(s, queries().endless + "; SELECT 8 AS after"); });
  // Rows stream from the start: cancel once the first have been taken into
  // the session's memory (a fixed wait loses to a busy machine).
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (engine_.ResultMemoryUsed() == 0 && std::chrono::steady_clock::now() < deadline) {
    ASSERT_EQ(run.wait_for(20ms), std::future_status::timeout) << "the endless statement ended";
  }
  ASSERT_GT(engine_.ResultMemoryUsed(), 0u) << "no rows arrived";
  ASSERT_TRUE(engine_.CancelQuery(s));
  ASSERT_EQ(run.wait_for(30s), std::future_status::ready) << "the cancel did not stop the fetch";
  auto results = run.get();
  ASSERT_TRUE(results);
  ASSERT_EQ(results->size(), 2u);
  const SQLResult& r = (*results)[0];
  ASSERT_EQ(r.error, "");
  EXPECT_GT(r.row_count, 0);
  EXPECT_TRUE(r.notice.starts_with("Showing the first ")) << r.notice;
  EXPECT_TRUE(r.notice.ends_with(": query cancelled")) << r.notice;
  EXPECT_EQ(r.partial, Partial::kCancelled);
  EXPECT_NE(ToJson(r).find(R"("partial":"cancelled")"), std::string::npos);
  // The statement after it ran in full.
  EXPECT_EQ((*results)[1].partial, Partial::kNone);
  ASSERT_FALSE(r.rows.empty());
  EXPECT_EQ(r.rows.At(0, 0).i, 1);
  EXPECT_TRUE(engine_.FetchRows(s, r.handle, 0, 10));
  ASSERT_EQ((*results)[1].rows.size(), 1u);
  EXPECT_EQ((*results)[1].rows.At(0, 0).i, 8);
}

TEST_P(HeldResultsTest, OfTwoRacingRunsOnlyTheLaterHolds) {
  std::string s = Session();
  auto older = std::async(std::launch::async, [&] { return engine_.RunQuery(s, queries().slow); });
  std::this_thread::sleep_for(300ms);  // the slow run has started its statement
  auto newer = Run(s, "SELECT 5 AS n");
  ASSERT_EQ(newer.size(), 1u);
  auto late = older.get();
  ASSERT_TRUE(late);
  ASSERT_EQ(late->size(), 1u);
  EXPECT_EQ((*late)[0].error, "");
  EXPECT_EQ(FetchError(s, (*late)[0].handle).message, kResultNotFound);
  auto page = engine_.FetchRows(s, newer[0].handle, 0, 10);
  ASSERT_TRUE(page);
  ASSERT_EQ(page->end - page->begin, 1u);
  EXPECT_EQ(page->result->rows.At(0, 0).i, 5);
}

TEST_P(HeldResultsTest, DroppedConnectionDuringTheFetchHoldsNothing) {
  if (kind() == Kind::kSqlite) GTEST_SKIP() << "a file has no connection to drop";
  std::string s = Session();
  const std::string marker = testing::UniqueName("dropme");
  std::string sql = kind() == Kind::kPostgres
                        ? "SELECT n, CASE WHEN n = 100000 THEN pg_terminate_backend(pg_backend_pid()) "
                          "END AS t FROM generate_series(1, 200000) n"
                        : "SELECT seq AS n, '" + marker + "' AS t FROM seq_1_to_1000000000000";
  auto run = std::async(std::launch::async, [&] { return engine_.RunQuery(s, sql); });
  if (kind() == Kind::kMysql) {
    // Another connection ends the session's connection while rows flow.
    auto admin = db::Pool::Open(db::DriverKind::kMysql, testing::MysqlParams());
    bool killed = false;
    for (int i = 0; i < 100 && !killed; ++i) {
      std::this_thread::sleep_for(100ms);
      auto rows = admin->Query(db::CancelToken(),
                                  "SELECT ID FROM information_schema.PROCESSLIST WHERE INFO LIKE '%" +
                                      marker + "%' AND INFO NOT LIKE '%PROCESSLIST%'");
      ASSERT_TRUE(rows);
      if (!rows->Next()) continue;
      const int64_t id = rows->Get(0).AsInt();
      rows->Close();
      killed = admin->Exec(db::CancelToken(), "KILL CONNECTION " + std::to_string(id)).has_value();
    }
    ASSERT_TRUE(killed);
  }
  ASSERT_EQ(run.wait_for(60s), std::future_status::ready);
  auto results = run.get();
  ASSERT_TRUE(results);
  ASSERT_EQ(results->size(), 1u);
  EXPECT_NE((*results)[0].error, "");
  EXPECT_EQ((*results)[0].handle, "");
  EXPECT_TRUE((*results)[0].rows.empty());
  EXPECT_EQ(engine_.ResultMemoryUsed(), 0u);
  // The session goes on with a new connection.
  auto again = Run(s, "SELECT 9 AS n");
  ASSERT_EQ(again.size(), 1u);
  EXPECT_EQ(again[0].error, "");
}

INSTANTIATE_TEST_SUITE_P(Kinds, HeldResultsTest,
                         ::testing::Values(Kind::kMysql, Kind::kPostgres, Kind::kSqlite),
                         [](const auto& info) { return Name(info.param); });

}  // namespace
}  // namespace morvane
