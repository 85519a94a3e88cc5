// Running .sql files from disk on real sessions: SQLite files for the run's
// life (progress, summary, stop, bad files), PostgreSQL for COPY data.
#include "services/sql_file_service.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "services/service_test_support.hpp"

namespace morvane::services {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Registered during static initialization, before the tests run. GoogleTest takes ownership of the
// environment, so nothing here deletes it.
const auto* const kNoPasswordInLogs =
    ::testing::AddGlobalTestEnvironment(new testing::NoPasswordInLogs);

// GoogleTest builds a new fixture for each test, so a test starts with its own directory, engine
// and service. Sessions opened inside one test share the file main.db.
class SqlFileServiceTest : public ::testing::Test {
 protected:
  void TearDown() override {
    // The service goes first: its destructor stops the runs and waits for their threads, so none
    // is still using a session when the engine closes them all.
    service_.reset();
    (void)engine_->CloseAll();
  }

  // Binary mode keeps the bytes as given, so tests can compare the run's byte counts with the
  // string's size. The temporary stream is closed at the end of its statement, so the text is on
  // disk before the path is returned. A second write under the same name replaces the file.
  std::string Write(const std::string& name, const std::string& text) {
    std::string path = dir_.File(name);
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }

  // Opens another session on the same main.db at each call, so a test that loops finds the tables
  // its earlier round left. A failure is recorded without ending the test, and the empty id then
  // makes the later calls fail.
  std::string SqliteSession() {
    auto r = engine_->CreateSession(DBConfig{.driver = "sqlite", .db = dir_.File("main.db")});
    EXPECT_TRUE(r) << r.error().message;
    return r ? r->session_id : "";
  }

  // Polls the run until it ends, as the interface does.
  models::SqlFileRun Wait(const std::string& run_id) {
    // The steady clock keeps the deadline right when the system time is changed.
    for (auto deadline = std::chrono::steady_clock::now() + 60s;
         std::chrono::steady_clock::now() < deadline; std::this_thread::sleep_for(10ms)) {
      auto run = service_->GetSqlFileRun(run_id);
      EXPECT_TRUE(run) << run.error().message;
      // Whatever state is not "running" counts as ended, so callers must check which one they got.
      // After a failed lookup they get a default run instead of a dereferenced error.
      if (!run || run->state != "running") return run ? *run : models::SqlFileRun{};
    }
    ADD_FAILURE() << "the run did not end";
    return {};
  }

  // Waits until the run has consumed some of its file.
  void WaitForProgress(const std::string& run_id) {
    // A failed lookup is simply tried again until the deadline. A run that has already ended also
    // passes, so a test that acts in the middle of a run needs a script long enough to still be
    // running.
    for (auto deadline = std::chrono::steady_clock::now() + 30s;
         std::chrono::steady_clock::now() < deadline; std::this_thread::sleep_for(5ms)) {
      auto run = service_->GetSqlFileRun(run_id);
      if (run && run->statements > 0) return;
    }
    ADD_FAILURE() << "the run made no progress";
  }

  // A script that keeps SQLite busy far longer than any test waits.
  static std::string Endless() {
    // The recursion has no limit and max() needs all of its rows, so the statement yields no
    // result until it is interrupted. The newline at the end puts the text appended after it on a
    // line of its own.
    return "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c) SELECT max(x) FROM c;\n";
  }

  // Members are destroyed in reverse order, so the directory outlives the engine and the service
  // that have files open in it. The service must also stay below engine_, which its initializer
  // reads.
  morvane::testing::TempDir dir_;
  std::shared_ptr<Engine> engine_ = std::make_shared<Engine>();
  std::unique_ptr<SqlFileService> service_ = std::make_unique<SqlFileService>(engine_);
};

TEST_F(SqlFileServiceTest, SummaryOfARun) {
  const std::string script =
      "CREATE TABLE t (id INTEGER PRIMARY KEY, name TEXT);\n"
      "INSERT INTO t VALUES (1, 'a'), (2, 'b');\n"
      "-- the next one fails\n"
      "INSERT INTO t VALUES (1, 'dup');\n"
      "CREATE TRIGGER up AFTER INSERT ON t BEGIN\n"
      "  UPDATE t SET name = upper(name) WHERE id = new.id;\n"
      "END;\n"
      "INSERT INTO t VALUES (3, 'caf\xe9');\n"
      "SELECT * FROM t;\n"
      "INSERT INTO t VALUES (4, 'd');\n";
  std::string session = SqliteSession();
  auto started = service_->RunSqlFile(session, Write("script.sql", script));
  ASSERT_TRUE(started) << started.error().message;
  EXPECT_EQ(started->session_id, session);
  EXPECT_EQ(started->bytes_total, script.size());
  EXPECT_EQ(started->id.size(), 36u);

  models::SqlFileRun run = Wait(started->id);
  EXPECT_EQ(run.state, "done");
  EXPECT_EQ(run.error, "");
  // Two CREATEs, four INSERTs and the SELECT. Failed statements count as well, and the semicolons
  // inside the trigger's body do not split it.
  EXPECT_EQ(run.statements, 7u);
  EXPECT_EQ(run.bytes_done, script.size());
  // The row that is not UTF-8 is not inserted; a trigger's UPDATE is not counted.
  EXPECT_EQ(run.rows_affected, 2 + 1);
  EXPECT_EQ(run.error_count, 2u);
  ASSERT_EQ(run.errors.size(), 2u);
  EXPECT_EQ(run.errors[0].line, 4u);
  EXPECT_EQ(run.errors[0].statement, "INSERT INTO t VALUES (1, 'dup')");
  EXPECT_NE(run.errors[0].error.find("UNIQUE"), std::string::npos) << run.errors[0].error;
  EXPECT_EQ(run.errors[1].line, 8u);
  // Column 30 is the byte 0xE9 itself: "INSERT INTO t VALUES (3, '" takes 26 columns less one for
  // the quote at 26, and "caf" takes 27 to 29.
  EXPECT_EQ(run.errors[1].error,
            "the script is not UTF-8: the bytes 0xE9 at line 8, column 30 do not decode");

  // The rows are in the database, not in the run.
  auto check = engine_->RunQuery(session, "SELECT group_concat(name, ',') FROM t ORDER BY id");
  ASSERT_TRUE(check);
  // Only 'd' was inserted after the trigger existed, so only it is upper case. The rows 'dup' and
  // 3 are absent, which shows that the run went on after both errors.
  EXPECT_EQ((*check)[0].rows.At(0, 0).text, "a,b,D");
  EXPECT_GE(run.elapsed_ms, 0);
}

TEST_F(SqlFileServiceTest, StopAndTheSessionsCancelEndTheRun) {
  // Both rounds use the same database, hence IF NOT EXISTS in the script: without it the second
  // round would have an error more.
  for (bool by_session : {false, true}) {
    SCOPED_TRACE(by_session ? "session cancel" : "stop");
    std::string session = SqliteSession();
    auto started = service_->RunSqlFile(
        session, Write("endless.sql", "CREATE TABLE IF NOT EXISTS t (a);\n" + Endless() +
                                          "INSERT INTO t VALUES (1);\n"));
    ASSERT_TRUE(started) << started.error().message;
    WaitForProgress(started->id);
    // Progress may only mean that the CREATE was counted; the pause gives the endless statement
    // time to start, so that the stop meets it in the middle of its work.
    std::this_thread::sleep_for(50ms);
    if (by_session) {
      ASSERT_TRUE(engine_->CancelQuery(session));
    } else {
      ASSERT_TRUE(service_->StopSqlFile(started->id));
    }
    models::SqlFileRun run = Wait(started->id);
    EXPECT_EQ(run.state, "stopped");
    EXPECT_EQ(run.statements, 2u);  // the INSERT after the stopped statement never ran
    ASSERT_EQ(run.errors.size(), 1u);
    EXPECT_EQ(run.errors[0].line, 2u);
    // The query also shows that the session still works after either kind of stop.
    auto count = engine_->RunQuery(session, "SELECT count(*) FROM t");
    ASSERT_TRUE(count);
    EXPECT_EQ((*count)[0].rows.At(0, 0).i, 0);
  }
  EXPECT_FALSE(service_->StopSqlFile("no-such-run"));
}

TEST_F(SqlFileServiceTest, FilesThatCannotRun) {
  std::string session = SqliteSession();
  // The file cases use a valid session and the session case a readable file, so each can fail for
  // one reason only. These errors come from RunSqlFile itself; no run is created to poll.
  struct Case {
    std::string session;
    std::string path;
    std::string error;
  } cases[] = {
      {session, dir_.File("missing.sql"), "failed to open file: No such file or directory"},
      {session, dir_.path().string(), "failed to open file: Is a directory"},
      {"no-such-session", Write("a.sql", "SELECT 1;"), "session not found"},
  };
  for (const Case& c : cases) {
    auto r = service_->RunSqlFile(c.session, c.path);
    ASSERT_FALSE(r) << c.path;
    EXPECT_EQ(r.error().message, c.error);
  }
  auto missing = service_->GetSqlFileRun("no-such-run");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "sql file run not found");
}

// The preview reads the first lines only and runs nothing; a file that
// cannot be read answers why.
TEST_F(SqlFileServiceTest, PreviewShowsTheFirstLinesAndRunsNothing) {
  // One statement to a line, 30 lines, to go past the preview's limit on lines.
  std::string lines;
  for (int i = 1; i <= 30; ++i) lines += "INSERT INTO t VALUES (" + std::to_string(i) + ");\n";
  // With no line break at all, only the byte limit can end this preview.
  std::string long_line(5000, 'x');
  // A character of two bytes across the byte limit is left out whole.
  std::string split = std::string(models::SqlFilePreview::kMaxBytes - 1, 'a') + "\xc3\xa9 tail";
  struct Case {
    std::string name, text, head;
    bool truncated;
  } cases[] = {
      {"short.sql", "DROP DATABASE shop;\nSELECT 1;", "DROP DATABASE shop;\nSELECT 1;", false},
      {"empty.sql", "", "", false},
      {"many.sql", lines, lines.substr(0, lines.find("(21)") - std::string("INSERT INTO t VALUES ").size()), true},
      {"wide.sql", long_line, long_line.substr(0, models::SqlFilePreview::kMaxBytes), true},
      {"split.sql", split, split.substr(0, models::SqlFilePreview::kMaxBytes - 1), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = Write(c.name, c.text);
    auto p = service_->PreviewSqlFile(path);
    ASSERT_TRUE(p) << p.error().message;
    EXPECT_EQ(p->path, path);
    // The size is that of the whole file, even where the head is cut.
    EXPECT_EQ(p->bytes, c.text.size());
    EXPECT_EQ(p->head, c.head);
    EXPECT_EQ(p->truncated, c.truncated);
  }
  auto missing = service_->PreviewSqlFile(dir_.File("missing.sql"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "failed to open file: No such file or directory");
  auto folder = service_->PreviewSqlFile(dir_.path().string());
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error().message, "failed to open file: Is a directory");
}

// Removed while it runs, the file is read to its end through the open
// handle; cut short, the run fails and says where it ended.
TEST_F(SqlFileServiceTest, FileRemovedOrCutWhileItRuns) {
  // One transaction around the inserts spares SQLite a commit for each row.
  std::string script = "CREATE TABLE t (a INTEGER, b TEXT);\nBEGIN;\n";
  // About 10.7 MB in all, so that the run is still reading when the test removes or cuts the file.
  for (int i = 0; i < 300000; ++i) script += "INSERT INTO t VALUES (" + std::to_string(i) + ", 'x');\n";
  script += "COMMIT;\n";
  for (bool cut : {false, true}) {
    SCOPED_TRACE(cut ? "cut" : "removed");
    std::string session = SqliteSession();
    // The first round commits its table to main.db; left there, it would make the second round's
    // CREATE TABLE fail.
    ASSERT_TRUE(engine_->RunQuery(session, "DROP TABLE IF EXISTS t"));
    std::string path = Write("big.sql", script);
    auto started = service_->RunSqlFile(session, path);
    ASSERT_TRUE(started) << started.error().message;
    WaitForProgress(started->id);
    if (cut) {
      // 1000 bytes is far below the size at the start, so the reader meets the end of the file
      // early.
      fs::resize_file(path, 1000);
    } else {
      // On POSIX systems this removes only the name; the data stays until the last open descriptor
      // is closed.
      fs::remove(path);
    }
    models::SqlFileRun run = Wait(started->id);
    if (cut) {
      EXPECT_EQ(run.state, "failed");
      EXPECT_NE(run.error.find("the file changed while it ran: it ends at byte"), std::string::npos)
          << run.error;
      // How far the run got depends on timing, so only the upper bound is checked. The full count
      // is 300000 inserts plus CREATE, BEGIN and COMMIT.
      EXPECT_LT(run.statements, 300003u);
    } else {
      EXPECT_EQ(run.state, "done");
      EXPECT_EQ(run.statements, 300003u);
      EXPECT_EQ(run.bytes_done, script.size());
      EXPECT_EQ(run.error_count, 0u);
    }
  }
}

TEST_F(SqlFileServiceTest, CopyDataWithABadLine) {
  auto params = morvane::testing::PostgresParams();
  auto r = engine_->CreateSession(DBConfig{.driver = "postgres", .host = params.host,
                                           .port = params.port, .user = params.user,
                                           .pass = params.password, .db = params.database});
  ASSERT_TRUE(r) << r.error().message;
  const std::string table = morvane::testing::UniqueName("copy");
  const std::string script = "CREATE TEMP TABLE " + table + " (id int);\n" +
                             "COPY " + table + " FROM stdin;\n1\n2\n\\.\n" +
                             "\\echo next\n" +
                             "COPY " + table + " FROM stdin;\n3\nfour\n\\.\n";
  auto started = service_->RunSqlFile(r->session_id, Write("copy.sql", script));
  ASSERT_TRUE(started) << started.error().message;
  models::SqlFileRun run = Wait(started->id);
  EXPECT_EQ(run.state, "done");
  // CREATE, COPY, \echo and COPY: data lines and their "\." ends are not statements.
  EXPECT_EQ(run.statements, 4u);
  EXPECT_EQ(run.rows_affected, 2);
  EXPECT_EQ(run.bytes_done, script.size());
  ASSERT_EQ(run.errors.size(), 2u);
  EXPECT_EQ(run.errors[0].line, 6u);
  // A backslash command has no semicolon; it ends with its line, so the COPY below it still runs
  // as a statement of its own.
  EXPECT_EQ(run.errors[0].statement, "\\echo next");
  EXPECT_EQ(run.errors[1].line, 7u);
  EXPECT_NE(run.errors[1].error.find("invalid input syntax for type integer: \"four\""),
            std::string::npos) << run.errors[1].error;
}

// A COPY the server refuses steps over its own data block, or only its own
// line when it has none, and the file goes on: each statement after it runs.
TEST_F(SqlFileServiceTest, RefusedCopyGoesOn) {
  auto params = morvane::testing::PostgresParams();
  auto r = engine_->CreateSession(DBConfig{.driver = "postgres", .host = params.host,
                                           .port = params.port, .user = params.user,
                                           .pass = params.password, .db = params.database});
  ASSERT_TRUE(r) << r.error().message;
  const std::string table = morvane::testing::UniqueName("refused");
  // The INSERT of 90 is data of the refused COPY, though it reads like a statement. The COPY with
  // the bogus format has no block: skipping on to the next "\." would swallow the INSERT of 2 and
  // the good COPY after it.
  const std::string script = "CREATE TEMP TABLE " + table + " (id int);\n" +
                             "COPY missing_" + table + " FROM stdin;\n" +
                             "INSERT INTO " + table + " VALUES (90);\n\\.\n" +
                             "INSERT INTO " + table + " VALUES (1);\n" +
                             "COPY " + table + " FROM stdin WITH (FORMAT bogus);\n" +
                             "INSERT INTO " + table + " VALUES (2);\n" +
                             "COPY " + table + " FROM stdin;\n3\n\\.\n" +
                             "INSERT INTO " + table + " SELECT count(*) * 10 FROM " + table + ";\n";
  auto started = service_->RunSqlFile(r->session_id, Write("refused.sql", script));
  ASSERT_TRUE(started) << started.error().message;
  models::SqlFileRun run = Wait(started->id);
  EXPECT_EQ(run.state, "done");
  EXPECT_EQ(run.statements, 7u);
  // One row each from the INSERTs of 1 and 2, the good COPY and the last INSERT.
  EXPECT_EQ(run.rows_affected, 4);
  EXPECT_EQ(run.bytes_done, script.size());
  ASSERT_EQ(run.errors.size(), 2u);
  EXPECT_EQ(run.errors[0].line, 2u);
  EXPECT_NE(run.errors[0].error.find("missing_" + table), std::string::npos) << run.errors[0].error;
  EXPECT_EQ(run.errors[1].line, 6u);
  EXPECT_NE(run.errors[1].error.find("bogus"), std::string::npos) << run.errors[1].error;
  // A temporary table is visible only on the connection that created it, so this check depends on
  // the session giving the query the run's connection.
  auto sum = engine_->RunQuery(r->session_id, "SELECT string_agg(id::text, ' ' ORDER BY id) FROM " + table);
  ASSERT_TRUE(sum) << sum.error().message;
  ASSERT_EQ(sum->size(), 1u);
  // The last INSERT counts three rows and adds 30. Had the 90 been run as a statement, it would
  // have counted four and the result would be "1 2 3 40 90".
  EXPECT_EQ(std::string((*sum)[0].rows.At(0, 0).text), "1 2 3 30");
}

}  // namespace
}  // namespace morvane::services
