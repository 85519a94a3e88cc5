// The SQLite driver through the public pool API, on real files.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "dbal/pool.hpp"
#include "testing/test_servers.hpp"

namespace morvane::db {
namespace {

using namespace std::chrono_literals;

// Long enough to be sure a blocked call is stuck, not slow; only a hang guard.
constexpr auto kHangGuard = 30s;

// A cell as text with its kind, for comparing whole rows.
std::string Show(const Value& v) {
  // The kind is part of the text, so a comparison fails when the value is right but its type is
  // not: the integer 1 shows as "int:1", the text "1" as "bytes:1".
  switch (v.kind()) {
    case Value::Kind::kNull:
      return "null";
    case Value::Kind::kBool:
      return v.AsBool() ? "bool:true" : "bool:false";
    case Value::Kind::kInt:
      return "int:" + std::to_string(v.AsInt());
    case Value::Kind::kDouble:
      // std::to_string writes six decimals, so 1.5 shows as "double:1.500000" and a difference
      // beyond the sixth decimal goes unseen.
      return "double:" + std::to_string(v.AsDouble());
    case Value::Kind::kBytes:
      return "bytes:" + std::string(v.AsBytes());
    case Value::Kind::kTime:
      // The fields are left out, so two different times compare as equal.
      return "time";
  }
  return "?";
}

using Table = std::vector<std::vector<std::string>>;

// Every row of rows, failing the test on a deferred error.
Table ReadAll(Rows& rows) {
  Table out;
  while (rows.Next()) {
    std::vector<std::string> row;
    // Show copies the cell into a string here because a byte cell is a view that the next call to
    // Next() ends.
    for (size_t i = 0; i < rows.Columns().size(); ++i) row.push_back(Show(rows.Get(i)));
    out.push_back(std::move(row));
  }
  // Next() returns false both at the end and on a failure, so Err() has to be asked after the
  // loop. The message is read only when the expectation fails, that is, when there is an error to
  // read.
  EXPECT_FALSE(rows.Err()) << rows.Err()->message;
  return out;
}

// Gives each test a pool over a database file in a temporary directory of its own, so tables do
// not carry over from test to test. The helpers go through pool_ and may run on any of its
// connections; a test that depends on connection state takes one connection and keeps it.
class SqliteDriverTest : public ::testing::Test {
 protected:
  void SetUp() override { pool_ = OpenPool(dir_.File("test.db")); }

  // Success here does not mean the file can be opened: a bad path still yields a pool, and the
  // error comes with the first use, such as Ping.
  static std::shared_ptr<Pool> OpenPool(const std::string& path) {
    ConnectParams params;
    params.database = path;
    return Pool::Open(DriverKind::kSqlite, params);
  }

  // A failed query records a test failure and returns an empty table, so the test goes on. ReadAll
  // has copied the cells, so the result outlives the cursor.
  Table Select(std::string_view sql, std::vector<Param> params = {}) {
    auto rows = pool_->Query(bg_, sql, params);
    if (!rows) {
      ADD_FAILURE() << sql << ": " << rows.error().message;
      return {};
    }
    return ReadAll(*rows);
  }

  // ASSERT_TRUE returns only from this helper, so after a failed setup statement the test body
  // still goes on.
  void MustExec(std::string_view sql) {
    auto r = pool_->Exec(bg_, sql);
    ASSERT_TRUE(r) << sql << ": " << r.error().message;
  }

  // Declared before pool_ so that it is destroyed after it: the fixture lets go of the pool before
  // the directory goes.
  morvane::testing::TempDir dir_;
  std::shared_ptr<Pool> pool_;
  // No test cancels this token; it is passed wherever cancelling is not the point.
  CancelToken bg_;
};

TEST_F(SqliteDriverTest, CellsOfEachKindAndColumnNames) {
  auto rows = pool_->Query(bg_,
                           "SELECT 42 AS i, -9223372036854775808 AS min, 2.5 AS d, 'caf\xc3\xa9' AS t,"
                           " x'00ff41' AS b, x'' AS empty, NULL AS n");
  ASSERT_TRUE(rows) << rows.error().message;
  EXPECT_EQ(rows->Columns(), (std::vector<std::string>{"i", "min", "d", "t", "b", "empty", "n"}));
  ASSERT_TRUE(rows->Next());
  // The As... accessors read a union without checking the kind, so the kind is compared first.
  EXPECT_EQ(rows->Get(0).kind(), Value::Kind::kInt);
  EXPECT_EQ(rows->Get(0).AsInt(), 42);
  // SQL writes this as a minus before 9223372036854775808, which alone is one more than an int64_t
  // holds; the cell must still arrive as an exact integer.
  EXPECT_EQ(rows->Get(1).AsInt(), INT64_MIN);
  EXPECT_EQ(rows->Get(2).kind(), Value::Kind::kDouble);
  EXPECT_EQ(rows->Get(2).AsDouble(), 2.5);
  EXPECT_EQ(rows->Get(3).kind(), Value::Kind::kBytes);
  EXPECT_EQ(rows->Get(3).AsBytes(), "caf\xc3\xa9");
  EXPECT_EQ(rows->Get(4).kind(), Value::Kind::kBytes);
  // The length is given because the bytes start with a zero. The literal is split because "\xffA"
  // would be read as one hex escape; "A" is the 0x41 of the SQL text.
  EXPECT_EQ(rows->Get(4).AsBytes(), std::string_view("\x00\xff" "A", 3));
  // SQLite returns a null pointer for a zero-length blob, so an empty cell must be told from NULL
  // by its column type, not by its pointer.
  EXPECT_EQ(rows->Get(5).kind(), Value::Kind::kBytes);
  EXPECT_EQ(rows->Get(5).AsBytes(), "");
  EXPECT_TRUE(rows->Get(6).is_null());
  EXPECT_TRUE(rows->Get(7).is_null()) << "a column past the end reads as null";
  EXPECT_FALSE(rows->Next());
  EXPECT_FALSE(rows->Err());
  EXPECT_TRUE(rows->Get(0).is_null()) << "no row after the end";
}

TEST_F(SqliteDriverTest, RowsOfATableInOrder) {
  MustExec("CREATE TABLE t(id INTEGER PRIMARY KEY, name TEXT, score REAL, data BLOB);"
           "INSERT INTO t(name, score, data) VALUES ('a', 1.5, x'01'), (NULL, NULL, NULL), ('c', 3, 'x')");
  // The ids 1 to 3 are assigned by SQLite. The REAL column turns the integer 3 into 3.0, while the
  // BLOB column keeps 'x' as text; text and blobs both show as bytes.
  EXPECT_EQ(Select("SELECT * FROM t ORDER BY id"),
            (Table{{"int:1", "bytes:a", "double:1.500000", "bytes:\x01"},
                   {"int:2", "null", "null", "null"},
                   {"int:3", "bytes:c", "double:3.000000", "bytes:x"}}));
  auto empty = pool_->Query(bg_, "SELECT id, name FROM t WHERE id > 10");
  ASSERT_TRUE(empty);
  // The column names must be there even when no row ever comes.
  EXPECT_EQ(empty->Columns(), (std::vector<std::string>{"id", "name"}));
  EXPECT_FALSE(empty->Next());
  EXPECT_FALSE(empty->Err());
}

TEST_F(SqliteDriverTest, ParamsOfEachKind) {
  std::string big(10 * 1024 * 1024, 'x');
  struct Case {
    Param param;
    std::string want;
  } cases[] = {
      {nullptr, "null"},
      {true, "int:1"},
      {false, "int:0"},
      {int64_t{INT64_MAX}, "int:9223372036854775807"},
      {-0.25, "double:-0.250000"},
      {std::string("it's \"quoted\""), "bytes:it's \"quoted\""},
      {std::string("\xff\xfe not utf-8 \xc3"), "bytes:\xff\xfe not utf-8 \xc3"},
      {std::string("a\0b", 3), std::string("bytes:a\0b", 9)},
      {std::string(), "bytes:"},
  };
  // SQLite has no boolean type, so true comes back as the integer 1. The text with a zero byte
  // inside must keep all 3 bytes, which with the 6 of "bytes:" makes the 9 given as the length.
  for (const auto& c : cases) {
    EXPECT_EQ(Select("SELECT ?", {c.param}), (Table{{c.want}})) << c.want;
  }
  // The plain "?" takes number 1 and "?1" names it again, so a single argument fills both places.
  // length() counts characters, which equals the byte count for this ASCII text.
  auto rows = pool_->Query(bg_, "SELECT ?, length(?1)", std::vector<Param>{big});
  ASSERT_TRUE(rows) << rows.error().message;
  ASSERT_TRUE(rows->Next());
  EXPECT_EQ(rows->Get(0).AsBytes(), big);
  EXPECT_EQ(rows->Get(1).AsInt(), static_cast<int64_t>(big.size()));
}

TEST_F(SqliteDriverTest, NumberedPlaceholdersAndCountMismatch) {
  // Arguments go by number, not by order of appearance: with "a" as 1 and "b" as 2, the text ?2,
  // ?1, ?2 reads b, a, b.
  EXPECT_EQ(Select("SELECT ?2, ?1, ?2", {std::string("a"), std::string("b")}),
            (Table{{"bytes:b", "bytes:a", "bytes:b"}}));
  struct Case {
    std::string sql;
    std::vector<Param> params;
    std::string error;
  } cases[] = {
      {"SELECT ?, ?", {int64_t{1}}, "sql: expected 2 arguments, got 1"},
      {"SELECT 1", {int64_t{1}}, "sql: expected 0 arguments, got 1"},
      {"SELECT ?3", {int64_t{1}}, "sql: expected 3 arguments, got 1"},
  };
  // The expected count is the highest placeholder number, not how many there are: "SELECT ?3" has
  // one placeholder and wants 3 arguments. Query and Exec must word the error alike.
  for (const auto& c : cases) {
    auto rows = pool_->Query(bg_, c.sql, c.params);
    ASSERT_FALSE(rows) << c.sql;
    EXPECT_EQ(rows.error().message, c.error);
    auto exec = pool_->Exec(bg_, c.sql, c.params);
    ASSERT_FALSE(exec) << c.sql;
    EXPECT_EQ(exec.error().message, c.error);
  }
}

TEST_F(SqliteDriverTest, ExecCountsAndLastInsertId) {
  MustExec("CREATE TABLE t(id INTEGER PRIMARY KEY, v INTEGER)");
  // SQLite keeps the last insert id and the change count per connection, so the steps have to
  // share one.
  auto conn = pool_->Take(bg_);
  ASSERT_TRUE(conn);
  struct Step {
    std::string sql;
    std::vector<Param> params;
    int64_t affected;
    int64_t last_id;
  } steps[] = {
      {"INSERT INTO t(v) VALUES (1), (2), (3)", {}, 3, 3},
      {"INSERT INTO t(id, v) VALUES (?, ?)", {int64_t{10}, int64_t{4}}, 1, 10},
      {"UPDATE t SET v = v + 1 WHERE v >= ?", {int64_t{2}}, 3, 10},
      {"UPDATE t SET v = 0 WHERE v > 100", {}, 0, 10},
      // A statement that changes no rows must not repeat the count of an
      // earlier one.
      {"CREATE TABLE other(x)", {}, 0, 10},
      {"SELECT * FROM t", {}, 0, 10},
      {"DELETE FROM t WHERE id < 3", {}, 2, 10},
  };
  // The steps build on each other. After the two inserts v is 1, 2, 3, 4, so "v >= 2" changes 3
  // rows; ids 1 and 2 are the 2 rows deleted at the end. The last id stays 10 because no later
  // step inserts.
  for (const auto& s : steps) {
    auto r = conn->Exec(bg_, s.sql, s.params);
    ASSERT_TRUE(r) << s.sql << ": " << r.error().message;
    EXPECT_EQ(r->affected_rows, s.affected) << s.sql;
    EXPECT_EQ(r->last_insert_id, s.last_id) << s.sql;
  }
}

TEST_F(SqliteDriverTest, ExecRunsEveryStatementOfAText) {
  auto r = pool_->Exec(bg_,
                       "-- a migration\n"
                       "CREATE TABLE a(x);\n"
                       "/* seed */ INSERT INTO a VALUES (1);;\n"
                       "INSERT INTO a VALUES (2), (3);\n"
                       "-- trailing comment");
  ASSERT_TRUE(r) << r.error().message;
  // The result is that of the last statement, which inserts 2 rows, not the sum of 3 over the
  // whole text. The comment after it does not reset the count.
  EXPECT_EQ(r->affected_rows, 2);
  EXPECT_EQ(r->last_insert_id, 3);
  EXPECT_EQ(Select("SELECT x FROM a ORDER BY x"), (Table{{"int:1"}, {"int:2"}, {"int:3"}}));

  // A failing statement stops the text there; what ran before stays.
  auto bad = pool_->Exec(bg_, "INSERT INTO a VALUES (4); INSERT INTO nowhere VALUES (5); "
                              "INSERT INTO a VALUES (6)");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message, "no such table: nowhere");
  // A maximum of 4 shows both halves: 4 was kept, and 6 never ran.
  EXPECT_EQ(Select("SELECT max(x) FROM a"), (Table{{"int:4"}}));

  // A text with nothing to run is a success for Exec, while Query refuses it.
  for (std::string_view blank : {"", "  ", "-- nothing\n", ";;"}) {
    auto r = pool_->Exec(bg_, blank);
    ASSERT_TRUE(r) << "'" << blank << "': " << r.error().message;
    EXPECT_EQ(r->affected_rows, 0);
  }

  auto with_params = pool_->Exec(bg_, "INSERT INTO a VALUES (?); INSERT INTO a VALUES (?)",
                                 std::vector<Param>{int64_t{7}, int64_t{8}});
  ASSERT_FALSE(with_params);
  EXPECT_EQ(with_params.error().message, "the SQL text holds more than one statement");
  // Neither 7 nor 8 is there, so the text was refused before its first statement ran.
  EXPECT_EQ(Select("SELECT count(*) FROM a WHERE x >= 7"), (Table{{"int:0"}}));
}

TEST_F(SqliteDriverTest, QueryTakesExactlyOneStatement) {
  MustExec("CREATE TABLE t(x)");
  // Comments and empty statements around the one real statement do not count as a second.
  EXPECT_EQ(Select("SELECT 1; -- done\n ; /* really */"), (Table{{"int:1"}}));
  EXPECT_EQ(Select(";\n SELECT 2"), (Table{{"int:2"}}));
  struct Case {
    std::string sql;
    std::string error;
  } cases[] = {
      {"SELECT 1; SELECT 2", "the SQL text holds more than one statement"},
      {"SELECT 1; DROP TABLE t", "the SQL text holds more than one statement"},
      {"", "the SQL text holds no statement"},
      {" -- only a comment\n", "the SQL text holds no statement"},
      {"SELEC 1", "near \"SELEC\": syntax error"},
      {"SELECT * FROM missing", "no such table: missing"},
      {std::string("SELECT 1\0; DROP TABLE t", 23), "the SQL text contains a zero byte"},
  };
  // The text with a zero byte is built with its full length of 23; read as a C string it would end
  // after "SELECT 1" and the rest would be dropped unnoticed.
  for (const auto& c : cases) {
    auto rows = pool_->Query(bg_, c.sql);
    ASSERT_FALSE(rows) << c.sql;
    EXPECT_EQ(rows.error().message, c.error) << c.sql;
  }
  // Had one of the refused texts dropped the table, this query would fail instead of counting 0.
  EXPECT_EQ(Select("SELECT count(*) FROM t"), (Table{{"int:0"}})) << "the table must survive";
}

TEST_F(SqliteDriverTest, HostileTextDoesNotCrash) {
  std::string big(10 * 1024 * 1024, 'y');
  EXPECT_EQ(Select("SELECT length('" + big + "')"), (Table{{"int:10485760"}}));
  // SQLite does not validate UTF-8, so the broken bytes must come back unchanged.
  EXPECT_EQ(Select("SELECT '\xff\xfe\xc3'"), (Table{{"bytes:\xff\xfe\xc3"}}));
  struct Case {
    std::string sql;
    bool exec_ok;  // a text of only a comment runs as nothing
  } cases[] = {
      {"\xff\xfe SELECT", false},
      {"SELECT '\xc3", false},
      {"SELECT " + std::string(5000, '('), false},
      {"/* " + big, true},
  };
  for (const auto& c : cases) {
    EXPECT_FALSE(pool_->Query(bg_, c.sql)) << c.sql.substr(0, 20);
    EXPECT_EQ(static_cast<bool>(pool_->Exec(bg_, c.sql)), c.exec_ok) << c.sql.substr(0, 20);
  }
  EXPECT_TRUE(pool_->Ping(bg_));
}

TEST_F(SqliteDriverTest, ErrorDuringIterationIsDeferred) {
  MustExec("CREATE TABLE t(x INTEGER); INSERT INTO t VALUES (1), (2), (3), (4)");
  auto conn = pool_->Take(bg_);
  ASSERT_TRUE(conn);
  {
    // abs() of the smallest integer overflows, and CASE evaluates it only from x = 3 on. Rows 1
    // and 2 arrive, then the third step fails.
    auto rows = conn->Query(
        bg_, "SELECT CASE WHEN x < 3 THEN x ELSE abs(-9223372036854775808) END FROM t");
    ASSERT_TRUE(rows) << rows.error().message;
    std::vector<int64_t> seen;
    while (rows->Next()) seen.push_back(rows->Get(0).AsInt());
    EXPECT_EQ(seen, (std::vector<int64_t>{1, 2}));
    ASSERT_TRUE(rows->Err());
    EXPECT_EQ(rows->Err()->message, "integer overflow");
    EXPECT_FALSE(rows->Next()) << "a failed cursor stays at its end";
  }
  // A failure at the first row is the query's own error.
  auto first = conn->Query(bg_, "SELECT abs(-9223372036854775808)");
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error().message, "integer overflow");
  // The same connection must still work after an error in mid-iteration and one at the first row.
  auto after = conn->Query(bg_, "SELECT count(*) FROM t");
  ASSERT_TRUE(after) << after.error().message;
  EXPECT_EQ(ReadAll(*after), (Table{{"int:4"}}));
}

// A query that never ends by itself.
constexpr const char* kEndless =
    "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c) SELECT count(*) FROM c";

TEST_F(SqliteDriverTest, CancelStopsARunningQueryAndTheConnectionLivesOn) {
  auto conn = pool_->Take(bg_);
  ASSERT_TRUE(conn);
  for (int round = 0; round < 2; ++round) {  // twice: the first cancel must not stick
    CancelSource source;
    // count(*) over an endless input yields no row, so Query itself blocks and needs a thread of
    // its own. This thread leaves conn alone until the result is in.
    auto running = std::async(std::launch::async, [&] {
      auto rows = conn->Query(source.Token(), kEndless);
      return rows ? std::string("rows") : rows.error().message;
    });
    // Gives the query time to start; a token cancelled before the start is a different case, with
    // its own test.
    std::this_thread::sleep_for(100ms);
    source.Cancel();
    ASSERT_EQ(running.wait_for(kHangGuard), std::future_status::ready);
    EXPECT_EQ(running.get(), "query cancelled");

    auto rows = conn->Query(bg_, "SELECT 1 + 1");
    ASSERT_TRUE(rows) << rows.error().message;
    EXPECT_EQ(ReadAll(*rows), (Table{{"int:2"}}));
  }
}

TEST_F(SqliteDriverTest, CancelDuringIterationAndExec) {
  auto conn = pool_->Take(bg_);
  ASSERT_TRUE(conn);
  {
    CancelSource source;
    // Unlike kEndless this yields a row per step, so Query returns and the cancel falls between
    // two calls to Next().
    auto rows = conn->Query(
        source.Token(), "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c) SELECT x FROM c");
    ASSERT_TRUE(rows) << rows.error().message;
    ASSERT_TRUE(rows->Next());
    ASSERT_TRUE(rows->Next());
    source.Cancel();
    int more = 0;
    while (rows->Next()) ++more;
    // Some rows may still come between the cancel and the moment it takes effect, so the test
    // bounds their number instead of expecting none.
    EXPECT_LE(more, 1000) << "the cursor must stop soon after the cancel";
    ASSERT_TRUE(rows->Err());
    EXPECT_EQ(rows->Err()->message, "query cancelled");
  }
  {
    CancelSource source;
    auto running = std::async(std::launch::async, [&] {
      auto r = conn->Exec(source.Token(), std::string("CREATE TABLE x(a); ") + kEndless);
      return r ? std::string("done") : r.error().message;
    });
    std::this_thread::sleep_for(100ms);
    source.Cancel();
    ASSERT_EQ(running.wait_for(kHangGuard), std::future_status::ready);
    EXPECT_EQ(running.get(), "query cancelled");
  }
  // Works only if table x, created before the cancelled statement in the same text, was kept and
  // the connection is still usable.
  auto r = conn->Exec(bg_, "INSERT INTO x VALUES (1)");
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->affected_rows, 1);
}

TEST_F(SqliteDriverTest, AlreadyCancelledTokenFailsAtOnce) {
  MustExec("CREATE TABLE t(x)");
  CancelSource source;
  source.Cancel();
  auto conn = pool_->Take(bg_);
  ASSERT_TRUE(conn);
  // Were the token checked only after starting, this query would not come back by itself.
  auto rows = conn->Query(source.Token(), kEndless);
  ASSERT_FALSE(rows);
  EXPECT_EQ(rows.error().message, "query cancelled");
  auto exec = conn->Exec(source.Token(), "INSERT INTO t VALUES (1)");
  ASSERT_FALSE(exec);
  EXPECT_EQ(exec.error().message, "query cancelled");
  // Prepared under the live token, so that the cancelled one is first met by the statement's own
  // Exec.
  auto stmt = conn->Prepare(bg_, "INSERT INTO t VALUES (?)");
  ASSERT_TRUE(stmt);
  auto sexec = stmt->Exec(source.Token(), std::vector<Param>{int64_t{1}});
  ASSERT_FALSE(sexec);
  EXPECT_EQ(sexec.error().message, "query cancelled");
  auto count = conn->Query(bg_, "SELECT count(*) FROM t");
  ASSERT_TRUE(count);
  EXPECT_EQ(ReadAll(*count), (Table{{"int:0"}})) << "nothing ran under the cancelled token";
}

TEST_F(SqliteDriverTest, TwoConnectionsOnOneFileWaitForEachOther) {
  MustExec("CREATE TABLE t(x)");
  auto holder = pool_->Take(bg_);
  ASSERT_TRUE(holder);
  // BEGIN IMMEDIATE takes the write lock at once. As holder stays taken, the pool has to use
  // another connection for the writers below, and that one meets the lock.
  ASSERT_TRUE(holder->Exec(bg_, "BEGIN IMMEDIATE; INSERT INTO t VALUES (1)"));

  // A writer waits for the lock instead of failing at once...
  auto waiting = std::async(std::launch::async, [&] {
    auto r = pool_->Exec(bg_, "INSERT INTO t VALUES (2)");
    return r ? std::string("done") : r.error().message;
  });
  // Long enough for the other writer to run into the lock before COMMIT releases it.
  std::this_thread::sleep_for(200ms);
  ASSERT_TRUE(holder->Exec(bg_, "COMMIT"));
  ASSERT_EQ(waiting.wait_for(kHangGuard), std::future_status::ready);
  EXPECT_EQ(waiting.get(), "done");

  // ...and a cancel ends that wait.
  ASSERT_TRUE(holder->Exec(bg_, "BEGIN IMMEDIATE"));
  CancelSource source;
  auto cancelled = std::async(std::launch::async, [&] {
    auto r = pool_->Exec(source.Token(), "INSERT INTO t VALUES (3)");
    return r ? std::string("done") : r.error().message;
  });
  std::this_thread::sleep_for(100ms);
  source.Cancel();
  ASSERT_EQ(cancelled.wait_for(kHangGuard), std::future_status::ready);
  EXPECT_EQ(cancelled.get(), "query cancelled");
  ASSERT_TRUE(holder->Exec(bg_, "ROLLBACK"));
  // 1 and 2 were committed; 3 must be missing, since its writer was cancelled while it waited.
  EXPECT_EQ(Select("SELECT x FROM t ORDER BY x"), (Table{{"int:1"}, {"int:2"}}));
}

TEST_F(SqliteDriverTest, FileThatIsNotADatabaseFailsPingAndIsLeftAlone) {
  std::string path = dir_.File("notes.txt");
  // The content must not be empty: SQLite takes an empty file for a new database.
  std::string content(4096, 'z');
  // The unnamed stream closes at the end of this statement, so the content is on file before the
  // pool opens it.
  std::ofstream(path) << content;
  auto pool = OpenPool(path);
  ASSERT_TRUE(pool);
  auto ping = pool->Ping(bg_);
  ASSERT_FALSE(ping);
  EXPECT_EQ(ping.error().message, "file is not a database");
  auto exec = pool->Exec(bg_, "CREATE TABLE t(x)");
  ASSERT_FALSE(exec);
  EXPECT_EQ(exec.error().message, "file is not a database");
  std::ifstream in(path);
  // The extra parentheses keep this from being parsed as a function declaration.
  std::string after((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(after, content);
}

TEST_F(SqliteDriverTest, OpeningCreatesANewFileOrFailsClearly) {
  std::string fresh = dir_.File("new.db");
  auto pool = OpenPool(fresh);
  ASSERT_TRUE(pool);
  ASSERT_TRUE(pool->Ping(bg_));
  ASSERT_TRUE(pool->Exec(bg_, "CREATE TABLE t(x)"));
  EXPECT_TRUE(std::filesystem::exists(fresh));

  // SQLite creates a missing file but not its missing directories.
  auto missing_dir = OpenPool(dir_.File("no/such/dir.db"));
  ASSERT_TRUE(missing_dir);
  auto ping = missing_dir->Ping(bg_);
  ASSERT_FALSE(ping);
  EXPECT_EQ(ping.error().message, "unable to open database file");
}

TEST_F(SqliteDriverTest, FileNameThatLooksLikeAUriNamesAFile) {
  // Moves the whole process into the test's directory, because the name under test is relative.
  // The destructor moves back even when an ASSERT leaves the test early, and before dir_ is
  // destroyed.
  struct InDir {
    explicit InDir(const std::filesystem::path& dir) : old(std::filesystem::current_path()) {
      std::filesystem::current_path(dir);
    }
    ~InDir() { std::filesystem::current_path(old); }
    std::filesystem::path old;
  } in_dir(dir_.path());
  // Read as a URI this would open "x.db" read-only; it must name a file.
  auto pool = OpenPool("file:x.db?mode=ro");
  ASSERT_TRUE(pool);
  auto r = pool->Exec(bg_, "CREATE TABLE t(x)");
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_TRUE(std::filesystem::exists(dir_.path() / "file:x.db?mode=ro"));
  EXPECT_FALSE(std::filesystem::exists(dir_.path() / "x.db"));
}

TEST_F(SqliteDriverTest, PreparedStatementsRebindOnEachRun) {
  MustExec("CREATE TABLE t(id INTEGER PRIMARY KEY, name TEXT)");
  auto conn = pool_->Take(bg_);
  ASSERT_TRUE(conn);
  auto insert = conn->Prepare(bg_, "INSERT INTO t(name) VALUES (?)");
  ASSERT_TRUE(insert) << insert.error().message;
  for (std::string name : {"a", "b", "c"}) {
    auto r = insert->Exec(bg_, std::vector<Param>{name});
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(r->affected_rows, 1);
  }
  // The count is checked on each run, so arguments bound by an earlier run must not fill the gap.
  auto wrong = insert->Exec(bg_, {});
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().message, "sql: expected 1 arguments, got 0");

  auto select = conn->Prepare(bg_, "SELECT name FROM t WHERE id >= ? ORDER BY id");
  ASSERT_TRUE(select);
  {
    auto rows = select->Query(bg_, std::vector<Param>{int64_t{2}});
    ASSERT_TRUE(rows);
    // The ids are a = 1, b = 2, c = 3. Seeing just b and c also shows that the refused run added
    // no row.
    EXPECT_EQ(ReadAll(*rows), (Table{{"bytes:b"}, {"bytes:c"}}));
  }
  {
    // Left half-read, the cursor is freed; the statement runs again.
    auto rows = select->Query(bg_, std::vector<Param>{int64_t{1}});
    ASSERT_TRUE(rows);
    ASSERT_TRUE(rows->Next());
  }
  // The statement may go before its cursor.
  std::optional<Statement> last(std::move(*select));
  auto rows = last->Query(bg_, std::vector<Param>{int64_t{3}});
  ASSERT_TRUE(rows);
  // Destroys the statement while its cursor is open; the cursor must still deliver its row.
  last.reset();
  EXPECT_EQ(ReadAll(*rows), (Table{{"bytes:c"}}));

  // Prepare refuses the same texts as Query: several statements, none, or a syntax error.
  for (std::string sql : {"SELECT 1; SELECT 2", "", "SELECT FROM"}) {
    EXPECT_FALSE(conn->Prepare(bg_, sql)) << sql;
  }
}

}  // namespace
}  // namespace morvane::db
