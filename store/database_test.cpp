/*
 * Exercises the opening and migrating of the local store against real SQLite files in a temporary
 * folder. The fixture's Start runs InitDatabase and keeps its log; VersionLog then reduces that
 * log to the migration steps, and Column reads back what the file holds. Many tests start several
 * times on the same folder, with different migration lists, to act out upgrades, failures and
 * newer releases. A handle has to be released before the next start where the test means the store
 * to have been closed in between.
 */
#include "store/database.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <regex>
#include <sstream>

#include "store/connection_store.hpp"
#include "store/query_history_store.hpp"
#include "store/tab_store.hpp"
#include "store/test_db.hpp"
#include "store/workspace_store.hpp"
#include "testing/source_dir.hpp"

namespace morvane::store {
namespace {

namespace fs = std::filesystem;

// The version that the built-in migrations reach, and the one after it.
const std::string kLatest = std::to_string(EmbeddedMigrations().size());
// The version reached when WithSecond adds one migration to the built-in ones.
const std::string kNext = std::to_string(EmbeddedMigrations().size() + 1);

// GoogleTest builds a new fixture for each test, so each one begins with its own empty root_ and
// no store in it.
class DatabaseTest : public ::testing::Test {
 protected:
  // A start on the folder app_ (made on first use, as GetAppDataDir does).
  Result<LocalDb> Start(const std::vector<Migration>& migrations = EmbeddedMigrations()) {
    ::testing::internal::CaptureStderr();
    // Stderr is captured around this call alone, and log_ is overwritten each time, so VersionLog
    // speaks of the latest Start and not of earlier ones.
    auto db = InitDatabase(
        [this]() -> Result<fs::path> {
          fs::create_directories(app_);
          return app_;
        },
        migrations);
    log_ = ::testing::internal::GetCapturedStderr();
    return db;
  }

  // The "version" of each migration log line, in order, as "message=version".
  std::vector<std::string> VersionLog() const {
    // The version is optional because the "no migration files found" line carries none. A log line
    // "migrated database to version version=3" gives the message as group 1 and 3 as group 2,
    // joined below to "migrated database to version=3". The iterator keeps a pointer to the regex,
    // so kLine has to outlive the loop.
    static const std::regex kLine(R"((current database schema version|migrated database to version|database is up to date with latest schema version|no migration files found, skipping migration)(?: version=(\d+))?)");
    std::vector<std::string> out;
    for (std::sregex_iterator it(log_.begin(), log_.end(), kLine), end; it != end; ++it) {
      std::string line = (*it)[1].str();
      if ((*it)[2].matched) {
        line += '=';
        line += (*it)[2].str();
      }
      out.push_back(std::move(line));
    }
    return out;
  }

  // Answers the first column of every row as text, so numbers compare as strings such as "5000".
  // That column must hold a value in each row. A failed query marks the test as failed and answers
  // an empty list, which lets the caller's comparison run on.
  static std::vector<std::string> Column(const LocalDb& db, std::string_view sql) {
    std::vector<std::string> out;
    auto rows = db->Query(db::CancelToken(), sql);
    EXPECT_TRUE(rows) << rows.error().message;
    if (!rows) return out;
    while (rows->Next()) out.push_back(*cells::Text(rows->Get(0), ""));
    return out;
  }

  // The name sorts after the numbered built-in files, so the added migration runs last and takes
  // the store from kLatest to kNext.
  static std::vector<Migration> WithSecond(std::string sql) {
    std::vector<Migration> m = EmbeddedMigrations();
    m.push_back({"999_more.sql", std::move(sql)});
    return m;
  }

  // Declared before app_, whose initializer reads root_.path(); members are initialized in the
  // order of their declaration.
  morvane::testing::TempDir root_;
  fs::path app_ = root_.path() / "config" / "Morvane";
  std::string log_;
};

// Goes through everything a first start leaves behind: the file and its permissions, the schema,
// the version, the connection settings and the log.
TEST_F(DatabaseTest, FirstStartCreatesTheFileAndAppliesEveryMigration) {
  auto db = Start();
  ASSERT_TRUE(db) << db.error().message;
  EXPECT_TRUE(fs::is_regular_file(app_ / "morvane.db"));
  // Private from the first start on, its journal too, whatever the umask.
  for (const char* name : {"morvane.db", "morvane.db-wal"}) {
    // Masking with perms::all and comparing for equality rules out any further bit, so the mode
    // has to be exactly 0600.
    EXPECT_EQ(fs::status(app_ / name).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write)
        << name;
  }
  EXPECT_EQ(Column(*db, "SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name"),
            (std::vector<std::string>{"connections", "query_history", "schema_migrations",
                                      "workspace_tabs", "workspaces"}));
  // schema_migrations keeps one name for each applied file, so its row count matches the number of
  // migrations.
  EXPECT_EQ(Column(*db, "SELECT name FROM schema_migrations ORDER BY name").size(),
            EmbeddedMigrations().size());
  // The indexes that SQLite makes by itself for keys have no SQL text, so the condition leaves
  // just those created by a migration.
  EXPECT_EQ(Column(*db, "SELECT name FROM sqlite_master WHERE type = 'index' AND sql IS NOT NULL"),
            std::vector<std::string>{"idx_query_history_workspace_created"});
  EXPECT_EQ(Column(*db, "PRAGMA schema_version"), std::vector<std::string>{kLatest});
  EXPECT_EQ(Column(*db, "PRAGMA journal_mode"), std::vector<std::string>{"wal"});
  // The busy timeout belongs to a connection and not to the file. Reading 5000 here shows that the
  // query ran on the same pooled connection that InitDatabase configured.
  EXPECT_EQ(Column(*db, "PRAGMA busy_timeout"), std::vector<std::string>{"5000"});
  // The log opens with the version found, has one line for each step, and closes with the version
  // found at the start again, not the one reached. With two migrations it would read 0, 1, 2, 0.
  std::vector<std::string> expected = {"current database schema version=0"};
  for (size_t v = 1; v <= EmbeddedMigrations().size(); ++v) {
    expected.push_back("migrated database to version=" + std::to_string(v));
  }
  expected.push_back("database is up to date with latest schema version=0");
  EXPECT_EQ(VersionLog(), expected);
  EXPECT_NE(log_.find("initializing database path=" + (app_ / "morvane.db").string()),
            std::string::npos)
      << log_;
  EXPECT_NE(log_.find("database initialized successfully"), std::string::npos);
  // Still one after all the queries above, as SetMaxOpenConns(1) demands.
  EXPECT_EQ((*db)->open_connections(), 1);
}

// Version 1 is the four tables alone: no indexes, foreign keys or triggers.
TEST_F(DatabaseTest, VersionOneIsTheFourTablesAlone) {
  // A list holding just the first file stands for the first release; later tests build their old
  // stores the same way.
  auto db = Start({EmbeddedMigrations().front()});
  ASSERT_TRUE(db) << db.error().message;
  EXPECT_EQ(Column(*db, "PRAGMA schema_version"), std::vector<std::string>{"1"});
  EXPECT_EQ(Column(*db, "SELECT type || ' ' || name FROM sqlite_master WHERE sql IS NOT NULL "
                        "ORDER BY name"),
            (std::vector<std::string>{"table connections", "table query_history",
                                      "table schema_migrations", "table workspace_tabs",
                                      "table workspaces"}));
  for (const char* table : {"connections", "query_history", "workspace_tabs", "workspaces"}) {
    EXPECT_TRUE(Column(*db, std::string("PRAGMA foreign_key_list(") + table + ")").empty()) << table;
  }
}

TEST_F(DatabaseTest, TheDefaultsOfTheTablesAreThoseOfTheSchema) {
  auto db = Start();
  ASSERT_TRUE(db);
  // Giving the id alone leaves the other columns to their defaults.
  ASSERT_TRUE((*db)->Exec(db::CancelToken(), "INSERT INTO workspace_tabs (id) VALUES ('t')"));
  // In SQL, joining with NULL gives NULL, so this also shows that none of these defaults is NULL.
  // The text starts and ends with a bar because database and saved_query_path default to empty
  // text.
  EXPECT_EQ(Column(*db, "SELECT database || '|' || tab_type || '|' || orientation || '|' || "
                        "position || '|' || is_dirty || '|' || is_active || '|' || "
                        "saved_query_path FROM workspace_tabs"),
            std::vector<std::string>{"|query|vertical|0|1|0|"});
  ASSERT_TRUE((*db)->Exec(db::CancelToken(), "INSERT INTO connections (id) VALUES ('c')"));
  EXPECT_EQ(Column(*db, "SELECT workspace_id || '|' || position FROM connections"),
            std::vector<std::string>{"default|0"});
  // The value comes from the clock, so just its form is checked: date, one blank, time, with no
  // zone. This is the stored form that cells::Time has to read.
  std::regex stamp(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)");
  auto created = Column(*db, "SELECT created_at FROM connections");
  ASSERT_EQ(created.size(), 1u);
  EXPECT_TRUE(std::regex_match(created[0], stamp)) << created[0];
}

TEST_F(DatabaseTest, ASecondStartMigratesNothing) {
  // The handle is a temporary that is dropped at the end of this statement, so the second start
  // does not share it.
  ASSERT_TRUE(Start());
  auto db = Start();
  ASSERT_TRUE(db) << db.error().message;
  // Two lines and no "migrated" line between them: nothing was left to run.
  EXPECT_EQ(VersionLog(), (std::vector<std::string>{
                              "current database schema version=" + kLatest,
                              "database is up to date with latest schema version=" + kLatest,
                          }));
  EXPECT_EQ(Column(*db, "PRAGMA schema_version"), std::vector<std::string>{kLatest});
}

TEST_F(DatabaseTest, ANewMigrationFileRunsExactlyOnce) {
  ASSERT_TRUE(Start());
  // Neither statement can be repeated unnoticed: a second CREATE TABLE fails, and a second INSERT
  // would show in the row count.
  auto more = WithSecond("CREATE TABLE extra (x INTEGER); INSERT INTO extra VALUES (7);");
  auto db = Start(more);
  ASSERT_TRUE(db) << db.error().message;
  // The closing line names kLatest although the store is now at kNext, because it repeats the
  // version found at the start.
  EXPECT_EQ(VersionLog(), (std::vector<std::string>{
                              "current database schema version=" + kLatest,
                              "migrated database to version=" + kNext,
                              "database is up to date with latest schema version=" + kLatest,
                          }));
  // Releases the old pool first. The assignment below evaluates Start before it replaces db, so
  // without this both handles would be open at once.
  db->reset();
  db = Start(more);
  ASSERT_TRUE(db) << db.error().message;  // a second run would fail on CREATE TABLE
  EXPECT_EQ(Column(*db, "SELECT count(*) FROM extra"), std::vector<std::string>{"1"});
  EXPECT_EQ(Column(*db, "PRAGMA schema_version"), std::vector<std::string>{kNext});
}

// A store made by the first release picks up the later files only.
TEST_F(DatabaseTest, AStoreAtVersionOneIsUpgraded) {
  auto old = Start({EmbeddedMigrations().front()});
  ASSERT_TRUE(old);
  // The rows are written with plain SQL that names columns of version 1, since
  // ConnectionStore::Save also names columns that later migrations add.
  ASSERT_TRUE((*old)->Exec(db::CancelToken(), "INSERT INTO query_history (id) VALUES ('kept')"));
  ASSERT_TRUE((*old)->Exec(db::CancelToken(),
                           "INSERT INTO connections (id, name, driver, host, port, database, "
                           "username, ssl, save_password) VALUES ('c', 'old', 'postgres', 'h', "
                           "5432, 'd', 'u', 1, 0)"));
  old->reset();
  auto db = Start();
  ASSERT_TRUE(db) << db.error().message;
  // The store is found at version 1, so the steps begin at 2 and the closing line says 1 again.
  std::vector<std::string> expected = {"current database schema version=1"};
  for (size_t v = 2; v <= EmbeddedMigrations().size(); ++v) {
    expected.push_back("migrated database to version=" + std::to_string(v));
  }
  expected.push_back("database is up to date with latest schema version=1");
  EXPECT_EQ(VersionLog(), expected);
  EXPECT_EQ(Column(*db, "SELECT id FROM query_history"), std::vector<std::string>{"kept"});
  // A connection stored before the TLS settings existed keeps encrypting
  // without checks.
  EXPECT_EQ(Column(*db, "SELECT ssl || '|' || ssl_mode || '|' || ssl_ca || '|' || ssl_cert || "
                        "'|' || ssl_key FROM connections"),
            std::vector<std::string>{"1||||"});
  // Version 1 has no index of its own, so the one counted here came with the upgrade.
  EXPECT_EQ(Column(*db, "SELECT count(*) FROM sqlite_master WHERE type = 'index' AND sql IS NOT NULL"),
            std::vector<std::string>{"1"});
}

TEST_F(DatabaseTest, MigrationsRunInNameOrderWhateverTheListOrder) {
  // The list is given in reverse on purpose: run as listed, 002_b.sql would insert into a table
  // that does not exist yet.
  std::vector<Migration> list = {
      {"002_b.sql", "INSERT INTO t VALUES ('b');"},
      {"001_a.sql", "CREATE TABLE t (x TEXT); INSERT INTO t VALUES ('a');"},
  };
  auto db = Start(list);
  ASSERT_TRUE(db) << db.error().message;
  // Ordering by rowid gives the order of insertion, so a before b shows which file ran first.
  EXPECT_EQ(Column(*db, "SELECT x FROM t ORDER BY rowid"), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(Column(*db, "PRAGMA schema_version"), std::vector<std::string>{"2"});
}

TEST_F(DatabaseTest, AFailingMigrationLeavesNothingOfItselfAndIsTriedAgain) {
  ASSERT_TRUE(Start());
  // The third statement fails after two have succeeded, so there is real work to undo: a table and
  // a row in it.
  auto db = Start(WithSecond("CREATE TABLE half (x); INSERT INTO half VALUES (1); INSERT INTO nowhere VALUES (1);"));
  ASSERT_FALSE(db);
  // SQLite's own message arrives without a prefix, because InitDatabase hands on a migration's
  // error unchanged.
  EXPECT_EQ(db.error().message, "no such table: nowhere");

  // The failed attempt must not have raised the version either; a store at kNext would be refused
  // by this start, which knows one migration fewer.
  db = Start();
  ASSERT_TRUE(db);
  EXPECT_EQ(Column(*db, "PRAGMA schema_version"), std::vector<std::string>{kLatest});
  EXPECT_EQ(Column(*db, "SELECT count(*) FROM sqlite_master WHERE name = 'half'"),
            std::vector<std::string>{"0"});
  db->reset();

  // Same file name, corrected SQL. It succeeds only if the earlier try left neither the table half
  // nor a record of 999_more.sql.
  db = Start(WithSecond("CREATE TABLE half (x);"));
  ASSERT_TRUE(db) << db.error().message;
  EXPECT_EQ(Column(*db, "PRAGMA schema_version"), std::vector<std::string>{kNext});
}

// Numbers are handed out ahead and files land in any order: one that comes
// between files a store already has runs on the next start, and none runs
// twice (a second CREATE TABLE would fail). A store that has a file this
// build lacks is a newer release's.
TEST_F(DatabaseTest, AFileAddedBetweenAppliedOnesRunsOnceAndNoneTwice) {
  const Migration a{"001_a.sql", "CREATE TABLE a (x TEXT);"};
  const Migration b{"002_b.sql", "CREATE TABLE b (x TEXT);"};
  const Migration c{"003_c.sql", "CREATE TABLE c (x TEXT);"};
  // Two files applied make version 2, although the second one is numbered 003: the version counts
  // files and does not read their numbers.
  ASSERT_TRUE(Start({a, c}));
  auto db = Start({a, b, c});
  ASSERT_TRUE(db) << db.error().message;
  // Just b is missing from the store, so there is one step, from 2 to 3; running c again would
  // fail on its CREATE TABLE.
  EXPECT_EQ(VersionLog(), (std::vector<std::string>{
                              "current database schema version=2",
                              "migrated database to version=3",
                              "database is up to date with latest schema version=2",
                          }));
  EXPECT_EQ(Column(*db, "SELECT name FROM sqlite_master WHERE name IN ('a', 'b', 'c') ORDER BY name"),
            (std::vector<std::string>{"a", "b", "c"}));
  db->reset();
  ASSERT_TRUE(Start({a, b, c}));

  // The store is at version 3 and this list also has three files, so the count alone would let it
  // pass. The recorded name 003_c.sql, absent from the list, is what gets it refused.
  auto older = Start({a, b, {"004_d.sql", "CREATE TABLE d (x TEXT);"}});
  ASSERT_FALSE(older);
  EXPECT_EQ(older.error().message,
            "morvane.db was written by a newer version of Morvane (it has the change 003_c.sql, "
            "which this version does not know); it was left unchanged: run that version or a newer one");
}

// A store from before the names were kept counts its first files by its
// version, and is upgraded from there.
TEST_F(DatabaseTest, AStoreWithoutTheRecordOfNamesCountsItsFirstFiles) {
  const Migration a{"001_a.sql", "CREATE TABLE a (x TEXT);"};
  const Migration b{"002_b.sql", "CREATE TABLE b (x TEXT);"};
  ASSERT_TRUE(Start({a}));
  {
    // The store is opened again just to drop the table of names; the block ends the handle's life
    // before the next start.
    auto db = Start({a});
    ASSERT_TRUE(db);
    ASSERT_TRUE((*db)->Exec(db::CancelToken(), "DROP TABLE schema_migrations"));
  }
  // With no names recorded, version 1 stands for the first file in name order. So a counts as
  // applied and b alone runs; a second run of a would fail.
  auto db = Start({a, b});
  ASSERT_TRUE(db) << db.error().message;
  // Both names are present, so the record was rebuilt for the old file and not just written for
  // the new one.
  EXPECT_EQ(Column(*db, "SELECT name FROM schema_migrations ORDER BY name"),
            (std::vector<std::string>{"001_a.sql", "002_b.sql"}));
  EXPECT_EQ(Column(*db, "PRAGMA user_version"), std::vector<std::string>{"2"});
}

// Only the cookie counts: a file made by other means whose cookie is at the
// latest version runs nothing, even without the tables.
TEST_F(DatabaseTest, AFileWithASchemaCookieIsTakenAsMigrated) {
  fs::create_directories(app_);
  {
    db::ConnectParams p;
    p.database = (app_ / "morvane.db").string();
    // Opened straight through the pool and not through InitDatabase, so the file gets no
    // migrations and no record of names.
    auto other = db::Pool::Open(db::DriverKind::kSqlite, p);
    ASSERT_TRUE(other);
    ASSERT_TRUE(other->Exec(db::CancelToken(), "CREATE TABLE something_else (x)"));
    ASSERT_TRUE(other->Exec(db::CancelToken(), "PRAGMA schema_version = " + kLatest));
  }
  auto db = Start();
  ASSERT_TRUE(db) << db.error().message;
  // The missing table shows that no migration ran, not even the first.
  EXPECT_EQ(Column(*db, "SELECT count(*) FROM sqlite_master WHERE name = 'workspaces'"),
            std::vector<std::string>{"0"});
}

TEST_F(DatabaseTest, NoMigrationFilesIsLoggedAndFine) {
  // An empty list is valid: the store opens at version 0, and the log says so in place of the
  // usual closing line.
  auto db = Start({});
  ASSERT_TRUE(db) << db.error().message;
  EXPECT_EQ(VersionLog(), (std::vector<std::string>{
                              "current database schema version=0",
                              "no migration files found, skipping migration",
                          }));
}

TEST_F(DatabaseTest, OpenFailuresAreAnswered) {
  // Calls InitDatabase directly, because Start would create the folder. The folder's error comes
  // back as it is, before a path is even built.
  auto no_folder = InitDatabase([]() -> Result<fs::path> { return Fail("no config folder"); });
  ASSERT_FALSE(no_folder);
  EXPECT_EQ(no_folder.error().message, "no config folder");

  // A folder that does not exist: SQLite cannot create the file in it.
  auto missing = InitDatabase([this]() -> Result<fs::path> { return root_.path() / "absent"; });
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "failed to configure sqlite pragmas: unable to open database file");

  fs::create_directories(app_);
  { std::ofstream(app_ / "morvane.db") << std::string(4096, 'x'); }
  // The 4096 bytes of x lack the header of an SQLite file, so the file opens but cannot be read as
  // a database.
  auto garbage = Start();
  ASSERT_FALSE(garbage);
  EXPECT_EQ(garbage.error().message, "failed to configure sqlite pragmas: file is not a database");
}

TEST_F(DatabaseTest, TheBuiltInMigrationsAreTheSqlFilesInNameOrder) {
  const auto& embedded = EmbeddedMigrations();
  ASSERT_FALSE(embedded.empty());
  // Guards the access to embedded[1] below; an ASSERT ends the test here, while an EXPECT would go
  // on to read past the end.
  ASSERT_GE(embedded.size(), 2u);
  EXPECT_EQ(embedded[0].name, "001_init.sql");
  EXPECT_EQ(embedded[1].name, "002_query_history_index.sql");
  // Searched by name and not by index, so migrations added before or after it do not disturb the
  // check.
  EXPECT_TRUE(std::any_of(embedded.begin(), embedded.end(),
                          [](const Migration& m) { return m.name == "004_connection_tls.sql"; }));
  EXPECT_NE(embedded[0].sql.find("CREATE TABLE IF NOT EXISTS workspaces"), std::string::npos);
  // Strictly less, so a duplicate name fails as well as a wrong order.
  for (size_t i = 1; i < embedded.size(); ++i) EXPECT_LT(embedded[i - 1].name, embedded[i].name);
}

// Binary mode keeps the bytes as they are on disk. A file that cannot be opened gives an empty
// string and no error.
std::string FileBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// A user's store as the release before user_version left it (schema 001
// and 002, version in the cookie only, rows written by its stores):
// migrated to whatever this build carries, every row still read by the
// stores of today.
TEST_F(DatabaseTest, AStoreOfAnEarlierReleaseOpensAndMigratesKeepingItsRows) {
  // The folder has to exist before the copy, which comes ahead of the Start that would otherwise
  // create it.
  fs::create_directories(app_);
  // Works on a copy, so migrating does not alter the stored sample.
  fs::copy_file(morvane::testing::SourceDir() / "store" / "testdata" / "morvane_v2.db", app_ / "morvane.db");
  auto db = Start();
  ASSERT_TRUE(db) << db.error().message;
  EXPECT_EQ(VersionLog().front(), "current database schema version=2");
  // Once migrated, the store carries its version in user_version as well as in the cookie, and
  // both have to agree.
  EXPECT_EQ(Column(*db, "PRAGMA user_version"), std::vector<std::string>{kLatest});
  EXPECT_EQ(Column(*db, "PRAGMA schema_version"), std::vector<std::string>{kLatest});

  auto workspaces = WorkspaceStore(*db).GetWorkspaces();
  ASSERT_TRUE(workspaces) << workspaces.error().message;
  // A fatal check, because the lines below index into the list; the same holds for the tabs and
  // the history.
  ASSERT_EQ(workspaces->size(), 2u);
  EXPECT_EQ((*workspaces)[1].name, "Client projects");
  EXPECT_EQ((*workspaces)[1].saved_queries_path, "/home/me/queries");

  ConnectionStore connections(*db);
  // ReadConnection refuses NULL in any column it reads, so this success also shows that the
  // columns added by later migrations hold a value in old rows.
  auto shop = connections.Get("0f1e2d3c-4b5a-4978-8695-a4b3c2d1e0f9");
  ASSERT_TRUE(shop) << shop.error().message;
  EXPECT_EQ(shop->driver, "mysql");
  EXPECT_EQ(shop->port, 3306);
  EXPECT_TRUE(shop->save_password);
  auto listed = connections.List("default");  // its own and the global one
  ASSERT_TRUE(listed) << listed.error().message;
  EXPECT_EQ(listed->size(), 2u);

  auto tabs = TabStore(*db).GetAllTabs("default");
  ASSERT_TRUE(tabs) << tabs.error().message;
  ASSERT_EQ(tabs->size(), 2u);
  EXPECT_EQ((*tabs)[0].query, "SELECT * FROM orders WHERE total > 100;");
  EXPECT_TRUE((*tabs)[0].is_active);

  auto history = QueryHistoryStore(*db).GetHistory("default", 10);
  ASSERT_TRUE(history) << history.error().message;
  ASSERT_EQ(history->size(), 1u);
  EXPECT_EQ((*history)[0].query, "SELECT count(*) FROM orders;");

  // And the next start takes it as current.
  db->reset();
  ASSERT_TRUE(Start());
  // No longer 2: the version found is now the one that the first start stamped.
  EXPECT_EQ(VersionLog().front(), "current database schema version=" + kLatest);
}

// A store a newer release wrote is refused, byte for byte as it was, and
// the same store still opens with the migrations that made it.
TEST_F(DatabaseTest, AStoreFromANewerReleaseIsRefusedAndLeftUntouched) {
  auto newer = WithSecond("CREATE TABLE later_feature (x INTEGER);");
  auto made = Start(newer);
  ASSERT_TRUE(made) << made.error().message;
  // Closing the last connection lets SQLite move the journal's content into the main file, so the
  // bytes read next are the whole store.
  made->reset();
  const std::string before = FileBytes(app_ / "morvane.db");
  // Clears away any leftover journal files, so that one with content after the refused start must
  // come from that start. Removing a file that is absent is not an error.
  fs::remove(app_ / "morvane.db-wal");
  fs::remove(app_ / "morvane.db-shm");

  auto db = Start();
  ASSERT_FALSE(db);
  EXPECT_EQ(db.error().message, "morvane.db was written by a newer version of Morvane (schema version " +
                                    kNext + "; this version knows up to " + kLatest +
                                    "); it was left unchanged: run that version or a newer one");
  // Holds because InitDatabase checks the version before it sets the journal mode or runs a
  // migration.
  EXPECT_EQ(FileBytes(app_ / "morvane.db"), before);
  // An empty journal file may be left by opening the store; one with content would mean that
  // something was written.
  EXPECT_FALSE(fs::exists(app_ / "morvane.db-wal") && fs::file_size(app_ / "morvane.db-wal") > 0);

  // Opening with the list that made the store shows that the refusal did no harm: later_feature is
  // still there.
  auto again = Start(newer);
  ASSERT_TRUE(again) << again.error().message;
  EXPECT_EQ(Column(*again, "SELECT count(*) FROM sqlite_master WHERE name = 'later_feature'"),
            std::vector<std::string>{"1"});
}

// SQLite moves the cookie on its own (VACUUM adds one): a stamped store
// keeps its version, so no migration is skipped and none refused.
TEST_F(DatabaseTest, AMovedSchemaCookieChangesNothing) {
  auto db = Start();
  ASSERT_TRUE(db) << db.error().message;
  // VACUUM and the CREATE TABLE below each move the cookie, which leaves it at least two above
  // kLatest.
  ASSERT_TRUE((*db)->Exec(db::CancelToken(), "VACUUM"));
  ASSERT_TRUE((*db)->Exec(db::CancelToken(), "CREATE TABLE user_made (x)"));
  db->reset();
  // This list reaches just one above kLatest. Judged by its cookie the store would look newer and
  // be refused; judged by its stamp it is at kLatest, so extra is still due.
  db = Start(WithSecond("CREATE TABLE extra (x INTEGER);"));
  ASSERT_TRUE(db) << db.error().message;
  EXPECT_EQ(Column(*db, "SELECT count(*) FROM sqlite_master WHERE name = 'extra'"), std::vector<std::string>{"1"});
  // The stamp rises by the one migration that ran, whatever the cookie says by now.
  EXPECT_EQ(Column(*db, "PRAGMA user_version"), std::vector<std::string>{kNext});
}

}  // namespace
}  // namespace morvane::store
