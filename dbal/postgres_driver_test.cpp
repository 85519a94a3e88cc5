// The PostgreSQL driver against the real test server.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <thread>

#include "dbal/driver.hpp"
#include "dbal/pool.hpp"
#include "testing/test_servers.hpp"

namespace morvane::db {
namespace {

using std::chrono::steady_clock;

// Records a failed connect as a non-fatal failure and answers null, because the fatal ASSERT
// macros cannot return from a function with a result. Callers therefore check the pointer with
// ASSERT_TRUE before they use it.
std::unique_ptr<DriverConnection> Open(const ConnectParams& params) {
  auto conn = MakePostgresConnector(params)->Connect(CancelToken());
  if (!conn) ADD_FAILURE() << "connect: " << conn.error().message;
  return conn ? std::move(*conn) : nullptr;
}

std::unique_ptr<DriverConnection> Open() { return Open(testing::PostgresParams()); }

// Folds kind, flavour and content into one string, so a single comparison catches a right text of
// the wrong kind: the text 1 reads as bytes "1", the integer as int 1. Bytes go in unescaped, so
// quotes inside a cell appear as they are.
std::string Describe(const Value& v) {
  switch (v.kind()) {
    case Value::Kind::kNull:
      return "null";
    case Value::Kind::kBool:
      return v.AsBool() ? "bool true" : "bool false";
    case Value::Kind::kInt:
      return "int " + std::to_string(v.AsInt());
    case Value::Kind::kDouble:
      // std::to_string prints six decimals, so 1/3 becomes double 0.333333 and differences further
      // right are hidden. Tests that care about precision compare by Same or let the server
      // compare.
      return "double " + std::to_string(v.AsDouble());
    case Value::Kind::kBytes: {
      // Indexed by the numeric value of the flavour, so the order here must follow the enumerators
      // of Value::Flavour; one added without a name here would read past the array.
      static constexpr const char* kFlavours[] = {"bytes", "binary", "number", "time", "bits"};
      return std::string(kFlavours[static_cast<int>(v.flavour())]) + " \"" +
             std::string(v.AsBytes()) + "\"";
    }
    case Value::Kind::kTime: {
      const DateTime& t = v.AsTime();
      char buf[96];
      // The nanoseconds are padded to nine digits, so 5 ns prints as .000000005 and not as .5,
      // which would read as half a second.
      std::snprintf(buf, sizeof buf, "time %d-%02d-%02d %02d:%02d:%02d.%09u offset %d", t.year,
                    t.month, t.day, t.hour, t.minute, t.second, t.nanosecond, t.offset_seconds);
      return buf;
    }
  }
  return "?";
}

// Strict equality without conversions: the kinds must match first, so an integer 1 differs from a
// double 1.0. The accessors below run only after that check, on a kind both values share.
bool Same(const Value& a, const Value& b) {
  if (a.kind() != b.kind()) return false;
  switch (a.kind()) {
    case Value::Kind::kNull:
      return true;
    case Value::Kind::kBool:
      return a.AsBool() == b.AsBool();
    case Value::Kind::kInt:
      return a.AsInt() == b.AsInt();
    case Value::Kind::kDouble:
      // NaN compares unequal to itself, so a pair of NaNs needs its own test before the ordinary
      // comparison.
      return (std::isnan(a.AsDouble()) && std::isnan(b.AsDouble())) || a.AsDouble() == b.AsDouble();
    case Value::Kind::kBytes:
      // The flavour counts too: NaN as a number and NaN as a plain text hold the same bytes but
      // are different answers.
      return a.AsBytes() == b.AsBytes() && a.flavour() == b.flavour();
    case Value::Kind::kTime:
      return a.AsTime() == b.AsTime();
  }
  return false;
}


// Runs a one-row query and answers its only row's cells as descriptions.
std::vector<std::string> OneRow(DriverConnection& conn, std::string_view sql,
                                std::span<const Param> params = {}) {
  // Stays empty when the query fails or yields no row. The failure is recorded here, and callers
  // can still inspect the result without touching a missing cell.
  std::vector<std::string> out;
  auto rows = conn.Query(CancelToken(), sql, params);
  if (!rows) {
    ADD_FAILURE() << sql << ": " << rows.error().message;
    return out;
  }
  if (!(*rows)->Next()) {
    ADD_FAILURE() << sql << ": no row";
    return out;
  }
  // The cells are copied out as strings while the row is current, before the next call to Next
  // moves the cursor on.
  for (size_t i = 0; i < (*rows)->Columns().size(); ++i) out.push_back(Describe((*rows)->Get(i)));
  // Does two jobs: it proves there is no second row, and it drives the cursor to its end, so an
  // error that comes after the row is visible to the Err check that follows.
  EXPECT_FALSE((*rows)->Next()) << sql;
  EXPECT_FALSE((*rows)->Err().has_value()) << sql;
  return out;
}

// Looks at the first column only; further columns are ignored. A failed query has already been
// reported by OneRow.
std::string Scalar(DriverConnection& conn, std::string_view sql) {
  auto row = OneRow(conn, sql);
  return row.empty() ? "" : row[0];
}

// The round trip matters more than the flag: if an earlier statement left unread results or a
// pending error on the connection, SELECT 1 would fail or read an answer that is not its own.
void ExpectUsable(DriverConnection& conn) {
  EXPECT_FALSE(conn.Broken());
  EXPECT_EQ(Scalar(conn, "SELECT 1"), "int 1");
}

// A table of this test's own, dropped at the end.
class ScratchTable {
 public:
  // The table name is spliced into the SQL unquoted, here and in the tests, so it has to be a
  // plain identifier.
  ScratchTable(DriverConnection& conn, std::string_view columns)
      : conn_(conn), name_(testing::UniqueName("pgdrv")) {
    auto r = conn_.Exec(CancelToken(), "CREATE TABLE " + name_ + " (" + std::string(columns) + ")", {});
    // The streamed message is evaluated only when the expectation fails, so error() is not called
    // on a successful result.
    EXPECT_TRUE(r.has_value()) << r.error().message;
  }
  // IF EXISTS covers a constructor whose CREATE TABLE failed. The result is dropped because a
  // destructor has no way to return it.
  ~ScratchTable() { (void)conn_.Exec(CancelToken(), "DROP TABLE IF EXISTS " + name_, {}); }
  const std::string& name() const { return name_; }

 private:
  // Borrowed, so the connection must outlive the table. Tests declare the connection first; locals
  // are destroyed in reverse order, which runs the DROP while the connection still exists.
  DriverConnection& conn_;
  std::string name_;
};

// A port on 127.0.0.1 where the kernel accepts connections and nobody
// ever answers: a server that hangs during the handshake.
class SilentServer {
 public:
  // Listens but does not call accept. The kernel still completes TCP connections up to the
  // backlog, so a client connects at once and then waits for a first reply that does not come.
  SilentServer() {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    // Zero-initialised, which leaves the port at 0 and asks the kernel to pick a free one; a fixed
    // port could collide with another process.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    // The chain stops at the first failing step, as each needs the one before it. getsockname
    // comes last because the chosen port is known only after bind; it overwrites addr with the
    // real address.
    if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        listen(fd_, 8) != 0 || getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
      ADD_FAILURE() << "cannot listen on 127.0.0.1";
    // The socket API keeps ports in network byte order, while ConnectParams takes an ordinary
    // integer.
    port_ = ntohs(addr.sin_port);
  }
  ~SilentServer() {
    if (fd_ >= 0) close(fd_);
  }
  int port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

// Cancels source from another thread after a short delay.
class DelayedCancel {
 public:
  // The thread holds the source by reference, so the source must be declared before this object
  // and outlive it. The optional hook runs on the helper thread, immediately before the cancel.
  explicit DelayedCancel(CancelSource& source, std::function<void()> before = {})
      : thread_([&source, before = std::move(before)] {
          // Gives the operation under test time to get going. Without the delay the token could be
          // cancelled before the call starts, which is a different path with tests of its own.
          std::this_thread::sleep_for(std::chrono::milliseconds(300));
          // An empty std::function converts to false; calling it would throw
          // std::bad_function_call on the helper thread and end the process.
          if (before) before();
          source.Cancel();
        }) {}
  // Destroying a joinable std::thread terminates the program, so the join is required. It also
  // means that a scope holding this object ends only after the cancel has fired, even when the
  // operation returned sooner.
  ~DelayedCancel() { thread_.join(); }

 private:
  std::thread thread_;
};

// ---- Connecting

TEST(PostgresConnect, PasswordWithBlanksAndQuotes) {
  auto params = testing::PostgresParams();
  // Checks the test's own premise. Blanks and quotes have a meaning in a libpq connection string,
  // so a plain password would let the test pass without exercising any quoting.
  ASSERT_NE(params.password.find_first_of(" '\""), std::string::npos)
      << "the test account's password should hold blanks and quotes";
  auto conn = Open(params);
  ASSERT_TRUE(conn);
  EXPECT_TRUE(conn->Ping(CancelToken()).has_value());
  // Asks the server who logged in. The name type arrives as plain text, hence the bytes prefix and
  // the quotes in the expected string.
  EXPECT_EQ(Scalar(*conn, "SELECT current_user"), "bytes \"" + params.user + "\"");
}

TEST(PostgresConnect, FailuresAnswerLibpqMessages) {
  struct Case {
    std::string name;
    // A plain function pointer is enough because the lambdas in the table capture nothing.
    void (*change)(ConnectParams&);
    std::string want;
  };
  const Case cases[] = {
      {"wrong password", [](ConnectParams& p) { p.password += "x"; },
       "password authentication failed for user \"morvane_test\""},
      {"nothing listening", [](ConnectParams& p) { p.port = 1; }, "Connection refused"},
      {"options not parsable", [](ConnectParams& p) { p.options = "connect_timeout"; },
       "missing \"=\" after \"connect_timeout\" in connection info string"},
      {"unknown option", [](ConnectParams& p) { p.options = "no_such_keyword=1"; },
       "invalid connection option \"no_such_keyword\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh copy for every case, so the change made by one does not carry over into the next.
    auto params = testing::PostgresParams();
    c.change(params);
    auto conn = MakePostgresConnector(params)->Connect(CancelToken());
    ASSERT_FALSE(conn.has_value());
    EXPECT_NE(conn.error().message.find(c.want), std::string::npos) << conn.error().message;
    // libpq ends its messages with a newline; the driver's errors must come without it.
    EXPECT_NE(conn.error().message.back(), '\n');
  }
}

TEST(PostgresConnect, CancelledTokenConnectsNothing) {
  CancelSource source;
  source.Cancel();
  auto conn = MakePostgresConnector(testing::PostgresParams())->Connect(source.Token());
  ASSERT_FALSE(conn.has_value());
  // Compared for equality, not by search: the answer has to be the driver's own cancel text, with
  // no libpq wording around it.
  EXPECT_EQ(conn.error().message, kCancelledMessage);
}

TEST(PostgresConnect, SilentServerIsLeftOnCancelOrTimeout) {
  SilentServer server;
  auto params = testing::PostgresParams();
  params.host = "127.0.0.1";
  params.port = server.port();
  {
    // The inner scope joins the helper thread before the source goes away, and keeps this source
    // apart from the timeout checks below, which use tokens nobody cancels.
    CancelSource source;
    auto start = steady_clock::now();
    DelayedCancel cancel(source);
    auto conn = MakePostgresConnector(params)->Connect(source.Token());
    ASSERT_FALSE(conn.has_value());
    EXPECT_EQ(conn.error().message, kCancelledMessage);
    // The cancel fires after about 0.3 s. Ten seconds is also the default connect timeout, so
    // finishing below it shows that the cancel ended the wait and not the timeout.
    EXPECT_LT(steady_clock::now() - start, std::chrono::seconds(10));
  }
  // libpq counts connect_timeout in whole seconds. With no cancel in play, the timeout alone can
  // end this attempt.
  params.options = "connect_timeout=2";
  auto conn = MakePostgresConnector(params)->Connect(CancelToken());
  ASSERT_FALSE(conn.has_value());
  EXPECT_NE(conn.error().message.find("timeout expired"), std::string::npos) << conn.error().message;

  // Without options the connect gives up after its default 10 s, not the
  // system's TCP time-out of minutes.
  params.options.clear();
  auto start = steady_clock::now();
  auto waited = MakePostgresConnector(params)->Connect(CancelToken());
  ASSERT_FALSE(waited.has_value());
  EXPECT_NE(waited.error().message.find("timeout expired"), std::string::npos) << waited.error().message;
  // Leaves generous room above the 10 s default for a slow machine, yet stays far below a TCP
  // time-out.
  EXPECT_LT(steady_clock::now() - start, std::chrono::seconds(30));
}

TEST(PostgresConnect, OptionsOverrideBuiltInKeywords) {
  auto params = testing::PostgresParams();
  // dbname overrides the built-in one; a DateStyle of another form is
  // switched back to ISO so times read as psql prints them by default.
  params.options = "application_name=morvane_drv_test dbname=postgres options='-c DateStyle=SQL,DMY'";
  auto conn = Open(params);
  ASSERT_TRUE(conn);
  EXPECT_EQ(Scalar(*conn, "SHOW application_name"), "bytes \"morvane_drv_test\"");
  EXPECT_EQ(Scalar(*conn, "SELECT current_database()"), "bytes \"postgres\"");
  // Only the output style returns to ISO; the day-month order asked for in the options is kept,
  // which shows that the options did reach the server.
  EXPECT_EQ(Scalar(*conn, "SHOW DateStyle"), "bytes \"ISO, DMY\"");
  // The literal is in ISO form, so the DMY setting does not change how it is read; the check is
  // about how it is printed.
  EXPECT_EQ(Scalar(*conn, "SELECT '2024-02-01 10:00:00'::timestamp"), "time \"2024-02-01 10:00:00\"");
}

// The TLS-only account gets in only when TLS is asked for; a server that
// offers no TLS is refused, never used in the clear.
TEST(PostgresConnect, TlsIsRequiredWhenAskedFor) {
  auto params = testing::TlsPostgresParams();
  params.tls = true;
  auto conn = Open(params);
  ASSERT_TRUE(conn);
  // pg_stat_ssl has a row per server process, so the filter on the own pid picks this very
  // session.
  EXPECT_EQ(Scalar(*conn, "SELECT ssl FROM pg_stat_ssl WHERE pid = pg_backend_pid()"), "bool true");

  params.tls = false;
  auto plain = MakePostgresConnector(params)->Connect(CancelToken());
  ASSERT_FALSE(plain.has_value());
  // The wording comes from the server, which turns the account away when it arrives unencrypted.
  // The failure is thus about encryption and not about the password.
  EXPECT_NE(plain.error().message.find("no encryption"), std::string::npos) << plain.error().message;

  // The ordinary account is not encrypted unless asked.
  auto clear = Open();
  ASSERT_TRUE(clear);
  EXPECT_EQ(Scalar(*clear, "SELECT ssl FROM pg_stat_ssl WHERE pid = pg_backend_pid()"), "bool false");

  // A server that answers the TLS request with "N" (no TLS here).
  testing::ScriptedServer no_tls(8, {"N"});
  auto other = testing::PostgresParams();
  other.host = "127.0.0.1";
  other.port = no_tls.port();
  // Apart from the address, the parameters are those of the ordinary account, so asking for TLS is
  // what makes this attempt fail.
  other.tls = true;
  auto refused = MakePostgresConnector(other)->Connect(CancelToken());
  ASSERT_FALSE(refused.has_value());
  EXPECT_NE(refused.error().message.find("server does not support SSL, but SSL was required"),
            std::string::npos)
      << refused.error().message;
}

// ---- Values

TEST(PostgresValues, EachKindOfCell) {
  // An SQL expression and the value its cell must turn into. The index in the table ties a case to
  // its column alias and to its cell in the single row fetched below.
  struct Case {
    const char* expr;
    Value want;
  };
  // The float4 0.1 must equal the double 0.1, which holds when the printed text 0.1 is parsed;
  // widening the four-byte value would give about 0.1000000015. The oid 4294967295 does not fit a
  // signed 32-bit integer. In the bytea case the literal is split because \xff followed by A would
  // be read as one longer hex escape, and the explicit length 3 keeps the leading NUL byte.
  const Case cases[] = {
      {"NULL::int4", Value::Null()},
      {"NULL::text", Value::Null()},
      {"true", Value::Bool(true)},
      {"false", Value::Bool(false)},
      {"(-32768)::int2", Value::Int(-32768)},
      {"2147483647::int4", Value::Int(2147483647)},
      {"(-9223372036854775808)::int8", Value::Int(INT64_MIN)},
      {"4294967295::oid", Value::Int(4294967295)},
      {"0.1::float8", Value::Double(0.1)},
      {"0.1::float4", Value::Double(0.1)},
      {"1e308::float8", Value::Double(1e308)},
      // NaN and the infinities as the server writes them, not as texts.
      {"'NaN'::float8", Value::Bytes("NaN", Value::Flavour::kNumber)},
      {"'Infinity'::float8", Value::Bytes("Infinity", Value::Flavour::kNumber)},
      {"'-Infinity'::float4", Value::Bytes("-Infinity", Value::Flavour::kNumber)},
      {"12345678901234567890.123456789::numeric",
       Value::Bytes("12345678901234567890.123456789", Value::Flavour::kNumber)},
      {"'NaN'::numeric", Value::Bytes("NaN", Value::Flavour::kNumber)},
      {"'a''b \"c\" ü'::text", Value::Bytes("a'b \"c\" ü")},
      {"''::varchar", Value::Bytes("")},
      {"'2024-02-29'::date", Value::Bytes("2024-02-29")},
      {"'13:14:15.5'::time", Value::Bytes("13:14:15.5")},
      {"'{\"k\": [1, 2]}'::json", Value::Bytes("{\"k\": [1, 2]}")},
      {"'6ba7b810-9dad-11d1-80b4-00c04fd430c8'::uuid",
       Value::Bytes("6ba7b810-9dad-11d1-80b4-00c04fd430c8")},
      {"'\\x00ff41'::bytea", Value::Bytes(std::string_view("\x00\xff" "A", 3), Value::Flavour::kBinary)},
      {"''::bytea", Value::Bytes("", Value::Flavour::kBinary)},
      {"ARRAY[1, NULL, 3]", Value::Bytes("{1,NULL,3}")},
      {"'1 day 02:00'::interval", Value::Bytes("1 day 02:00:00")},
      // Times as the server wrote them: no zone where the type has none.
      {"'2024-03-05 10:20:30.123456'::timestamp",
       Value::Bytes("2024-03-05 10:20:30.123456", Value::Flavour::kTime)},
      {"'10000-01-01 00:00:00'::timestamp", Value::Bytes("10000-01-01 00:00:00", Value::Flavour::kTime)},
      {"'infinity'::timestamp", Value::Bytes("infinity", Value::Flavour::kTime)},
      {"'0044-03-15 12:00:00 BC'::timestamp", Value::Bytes("0044-03-15 12:00:00 BC", Value::Flavour::kTime)},
  };
  auto conn = Open();
  ASSERT_TRUE(conn);
  std::string sql = "SELECT ";
  // One SELECT carries the whole table, so the cells also have to keep their kinds apart within a
  // row. The aliases c0, c1 and so on make the column names unique.
  for (size_t i = 0; i < std::size(cases); ++i) {
    if (i) sql += ", ";
    sql += cases[i].expr;
    sql += " AS c" + std::to_string(i);
  }
  auto rows = conn->Query(CancelToken(), sql, {});
  ASSERT_TRUE(rows.has_value()) << rows.error().message;
  // Fatal, because the loop below reads a cell for every case.
  ASSERT_EQ((*rows)->Columns().size(), std::size(cases));
  // Column 3 is the fourth entry of the table, the expression false, named by its alias.
  EXPECT_EQ((*rows)->Columns()[3], "c3");
  ASSERT_TRUE((*rows)->Next());
  for (size_t i = 0; i < std::size(cases); ++i) {
    Value got = (*rows)->Get(i);
    EXPECT_TRUE(Same(got, cases[i].want))
        << cases[i].expr << ": got " << Describe(got) << ", want " << Describe(cases[i].want);
  }
  // The index equals the number of columns, the first one out of range.
  EXPECT_TRUE((*rows)->Get(std::size(cases)).is_null()) << "a column past the end reads as null";
  EXPECT_FALSE((*rows)->Next());
  EXPECT_FALSE((*rows)->Err().has_value());
}

TEST(PostgresValues, TimestampWithZoneKeepsTheSessionOffset) {
  auto conn = Open();
  ASSERT_TRUE(conn);
  ASSERT_TRUE(conn->Exec(CancelToken(), "SET TIME ZONE 'Asia/Kolkata'", {}).has_value());
  // 10:20:30 UTC plus 5:30 is 15:50:30, and the six fractional digits survive. The text must keep
  // +05:30, since the offset tells which moment the local time means.
  EXPECT_EQ(Scalar(*conn, "SELECT '2024-03-05 10:20:30.123456+00'::timestamptz"),
            "time \"2024-03-05 15:50:30.123456+05:30\"");
  // Offsets west of UTC and offsets with seconds (Monrovia before 1972),
  // kept whole.
  ASSERT_TRUE(conn->Exec(CancelToken(), "SET TIME ZONE 'Africa/Monrovia'", {}).has_value());
  // Midnight UTC less 44 minutes 30 seconds is 23:15:30 on the day before, so the date changes
  // along with the time.
  EXPECT_EQ(Scalar(*conn, "SELECT '1960-01-01 00:00:00+00'::timestamptz"),
            "time \"1959-12-31 23:15:30-00:44:30\"");
  ASSERT_TRUE(conn->Exec(CancelToken(), "SET TIME ZONE 'America/New_York'", {}).has_value());
  // 12:00 UTC is 07:00 in New York in January. The server prints a whole-hour offset as -05
  // without minutes, and the text keeps that form.
  EXPECT_EQ(Scalar(*conn, "SELECT '2024-01-15 12:00:00.000001+00'::timestamptz"),
            "time \"2024-01-15 07:00:00.000001-05\"");
}

TEST(PostgresValues, ParametersTravelAsText) {
  auto conn = Open();
  ASSERT_TRUE(conn);
  // One parameter of each sort: the largest integer, a double without a finite binary form, both
  // booleans, a text with quotes and a non-ASCII letter, SQL NULL through nullptr, NaN and minus
  // infinity.
  const Param params[] = {int64_t{INT64_MAX}, 1.0 / 3.0,      true,   false,
                          std::string("it's \"x\" ü"), nullptr, std::nan(""), -HUGE_VAL};
  auto row = OneRow(*conn,
                    "SELECT $1::int8, $2::float8, $3::bool, $4::bool, $5::text, $6::text IS NULL, "
                    "$7::float8, $8::float8",
                    params);
  // The doubles are compared through Describe, which shows six decimals, so this alone would miss
  // a rounded 1/3. The query after it closes that gap.
  EXPECT_EQ(row, (std::vector<std::string>{
                     Describe(Value::Int(INT64_MAX)), Describe(Value::Double(1.0 / 3.0)),
                     "bool true", "bool false", "bytes \"it's \"x\" ü\"", "bool true",
                     "number \"NaN\"", "number \"-Infinity\""}));
  // Full precision: the double read back is the one sent.
  auto rows = conn->Query(CancelToken(), "SELECT $1::float8 = 1::float8/3", std::span(params + 1, 1));
  // The span starts at params + 1 and holds one element, so the double 1/3 is now $1. The server
  // divides for itself and compares, which yields true only if no digit was lost on the way.
  ASSERT_TRUE(rows.has_value()) << rows.error().message;
  ASSERT_TRUE((*rows)->Next());
  EXPECT_TRUE((*rows)->Get(0).AsBool());
  rows->reset();

  // The explicit length keeps the NUL inside the string; built from the bare literal it would end
  // after a.
  const Param with_nul[] = {std::string("a\0b", 3)};
  auto bad = conn->Query(CancelToken(), "SELECT $1::text", with_nul);
  ASSERT_FALSE(bad.has_value());
  // A text parameter travels as a NUL-terminated string, so this value would arrive cut to a. The
  // driver refuses it and names the parameter instead.
  EXPECT_EQ(bad.error().message, "parameter $1 contains a NUL character");
  ExpectUsable(*conn);
}

// ---- Statements

TEST(PostgresExec, CountsAndMultiStatementTexts) {
  auto conn = Open();
  ASSERT_TRUE(conn);
  ScratchTable t(*conn, "id int PRIMARY KEY, v text");
  const std::string& n = t.name();

  auto ins = conn->Exec(CancelToken(), "INSERT INTO " + n + " VALUES (1,'a'),(2,'b'),(3,'c')", {});
  ASSERT_TRUE(ins.has_value()) << ins.error().message;
  EXPECT_EQ(ins->affected_rows, 3);
  // Without a RETURNING clause PostgreSQL reports no generated key for an INSERT, so the field
  // stays unset.
  EXPECT_FALSE(ins->last_insert_id.has_value());

  const Param p[] = {std::string("z"), int64_t{2}};
  auto upd = conn->Exec(CancelToken(), "UPDATE " + n + " SET v = $1 WHERE id >= $2", p);
  ASSERT_TRUE(upd.has_value()) << upd.error().message;
  // $1 is the new text and $2 the lower bound; ids 2 and 3 satisfy id >= 2.
  EXPECT_EQ(upd->affected_rows, 2);

  auto none = conn->Exec(CancelToken(), "SET search_path TO public", {});
  ASSERT_TRUE(none.has_value()) << none.error().message;
  // SET has no row count. An unset count is kept distinct from 0, which would mean a statement
  // that touched no rows.
  EXPECT_FALSE(none->affected_rows.has_value());

  // Several statements run in order; the count is the last one's and rows are discarded.
  auto multi = conn->Exec(CancelToken(),
                          "INSERT INTO " + n + " VALUES (4,'d'); SELECT * FROM " + n +
                              "; DELETE FROM " + n + " WHERE id <= 2",
                          {});
  ASSERT_TRUE(multi.has_value()) << multi.error().message;
  // The INSERT adds 1 row, the SELECT sees 4 and the DELETE removes ids 1 and 2, so a count of 2
  // can only be that of the last statement.
  EXPECT_EQ(multi->affected_rows, 2);
  EXPECT_EQ(Scalar(*conn, "SELECT string_agg(id::text, ',' ORDER BY id) FROM " + n),
            "bytes \"3,4\"");

  // The first error is the answer and the statements after it do not run.
  auto failed = conn->Exec(CancelToken(),
                           "INSERT INTO " + n + " VALUES (5,'e'); INSERT INTO " + n +
                               " VALUES (3,'dup'); INSERT INTO " + n + " VALUES (6,'f')",
                           {});
  ASSERT_FALSE(failed.has_value());
  EXPECT_NE(failed.error().message.find("duplicate key value violates unique constraint"),
            std::string::npos)
      << failed.error().message;
  EXPECT_NE(failed.error().message.back(), '\n');
  // The server runs a multi-statement text as one implicit transaction, so the duplicate id 3 also
  // undoes the insert of 5 that had already succeeded, and 6 is not reached.
  EXPECT_EQ(Scalar(*conn, "SELECT count(*) FROM " + n + " WHERE id >= 5"), "int 0");

  auto empty = conn->Exec(CancelToken(), "", {});
  EXPECT_TRUE(empty.has_value());
  ExpectUsable(*conn);
}

TEST(PostgresQuery, ErrorsBeforeAndAfterRows) {
  auto conn = Open();
  ASSERT_TRUE(conn);
  auto missing = conn->Query(CancelToken(), "SELECT * FROM no_such_table_here", {});
  // An unknown table is found during analysis, before any row exists, so the error comes from
  // Query itself and there is no cursor to ask.
  ASSERT_FALSE(missing.has_value());
  EXPECT_NE(missing.error().message.find("relation \"no_such_table_here\" does not exist"),
            std::string::npos)
      << missing.error().message;
  EXPECT_NE(missing.error().message.back(), '\n');
  ExpectUsable(*conn);

  // The third row divides by zero: two rows arrive, then the deferred error.
  {
    auto rows = conn->Query(CancelToken(), "SELECT 1/(3-g) AS q FROM generate_series(1,5) g", {});
    // The query must succeed here although it is bound to fail later: rows are handed over as they
    // arrive, and the first two are good.
    ASSERT_TRUE(rows.has_value()) << rows.error().message;
    EXPECT_EQ((*rows)->Columns(), std::vector<std::string>{"q"});
    std::vector<int64_t> got;
    while ((*rows)->Next()) got.push_back((*rows)->Get(0).AsInt());
    // Integer division: g = 1 gives 1/2 = 0, g = 2 gives 1/1 = 1, and g = 3 divides by zero.
    EXPECT_EQ(got, (std::vector<int64_t>{0, 1}));
    ASSERT_TRUE((*rows)->Err().has_value());
    EXPECT_NE((*rows)->Err()->message.find("division by zero"), std::string::npos);
    EXPECT_FALSE((*rows)->Next()) << "a cursor stays ended";
  }
  ExpectUsable(*conn);

  // A later statement of the text fails: the first statement's rows, then its error.
  {
    auto rows = conn->Query(CancelToken(), "SELECT 7 AS a; SELECT 1/0", {});
    ASSERT_TRUE(rows.has_value()) << rows.error().message;
    ASSERT_TRUE((*rows)->Next());
    EXPECT_EQ((*rows)->Get(0).AsInt(), 7);
    EXPECT_FALSE((*rows)->Next());
    // The end of the first statement's rows is not the end of the text. Next answers false, and
    // Err then carries what went wrong in the second statement.
    ASSERT_TRUE((*rows)->Err().has_value());
    EXPECT_NE((*rows)->Err()->message.find("division by zero"), std::string::npos);
  }
  ExpectUsable(*conn);
}

TEST(PostgresQuery, RowsOfTheFirstStatementThatReturnsRows) {
  auto conn = Open();
  ASSERT_TRUE(conn);
  auto rows = conn->Query(CancelToken(),
                          "SET application_name = 'multi'; SELECT 1 AS a UNION ALL SELECT 2; "
                          "SELECT 3 AS b; SET application_name = 'after'",
                          {});
  ASSERT_TRUE(rows.has_value()) << rows.error().message;
  EXPECT_EQ((*rows)->Columns(), std::vector<std::string>{"a"});
  std::vector<int64_t> got;
  while ((*rows)->Next()) got.push_back((*rows)->Get(0).AsInt());
  // The leading SET returns no rows and is passed over; the rows of SELECT 3 must not be mixed in
  // after 1 and 2.
  EXPECT_EQ(got, (std::vector<int64_t>{1, 2}));
  EXPECT_FALSE((*rows)->Err().has_value());
  // Closes the cursor before the connection is used again. The final SET must have taken effect by
  // then, which the next line checks.
  rows->reset();
  EXPECT_EQ(Scalar(*conn, "SHOW application_name"), "bytes \"after\"") << "the whole text ran";

  // A text without rows gives an empty cursor; so does an empty text.
  for (const char* sql : {"SET application_name = 'x'", ""}) {
    auto none = conn->Query(CancelToken(), sql, {});
    ASSERT_TRUE(none.has_value()) << none.error().message;
    EXPECT_TRUE((*none)->Columns().empty());
    EXPECT_FALSE((*none)->Next());
    EXPECT_FALSE((*none)->Err().has_value());
  }
  // A query with no rows still names its columns.
  auto empty = conn->Query(CancelToken(), "SELECT 1 AS x, 2 AS y WHERE false", {});
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ((*empty)->Columns(), (std::vector<std::string>{"x", "y"}));
  EXPECT_FALSE((*empty)->Next());
}

TEST(PostgresQuery, StreamsLargeResultsAndClosesEarly) {
  auto conn = Open();
  ASSERT_TRUE(conn);
  {
    auto rows = conn->Query(CancelToken(), "SELECT g, repeat('x', 20) FROM generate_series(1, 1000000) g", {});
    ASSERT_TRUE(rows.has_value()) << rows.error().message;
    // The sum of 1 to 1000000 is 500000500000, beyond 32 bits. Count and sum together reveal rows
    // that were lost, repeated or altered.
    int64_t count = 0, sum = 0;
    while ((*rows)->Next()) {
      ++count;
      sum += (*rows)->Get(0).AsInt();
    }
    EXPECT_FALSE((*rows)->Err().has_value());
    EXPECT_EQ(count, 1000000);
    EXPECT_EQ(sum, int64_t{1000000} * 1000001 / 2);
  }
  {
    auto rows = conn->Query(CancelToken(), "SELECT g FROM generate_series(1, 200000) g", {});
    ASSERT_TRUE(rows.has_value());
    for (int i = 0; i < 10; ++i) ASSERT_TRUE((*rows)->Next());
    // Ten calls to Next make row 10 the current one, so its cell is still readable when the cursor
    // is closed early.
    EXPECT_EQ((*rows)->Get(0).AsInt(), 10);
  }  // closed with rows left
  // 199990 rows were unread when the cursor went away. They have to be dealt with before the next
  // statement, or SELECT 1 would meet them instead of its own result.
  ExpectUsable(*conn);
}

TEST(PostgresQuery, CopyNeitherHangsNorDesyncs) {
  auto conn = Open();
  ASSERT_TRUE(conn);
  ScratchTable t(*conn, "id int");
  auto out = conn->Exec(CancelToken(), "COPY (SELECT g FROM generate_series(1,1000) g) TO STDOUT", {});
  ASSERT_TRUE(out.has_value()) << out.error().message;
  // Exec has nowhere to put the copied data, so it is discarded, but the count from the command's
  // completion is still reported.
  EXPECT_EQ(out->affected_rows, 1000);
  auto in = conn->Exec(CancelToken(), "COPY " + t.name() + " FROM STDIN", {});
  // The server answers this statement by waiting for data that Exec does not have. The copy must
  // be ended with an error, otherwise both sides would wait for each other.
  ASSERT_FALSE(in.has_value());
  EXPECT_NE(in.error().message.find("COPY FROM STDIN is not supported"), std::string::npos)
      << in.error().message;
  ExpectUsable(*conn);
}

TEST(PostgresCopyIn, RowsInSlicesAndTheServersErrorForABadLine) {
  auto conn = Open();
  ASSERT_TRUE(conn);
  ScratchTable t(*conn, "id int, name text");
  {
    auto copy = conn->CopyIn(CancelToken(), "COPY " + t.name() + " FROM STDIN");
    ASSERT_TRUE(copy.has_value()) << copy.error().message;
    // Slices need not follow the lines.
    for (std::string_view slice : {"1\tone\n2\tt", "wo\n3\t\\N\n"}) {
      // The first slice ends inside the word two and the second completes it, so the server sees
      // three lines: 1 one, 2 two and 3 with \N.
      ASSERT_TRUE((*copy)->Put(slice).has_value());
    }
    auto done = (*copy)->End("");
    ASSERT_TRUE(done.has_value()) << done.error().message;
    // The row count is known only when the copy is finished, so End reports it rather than Put.
    EXPECT_EQ(done->affected_rows, 3);
  }
  // In COPY's text format \N stands for NULL, which makes row 3 the one without a name.
  EXPECT_EQ(Scalar(*conn, "SELECT count(*) FROM " + t.name() + " WHERE name IS NULL"), "int 1");
  {
    auto copy = conn->CopyIn(CancelToken(), "COPY " + t.name() + " FROM STDIN");
    ASSERT_TRUE(copy.has_value()) << copy.error().message;
    // Put accepts the slice although its second line is bad. Success here means the data was
    // handed on, not that the server has parsed it.
    ASSERT_TRUE((*copy)->Put("4\tfour\nx\tbad\n5\tfive\n").has_value());
    auto done = (*copy)->End("");
    ASSERT_FALSE(done.has_value());
    EXPECT_NE(done.error().message.find("invalid input syntax for type integer: \"x\""),
              std::string::npos)
        << done.error().message;
    // The number counts lines of the COPY data, not slices or table rows: the bad x is on the
    // second line of what was put.
    EXPECT_NE(done.error().message.find("line 2"), std::string::npos) << done.error().message;
  }
  // Nothing of the failed COPY stays; the connection goes on.
  EXPECT_EQ(Scalar(*conn, "SELECT count(*) FROM " + t.name()), "int 3");
  ExpectUsable(*conn);
}

TEST(PostgresCopyIn, AbortedAbandonedAndRefused) {
  auto conn = Open();
  ASSERT_TRUE(conn);
  ScratchTable t(*conn, "id int");
  {
    auto copy = conn->CopyIn(CancelToken(), "COPY " + t.name() + " FROM STDIN");
    ASSERT_TRUE(copy.has_value()) << copy.error().message;
    ASSERT_TRUE((*copy)->Put("1\n").has_value());
    // Ends the copy as a failure and passes the reason along; the error that comes back must
    // contain it, so the caller can tell why the copy stopped.
    auto done = (*copy)->End("the data stopped early");
    ASSERT_FALSE(done.has_value());
    EXPECT_NE(done.error().message.find("the data stopped early"), std::string::npos)
        << done.error().message;
  }
  {
    auto copy = conn->CopyIn(CancelToken(), "COPY " + t.name() + " FROM STDIN");
    ASSERT_TRUE(copy.has_value()) << copy.error().message;
    ASSERT_TRUE((*copy)->Put("2\n").has_value());
  }  // destroyed without End
  // Neither row 1 from the aborted copy nor row 2 from the abandoned one was stored: dropping the
  // handle without End must not commit half the data.
  EXPECT_EQ(Scalar(*conn, "SELECT count(*) FROM " + t.name()), "int 0");
  auto missing = conn->CopyIn(CancelToken(), "COPY no_such_table_here FROM STDIN");
  ASSERT_FALSE(missing.has_value());
  EXPECT_NE(missing.error().message.find("no_such_table_here"), std::string::npos)
      << missing.error().message;
  auto not_copy = conn->CopyIn(CancelToken(), "SELECT 1");
  ASSERT_FALSE(not_copy.has_value());
  // SELECT 1 is valid SQL and the server would run it, so the refusal is the driver's own message.
  // The usability check afterwards shows that no result of it is left behind.
  EXPECT_EQ(not_copy.error().message, "the statement is not a COPY FROM STDIN");
  ExpectUsable(*conn);
}

// ---- Cancellation

TEST(PostgresCancel, StopsARunningStatement) {
  auto conn = Open();
  ASSERT_TRUE(conn);
  // Query and Exec take turns on the same connection, so the second round also runs on a
  // connection that has been through a cancel.
  for (bool rows_path : {true, false}) {
    SCOPED_TRACE(rows_path ? "query" : "exec");
    // A source stays cancelled once used, so each round needs a new one.
    CancelSource source;
    auto start = steady_clock::now();
    // Lives outside the block so the error can be examined after the result is destroyed and the
    // helper thread has been joined.
    std::optional<Error> err;
    {
      DelayedCancel cancel(source);
      if (rows_path) {
        auto r = conn->Query(source.Token(), "SELECT pg_sleep(30)", {});
        if (!r) err = r.error();
      } else {
        auto r = conn->Exec(source.Token(), "SELECT pg_sleep(30)", {});
        if (!r) err = r.error();
      }
    }
    auto elapsed = steady_clock::now() - start;
    ASSERT_TRUE(err.has_value());
    EXPECT_EQ(err->message, kCancelledMessage);
    // Far below the statement's own 30 seconds.
    EXPECT_LT(elapsed, std::chrono::seconds(10));
    // PostgreSQL addresses a cancel request to a server process, not to a statement, so one that
    // arrives late could hit whatever runs next. SELECT 1 would then fail.
    ExpectUsable(*conn);
  }
}

// A server that stays silent after the cancel request is given up after a
// grace period; the connection is then broken, not left out of step.
TEST(PostgresCancel, SilentServerIsGivenUp) {
  auto params = testing::PostgresParams();
  // The test stops the backend with a signal, which works only for a process on the same machine.
  if (params.host != "127.0.0.1" && params.host != "localhost")
    GTEST_SKIP() << "needs the test server on this machine";
  auto conn = Open(params);
  ASSERT_TRUE(conn);
  std::string pid_text = Scalar(*conn, "SELECT pg_backend_pid()");
  // Describe puts int and a blank before the number; checking the prefix first makes the substr(4)
  // below yield the bare pid.
  ASSERT_EQ(pid_text.rfind("int ", 0), 0u);
  const pid_t pid = std::stoi(pid_text.substr(4));
  // Signal 0 delivers nothing and checks only that the process exists and may be signalled.
  if (kill(pid, 0) != 0) GTEST_SKIP() << "cannot signal the server's processes";
  // Resumes the backend on every way out, including a failed ASSERT, which returns from the test.
  // Declared after conn, it is destroyed first, so the process runs again before the connection is
  // closed.
  struct Resume {
    pid_t pid;
    ~Resume() { kill(pid, SIGCONT); }
  } resume{pid};

  CancelSource source;
  auto start = steady_clock::now();
  Result<ExecResult> r;
  {
    // Freezes the backend just before the cancel, so it cannot react to the request. The client
    // gets neither a result nor an error and has to rely on its own limit.
    DelayedCancel cancel(source, [pid] { kill(pid, SIGSTOP); });
    r = conn->Exec(source.Token(), "SELECT pg_sleep(30)", {});
  }
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message, kCancelledMessage);
  // Below the 30 s of pg_sleep, so the call returned because the driver stopped waiting.
  EXPECT_LT(steady_clock::now() - start, std::chrono::seconds(20));
  EXPECT_TRUE(conn->Broken());
  auto again = conn->Query(CancelToken(), "SELECT 1", {});
  ASSERT_FALSE(again.has_value());
  // Once broken, the connection refuses further statements with a fixed message rather than trying
  // to pick up the old conversation.
  EXPECT_EQ(again.error().message, "connection lost");
}

TEST(PostgresCancel, AlreadyCancelledTokenRunsNothing) {
  auto conn = Open();
  ASSERT_TRUE(conn);
  ScratchTable t(*conn, "id int");
  CancelSource source;
  source.Cancel();
  auto ins = conn->Exec(source.Token(), "INSERT INTO " + t.name() + " VALUES (1)", {});
  ASSERT_FALSE(ins.has_value());
  EXPECT_EQ(ins.error().message, kCancelledMessage);
  auto q = conn->Query(source.Token(), "SELECT 1", {});
  ASSERT_FALSE(q.has_value());
  EXPECT_EQ(q.error().message, kCancelledMessage);
  // The INSERT would have left a row had it run; the error message alone would not prove that
  // nothing happened.
  EXPECT_EQ(Scalar(*conn, "SELECT count(*) FROM " + t.name()), "int 0");
}

TEST(PostgresCancel, StatementTimeoutIsNotACancel) {
  auto conn = Open();
  ASSERT_TRUE(conn);
  // A statement_timeout without a unit is in milliseconds, so the sleep is interrupted after 0.1
  // s.
  ASSERT_TRUE(conn->Exec(CancelToken(), "SET statement_timeout = 100", {}).has_value());
  auto r = conn->Exec(CancelToken(), "SELECT pg_sleep(5)", {});
  ASSERT_FALSE(r.has_value());
  // The server uses the same SQLSTATE for a timeout and for a cancel on request, so the code
  // cannot tell them apart. As the token was not cancelled, the server's text must come through.
  EXPECT_NE(r.error().message.find("statement timeout"), std::string::npos) << r.error().message;
}

// ---- Sessions

TEST(PostgresSession, TransactionStatus) {
  auto conn = Open();
  ASSERT_TRUE(conn);
  EXPECT_FALSE(conn->InTransaction());
  ASSERT_TRUE(conn->Exec(CancelToken(), "BEGIN", {}).has_value());
  EXPECT_EQ(conn->Transaction(), TxState::kOpen);
  EXPECT_FALSE(conn->Exec(CancelToken(), "SELECT 1/0", {}).has_value());
  // After an error PostgreSQL rejects ordinary statements until the transaction is ended, so this
  // state has to differ from both open and idle.
  EXPECT_EQ(conn->Transaction(), TxState::kAborted) << "a failed transaction is still open";
  ASSERT_TRUE(conn->Exec(CancelToken(), "ROLLBACK", {}).has_value());
  EXPECT_FALSE(conn->InTransaction());
}

TEST(PostgresSession, PreparedStatements) {
  auto conn = Open();
  ASSERT_TRUE(conn);
  ScratchTable t(*conn, "id int, v text");
  // The view pg_prepared_statements lists the current session's statements only, so other
  // connections to the test server do not disturb the count.
  const std::string count_prepared = "SELECT count(*) FROM pg_prepared_statements";
  {
    auto ins = conn->Prepare(CancelToken(), "INSERT INTO " + t.name() + " VALUES ($1, $2)");
    ASSERT_TRUE(ins.has_value()) << ins.error().message;
    auto sel = conn->Prepare(CancelToken(), "SELECT v FROM " + t.name() + " WHERE id > $1 ORDER BY id");
    ASSERT_TRUE(sel.has_value()) << sel.error().message;
    for (int64_t i = 1; i <= 3; ++i) {
      const Param p[] = {i, "v" + std::to_string(i)};
      auto r = (*ins)->Exec(CancelToken(), p);
      ASSERT_TRUE(r.has_value()) << r.error().message;
      EXPECT_EQ(r->affected_rows, 1);
    }
    const Param from[] = {int64_t{1}};
    auto rows = (*sel)->Query(CancelToken(), from);
    ASSERT_TRUE(rows.has_value()) << rows.error().message;
    std::vector<std::string> got;
    while ((*rows)->Next()) got.emplace_back((*rows)->Get(0).AsBytes());
    // The bound is id > 1, which leaves out v1.
    EXPECT_EQ(got, (std::vector<std::string>{"v2", "v3"}));
    rows->reset();
    EXPECT_EQ(Scalar(*conn, count_prepared), "int 2");

    // A statement freed while its cursor is open is freed once the connection is free.
    auto open_rows = (*sel)->Query(CancelToken(), from);
    ASSERT_TRUE(open_rows.has_value());
    // The cursor still occupies the connection, so the statement cannot be freed on the server
    // yet. The rows must go on reading, which the next line checks.
    sel->reset();
    ASSERT_TRUE((*open_rows)->Next());
    open_rows->reset();
    // sel has gone now that its cursor is closed; ins is the one that remains.
    EXPECT_EQ(Scalar(*conn, count_prepared), "int 1");

    auto bad = conn->Prepare(CancelToken(), "SELECT FROM WHERE");
    ASSERT_FALSE(bad.has_value());
    EXPECT_NE(bad.error().message.find("syntax error"), std::string::npos);
  }
  // The block's end has released ins, and the Prepare that failed on its syntax left nothing
  // behind.
  EXPECT_EQ(Scalar(*conn, count_prepared), "int 0");
}

TEST(PostgresSession, KilledServerSessionBreaksTheConnection) {
  auto victim = Open();
  auto killer = Open();
  ASSERT_TRUE(victim && killer);
  std::string pid = Scalar(*victim, "SELECT pg_backend_pid()");
  ASSERT_EQ(pid.rfind("int ", 0), 0u);
  // pg_terminate_backend reports that the signal was sent, not that the session has ended, so the
  // victim may learn of it a little later.
  ASSERT_TRUE(killer->Exec(CancelToken(), "SELECT pg_terminate_backend(" + pid.substr(4) + ")", {})
                  .has_value());
  auto r = victim->Query(CancelToken(), "SELECT 1", {});
  if (r) {  // the failure may surface on the first read instead
    EXPECT_FALSE((*r)->Next());
    EXPECT_TRUE((*r)->Err().has_value());
  }
  // Whichever call met the failure, the connection must end up marked as broken.
  EXPECT_TRUE(victim->Broken());
}

// An idle connection, over TLS too, stays alive; once the server has ended
// it, it is found dead before anything is sent on it.
TEST(PostgresSession, AnIdleConnectionTheServerEndedIsNotAlive) {
  auto tls = testing::TlsPostgresParams();
  tls.tls = true;
  for (const ConnectParams& params : {testing::PostgresParams(), tls}) {
    SCOPED_TRACE(params.tls ? "tls" : "plain");
    auto victim = Open(params);
    auto killer = Open(params);  // a role may end its own sessions
    ASSERT_TRUE(victim && killer);
    std::string pid = Scalar(*victim, "SELECT pg_backend_pid()");
    ASSERT_EQ(pid.rfind("int ", 0), 0u);
    // Asked twice because the check must not disturb the connection it looks at: a second look has
    // to give the same answer.
    EXPECT_TRUE(victim->Alive());
    EXPECT_TRUE(victim->Alive());
    ASSERT_TRUE(killer->Exec(CancelToken(), "SELECT pg_terminate_backend(" + pid.substr(4) + ")", {})
                    .has_value());
    // The session ends some time after the signal, so the test polls, with a limit that keeps a
    // connection which stays alive from looping forever.
    const auto deadline = steady_clock::now() + std::chrono::seconds(5);
    while (victim->Alive() && steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_FALSE(victim->Alive());
    // Finding the connection dead also marks it broken, without a statement having been sent.
    EXPECT_TRUE(victim->Broken());
  }
}

TEST(PostgresPool, WorksThroughThePublicPool) {
  auto pool = Pool::Open(DriverKind::kPostgres, testing::PostgresParams());
  ASSERT_TRUE(pool);
  ASSERT_TRUE(pool->Ping(CancelToken()).has_value());
  {
    // The inner scope ends the transaction object before the connections are counted.
    auto tx = pool->Begin(CancelToken());
    ASSERT_TRUE(tx.has_value()) << tx.error().message;
    // The parameter vector is a temporary that is gone when Query returns, so reading the rows
    // must not depend on it.
    auto rows = tx->Query(CancelToken(), "SELECT $1::int + 1", std::vector<Param>{int64_t{41}});
    ASSERT_TRUE(rows.has_value()) << rows.error().message;
    ASSERT_TRUE(rows->Next());
    EXPECT_EQ(rows->Get(0).AsInt(), 42);
    // The cursor is closed before the rollback, since both use the transaction's one connection.
    rows->Close();
    EXPECT_TRUE(tx->Rollback().has_value());
  }
  // Ping and the transaction were served by a single connection: it was handed back and reused,
  // not replaced by a second one.
  EXPECT_EQ(pool->open_connections(), 1);
  pool->Close();
}

}  // namespace
}  // namespace morvane::db
