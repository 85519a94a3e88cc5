// The session service on the real servers and SQLite files:
// sessions for new tabs, scripts, cancelling and closing.
#include "services/session_service.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "services/service_test_support.hpp"
#include "store/test_db.hpp"

namespace morvane::services {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::Admin;
using testing::LogLines;
using testing::MysqlConfig;
using testing::PostgresConfig;
using testing::Request;
using testing::SqliteConfig;

// The namespace-scope initialiser registers the environment before main starts the tests.
// Googletest owns the registered pointer, so nothing here may delete it.
const auto* const kNoPasswordInLogs =
    ::testing::AddGlobalTestEnvironment(new testing::NoPasswordInLogs);

// The two server databases are shared by the whole suite, while the store, engine and services are
// new for each test. A test that leaves rows in the shared items tables can therefore change what
// a later test counts.
class SessionServiceTest : public ::testing::Test {
 protected:
  // Unique names let several runs use the same servers at once. Googletest calls this once, before
  // the first test of the suite.
  static void SetUpTestSuite() {
    mysql_db_ = morvane::testing::UniqueName("ws");
    pg_db_ = morvane::testing::UniqueName("ws");
    Admin("mysql", morvane::testing::MysqlParams(), "CREATE DATABASE " + mysql_db_);
    Admin("mysql", morvane::testing::MysqlParams(), "CREATE TABLE " + mysql_db_ + ".items (id INT)");
    Admin("postgres", morvane::testing::PostgresParams(), "CREATE DATABASE " + pg_db_);
    // A PostgreSQL connection reaches only the database it was opened on, so creating the table
    // needs parameters that name the new database. MySQL can name the database in the statement
    // itself.
    auto in_pg_db = morvane::testing::PostgresParams();
    in_pg_db.database = pg_db_;
    Admin("postgres", in_pg_db, "CREATE TABLE items (id INT)");
  }
  static void TearDownTestSuite() {
    Admin("mysql", morvane::testing::MysqlParams(), "DROP DATABASE IF EXISTS " + mysql_db_);
    // FORCE ends connections still open on the database; without it PostgreSQL refuses to drop a
    // database in use.
    Admin("postgres", morvane::testing::PostgresParams(),
          "DROP DATABASE IF EXISTS " + pg_db_ + " WITH (FORCE)");
  }

  void SetUp() override { LogLines::Get().Mark(); }
  // Runs while the fixture's members still exist, and before the suite drops its databases. The
  // result is discarded, so a close that fails does not fail the test.
  void TearDown() override { (void)engine_->CloseAll(); }

  // Uses EXPECT because the ASSERT macros return void and cannot stand in a function with a return
  // value. After a failed connect the failure is recorded and the caller goes on with an empty
  // result.
  models::ConnectResult ConnectOrDie(const DBConfig& config) {
    auto r = connections_.Connect(Request(config, false));
    EXPECT_TRUE(r) << r.error().message;
    return r ? *r : models::ConnectResult{};
  }

  store::TestDb store_;
  // Members are built in the order they are declared, and the services below take this engine in
  // their constructors, so it must stay above them. All three share it, which lets a test check
  // through engine_ what a service did.
  std::shared_ptr<Engine> engine_ = std::make_shared<Engine>();
  ConnectionService connections_{engine_, store_.db, platform::NewCredentialStore()};
  SchemaService schema_{engine_, connections_};
  SessionService sessions_{engine_, connections_, schema_};
  static inline std::string mysql_db_;
  static inline std::string pg_db_;
};

// After each run the interface reads the session's state: the transaction
// the server reports, with the moment it began, and whether a connection
// is open; the buttons end the transaction on that connection.
TEST_F(SessionServiceTest, SessionStateShowsTheTransactionAndTheButtonsEndIt) {
  const auto connected = ConnectOrDie(MysqlConfig(mysql_db_));
  const std::string id = connected.session.session_id;
  auto fresh = sessions_.GetSessionState(id);
  ASSERT_TRUE(fresh) << fresh.error().message;
  // Comparing the whole text pins the key order and the null as well as the values. Connecting
  // alone leaves connected false; it turns true once a script has run below.
  EXPECT_EQ(models::Json(*fresh).dump(),
            R"({"pool_key":")" + connected.session.pool_key + R"(","database":")" + mysql_db_ +
                R"(","transaction":"none","transaction_started_at":null,"connected":false,"notice":""})");

  const auto before = std::chrono::system_clock::now();
  // The script ends without a COMMIT, so the transaction stays open on the session's connection
  // after RunQuery returns.
  ASSERT_TRUE(sessions_.RunQuery(id, "BEGIN; INSERT INTO items VALUES (1)"));
  auto open = sessions_.GetSessionState(id);
  ASSERT_TRUE(open);
  EXPECT_EQ(open->transaction, "open");
  EXPECT_TRUE(open->connected);
  ASSERT_TRUE(open->transaction_started_at);
  // The clock was read before BEGIN was sent, so it is a lower bound for the reported start.
  EXPECT_GE(open->transaction_started_at->time, before);
  // The trailing Z marks the moment as UTC in the JSON text.
  EXPECT_EQ(models::Json(*open)["transaction_started_at"].get<std::string>().back(), 'Z');

  LogLines::Get().Mark();
  auto rolled = sessions_.RollbackTransaction(id);
  ASSERT_TRUE(rolled) << rolled.error().message;
  EXPECT_EQ(rolled->transaction, "none");
  EXPECT_FALSE(rolled->transaction_started_at);
  EXPECT_TRUE(LogLines::Get().Logged("transaction rolled back"));
  auto count = sessions_.RunQuery(id, "SELECT COUNT(*) FROM items");
  ASSERT_TRUE(count);
  // Zero rows shows that the rollback reached the connection that did the insert. It also relies
  // on no other test leaving rows in this shared table.
  EXPECT_EQ(count->at(0).rows.At(0, 0).i, 0);

  // The rollback already ended the transaction, so a commit now has nothing to act on and must be
  // refused rather than answered as a success.
  auto nothing = sessions_.CommitTransaction(id);
  ASSERT_FALSE(nothing);
  EXPECT_EQ(nothing.error().message, "no transaction is open in this tab");
  EXPECT_TRUE(LogLines::Get().Logged("failed to commit transaction"));
  EXPECT_EQ(sessions_.GetSessionState("nope").error().message, "session not found");
}

TEST_F(SessionServiceTest, NewTabOpensASecondSessionOnTheSamePoolAndDatabase) {
  const auto connected = ConnectOrDie(MysqlConfig(mysql_db_));
  const std::string& key = connected.session.pool_key;
  auto tab = sessions_.NewTab(connected.session.session_id);
  ASSERT_TRUE(tab) << tab.error().message;

  EXPECT_NE(tab->session.session_id, connected.session.session_id);
  EXPECT_EQ(tab->session.pool_key, key);
  EXPECT_EQ(tab->session.database, mysql_db_);
  // The answer for a new tab carries no tables, no database list and no connection record; only
  // the session and the tab are filled in.
  EXPECT_TRUE(tab->session.tables.empty());
  EXPECT_FALSE(tab->session.databases);
  EXPECT_FALSE(tab->connection);
  ASSERT_TRUE(tab->tab);
  EXPECT_EQ(tab->tab->title, "New Query");
  EXPECT_EQ(tab->tab->type, "query");
  // A UUID in text form has 36 characters: 32 hexadecimal digits and 4 hyphens.
  EXPECT_EQ(tab->tab->id.size(), 36u);
  EXPECT_NE(tab->tab->id, tab->session.session_id);
  // One use belongs to the session from the connect and one to the new tab, so both hold the same
  // pool.
  EXPECT_EQ(engine_->pools().GetUsage(key), 2);
  EXPECT_EQ(LogLines::Get().Line("new tab session created"),
            "new tab session created " + tab->session.session_id + "=" + key);

  auto unknown = sessions_.NewTab("no-such-session");
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().message, "session not found");
  EXPECT_TRUE(LogLines::Get().Logged("failed to add session"));
}

TEST_F(SessionServiceTest, NewQueryTabOpensASessionOnTheGivenDatabaseWithItsTables) {
  // In both cases the connection's own database differs from the one asked for: none for MySQL,
  // morvane_test for PostgreSQL. A tab that fell back to the connection's database would fail the
  // checks below.
  const std::pair<DBConfig, std::string> cases[] = {
      {MysqlConfig(""), mysql_db_},
      {PostgresConfig("morvane_test"), pg_db_},
  };
  for (const auto& [config, database] : cases) {
    SCOPED_TRACE(config.driver.name());
    // NewQueryTab takes the id of the stored connection, not a session id, because it opens a
    // session of its own.
    const std::string id = ConnectOrDie(config).connection->id;
    LogLines::Get().Mark();
    auto tab = sessions_.NewQueryTab(id, database);
    ASSERT_TRUE(tab) << tab.error().message;
    EXPECT_EQ(tab->session.database, database);
    EXPECT_TRUE(tab->session.pool_key.ends_with("|" + database)) << tab->session.pool_key;
    ASSERT_EQ(tab->session.tables.size(), 1u);
    ASSERT_EQ(tab->session.tables[database].size(), 1u);
    EXPECT_EQ(tab->session.tables[database][0].name, "items");
    EXPECT_EQ(tab->tab->title, database);
    EXPECT_EQ(LogLines::Get().Line("new query tab session created"),
              "new query tab session created sessionID=" + tab->session.session_id +
                  " database=" + database);
    // The session works on that database.
    auto run = sessions_.RunQuery(tab->session.session_id, "SELECT count(*) FROM items");
    ASSERT_TRUE(run);
    // RunQuery succeeds even when a statement in it fails, so the statement's own error must be
    // checked too.
    EXPECT_EQ(run->at(0).error, "");

  }

  // No database: nothing is listed (PostgreSQL always needs one).
  const std::string id = ConnectOrDie(MysqlConfig(mysql_db_)).connection->id;
  // The empty name is passed on as it is: the session has no database, no tables are listed and
  // the tab gets an empty title.
  auto blank = sessions_.NewQueryTab(id, "");
  ASSERT_TRUE(blank) << blank.error().message;
  EXPECT_EQ(blank->session.database, "");
  EXPECT_TRUE(blank->session.tables.empty());
  EXPECT_EQ(blank->tab->title, "");

  auto unknown = sessions_.NewQueryTab("no-such-connection", "x");
  ASSERT_FALSE(unknown);
  // The id is looked up among the stored connections first, so the error is the store's and not
  // the engine's "session not found".
  EXPECT_EQ(unknown.error().message, kNoRows);
  EXPECT_TRUE(LogLines::Get().Logged("failed to get connection config"));
}

// A SQLite connection's database is its file; the tab's database is a
// schema in it. The session must work on the connection's file, not on a
// new file named after the schema.
TEST_F(SessionServiceTest, SqliteQueryTabsWorkOnTheConnectionsFile) {
  const std::string file = store_.dir.File("data.db");
  const std::string id = ConnectOrDie(SqliteConfig(file)).connection->id;
  // The row is written through the connection's file. A session on any other file would find no
  // notes table, so reading the row back proves that both use the same one.
  ASSERT_TRUE(schema_.ApplyTableChanges(id, "main", "CREATE TABLE notes (body TEXT);"
                                                         "INSERT INTO notes VALUES ('kept')"));
  // Remembers whether the working directory already holds something called main, so that a
  // leftover from elsewhere does not fail the comparison at the end.
  const bool main_file_before = fs::exists("main");

  auto tab = sessions_.NewQueryTab(id, "main");
  ASSERT_TRUE(tab) << tab.error().message;
  // The pool is keyed by the file, while the session's database is the schema name; the two must
  // not be mixed up for SQLite.
  EXPECT_EQ(tab->session.pool_key, "sqlite3|" + file);
  EXPECT_EQ(tab->session.database, "main");
  ASSERT_EQ(tab->session.tables["main"].size(), 1u);
  EXPECT_EQ(tab->session.tables["main"][0].name, "notes");
  EXPECT_EQ(tab->tab->title, "main");

  auto run = sessions_.RunQuery(tab->session.session_id, "SELECT body FROM notes");
  ASSERT_TRUE(run) << run.error().message;
  ASSERT_EQ(run->size(), 1u);
  EXPECT_EQ(run->at(0).error, "");
  EXPECT_EQ(run->at(0).rows.size(), 1u);
  EXPECT_EQ(fs::exists("main"), main_file_before);
  EXPECT_FALSE(fs::exists(store_.dir.File("main")));
}

// The tables are listed on the connection's stored database; when that is
// gone the listing fails, and the session opened for the tab is closed again.
TEST_F(SessionServiceTest, NewQueryTabLeavesNoSessionBehindWhenTheListingFails) {
  // This test drops its database midway, so it cannot use the one shared by the suite.
  const std::string doomed = morvane::testing::UniqueName("doomed");
  Admin("postgres", morvane::testing::PostgresParams(), "CREATE DATABASE " + doomed);
  const std::string id = ConnectOrDie(PostgresConfig(doomed)).connection->id;
  // Closing everything first makes the engine let go of its connections, so the listing below has
  // to connect again and meets the missing database.
  ASSERT_TRUE(sessions_.CloseAll());
  Admin("postgres", morvane::testing::PostgresParams(),
        "DROP DATABASE " + doomed + " WITH (FORCE)");

  LogLines::Get().Mark();
  // The tab's own database still exists, so the failure can come only from the stored connection's
  // database. The error is expected to name that one.
  auto tab = sessions_.NewQueryTab(id, pg_db_);
  ASSERT_FALSE(tab);
  EXPECT_NE(tab.error().message.find(doomed), std::string::npos) << tab.error().message;
  EXPECT_TRUE(LogLines::Get().Logged("failed to list tables"));
  EXPECT_TRUE(engine_->ListSessions().empty());
  // A session left open would still count as a use of the pool for the tab's database, even if it
  // were no longer listed.
  EXPECT_EQ(engine_->pools().GetUsage(PoolKey(PostgresConfig(pg_db_))), 0);
}

TEST_F(SessionServiceTest, ScriptsAnswerOneResultPerStatement) {
  const std::string session = ConnectOrDie(SqliteConfig(store_.dir.File("s.db"))).session.session_id;
  // The middle statement fails on purpose. The third must still run, so a failed statement does
  // not end the script.
  auto results = sessions_.RunQuery(session, "SELECT 1; SELECT * FROM nosuch; SELECT 3");
  ASSERT_TRUE(results) << results.error().message;
  ASSERT_EQ(results->size(), 3u);
  EXPECT_EQ((*results)[0].error, "");
  EXPECT_NE((*results)[1].error, "");
  EXPECT_EQ((*results)[2].error, "");
  EXPECT_EQ(LogLines::Get().Line("query executed"), "query executed sessionID=" + session);
  // Statement errors travel inside the results; the call itself succeeded, so no failure is
  // logged.
  EXPECT_FALSE(LogLines::Get().Logged("failed to run query"));

  auto empty = sessions_.RunQuery(session, "");
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().message, "query is empty");
  EXPECT_TRUE(LogLines::Get().Logged("failed to run query"));
}

TEST_F(SessionServiceTest, CancelFromAnotherThreadStopsTheRunningStatementOnly) {
  const std::string session = ConnectOrDie(PostgresConfig(pg_db_)).session.session_id;
  // The unique alias lets the polling query find this one statement among all those active on a
  // shared server.
  const std::string marker = morvane::testing::UniqueName("sleeper");
  // RunQuery blocks until the script ends, so it needs its own thread. The future's destructor
  // waits for that thread, so even a failed assertion leaves the test only after the script has
  // ended.
  auto running = std::async(std::launch::async, [&] {
    return sessions_.RunQuery(session, "SELECT pg_sleep(30) AS " + marker + "; SELECT 2");
  });

  // Cancel once the statement is seen running on the server.
  auto pool = db::Pool::Open(db::DriverKind::kPostgres, morvane::testing::PostgresParams());
  bool seen = false;
  // At most 200 rounds with 50 ms pauses, so about 10 seconds plus the time the queries take.
  for (int i = 0; i < 200 && !seen; ++i) {
    // The pattern has no percent sign at its end, so it matches only text that ends with the
    // alias. The polling query is active too, but its own text ends with a quote and is not
    // counted.
    auto rows = pool->Query(db::CancelToken(),
                               "SELECT count(*) FROM pg_stat_activity WHERE state = 'active' AND "
                               "query LIKE '%AS " + marker + "'");
    ASSERT_TRUE(rows) << rows.error().message;
    seen = rows->Next() && rows->Get(0).AsInt() > 0;
    if (!seen) std::this_thread::sleep_for(50ms);
  }
  ASSERT_TRUE(seen) << "the statement never showed up as running";
  ASSERT_TRUE(sessions_.CancelQuery(session));

  ASSERT_EQ(running.wait_for(20s), std::future_status::ready);
  auto results = running.get();
  ASSERT_TRUE(results) << results.error().message;
  ASSERT_EQ(results->size(), 2u);
  EXPECT_EQ((*results)[0].error, db::kCancelledMessage);
  // The cancel hits the statement that was running, not the script: SELECT 2 still runs and
  // succeeds.
  EXPECT_EQ((*results)[1].error, "");
  EXPECT_EQ(LogLines::Get().Line("query cancelled"), "query cancelled sessionID=" + session);

  // Nothing running: still fine. Unknown session: the engine's error.
  EXPECT_TRUE(sessions_.CancelQuery(session));
  auto unknown = sessions_.CancelQuery("no-such-session");
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().message, "session not found");
  EXPECT_TRUE(LogLines::Get().Logged("failed to cancel query"));
}

TEST_F(SessionServiceTest, ClosingSessionsAndEverything) {
  const auto connected = ConnectOrDie(SqliteConfig(store_.dir.File("c.db")));
  const std::string session = connected.session.session_id;
  ASSERT_TRUE(sessions_.CloseSession(session));
  EXPECT_EQ(LogLines::Get().Line("session closed"), "session closed sessionID=" + session);
  // Closing the only session on the pool must bring its use count back to zero, or the pool would
  // look busy for ever.
  EXPECT_EQ(engine_->pools().GetUsage(connected.session.pool_key), 0);

  auto again = sessions_.CloseSession(session);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message, "session not found");
  EXPECT_TRUE(LogLines::Get().Logged("failed to close session"));

  // Leaves one session open, so that the first CloseAll has something to close. The second call
  // shows that closing with nothing open succeeds as well.
  ConnectOrDie(SqliteConfig(store_.dir.File("d.db")));
  EXPECT_TRUE(sessions_.CloseAll());
  EXPECT_TRUE(sessions_.CloseAll());
  EXPECT_TRUE(engine_->ListSessions().empty());
  EXPECT_TRUE(LogLines::Get().Logged("all sessions and pools closed"));
}

TEST_F(SessionServiceTest, SetActiveDatabaseMovesTheSessionAndLogsIt) {
  auto connected = connections_.Connect(Request(PostgresConfig(pg_db_), false));
  ASSERT_TRUE(connected);
  const std::string session = connected->session.session_id;
  auto key = sessions_.SetActiveDatabase(session, "morvane_test");
  ASSERT_TRUE(key) << key.error().message;
  // The answer is the key of the pool the session now uses. It ends with the new database's name,
  // so a caller holding the old key must replace it.
  EXPECT_TRUE(key->ends_with("|morvane_test"));
  EXPECT_EQ(LogLines::Get().Line("active database set"),
            "active database set sessionID=" + session + " database=morvane_test");

  auto unknown = sessions_.SetActiveDatabase("no-such-session", "x");
  ASSERT_FALSE(unknown);
  EXPECT_TRUE(LogLines::Get().Logged("failed to set active database error=\"session not found\""));
}

}  // namespace
}  // namespace morvane::services
