#include "core/pool/pool_manager.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "core/pool/config_params.hpp"
#include "testing/private_server.hpp"
#include "testing/test_servers.hpp"

namespace morvane {
namespace {

DBConfig Sqlite(const std::string& path, const std::string& driver = "sqlite") {
  DBConfig c;
  c.driver = driver;
  c.db = path;
  return c;
}

DBConfig Postgres() {
  auto p = testing::PostgresParams();
  DBConfig c;
  c.driver = "postgres";
  c.host = p.host;
  c.port = p.port;
  c.user = p.user;
  c.pass = p.password;
  c.db = p.database;
  return c;
}

TEST(PoolKey, Forms) {
  DBConfig mysql{.driver = "mysql", .host = "127.0.0.1", .port = 3306, .user = "root",
                 .pass = "secret", .db = "shop", .ssl = true, .opts = "parseTime=true"};
  EXPECT_EQ(PoolKey(mysql), "mysql|root@127.0.0.1:3306|shop|tls");
  mysql.ssl = false;
  mysql.pass = "other";
  mysql.opts.clear();
  EXPECT_EQ(PoolKey(mysql), "mysql|root@127.0.0.1:3306|shop");
  DBConfig pg{.driver = "postgres", .host = "127.0.0.1", .port = 5432, .user = "app"};
  EXPECT_EQ(PoolKey(pg), "postgres|app@127.0.0.1:5432|");
  EXPECT_EQ(PoolKey(Sqlite("C:\\data\\app.db", "sqlite3")), "sqlite3|C:\\data\\app.db");
  // Either name of SQLite pools under "sqlite3".
  EXPECT_EQ(PoolKey(Sqlite("C:\\data\\app.db", "sqlite")), "sqlite3|C:\\data\\app.db");

  // What TLS checks, and with which files, makes another pool: one that
  // checks less must never serve a configuration that asks for more. The
  // files count only with TLS on.
  pg.ssl = true;
  EXPECT_EQ(PoolKey(pg), "postgres|app@127.0.0.1:5432||tls");
  pg.ssl_mode = "require";
  EXPECT_EQ(PoolKey(pg), "postgres|app@127.0.0.1:5432||tls");
  pg.ssl_mode = "verify-full";
  pg.ssl_ca = "/ca.pem";
  EXPECT_EQ(PoolKey(pg), "postgres|app@127.0.0.1:5432||tls=verify-full|ca=/ca.pem");
  pg.ssl_cert = "/c.pem";
  pg.ssl_key = "/k.pem";
  EXPECT_EQ(PoolKey(pg),
            "postgres|app@127.0.0.1:5432||tls=verify-full|ca=/ca.pem|cert=/c.pem|key=/k.pem");
  pg.ssl = false;
  EXPECT_EQ(PoolKey(pg), "postgres|app@127.0.0.1:5432|");
}

TEST(ConnectParamsOf, Forms) {
  DBConfig mysql{.driver = "mysql", .host = "h", .port = 3306, .user = "u", .pass = "p w",
                 .db = "shop", .opts = "parseTime=true"};
  // The client library gets the values unquoted.
  auto params = ConnectParamsOf(db::DriverKind::kMysql, mysql);
  ASSERT_TRUE(params);
  EXPECT_EQ(params->password, "p w");
  EXPECT_EQ(params->options, "parseTime=true");
  EXPECT_EQ(ConnectParamsOf(db::DriverKind::kSqlite, Sqlite("/tmp/a.db"))->database, "/tmp/a.db");
  // The drivers are told to insist on TLS when the configuration asks.
  EXPECT_FALSE(params->tls);
  mysql.ssl = true;
  EXPECT_TRUE(ConnectParamsOf(db::DriverKind::kMysql, mysql)->tls);
  DBConfig pg{.driver = "postgres", .host = "h", .port = 5432, .user = "u", .db = "d", .ssl = true};
  EXPECT_TRUE(ConnectParamsOf(db::DriverKind::kPostgres, pg)->tls);

  // The TLS mode and files, only with TLS on; an unknown mode is refused
  // rather than taken as a weaker one.
  struct Case {
    const char* mode;
    db::TlsVerify verify;
  } modes[] = {{"", db::TlsVerify::kNone},
               {"require", db::TlsVerify::kNone},
               {"verify-ca", db::TlsVerify::kCa},
               {"verify-full", db::TlsVerify::kFull}};
  pg.ssl_ca = "/ca.pem";
  pg.ssl_cert = "/c.pem";
  pg.ssl_key = "/k.pem";
  for (const Case& c : modes) {
    pg.ssl_mode = c.mode;
    auto p = ConnectParamsOf(db::DriverKind::kPostgres, pg);
    ASSERT_TRUE(p) << c.mode;
    EXPECT_EQ(p->tls_verify, c.verify) << c.mode;
    EXPECT_EQ(p->tls_ca + p->tls_cert + p->tls_key, "/ca.pem/c.pem/k.pem");
  }
  pg.ssl_mode = "verify_full";
  auto unknown = ConnectParamsOf(db::DriverKind::kPostgres, pg);
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().message, "unknown TLS mode: verify_full");
  pg.ssl = false;
  auto off = ConnectParamsOf(db::DriverKind::kPostgres, pg);
  ASSERT_TRUE(off);
  EXPECT_FALSE(off->tls);
  EXPECT_EQ(off->tls_ca + off->tls_cert + off->tls_key, "");
}

TEST(PoolManager, ConfigurationErrors) {
  PoolManager m;
  struct Case {
    DBConfig config;
    std::string error;
  } cases[] = {
      {{.driver = "oracle", .host = "h"}, "unsupported driver: oracle"},
      {{.driver = ""}, "unsupported driver: "},
      {{.driver = "mysql", .port = 3306}, "failed to build DSN: mysql host required"},
      {{.driver = "postgres", .host = "h"}, "failed to build DSN: postgres requires database"},
      {{.driver = "sqlite"}, "failed to build DSN: sqlite requires file path"},
  };
  for (const Case& c : cases) {
    auto db = m.GetDB(c.config);
    ASSERT_FALSE(db);
    EXPECT_EQ(db.error().message, c.error);
    auto test = m.TestConnection(c.config);
    ASSERT_FALSE(test);
    EXPECT_EQ(test.error().message, c.error);
  }
}

TEST(PoolManager, UnreachableServersLeaveNothingBehind) {
  PoolManager m;
  for (std::string driver : {"mysql", "postgres"}) {
    DBConfig c{.driver = driver, .host = "127.0.0.1", .port = 1, .user = "u", .db = "d"};
    auto test = m.TestConnection(c);
    ASSERT_FALSE(test);
    EXPECT_TRUE(test.error().message.starts_with("failed to ping database: ")) << test.error().message;
    auto db = m.GetDB(c);
    ASSERT_FALSE(db);
    EXPECT_TRUE(db.error().message.starts_with("failed to ping database: "));
    EXPECT_FALSE(m.GetPool(PoolKey(c)));
    EXPECT_FALSE(m.GetConfig(PoolKey(c)));
  }
}

TEST(PoolManager, SqliteDriverNamesAndUsageCounting) {
  testing::TempDir dir;
  PoolManager m;
  DBConfig c = Sqlite(dir.File("a.db"));
  EXPECT_EQ(m.RegisterConfig(c), "sqlite3|" + c.db);
  auto entry = m.GetDB(c);
  ASSERT_TRUE(entry) << entry.error().message;
  EXPECT_EQ(entry->key, "sqlite3|" + c.db);
  EXPECT_EQ(m.GetConfig(entry->key)->driver.kind(), db::DriverKind::kSqlite);
  EXPECT_EQ(m.GetUsage(entry->key), 0);

  // A second GetDB answers the same pool without touching the count.
  EXPECT_EQ(m.GetDB(c)->handle, entry->handle);

  m.Acquire(entry->key);
  m.Acquire(entry->key);
  EXPECT_EQ(m.GetUsage(entry->key), 2);
  m.Release(entry->key);
  EXPECT_EQ(m.GetUsage(entry->key), 1);
  EXPECT_FALSE(entry->handle->closed());
  m.Release(entry->key);
  EXPECT_EQ(m.GetUsage(entry->key), 0);
  EXPECT_TRUE(entry->handle->closed());
  EXPECT_FALSE(m.GetPool(entry->key));
  EXPECT_FALSE(m.GetConfig(entry->key));
  // A handle someone still holds answers errors, not crashes.
  auto closed = entry->handle->Exec(db::CancelToken(), "SELECT 1");
  ASSERT_FALSE(closed);
  EXPECT_EQ(closed.error().message, db::kPoolClosedMessage);

  // Unknown keys: nothing happens.
  m.Acquire("nope");
  m.Release("nope");
  EXPECT_EQ(m.GetUsage("nope"), 0);
  EXPECT_EQ(m.GetPool("nope").error().message, "pool not found for key: nope");

  // A pool that nobody acquired closes on its first release.
  auto fresh = m.GetDB(c);
  ASSERT_TRUE(fresh);
  m.Release(fresh->key);
  EXPECT_TRUE(fresh->handle->closed());
}

TEST(PoolManager, CloseAllKeepsRegistrationsWithoutPool) {
  testing::TempDir dir;
  PoolManager m;
  auto a = m.GetDB(Sqlite(dir.File("a.db")));
  ASSERT_TRUE(a);
  std::string registered = m.RegisterConfig(Sqlite(dir.File("b.db")));
  EXPECT_TRUE(m.CloseAll());
  EXPECT_TRUE(a->handle->closed());
  EXPECT_FALSE(m.GetPool(a->key));
  EXPECT_TRUE(m.GetConfig(registered));
}

TEST(PoolManager, DifferentPasswordsShareOnePool) {
  PoolManager m;
  DBConfig good = Postgres();
  auto first = m.GetDB(good);
  ASSERT_TRUE(first) << first.error().message;
  DBConfig other = good;
  other.pass = "not the password";
  other.opts = "application_name=x";
  auto second = m.GetDB(other);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->key, first->key);
  EXPECT_EQ(second->handle, first->handle);
  // The configuration kept is the one the pool was opened with.
  EXPECT_EQ(m.GetConfig(first->key)->pass, good.pass);
}

TEST(PoolManager, WrongPasswordIsRefusedByTheServer) {
  PoolManager m;
  DBConfig c = Postgres();
  c.pass = "wrong";
  auto test = m.TestConnection(c);
  ASSERT_FALSE(test);
  EXPECT_TRUE(test.error().message.starts_with("failed to ping database: "));
  EXPECT_NE(test.error().message.find("password authentication failed"), std::string::npos)
      << test.error().message;
}

// A server that stops answering (here: a private one, stopped) holds back
// only the callers that want its pool: another pool is found, opened and
// queried at once meanwhile, a second caller for the hung pool waits for
// the first one's attempt, and every attempt ends at the connect deadline.
TEST(PoolManager, AHungServerStallsNoOtherPool) {
  using Clock = std::chrono::steady_clock;
  auto server = testing::PrivateServer::Start(db::DriverKind::kPostgres);
  ASSERT_TRUE(server) << "could not start a private PostgreSQL server";
  testing::TempDir dir;
  PoolManager m;
  auto sqlite = m.GetDB(Sqlite(dir.File("a.db")));
  ASSERT_TRUE(sqlite) << sqlite.error().message;

  server->Hang();
  // Should the pool manager still block, the server comes back after a
  // while and the test fails instead of hanging.
  std::mutex watch_mu;
  std::condition_variable watch_cv;
  bool finished = false;
  std::thread watchdog([&] {
    std::unique_lock lock(watch_mu);
    if (!watch_cv.wait_for(lock, std::chrono::seconds(40), [&] { return finished; })) server->Resume();
  });
  struct Attempt {
    Result<PoolEntry> result = Fail("not run");
    Clock::duration took{};
  };
  Attempt first, second;
  auto attempt = [&](Attempt& a) {
    const auto start = Clock::now();
    a.result = m.GetDB(server->Config());
    a.took = Clock::now() - start;
  };
  std::thread t1(attempt, std::ref(first));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  std::thread t2(attempt, std::ref(second));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));

  const auto start = Clock::now();
  auto found = m.GetPool(sqlite->key);
  ASSERT_TRUE(found);
  auto rows = (*found)->Query(db::CancelToken(), "SELECT 1");
  ASSERT_TRUE(rows) << rows.error().message;
  auto other = m.GetDB(Sqlite(dir.File("b.db")));
  ASSERT_TRUE(other) << other.error().message;
  EXPECT_EQ(m.GetUsage(sqlite->key), 0);
  const auto unrelated = Clock::now() - start;
  RecordProperty("unrelated_wait_ms",
                 std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(unrelated).count()));
  EXPECT_LT(unrelated, std::chrono::seconds(2))
      << "another pool waited " << std::chrono::duration<double>(unrelated).count()
      << " s for the hung server";

  t1.join();
  t2.join();
  for (Attempt* a : {&first, &second}) {
    ASSERT_FALSE(a->result);
    EXPECT_NE(a->result.error().message.find("timeout expired"), std::string::npos)
        << a->result.error().message;
    EXPECT_LT(a->took, std::chrono::seconds(20)) << "no connect deadline";
  }
  // The second caller waited for the first one's attempt, not one of its own.
  EXPECT_LT(second.took, first.took);

  {
    std::lock_guard lock(watch_mu);
    finished = true;
  }
  watch_cv.notify_one();
  watchdog.join();
  server->Resume();
  auto back = m.GetDB(server->Config());
  ASSERT_TRUE(back) << back.error().message;
}

}  // namespace
}  // namespace morvane
