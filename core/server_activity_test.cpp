// The sessions of the real MariaDB and PostgreSQL servers as the engine
// lists them: a sleeping session of the test's own, its cancel and its end,
// a lock held by one session that another waits for, and what a user
// without the right to see others' sessions is shown.
#include "core/server_activity.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "core/engine.hpp"
#include "testing/private_server.hpp"
#include "testing/test_servers.hpp"

namespace morvane {
namespace {

using namespace std::chrono_literals;
using db::DriverKind;

// Turns a test server's connection parameters into the config the engine takes. The database is
// passed apart from them because the MySQL sessions here open with none.
DBConfig ConfigOf(DriverKind kind, const db::ConnectParams& p, const std::string& db) {
  DBConfig c;
  c.driver = kind == DriverKind::kMysql ? "mysql" : "postgres";
  c.host = p.host;
  c.port = p.port;
  c.user = p.user;
  c.pass = p.password;
  c.db = db;
  return c;
}

// Runs each TEST_P once per server kind, which GetParam names. gtest builds a new fixture for each
// run, so the engine and its sessions are not shared between tests.
class ServerActivityTest : public ::testing::TestWithParam<DriverKind> {
 protected:
  // Closes the sessions a test left open, also when a failed ASSERT ended it early. The result is
  // dropped because the test's verdict doesn't depend on it.
  void TearDown() override { (void)engine_.CloseAll(); }

  bool pg() const { return GetParam() == DriverKind::kPostgres; }
  DBConfig Config() const {
    return pg() ? ConfigOf(GetParam(), testing::PostgresParams(), testing::PostgresParams().database)
                : ConfigOf(GetParam(), testing::MysqlParams(), "");
  }

  // The three handles a test needs for one session: the engine's id to run queries, the pool key
  // to list and signal, and the server's own id, which is what ServerSession::id is compared with.
  struct Opened {
    std::string session;
    std::string pool_key;
    int64_t server_id = 0;
  };
  // Creates a session and asks the server for its id through that same session. The answer stays
  // true for later statements because a session keeps one connection. When the session can't be
  // created, the failure is recorded and the result has empty strings and id 0.
  Opened Open(const DBConfig& config) {
    auto r = engine_.CreateSession(config);
    EXPECT_TRUE(r) << r.error().message;
    if (!r) return {};
    auto id = engine_.RunQuery(r->session_id, pg() ? "SELECT pg_backend_pid()" : "SELECT CONNECTION_ID()");
    EXPECT_TRUE(id && id->size() == 1 && id->at(0).error.empty());
    // The id may arrive as an integer or as text, so both forms are turned into int64_t.
    const auto cell = id->at(0).rows.At(0, 0);
    return {r->session_id, r->pool_key,
            cell.kind == RowSet::Kind::kInt ? cell.i : std::stoll(std::string(cell.text))};
  }

  // Lists until `want` holds of the session with the id (or of its absence).
  std::optional<ServerSession> WaitFor(const std::string& pool_key, int64_t id,
                                       const std::function<bool(const ServerSession*)>& want) {
    // Lists every 50 ms for up to 20 seconds. `want` gets nullptr when the id is not listed, so a
    // caller can wait for a session to vanish. In that case the answer is nullopt, as it is on a
    // timeout, but a timeout also records a failure.
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < deadline) {
      auto listed = engine_.ListServerActivity(pool_key);
      EXPECT_TRUE(listed) << listed.error().message;
      if (!listed) return std::nullopt;
      // Points into `listed`, which lives for one round of the loop, so the session is copied
      // before it is returned.
      const ServerSession* found = nullptr;
      for (const ServerSession& s : listed->sessions)
        if (s.id == id) found = &s;
      if (want(found)) return found ? std::optional(*found) : std::nullopt;
      std::this_thread::sleep_for(50ms);
    }
    ADD_FAILURE() << "session " << id << " never became as expected";
    return std::nullopt;
  }

  Engine engine_;
};

// Follows one session through both signals: a cancel must end its statement and leave the
// connection usable, and a terminate must take it off the list.
TEST_P(ServerActivityTest, ASleepingSessionIsListedCancelEndsItsStatementTerminateEndsIt) {
  const Opened victim = Open(Config());
  const auto started = std::chrono::steady_clock::now();
  // RunQuery answers only when the sleep ends, so it runs on its own thread while this one lists
  // and cancels.
  auto sleeping = std::async(std::launch::async, [&] {
    return engine_.RunQuery(victim.session, pg() ? "SELECT pg_sleep(30)" : "SELECT SLEEP(30)");
  });
  // Not being idle is asked for as well as the text, because PostgreSQL goes on showing an idle
  // session's last query. The cancel must not be sent before the sleep is running, or it would
  // have nothing to end.
  auto shown = WaitFor(victim.pool_key, victim.server_id, [&](const ServerSession* s) {
    return s && s->query.find(pg() ? "pg_sleep(30)" : "SLEEP(30)") != std::string::npos && !s->idle;
  });
  ASSERT_TRUE(shown);
  EXPECT_TRUE(shown->own);
  EXPECT_EQ(shown->user, testing::MysqlParams().user);
  if (pg()) {
    EXPECT_EQ(shown->state, "active");
    EXPECT_EQ(shown->application, "Morvane");
  } else {
    EXPECT_EQ(shown->command, "Query");
  }

  ASSERT_TRUE(engine_.SignalServerSession(victim.pool_key, victim.server_id, false));
  ASSERT_EQ(sleeping.wait_for(15s), std::future_status::ready);
  // The two waits may add up to 20 + 15 = 35 seconds, longer than the sleep of 30. Staying under
  // 25 is what shows that the cancel ended it.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 25s);
  auto again = engine_.RunQuery(victim.session, "SELECT 1");
  ASSERT_TRUE(again);
  EXPECT_EQ(again->at(0).error, "") << "the session stays connected";

  ASSERT_TRUE(engine_.SignalServerSession(victim.pool_key, victim.server_id, true));
  // The server may need a moment to end the session, so the next signal waits until it is no
  // longer listed.
  WaitFor(victim.pool_key, victim.server_id, [](const ServerSession* s) { return s == nullptr; });
  // The server's own answer for a session that has ended.
  auto gone = engine_.SignalServerSession(victim.pool_key, victim.server_id, false);
  ASSERT_FALSE(gone);
  EXPECT_NE(gone.error().message.find(pg() ? "is not a PostgreSQL backend process" : "Unknown thread id"),
            std::string::npos)
      << gone.error().message;
}

// Two sessions update the same row: the first keeps its transaction open, so the second waits and
// must name the first one's pid in blocked_by.
TEST_P(ServerActivityTest, ASessionWaitingForARowLockNamesTheOneHoldingIt) {
  if (!pg()) GTEST_SKIP() << "only PostgreSQL says who blocks whom";
  const Opened holder = Open(Config());
  const Opened waiter = Open(Config());
  const std::string table = testing::UniqueName("activity_lock");
  // at(1) is the answer to the second statement of the script, here the INSERT and below the
  // UPDATE.
  ASSERT_EQ(engine_.RunQuery(holder.session, "CREATE TABLE " + table + " (id INT PRIMARY KEY, v INT); "
                                             "INSERT INTO " + table + " VALUES (1, 0)")->at(1).error, "");
  // The transaction stays open after this run because the session keeps its connection, and with
  // it the row lock the waiter will meet.
  ASSERT_EQ(engine_.RunQuery(holder.session, "BEGIN; UPDATE " + table + " SET v = 1 WHERE id = 1")
                ->at(1)
                .error,
            "");
  // This UPDATE can't finish before the holder's ROLLBACK, so it needs a thread of its own.
  auto blocked = std::async(std::launch::async, [&] {
    return engine_.RunQuery(waiter.session, "UPDATE " + table + " SET v = 2 WHERE id = 1");
  });
  auto shown = WaitFor(waiter.pool_key, waiter.server_id,
                       [](const ServerSession* s) { return s && !s->blocked_by.empty(); });
  ASSERT_TRUE(shown);
  EXPECT_EQ(shown->blocked_by, std::vector<int64_t>{holder.server_id});
  // rfind with position 0 finds "Lock" only at the very start, so this checks the prefix and
  // leaves the rest of the event open.
  EXPECT_EQ(shown->wait_event.rfind("Lock", 0), 0u) << shown->wait_event;
  // Ending the holder's transaction frees the row, and the waiter's UPDATE then goes through
  // without an error.
  ASSERT_TRUE(engine_.RunQuery(holder.session, "ROLLBACK"));
  ASSERT_EQ(blocked.wait_for(15s), std::future_status::ready);
  EXPECT_EQ(blocked.get()->at(0).error, "");
  engine_.RunQuery(holder.session, "DROP TABLE " + table);
}

// A user who may not see others' sessions sees their own, with a note:
// PostgreSQL's test account is not in pg_read_all_stats, and a MariaDB
// account is made without PROCESS for the test.
TEST_P(ServerActivityTest, WithoutTheRightToSeeOthersOnlyOwnSessionsAreListedWithANote) {
  DBConfig config = Config();
  std::string made_user;
  // A session of another user, opened first so that it exists while the list is read and its
  // absence there means something.
  const Opened other = [&] {
    if (pg()) {
      DBConfig tls = ConfigOf(GetParam(), testing::TlsPostgresParams(), "postgres");
      tls.ssl = true;
      return Open(tls);
    }
    return Open(Config());
  }();
  if (!pg()) {
    made_user = testing::UniqueName("activity_nobody");
    // A throw-away password: the name is random already.
    auto made = engine_.RunQuery(other.session, "CREATE USER '" + made_user + "'@'%' IDENTIFIED BY '" +
                                                    made_user + "'");
    ASSERT_TRUE(made);
    ASSERT_EQ(made->at(0).error, "");
    // From here the config logs in as the new account, so `mine` and the expected user below are
    // that account's.
    config.user = made_user;
    config.pass = made_user;
  }
  const Opened mine = Open(config);
  auto listed = engine_.ListServerActivity(mine.pool_key);
  ASSERT_TRUE(listed) << listed.error().message;
  EXPECT_NE(listed->note.find(pg() ? "pg_read_all_stats" : "PROCESS privilege"), std::string::npos)
      << listed->note;
  // The checks in the loop would all pass on an empty list, so the test also asks that its own
  // session was seen.
  bool saw_mine = false;
  for (const ServerSession& s : listed->sessions) {
    EXPECT_NE(s.id, other.server_id) << "another user's session is listed";
    EXPECT_EQ(s.user, config.user);
    saw_mine = saw_mine || s.id == mine.server_id;
  }
  EXPECT_TRUE(saw_mine);
  // Closed first because MySQL's DROP USER does not end the sessions the user has open.
  if (!made_user.empty()) {
    (void)engine_.CloseSession(mine.session);
    engine_.RunQuery(other.session, "DROP USER '" + made_user + "'@'%'");
  }
}

// Refreshing while the server is down answers the client library's error
// (the interface shows it and tries again); nothing is left hanging.
TEST_P(ServerActivityTest, AListingWhileTheServerIsDownAnswersItsError) {
  // A server of the test's own, since it is stopped halfway and the other tests need the shared
  // ones running.
  auto server = testing::PrivateServer::Start(GetParam());
  ASSERT_TRUE(server);
  auto r = engine_.CreateSession(server->Config());
  ASSERT_TRUE(r) << r.error().message;
  // A listing that works first shows that the later error comes from the stopped server and not
  // from the setup.
  auto listed = engine_.ListServerActivity(r->pool_key);
  ASSERT_TRUE(listed) << listed.error().message;
  EXPECT_FALSE(listed->sessions.empty());
  server.reset();
  auto down = engine_.ListServerActivity(r->pool_key);
  ASSERT_FALSE(down);
  EXPECT_NE(down.error().message, "");
}

// Not part of the fixture, as SQLite needs no server. `dir` is declared before `engine`, so it is
// destroyed after it, when the engine is done with the file.
TEST(ServerActivity, SqliteHasNone) {
  testing::TempDir dir;
  Engine engine;
  DBConfig c;
  c.driver = "sqlite";
  c.db = dir.File("a.db");
  auto r = engine.CreateSession(c);
  ASSERT_TRUE(r);
  EXPECT_EQ(engine.ListServerActivity(r->pool_key).error().message, "SQLite has no server sessions");
  (void)engine.CloseAll();
}

INSTANTIATE_TEST_SUITE_P(Kinds, ServerActivityTest,
                         ::testing::Values(DriverKind::kMysql, DriverKind::kPostgres),
                         [](const auto& info) {
                           // The name becomes the last part of the test's name, as in
                           // Kinds/ServerActivityTest.<test>/Mysql. gtest wants these names unique
                           // and made of letters, digits and underscores.
                           return info.param == DriverKind::kMysql ? "Mysql" : "Postgres";
                         });

}  // namespace
}  // namespace morvane
