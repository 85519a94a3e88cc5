// The generic pool, exercised through the SQLite driver on real files.
#include "dbal/pool.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "testing/test_servers.hpp"

namespace morvane::db {
namespace {

using namespace std::chrono_literals;

// Long enough to be sure a blocked call is stuck, not slow; only a hang guard.
constexpr auto kHangGuard = 30s;

// The error text of a call, or "ok".
template <typename R>
std::string ErrorOf(const R& r) {
  // A template because the pool's calls return different Result types as well as Status; it needs
  // only the test for success and error().message.
  return r ? std::string("ok") : r.error().message;
}

// Runs each test on a database file of its own, holding an empty table t. A file, rather than an
// in-memory database, lets every connection of the pool see the same table.
class PoolTest : public ::testing::Test {
 protected:
  // Open connects nothing, so CREATE TABLE is the first statement to need a connection. That
  // connection then stays idle in the pool, and tests that count open connections start from one.
  void SetUp() override {
    ConnectParams params;
    params.database = dir_.File("pool.db");
    pool_ = Pool::Open(DriverKind::kSqlite, params);
    ASSERT_EQ(pool_->kind(), DriverKind::kSqlite);
    auto r = pool_->Exec(bg_, "CREATE TABLE t(x INTEGER)");
    ASSERT_TRUE(r) << r.error().message;
  }

  // Runs on a connection of its own, given back when the cursor is destroyed on return. Under a
  // limit of one connection the caller must close its own first, or this waits forever, as bg_ is
  // never cancelled. The failure value -1 matches no expected count.
  int64_t Count() {
    auto rows = pool_->Query(bg_, "SELECT count(*) FROM t");
    if (!rows || !rows->Next()) {
      ADD_FAILURE() << "count failed";
      return -1;
    }
    return rows->Get(0).AsInt();
  }

  // Declared before pool_, so it is destroyed after this handle to the pool is released.
  morvane::testing::TempDir dir_;
  std::shared_ptr<Pool> pool_;
  CancelToken bg_;
};

TEST_F(PoolTest, ConnectionGivenBackInsideATransactionIsRolledBack) {
  pool_->SetMaxOpenConns(1);  // the next Take gets the same connection back
  {
    auto conn = pool_->Take(bg_);
    ASSERT_TRUE(conn);
    // BEGIN goes out as plain SQL, so no Tx exists to roll it back; only giving the connection
    // back at the end of the scope can.
    ASSERT_TRUE(conn->Exec(bg_, "BEGIN"));
    ASSERT_TRUE(conn->Exec(bg_, "INSERT INTO t VALUES (1)"));
  }
  // Still one: the rollback succeeded, so the connection was kept rather than discarded.
  EXPECT_EQ(pool_->open_connections(), 1);
  auto conn = pool_->Take(bg_);
  ASSERT_TRUE(conn);
  auto commit = conn->Exec(bg_, "COMMIT");
  ASSERT_FALSE(commit) << "no transaction may be left open";
  EXPECT_EQ(commit.error().message, "cannot commit - no transaction is active");
  // With a limit of one, Count() could not get a connection while this one is held.
  conn->Close();
  EXPECT_EQ(Count(), 0);
}

TEST_F(PoolTest, TransactionsCommitOrRollBack) {
  // kDrop calls neither Commit nor Rollback and leaves the ending to the destructor of Tx.
  enum class End { kCommit, kRollback, kDrop };
  struct Case {
    End end;
    int64_t rows_after;
  } cases[] = {{End::kCommit, 1}, {End::kRollback, 0}, {End::kDrop, 0}};
  for (const auto& c : cases) {
    ASSERT_TRUE(pool_->Exec(bg_, "DELETE FROM t"));
    {
      auto tx = pool_->Begin(bg_);
      ASSERT_TRUE(tx) << tx.error().message;
      ASSERT_TRUE(tx->Exec(bg_, "INSERT INTO t VALUES (?)", std::vector<Param>{int64_t{5}}));
      {
        // The inner scope closes the cursor before the transaction ends.
        auto rows = tx->Query(bg_, "SELECT x FROM t");
        ASSERT_TRUE(rows);
        ASSERT_TRUE(rows->Next());
        EXPECT_EQ(rows->Get(0).AsInt(), 5) << "the transaction sees its own insert";
      }
      if (c.end == End::kCommit) {
        ASSERT_TRUE(tx->Commit());
      } else if (c.end == End::kRollback) {
        ASSERT_TRUE(tx->Rollback());
      }
      // A dropped transaction is still open here, so only the two explicit endings must refuse
      // further calls.
      if (c.end != End::kDrop) {
        for (const auto& err : {ErrorOf(tx->Commit()), ErrorOf(tx->Rollback()),
                                ErrorOf(tx->Exec(bg_, "SELECT 1")), ErrorOf(tx->Query(bg_, "SELECT 1"))}) {
          EXPECT_EQ(err, "sql: transaction has already been committed or rolled back");
        }
      }
    }
    EXPECT_EQ(Count(), c.rows_after) << static_cast<int>(c.end);
  }
}

TEST_F(PoolTest, MaxOpenConnectionsMakesTakeWait) {
  pool_->SetMaxOpenConns(1);
  auto held = pool_->Take(bg_);
  ASSERT_TRUE(held);
  // launch::async forces a real thread; a deferred call would make wait_for answer deferred
  // instead of timeout. The lambda's connection goes back before the future becomes ready, so the
  // pool is settled once get() returns.
  auto waiter = std::async(std::launch::async, [&] {
    auto conn = pool_->Take(bg_);
    return conn ? std::string("taken") : conn.error().message;
  });
  EXPECT_EQ(waiter.wait_for(200ms), std::future_status::timeout) << "Take must wait";
  held->Close();
  ASSERT_EQ(waiter.wait_for(kHangGuard), std::future_status::ready);
  EXPECT_EQ(waiter.get(), "taken");
  EXPECT_EQ(pool_->open_connections(), 1);

  // A cancelled token stops the wait.
  held = pool_->Take(bg_);
  ASSERT_TRUE(held);
  CancelSource source;
  auto cancelled = std::async(std::launch::async, [&] {
    auto conn = pool_->Take(source.Token());
    return conn ? std::string("taken") : conn.error().message;
  });
  // Gives the other thread time to reach its wait. The held connection is not released, so only
  // the cancel can end that wait.
  std::this_thread::sleep_for(100ms);
  source.Cancel();
  ASSERT_EQ(cancelled.wait_for(kHangGuard), std::future_status::ready);
  EXPECT_EQ(cancelled.get(), "query cancelled");
  EXPECT_EQ(pool_->open_connections(), 1);
}

TEST_F(PoolTest, IdleAndLifetimeLimits) {
  pool_->SetMaxIdleConns(1);
  {
    auto a = pool_->Take(bg_);
    auto b = pool_->Take(bg_);
    auto c = pool_->Take(bg_);
    ASSERT_TRUE(a && b && c);
    EXPECT_EQ(pool_->open_connections(), 3);
  }
  // Three connections came back at the end of the scope: one stays idle and two are closed.
  EXPECT_EQ(pool_->open_connections(), 1) << "only one idle connection is kept";
  // Whatever connection Ping uses is older than 1ns when it comes back, so none stays open.
  pool_->SetConnMaxLifetime(1ns);
  ASSERT_TRUE(pool_->Ping(bg_));
  EXPECT_EQ(pool_->open_connections(), 0) << "an expired connection is closed when it comes back";
}

TEST_F(PoolTest, ClosedPoolAnswersClosedEverywhere) {
  auto busy = pool_->Take(bg_);
  ASSERT_TRUE(busy);
  pool_->SetMaxOpenConns(1);
  auto waiter = std::async(std::launch::async, [&] {
    auto conn = pool_->Take(bg_);
    return conn ? std::string("taken") : conn.error().message;
  });
  // There is no pause before this: whether the waiter is already blocked or calls Take after the
  // close, the answer is the same.
  ASSERT_TRUE(pool_->Close());
  ASSERT_EQ(waiter.wait_for(kHangGuard), std::future_status::ready);
  EXPECT_EQ(waiter.get(), "sql: database is closed") << "a waiting Take wakes up";
  ASSERT_TRUE(pool_->Close()) << "Close is idempotent";
  EXPECT_TRUE(pool_->closed());

  std::vector<std::string> errors = {
      ErrorOf(pool_->Ping(bg_)),
      ErrorOf(pool_->Take(bg_)),
      ErrorOf(pool_->Query(bg_, "SELECT 1")),
      ErrorOf(pool_->Exec(bg_, "INSERT INTO t VALUES (1)")),
      ErrorOf(pool_->Begin(bg_)),
  };
  for (const auto& e : errors) EXPECT_EQ(e, "sql: database is closed");

  // A connection taken before the close still works and is closed when it
  // comes back.
  EXPECT_TRUE(busy->Exec(bg_, "INSERT INTO t VALUES (1)"));
  busy->Close();
  EXPECT_EQ(pool_->open_connections(), 0);
  // The Conn has lost its lease, so its own message comes back rather than the closed pool's.
  EXPECT_EQ(ErrorOf(busy->Exec(bg_, "SELECT 1")), "sql: connection is already closed");
}

TEST_F(PoolTest, CursorKeepsItsConnectionUntilItCloses) {
  ASSERT_TRUE(pool_->Exec(bg_, "INSERT INTO t VALUES (1), (2)"));
  EXPECT_EQ(pool_->open_connections(), 1);
  auto rows = pool_->Query(bg_, "SELECT x FROM t");
  ASSERT_TRUE(rows);
  ASSERT_TRUE(rows->Next());
  {
    auto other = pool_->Take(bg_);
    ASSERT_TRUE(other);
    EXPECT_EQ(pool_->open_connections(), 2) << "the cursor's connection is not idle";
  }
  // With both connections busy, a Take gets the cursor's once it closes.
  pool_->SetMaxOpenConns(2);
  // Takes the connection `other` gave back, so the count stays at 2 and the limit is reached.
  auto held = pool_->Take(bg_);
  ASSERT_TRUE(held);
  EXPECT_EQ(pool_->open_connections(), 2);
  auto waiter = std::async(std::launch::async, [&] {
    auto conn = pool_->Take(bg_);
    return conn ? std::string("taken") : conn.error().message;
  });
  EXPECT_EQ(waiter.wait_for(200ms), std::future_status::timeout) << "Take must wait";
  ASSERT_TRUE(rows->Next());
  EXPECT_EQ(rows->Get(0).AsInt(), 2);
  // Next() has not yet returned false, so it is Close, not the end of the rows, that frees the
  // connection.
  rows->Close();
  ASSERT_EQ(waiter.wait_for(kHangGuard), std::future_status::ready);
  EXPECT_EQ(waiter.get(), "taken");
  EXPECT_EQ(pool_->open_connections(), 2);
}

// Names match exactly, case included. Two names read as kSqlite, but DriverName answers only
// "sqlite3", so "sqlite" does not survive a round trip.
TEST(DriverKindTest, NamesReadIntoKinds) {
  struct Case {
    const char* name;
    std::optional<DriverKind> kind;
  } cases[] = {
      {"mysql", DriverKind::kMysql},   {"postgres", DriverKind::kPostgres},
      {"sqlite", DriverKind::kSqlite}, {"sqlite3", DriverKind::kSqlite},
      {"x", std::nullopt},             {"", std::nullopt},
      {"MySQL", std::nullopt},         {"postgresql", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(DriverKindNamed(c.name), c.kind) << c.name;
  EXPECT_EQ(DriverName(DriverKind::kMysql), "mysql");
  EXPECT_EQ(DriverName(DriverKind::kPostgres), "postgres");
  EXPECT_EQ(DriverName(DriverKind::kSqlite), "sqlite3");
}

TEST_F(PoolTest, ManyThreadsTakeAndGiveBack) {
  constexpr int kThreads = 8;
  constexpr int kRounds = 25;
  pool_->SetMaxOpenConns(3);
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // t is copied because the loop goes on changing it; the rest is captured by reference and
    // outlives the threads, which are joined below.
    threads.emplace_back([&, t] {
      for (int i = 0; i < kRounds; ++i) {
        // Mixes dedicated connections with the pool's conveniences. Either branch inserts one row
        // a round and holds one connection at a time, so eight threads sharing three connections
        // cannot block each other for good.
        if ((t + i) % 2 == 0) {
          auto conn = pool_->Take(bg_);
          if (!conn || !conn->Exec(bg_, "INSERT INTO t VALUES (?)", std::vector<Param>{int64_t{i}})) {
            ++failures;
          }
        } else {
          if (!pool_->Exec(bg_, "INSERT INTO t VALUES (?)", std::vector<Param>{int64_t{i}})) ++failures;
          auto rows = pool_->Query(bg_, "SELECT count(*) FROM t");
          if (!rows || !rows->Next()) ++failures;
        }
        if (pool_->open_connections() > 3) ++failures;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
  // 8 threads times 25 rounds: 200 rows, none lost or doubled.
  EXPECT_EQ(Count(), kThreads * kRounds);
  EXPECT_LE(pool_->open_connections(), 3);
}

}  // namespace
}  // namespace morvane::db
