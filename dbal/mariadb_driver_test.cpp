// The MySQL/MariaDB driver against the real MariaDB test server: connecting,
// values of every kind on both protocols, parameters, Exec results,
// streaming and its errors, cancellation, transactions and prepared
// statements.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "dbal/driver.hpp"
#include "dbal/pool.hpp"
#include "testing/test_servers.hpp"

namespace morvane::db {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// One database for the whole program, dropped at the end.
class MariadbDriverTest : public ::testing::Test {
 protected:
  // Runs once before the first test. Admin() logs in with the server parameters unchanged, because
  // the database Params() names does not exist until the CREATE below has run. Each table a test
  // creates lands in this one database, so table names must differ between tests.
  static void SetUpTestSuite() {
    database_ = new std::string(morvane::testing::UniqueName("drv"));
    auto conn = Admin();
    ASSERT_TRUE(conn) << conn.error().message;
    auto r = (*conn)->Exec(CancelToken(), "CREATE DATABASE `" + *database_ + "`", {});
    ASSERT_TRUE(r) << r.error().message;
  }
  static void TearDownTestSuite() {
    // Clean-up is best effort: without an admin connection the DROP is skipped and its own result
    // is ignored, but the name is freed either way.
    if (auto conn = Admin()) (void)(*conn)->Exec(CancelToken(), "DROP DATABASE `" + *database_ + "`", {});
    delete database_;
  }

  // Hands back the Result instead of asserting, because its two callers differ: setup fails on an
  // error, teardown just skips the drop.
  static Result<std::unique_ptr<DriverConnection>> Admin() {
    return MakeMariadbConnector(morvane::testing::MysqlParams())->Connect(CancelToken());
  }

  // Returns a fresh copy each time, so a test can change host, options or password without
  // touching the next test. It reads database_, so it may only be called after SetUpTestSuite().
  static ConnectParams Params() {
    ConnectParams p = morvane::testing::MysqlParams();
    p.database = *database_;
    return p;
  }

  // A driver connection to the test database; fails the test if it cannot.
  static std::unique_ptr<DriverConnection> Connect(const ConnectParams& p = Params()) {
    auto conn = MakeMariadbConnector(p)->Connect(CancelToken());
    // EXPECT and not ASSERT, since the gtest ASSERT macros need a function returning void. After a
    // failure the caller gets null, which is why the tests assert the pointer before using it.
    EXPECT_TRUE(conn) << conn.error().message;
    return conn ? std::move(*conn) : nullptr;
  }

  // A failed ASSERT leaves only this helper, not the test that called it: the failure is recorded
  // with the SQL text, and the test goes on to its next line.
  static void MustExec(DriverConnection& c, std::string_view sql, std::vector<Param> params = {}) {
    auto r = c.Exec(CancelToken(), sql, params);
    ASSERT_TRUE(r) << sql << ": " << r.error().message;
  }

  // The single value of a one-row, one-column query.
  static Result<int64_t> ScalarInt(DriverConnection& c, std::string_view sql) {
    auto rows = c.Query(CancelToken(), sql, {});
    if (!rows) return std::unexpected(rows.error());
    if (!(*rows)->Next()) return Fail("no row");
    Value v = (*rows)->Get(0);
    if (v.kind() != Value::Kind::kInt) return Fail("not an int");
    // The number is copied out before the next call to Next() moves the cursor off this row.
    int64_t out = v.AsInt();
    // The second Next() has two jobs: it proves there is no further row, and it runs the result to
    // its end so that Err() can tell a clean finish from a late failure.
    if ((*rows)->Next()) return Fail("more than one row");
    if (auto err = (*rows)->Err()) return std::unexpected(*err);
    return out;
  }

  static std::string* database_;
};

// A pointer, filled in by SetUpTestSuite(), so no name is made up during static initialisation.
std::string* MariadbDriverTest::database_ = nullptr;

// ---- Connecting

TEST_F(MariadbDriverTest, ConnectsWithPasswordOfBlanksAndQuotesAndRefusesAWrongOne) {
  ConnectParams p = Params();
  // A condition on the test server's setup: the password must hold at least one blank, single
  // quote or double quote, otherwise the login below would prove nothing about quoting.
  ASSERT_NE(p.password.find_first_of(" '\""), std::string::npos) << "test password lost its quotes";
  auto pool = Pool::Open(DriverKind::kMysql, p);
  ASSERT_TRUE(pool);
  auto ok = pool->Ping(CancelToken());
  EXPECT_TRUE(ok) << ok.error().message;

  // One extra character and nothing else changed, so the refusal can only be about the password.
  // This time the connector is called directly and the error has to come from Connect() itself.
  p.password += "x";
  auto bad = MakeMariadbConnector(p)->Connect(CancelToken());
  ASSERT_FALSE(bad);
  EXPECT_NE(bad.error().message.find("Access denied for user"), std::string::npos)
      << bad.error().message;
}

TEST_F(MariadbDriverTest, NothingListeningAnswersAtOnceWithTheLibraryMessage) {
  ConnectParams p = Params();
  // A numeric address forces TCP. With the name localhost the client library would pick the Unix
  // socket, ignore the port and might well connect.
  p.host = "127.0.0.1";
  p.port = 1;
  auto start = Clock::now();
  auto conn = MakeMariadbConnector(p)->Connect(CancelToken());
  ASSERT_FALSE(conn);
  EXPECT_NE(conn.error().message.find("Can't connect to server on '127.0.0.1'"),
            std::string::npos)
      << conn.error().message;
  // A refused connection must not wait out the 10 s connect timeout.
  EXPECT_LT(Clock::now() - start, 8s);
}

// The first packet of a server that does not offer TLS (no CLIENT_SSL) and
// asks for the password by `plugin`.
std::string GreetingWithoutTls(const std::string& plugin) {
  std::string payload;
  payload += '\x0a';
  // The literal's own terminator is not part of the std::string, so the NUL that ends the version
  // text on the wire is added by hand.
  payload += std::string("10.11.0-MariaDB-scripted") + '\0';
  // Strings with zero bytes inside are built with an explicit length; without it the constructor
  // would stop at the first NUL and shift every later field.
  payload += std::string("\x01\x00\x00\x00", 4);  // thread id
  payload += "abcdefgh";                           // scramble, first part
  payload += '\0';
  // The lower half of the capability flags, low byte first: 0x8201 is 0x8000 + 0x0200 + 0x0001.
  // CLIENT_SSL would be 0x0800, and that bit is clear.
  payload += std::string("\x01\x82", 2);          // LONG_PASSWORD, PROTOCOL_41, SECURE_CONNECTION
  payload += '\x21';                               // utf8
  payload += std::string("\x02\x00", 2);          // autocommit
  // The upper half of the flags: 0x0008 here means 0x00080000. This bit is what makes the client
  // look for the plugin name at the end of the packet.
  payload += std::string("\x08\x00", 2);          // PLUGIN_AUTH
  // 21 counts both scramble parts and the closing NUL: 8 bytes above, 12 below, and 1.
  payload += '\x15';                               // scramble length 21
  payload += std::string(10, '\0');
  payload += std::string("ijklmnopqrst", 12) + '\0';
  payload += plugin + '\0';
  std::string packet;
  // The header is a three-byte length, low byte first, then the sequence number. For "dialog" the
  // payload is 77 bytes, giving 4d 00 00 00. The third length byte is fixed at zero, which holds
  // for payloads below 65536 bytes.
  packet += static_cast<char>(payload.size() & 0xff);
  packet += static_cast<char>((payload.size() >> 8) & 0xff);
  packet += '\0';
  packet += '\0';  // sequence 0
  return packet + payload;
}

// The TLS-only account gets in only when TLS is asked for; a server that
// offers no TLS is refused, never used in the clear.
TEST_F(MariadbDriverTest, TlsIsRequiredWhenAskedFor) {
  ConnectParams p = morvane::testing::TlsMysqlParams();
  p.tls = true;
  auto conn = Connect(p);
  ASSERT_TRUE(conn);
  // SHOW STATUS answers with name and value, so column 1 is the cipher. It is empty on an
  // unencrypted session, which makes this the server's word that TLS is really in use.
  auto rows = conn->Query(CancelToken(), "SHOW SESSION STATUS LIKE 'Ssl_cipher'", {});
  ASSERT_TRUE(rows) << rows.error().message;
  ASSERT_TRUE((*rows)->Next());
  EXPECT_NE((*rows)->Get(1).AsBytes(), "");

  // Same account and password as above with only TLS switched off, so the denial comes from the
  // account's TLS requirement.
  p.tls = false;
  auto plain = MakeMariadbConnector(p)->Connect(CancelToken());
  ASSERT_FALSE(plain);
  EXPECT_NE(plain.error().message.find("Access denied for user"), std::string::npos)
      << plain.error().message;

  // A server without TLS that lets everyone in. The client cannot tell
  // before it answers the greeting, but the password never leaves in the
  // clear, and the answer is an error, never a plain connection.
  const std::string ok_packet("\x07\x00\x00\x02\x00\x00\x00\x02\x00\x00\x00", 11);
  // With the native plugin the message must be the one about missing TLS. For the other two only
  // the plugin's name is looked for in the message.
  struct Case {
    const char* plugin;
    const char* error;
  } cases[] = {
      {"mysql_native_password", "server does not support TLS, but TLS was required"},
      {"mysql_clear_password", "mysql_clear_password"},
      {"dialog", "dialog"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.plugin);
    // The script is the greeting followed by an OK packet with sequence number 2, the number due
    // after the client's answer. A client that carried on would therefore believe it had logged
    // in, and the refusal has to come from the client side.
    morvane::testing::ScriptedServer no_tls(0, {GreetingWithoutTls(c.plugin), ok_packet});
    ConnectParams other = Params();
    other.host = "127.0.0.1";
    other.port = no_tls.port();
    other.database.clear();  // nothing to choose after the login
    other.tls = true;
    auto refused = MakeMariadbConnector(other)->Connect(CancelToken());
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().message.find(c.error), std::string::npos) << refused.error().message;
    // Searches the raw bytes the client sent. The check needs a password that is not empty,
    // because an empty string is found at position 0 and would fail it.
    std::string sent = no_tls.Received();
    EXPECT_EQ(sent.find(other.password), std::string::npos) << "the password went out in the clear";
  }
}

TEST_F(MariadbDriverTest, OptionsAreHonouredOrIgnoredAndNeverCrash) {
  struct Case {
    std::string options;
    std::string error;  // empty: connects
  };
  // Unknown names are ignored, but a known name with an unusable value stops the connection. A
  // duration may be "5s", "1m30s" or a bare "30"; an empty, negative or unknown-unit one is an
  // error. In the fourth case the empty pairs, the name without a value and the value without a
  // name are passed over, and only the empty timeout is reported.
  const Case cases[] = {
      {"", ""},
      {"parseTime=true&loc=Local", ""},  // meant for other client libraries
      {"timeout=5s&readTimeout=1m30s&writeTimeout=30&charset=utf8mb4,utf8", ""},
      {"&&=&novalue&=x&timeout=", "invalid value for option \"timeout\": \"\""},
      {"readTimeout=soon", "invalid value for option \"readTimeout\": \"soon\""},
      {"writeTimeout=5parsecs", "invalid value for option \"writeTimeout\": \"5parsecs\""},
      {"timeout=-1s", "invalid value for option \"timeout\": \"-1s\""},
      {"charset=", "invalid value for option \"charset\": \"\""},
      {"charset=klingon", "klingon"},  // the library names the unknown character set
  };
  for (const Case& c : cases) {
    ConnectParams p = Params();
    p.options = c.options;
    auto conn = MakeMariadbConnector(p)->Connect(CancelToken());
    if (c.error.empty()) {
      ASSERT_TRUE(conn) << c.options << ": " << conn.error().message;
      // value_or(-1) turns a failed query into a number that cannot equal the expected one. The
      // same trick is used throughout these tests, always with a wanted value other than -1.
      EXPECT_EQ(ScalarInt(**conn, "SELECT 7").value_or(-1), 7) << c.options;
    } else {
      ASSERT_FALSE(conn) << c.options;
      EXPECT_NE(conn.error().message.find(c.error), std::string::npos)
          << c.options << ": " << conn.error().message;
    }
  }
}

TEST_F(MariadbDriverTest, CharsetIsUtf8mb4AndReadTimeoutBreaksALongRead) {
  auto conn = Connect();
  ASSERT_TRUE(conn);
  // The second column is one character of four UTF-8 bytes. The older three-byte utf8 character
  // set cannot hold it, so its safe return confirms what the variable in the first column claims.
  auto rows = conn->Query(CancelToken(), "SELECT @@character_set_client, '\xF0\x9F\x90\xAC'", {});
  ASSERT_TRUE(rows) << rows.error().message;
  ASSERT_TRUE((*rows)->Next());
  EXPECT_EQ((*rows)->Get(0).AsBytes(), "utf8mb4");
  EXPECT_EQ((*rows)->Get(1).AsBytes(), "\xF0\x9F\x90\xAC");
  rows->reset();

  ConnectParams p = Params();
  // One second against a four-second sleep: the server sends no reply before the sleep ends, so
  // the client's read must give up first.
  p.options = "readTimeout=1s";
  auto limited = Connect(p);
  ASSERT_TRUE(limited);
  auto r = limited->Exec(CancelToken(), "DO SLEEP(4)", {});
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().message.find("Lost connection"), std::string::npos) << r.error().message;
  // The server may still send its late reply, and the next statement would take it for its own
  // answer. A connection whose read timed out must therefore count as broken.
  EXPECT_TRUE(limited->Broken());
}

// ---- Values

struct Expected {
  std::string column;
  // Decides which of the fields below ExpectRow() compares: i for kInt, d for kDouble, bytes and
  // flavour for kBytes, none for kNull. The others keep their defaults.
  Value::Kind kind;
  int64_t i = 0;
  double d = 0;
  std::string bytes;
  Value::Flavour flavour = Value::Flavour::kText;
};

// This and the builders below leave flavour out of the initialiser, so it takes the member default
// kText. Only Typed() sets another one.
Expected Int(std::string c, int64_t v) {
  return {.column = std::move(c), .kind = Value::Kind::kInt, .i = v, .d = 0, .bytes = {}};
}
Expected Dbl(std::string c, double v) {
  return {.column = std::move(c), .kind = Value::Kind::kDouble, .i = 0, .d = v, .bytes = {}};
}
Expected Bytes(std::string c, std::string v) {
  return {.column = std::move(c), .kind = Value::Kind::kBytes, .i = 0, .d = 0, .bytes = std::move(v)};
}
// Bytes of a flavour other than text.
Expected Typed(std::string c, std::string v, Value::Flavour flavour) {
  Expected e = Bytes(std::move(c), std::move(v));
  e.flavour = flavour;
  return e;
}
Expected Null(std::string c) {
  return {.column = std::move(c), .kind = Value::Kind::kNull, .i = 0, .d = 0, .bytes = {}};
}

void ExpectRow(DriverRows& rows, const std::vector<Expected>& want, const std::string& path) {
  // Must come first and must be an ASSERT: the loop uses the index of want for the row's columns
  // too, so a shorter row would be read past its end.
  ASSERT_EQ(rows.Columns().size(), want.size()) << path;
  for (size_t i = 0; i < want.size(); ++i) {
    const Expected& w = want[i];
    SCOPED_TRACE(path + " column " + w.column);
    EXPECT_EQ(rows.Columns()[i], w.column);
    Value v = rows.Get(i);
    // Stops before the switch when the kinds differ, because the accessors below are chosen by the
    // expected kind and not by the one that arrived.
    ASSERT_EQ(v.kind(), w.kind);
    switch (w.kind) {
      case Value::Kind::kInt:
        EXPECT_EQ(v.AsInt(), w.i);
        break;
      case Value::Kind::kDouble:
        // Allows a difference of a few units in the last place, so a double that went through
        // decimal text on the text protocol can match as well as a binary one.
        EXPECT_DOUBLE_EQ(v.AsDouble(), w.d);
        break;
      case Value::Kind::kBytes:
        EXPECT_EQ(v.AsBytes(), w.bytes);
        // Compared as integers so that a mismatch prints two plain numbers.
        EXPECT_EQ(static_cast<int>(v.flavour()), static_cast<int>(w.flavour));
        break;
      default:
        break;
    }
  }
}

TEST_F(MariadbDriverTest, CellsOfEveryKindReadTheSameOnBothProtocols) {
  auto conn = Connect();
  ASSERT_TRUE(conn);
  // The columns stand in the same order as the list of expected values further down, because both
  // queries select * and cells are compared by position. A new column needs an entry at the same
  // place there.
  MustExec(*conn,
           "CREATE TABLE kinds (id INT PRIMARY KEY, ti TINYINT, si SMALLINT, mi MEDIUMINT, "
           "i INT, ui INT UNSIGNED, bi BIGINT, ubi BIGINT UNSIGNED, ubs BIGINT UNSIGNED, "
           "yr YEAR, zf INT(5) ZEROFILL, fl FLOAT, db DOUBLE, dec_ DECIMAL(20,4), dt DATE, "
           "dtm DATETIME(3), tm TIME, ts TIMESTAMP NULL, vc VARCHAR(20), bl BLOB, bt BIT(9), "
           "js JSON, en ENUM('a','b'), nl INT)");
  // Mostly limits of each type, where a wrong width or sign shows up. The backslash is escaped
  // twice, once for C++ and once for SQL, so four in the source become one in the table.
  MustExec(*conn,
           "INSERT INTO kinds VALUES (1, -128, -32768, -8388608, -2147483648, 4294967295, "
           "-9223372036854775808, 18446744073709551615, 9223372036854775807, 2024, 42, "
           "1.5, 0.1, -12345678901234.5678, '2024-02-29', '2024-02-29 23:59:58.125', "
           "'-838:59:59', '2001-02-03 04:05:06', 'Zoë \"q\" \\\\ 🐬', X'00FF0041', b'100000001', "
           "'{\"k\": [1, null]}', 'b', NULL)");

  // One list serves both protocols. ubi is 2^64-1 and does not fit int64, so it comes as digits,
  // while ubs is 2^63-1 and still comes as an integer. zf holds 42 and is padded to its width of
  // five. bt is nine bits, 257 or 0x0101, hence two bytes.
  const std::vector<Expected> want = {
      Int("id", 1),
      Int("ti", -128),
      Int("si", -32768),
      Int("mi", -8388608),
      Int("i", -2147483648LL),
      Int("ui", 4294967295LL),
      Int("bi", INT64_MIN),
      Typed("ubi", "18446744073709551615", Value::Flavour::kNumber),  // beyond int64: the digits
      Int("ubs", INT64_MAX),
      // The digits as the server writes them: a year, zeros filled in.
      Typed("yr", "2024", Value::Flavour::kNumber),
      Typed("zf", "00042", Value::Flavour::kNumber),
      Dbl("fl", 1.5),
      Dbl("db", 0.1),
      Typed("dec_", "-12345678901234.5678", Value::Flavour::kNumber),
      Bytes("dt", "2024-02-29"),
      Typed("dtm", "2024-02-29 23:59:58.125", Value::Flavour::kTime),
      Bytes("tm", "-838:59:59"),
      Typed("ts", "2001-02-03 04:05:06", Value::Flavour::kTime),
      Bytes("vc", "Zoë \"q\" \\ 🐬"),
      Typed("bl", std::string("\x00\xFF\x00\x41", 4), Value::Flavour::kBinary),
      Typed("bt", std::string("\x01\x01", 2), Value::Flavour::kBits),
      Bytes("js", "{\"k\": [1, null]}"),
      Bytes("en", "b"),
      Null("nl"),
  };

  // A query without parameters goes over the text protocol, where each cell arrives as characters.
  auto text = conn->Query(CancelToken(), "SELECT * FROM kinds", {});
  ASSERT_TRUE(text) << text.error().message;
  ASSERT_TRUE((*text)->Next()) << ((*text)->Err() ? (*text)->Err()->message : "");
  ExpectRow(**text, want, "text");
  EXPECT_FALSE((*text)->Next());
  EXPECT_FALSE((*text)->Err());
  // The cursor is closed before the next query, since both share one connection and a result has
  // to be finished before another command can go out.
  text->reset();

  // The parameter is there to move the same SELECT onto the binary protocol; it matches the only
  // row, so nothing else changes.
  std::vector<Param> id = {int64_t{1}};
  auto binary = conn->Query(CancelToken(), "SELECT * FROM kinds WHERE id = ?", id);
  ASSERT_TRUE(binary) << binary.error().message;
  ASSERT_TRUE((*binary)->Next()) << ((*binary)->Err() ? (*binary)->Err()->message : "");
  ExpectRow(**binary, want, "binary");
  EXPECT_FALSE((*binary)->Next());
  EXPECT_FALSE((*binary)->Err());
}

TEST_F(MariadbDriverTest, ExpressionsWithoutTablesKeepTheirTypes) {
  auto conn = Connect();
  ASSERT_TRUE(conn);
  // Columns without an alias are named by the text of their expression. The e0 makes the two
  // numbers doubles, while 1.50 is a decimal and keeps its trailing zero as digits. The empty
  // string must come back as empty text, not as NULL.
  const std::vector<Expected> want = {
      Int("1", 1), Null("NULL"), Dbl("0.1e0 + 0.2e0", 0.1 + 0.2),
      Typed("1.50", "1.50", Value::Flavour::kNumber),
      Bytes("x", ""), Int("-9223372036854775808", INT64_MIN),
  };
  auto rows =
      conn->Query(CancelToken(), "SELECT 1, NULL, 0.1e0 + 0.2e0, 1.50, '' AS x, -9223372036854775808", {});
  ASSERT_TRUE(rows) << rows.error().message;
  ASSERT_TRUE((*rows)->Next());
  ExpectRow(**rows, want, "text");
}

// ---- Parameters

TEST_F(MariadbDriverTest, ParametersOfEveryKindRoundTripUnchanged) {
  auto conn = Connect();
  ASSERT_TRUE(conn);
  MustExec(*conn, "CREATE TABLE params (id INT AUTO_INCREMENT PRIMARY KEY, s TEXT, b BLOB, "
                  "i BIGINT, d DOUBLE, f TINYINT(1), n INT)");
  // Holds what would end or change a quoted SQL literal: both quote marks, backslashes, a
  // semicolon and a comment start.
  const std::string tricky = "it's \"quoted\" \\ back\\slashed \\' '' ; -- not a comment";
  // The length of 6 is spelled out because the first byte is NUL; without it the string would be
  // empty.
  const std::string binary("\x00\xFF'\\\x01\"", 6);
  // In column order s, b, i, d, f, n. The bool goes into a TINYINT(1) and comes back as the
  // integer 1; nullptr becomes NULL.
  std::vector<Param> values = {tricky, binary, int64_t{INT64_MIN}, 2.5e-300, true, nullptr};
  MustExec(*conn, "INSERT INTO params (s, b, i, d, f, n) VALUES (?, ?, ?, ?, ?, ?)", values);

  // The row is looked up by the two awkward values themselves, so they must match what was stored
  // on the server and not only look right when read back.
  std::vector<Param> where = {tricky, binary};
  auto rows = conn->Query(CancelToken(), "SELECT s, b, i, d, f, n FROM params WHERE s = ? AND b = ?",
                          where);
  ASSERT_TRUE(rows) << rows.error().message;
  ASSERT_TRUE((*rows)->Next()) << "the row was not found by its own values";
  ExpectRow(**rows,
            {Bytes("s", tricky), Typed("b", binary, Value::Flavour::kBinary), Int("i", INT64_MIN),
             Dbl("d", 2.5e-300),
             Int("f", 1), Null("n")},
            "binary");
  EXPECT_FALSE((*rows)->Next());
  rows->reset();

  // The text was stored as text, not as an injected statement.
  EXPECT_EQ(ScalarInt(*conn, "SELECT COUNT(*) FROM params").value_or(-1), 1);

  // One value for two placeholders. The call must fail with the driver's own wording, and the
  // query after it shows that the connection can still be used.
  std::vector<Param> too_few = {int64_t{1}};
  auto mismatch = conn->Query(CancelToken(), "SELECT ? + ?", too_few);
  ASSERT_FALSE(mismatch);
  EXPECT_EQ(mismatch.error().message, "sql: expected 2 arguments, got 1");
  EXPECT_EQ(ScalarInt(*conn, "SELECT 3").value_or(-1), 3);
}

TEST_F(MariadbDriverTest, LongCellsGrowTheBinaryBuffersRowAfterRow) {
  auto conn = Connect();
  ASSERT_TRUE(conn);
  MustExec(*conn, "CREATE TABLE longs (id INT PRIMARY KEY, a LONGTEXT, b VARCHAR(10))");
  // The lengths run 5, 300, 100000, 4, 70000. The first three force the buffer to grow; the short
  // one after them must come back with its own length and no remains of the long cell; the last is
  // long again after a short one.
  const std::vector<std::string> texts = {"short", std::string(300, 'x'), std::string(100000, 'y'),
                                          "tiny", std::string(70000, 'z')};
  for (size_t i = 0; i < texts.size(); ++i) {
    MustExec(*conn, "INSERT INTO longs VALUES (?, ?, ?)",
             {int64_t(i), texts[i], std::to_string(i)});
  }
  std::vector<Param> from = {int64_t{0}};
  // ORDER BY id fixes the order, so row i can be compared with texts[i]. The short column b is
  // checked beside it to show that growing the buffer of a leaves its neighbour intact.
  auto rows = conn->Query(CancelToken(), "SELECT a, b FROM longs WHERE id >= ? ORDER BY id", from);
  ASSERT_TRUE(rows) << rows.error().message;
  for (size_t i = 0; i < texts.size(); ++i) {
    ASSERT_TRUE((*rows)->Next()) << "row " << i;
    EXPECT_EQ((*rows)->Get(0).AsBytes(), texts[i]) << "row " << i;
    EXPECT_EQ((*rows)->Get(1).AsBytes(), std::to_string(i)) << "row " << i;
  }
  EXPECT_FALSE((*rows)->Next());
  EXPECT_FALSE((*rows)->Err());
}

// ---- Exec

TEST_F(MariadbDriverTest, ExecReportsAffectedRowsAndLastInsertId) {
  auto conn = Connect();
  ASSERT_TRUE(conn);
  MustExec(*conn, "CREATE TABLE counted (id INT AUTO_INCREMENT PRIMARY KEY, v INT)");
  auto ins = conn->Exec(CancelToken(), "INSERT INTO counted (v) VALUES (1), (2), (3)", {});
  ASSERT_TRUE(ins) << ins.error().message;
  EXPECT_EQ(ins->affected_rows, 3);
  EXPECT_EQ(ins->last_insert_id, 1);  // the first id of a multi-row insert

  std::vector<Param> v = {int64_t{4}};
  // The same counters through the binary protocol. The first insert used ids 1 to 3, so this row
  // gets 4.
  auto one = conn->Exec(CancelToken(), "INSERT INTO counted (v) VALUES (?)", v);
  ASSERT_TRUE(one) << one.error().message;
  EXPECT_EQ(one->affected_rows, 1);
  EXPECT_EQ(one->last_insert_id, 4);

  std::vector<Param> limit = {int64_t{2}};
  // The values are 1 to 4, and only 3 and 4 are above 2, so two rows change.
  auto upd = conn->Exec(CancelToken(), "UPDATE counted SET v = v + 10 WHERE v > ?", limit);
  ASSERT_TRUE(upd) << upd.error().message;
  EXPECT_EQ(upd->affected_rows, 2);

  // Matching no row is a success with a count of zero, not an error.
  auto none = conn->Exec(CancelToken(), "DELETE FROM counted WHERE v < 0", {});
  ASSERT_TRUE(none) << none.error().message;
  EXPECT_EQ(none->affected_rows, 0);

  auto dup = conn->Exec(CancelToken(), "INSERT INTO counted (id, v) VALUES (1, 0)", {});
  ASSERT_FALSE(dup);
  EXPECT_NE(dup.error().message.find("Duplicate entry '1'"), std::string::npos)
      << dup.error().message;
  // A statement the server rejects leaves the connection usable. Broken() must stay false,
  // otherwise each duplicate key would cost a reconnect.
  EXPECT_FALSE(conn->Broken());
}

TEST_F(MariadbDriverTest, ExecOfStatementsWithResultsKeepsTheConnectionInSync) {
  auto conn = Connect();
  ASSERT_TRUE(conn);
  // The semicolons inside the body belong to this one statement; the server parses the whole
  // procedure, so no change of delimiter is needed.
  MustExec(*conn, "CREATE PROCEDURE two_results() BEGIN SELECT 1; SELECT 2, 3; END");
  // The first two return rows without starting with the word SELECT, so looking at the first word
  // would not be enough to know that a result follows. The third sends many rows, and the CALL
  // sends two results and then a closing status.
  const char* statements[] = {"VALUES (1)", "(SELECT 1)", "SELECT * FROM seq_1_to_10000",
                              "CALL two_results()"};
  for (const char* sql : statements) {
    auto r = conn->Exec(CancelToken(), sql, {});
    ASSERT_TRUE(r) << sql << ": " << r.error().message;
    // Exec() has to read and drop every row and result. Anything left on the wire would be taken
    // as the answer to this query, and the number would not be 5.
    EXPECT_EQ(ScalarInt(*conn, "SELECT 5").value_or(-1), 5) << "after " << sql;
  }
  std::vector<Param> p = {int64_t{3}};
  auto r = conn->Exec(CancelToken(), "SELECT seq FROM seq_1_to_100 WHERE seq > ?", p);
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(ScalarInt(*conn, "SELECT 6").value_or(-1), 6);

  // A CALL through Query: the first result is read, the rest dropped.
  auto rows = conn->Query(CancelToken(), "CALL two_results()", {});
  ASSERT_TRUE(rows) << rows.error().message;
  ASSERT_TRUE((*rows)->Next());
  EXPECT_EQ((*rows)->Get(0).AsInt(), 1);
  // The end of the first result ends the cursor; the row with 2 and 3 must not show up as a
  // further row. Closing the cursor then has to clear it off the connection, which the query below
  // checks.
  EXPECT_FALSE((*rows)->Next());
  EXPECT_FALSE((*rows)->Err());
  rows->reset();
  EXPECT_EQ(ScalarInt(*conn, "SELECT 8").value_or(-1), 8);
}

// ---- Streaming

TEST_F(MariadbDriverTest, QueryWithoutResultSetGivesAnEmptyCursor) {
  auto conn = Connect();
  ASSERT_TRUE(conn);
  MustExec(*conn, "CREATE TABLE empty_cursor (v INT)");
  // One insert on each protocol. A statement without a result set gives a cursor with no columns
  // that ends at once and without an error.
  for (bool with_param : {false, true}) {
    std::vector<Param> p;
    if (with_param) p.push_back(int64_t{1});
    auto rows = conn->Query(CancelToken(),
                            with_param ? "INSERT INTO empty_cursor VALUES (?)"
                                       : "INSERT INTO empty_cursor VALUES (1)",
                            p);
    ASSERT_TRUE(rows) << rows.error().message;
    EXPECT_TRUE((*rows)->Columns().empty());
    EXPECT_FALSE((*rows)->Next());
    EXPECT_FALSE((*rows)->Err());
  }
  // Two rows for two calls: each Query() ran its statement exactly once, even though there was
  // nothing to fetch.
  EXPECT_EQ(ScalarInt(*conn, "SELECT COUNT(*) FROM empty_cursor").value_or(-1), 2);
}

TEST_F(MariadbDriverTest, ClosingACursorEarlyKeepsTheConnectionInSync) {
  auto conn = Connect();
  ASSERT_TRUE(conn);
  // Both protocols, because rows are fetched differently on each. The added condition seq > 0
  // keeps all rows, so the first three are the same.
  for (bool binary : {false, true}) {
    std::vector<Param> p;
    if (binary) p.push_back(int64_t{0});
    auto rows = conn->Query(CancelToken(),
                            binary ? "SELECT seq, REPEAT('r', 100) FROM seq_1_to_200000 WHERE seq > ?"
                                   : "SELECT seq, REPEAT('r', 100) FROM seq_1_to_200000",
                            p);
    ASSERT_TRUE(rows) << rows.error().message;
    for (int i = 1; i <= 3; ++i) {
      ASSERT_TRUE((*rows)->Next());
      EXPECT_EQ((*rows)->Get(0).AsInt(), i);
    }
    // About 200000 rows are still unread at this point. Closing must get rid of them, or the next
    // query would find row data where its own answer should be.
    rows->reset();
    EXPECT_EQ(ScalarInt(*conn, "SELECT 9").value_or(-1), 9) << (binary ? "binary" : "text");
  }
  EXPECT_FALSE(conn->Broken());
}

TEST_F(MariadbDriverTest, AMillionRowsStreamThrough) {
  auto conn = Connect();
  ASSERT_TRUE(conn);
  auto rows = conn->Query(CancelToken(), "SELECT seq FROM seq_1_to_1000000", {});
  ASSERT_TRUE(rows) << rows.error().message;
  int64_t count = 0, sum = 0;
  while ((*rows)->Next()) {
    ++count;
    sum += (*rows)->Get(0).AsInt();
  }
  // Checked before the totals, because Next() also returns false when the stream breaks off, and a
  // short count alone would not say why.
  EXPECT_FALSE((*rows)->Err());
  EXPECT_EQ(count, 1000000);
  // The sum is n(n+1)/2 = 500000500000 and catches a row delivered twice in place of another,
  // which the count would miss. The int64_t comes first so that the product is not computed in
  // int.
  EXPECT_EQ(sum, int64_t{1000000} * 1000001 / 2);
}

TEST_F(MariadbDriverTest, AnErrorAfterSomeRowsIsReportedByErr) {
  auto conn = Connect();
  ASSERT_TRUE(conn);
  // Rows 1..4 are sent before the subquery fails on row 5.
  const char* sql =
      "WITH RECURSIVE r(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM r WHERE n < 10) "
      "SELECT n, IF(n = 5, (SELECT 1 UNION SELECT 2), n) FROM r";
  for (bool binary : {false, true}) {
    SCOPED_TRACE(binary ? "binary" : "text");
    std::vector<Param> p;
    std::string text = sql;
    if (binary) {
      // True for all ten rows, so the binary run fails at the same row as the text run.
      text += " WHERE n > ?";
      p.push_back(int64_t{0});
    }
    auto rows = conn->Query(CancelToken(), text, p);
    // The query itself succeeds, since the failure happens only after rows have started to flow.
    // That is why callers must look at Err() after the loop and not only at this result.
    ASSERT_TRUE(rows) << rows.error().message;
    int seen = 0;
    while ((*rows)->Next()) ++seen;
    // The rows before the failure are delivered, and the failing row itself is not counted.
    EXPECT_EQ(seen, 4);
    ASSERT_TRUE((*rows)->Err());
    EXPECT_EQ((*rows)->Err()->message, "Subquery returns more than 1 row");
    rows->reset();
    EXPECT_EQ(ScalarInt(*conn, "SELECT 10").value_or(-1), 10);
  }
}

TEST_F(MariadbDriverTest, ServerErrorsComeBackAsTheyAre) {
  auto conn = Connect();
  ASSERT_TRUE(conn);
  struct Case {
    std::string sql;
    bool with_param;
    std::string message;
  };
  // The parameter in the second case sends the same mistake over the binary protocol, where the
  // message must be identical. Two statements in one text are refused as a syntax error, so
  // nothing after a semicolon runs.
  const Case cases[] = {
      {"SELECT * FROM no_such_table", false, "Table '" + *database_ + ".no_such_table' doesn't exist"},
      {"SELECT * FROM no_such_table WHERE 1 = ?", true,
       "Table '" + *database_ + ".no_such_table' doesn't exist"},
      {"SELEC 1", false, "You have an error in your SQL syntax"},
      {"SELECT 1; SELECT 2", false, "You have an error in your SQL syntax"},  // one at a time
  };
  for (const Case& c : cases) {
    std::vector<Param> p;
    if (c.with_param) p.push_back(int64_t{1});
    auto rows = conn->Query(CancelToken(), c.sql, p);
    ASSERT_FALSE(rows) << c.sql;
    // rfind with position 0 looks only at the start, so this means "begins with". The server adds
    // details after a syntax error, but the driver must put nothing in front.
    EXPECT_EQ(rows.error().message.rfind(c.message, 0), 0u) << rows.error().message;
    auto r = conn->Exec(CancelToken(), c.sql, p);
    ASSERT_FALSE(r) << c.sql;
    EXPECT_EQ(r.error().message.rfind(c.message, 0), 0u) << r.error().message;
  }
  EXPECT_FALSE(conn->Broken());
  EXPECT_EQ(ScalarInt(*conn, "SELECT 11").value_or(-1), 11);
}

// ---- Cancellation

// Cancels the token after a short while from another thread.
std::thread CancelSoon(CancelSource& source) {
  // The source is captured by reference, so it has to outlive the thread; the caller joins before
  // the source goes out of scope.
  return std::thread([&source] {
    // Gives the statement time to reach the server and start. A cancel before that would only test
    // the refusal of a token that is already cancelled.
    std::this_thread::sleep_for(300ms);
    source.Cancel();
  });
}

TEST_F(MariadbDriverTest, CancelStopsASleepOnEveryPathAndTheConnectionGoesOn) {
  auto conn = Connect();
  ASSERT_TRUE(conn);
  enum Path { kTextQuery, kBinaryQuery, kTextExec, kPrepared };
  for (Path path : {kTextQuery, kBinaryQuery, kTextExec, kPrepared}) {
    SCOPED_TRACE("path " + std::to_string(path));
    // A new source for each path, because the previous one has been cancelled.
    CancelSource source;
    std::thread canceller = CancelSoon(source);
    auto start = Clock::now();
    std::optional<Error> err;
    std::vector<Param> thirty = {int64_t{30}};
    if (path == kTextExec) {
      auto r = conn->Exec(source.Token(), "SELECT SLEEP(30)", {});
      if (!r) err = r.error();
    } else {
      Result<std::unique_ptr<DriverRows>> rows = std::unique_ptr<DriverRows>();
      // Declared out here so that the prepared statement still exists while its rows are read
      // below, not just inside the branch that creates it.
      std::unique_ptr<DriverStatement> stmt;
      if (path == kPrepared) {
        auto s = conn->Prepare(CancelToken(), "SELECT SLEEP(?)");
        ASSERT_TRUE(s) << s.error().message;
        stmt = std::move(*s);
        rows = stmt->Query(source.Token(), thirty);
      } else if (path == kBinaryQuery) {
        rows = conn->Query(source.Token(), "SELECT SLEEP(?)", thirty);
      } else {
        rows = conn->Query(source.Token(), "SELECT SLEEP(30)", {});
      }
      // The cancel may surface in the call itself or only when the first row is fetched, depending
      // on the path. Both are accepted, and the message is checked once for all.
      if (!rows) {
        err = rows.error();
      } else {
        // An interrupted SLEEP() can return 1 as an ordinary row, so the driver must report the
        // cancel even when the server has sent a result.
        EXPECT_FALSE((*rows)->Next()) << "a killed SLEEP must not look like a result";
        err = (*rows)->Err();
      }
    }
    canceller.join();
    ASSERT_TRUE(err) << "not cancelled";
    EXPECT_EQ(err->message, kCancelledMessage);
    // Well under the 30 seconds of the sleep, so passing means it was cut short, with plenty of
    // room for a slow machine.
    EXPECT_LT(Clock::now() - start, 20s) << "the sleep ran out instead";
    EXPECT_FALSE(conn->Broken());
    // Also guards against a cancel that lands late: it must not hit the statement that follows on
    // the same connection.
    EXPECT_EQ(ScalarInt(*conn, "SELECT 1").value_or(-1), 1);
  }
}

TEST_F(MariadbDriverTest, CancelWhileReadingRowsStopsTheServer) {
  auto conn = Connect();
  ASSERT_TRUE(conn);
  for (bool binary : {false, true}) {
    SCOPED_TRACE(binary ? "binary" : "text");
    // User variables live in the session, so this has to run on the same connection as the query,
    // and again for each round.
    MustExec(*conn, "SET @produced = 0");
    CancelSource source;
    // Rows far larger than the socket buffers: the server is still writing
    // them when the cancel comes, and counts each one it produces.
    std::string sql =
        "SELECT seq, REPEAT('r', 20000), @produced := @produced + 1, SLEEP(0.01) "
        "FROM seq_1_to_1000";
    std::vector<Param> p;
    if (binary) {
      sql += " WHERE seq > ?";
      p.push_back(int64_t{0});
    }
    auto rows = conn->Query(source.Token(), sql, p);
    ASSERT_TRUE(rows) << rows.error().message;
    // One row is read first, so the cancel hits a result that is being delivered and not a
    // statement that has yet to answer.
    ASSERT_TRUE((*rows)->Next());
    source.Cancel();
    // The cancel must win over rows that have already arrived: the very next call ends the cursor.
    EXPECT_FALSE((*rows)->Next());
    ASSERT_TRUE((*rows)->Err());
    EXPECT_EQ((*rows)->Err()->message, kCancelledMessage);
    rows->reset();  // drains what the server had sent before it stopped
    // The cast makes the value arrive as an integer, the only kind ScalarInt() accepts.
    auto produced = ScalarInt(*conn, "SELECT CAST(@produced AS SIGNED)");
    ASSERT_TRUE(produced) << produced.error().message;
    // The full query sleeps 0.01 s for each of 1000 rows, at least ten seconds, so a count below
    // 1000 shows that the server stopped and not only the client.
    EXPECT_LT(*produced, 1000) << "the server ran the whole query";
    EXPECT_FALSE(conn->Broken());
  }
}

TEST_F(MariadbDriverTest, AnAlreadyCancelledTokenFailsAtOnce) {
  auto conn = Connect();
  ASSERT_TRUE(conn);
  MustExec(*conn, "CREATE TABLE untouched (v INT)");
  CancelSource source;
  source.Cancel();
  // One cancelled token is used for all four entry points below: query, exec, prepare and connect.
  // Each has to check it before doing its work.
  CancelToken ctx = source.Token();
  std::vector<Param> p = {int64_t{1}};

  auto q = conn->Query(ctx, "SELECT 1", {});
  ASSERT_FALSE(q);
  EXPECT_EQ(q.error().message, kCancelledMessage);
  auto e = conn->Exec(ctx, "INSERT INTO untouched VALUES (?)", p);
  ASSERT_FALSE(e);
  EXPECT_EQ(e.error().message, kCancelledMessage);
  auto s = conn->Prepare(ctx, "SELECT 1");
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().message, kCancelledMessage);
  auto c = MakeMariadbConnector(Params())->Connect(ctx);
  ASSERT_FALSE(c);
  EXPECT_EQ(c.error().message, kCancelledMessage);

  // Shows that the refused INSERT never took effect, and that a fresh token works on the same
  // connection: the cancelled state belongs to the token.
  EXPECT_EQ(ScalarInt(*conn, "SELECT COUNT(*) FROM untouched").value_or(-1), 0);
}

// ---- Connection state

TEST_F(MariadbDriverTest, TransactionStatusFollowsTheServer) {
  auto conn = Connect();
  ASSERT_TRUE(conn);
  // The engine is named because the rollbacks below need one with transactions; on a table without
  // them the row would stay.
  MustExec(*conn, "CREATE TABLE tx (v INT) ENGINE=InnoDB");
  EXPECT_FALSE(conn->InTransaction());
  // Sent as plain SQL and not through a transaction call, so the driver can only learn of it from
  // the status in the server's reply.
  MustExec(*conn, "BEGIN");
  EXPECT_TRUE(conn->InTransaction());
  MustExec(*conn, "INSERT INTO tx VALUES (?)", {int64_t{1}});
  EXPECT_TRUE(conn->InTransaction());
  MustExec(*conn, "ROLLBACK");
  EXPECT_FALSE(conn->InTransaction());
  EXPECT_EQ(ScalarInt(*conn, "SELECT COUNT(*) FROM tx").value_or(-1), 0);

  // Through the pool: a connection given back inside a transaction is
  // rolled back before anyone else gets it.
  auto pool = Pool::Open(DriverKind::kMysql, Params());
  ASSERT_TRUE(pool);
  // With a limit of one, the next user gets this very connection or one opened in its place, so
  // whatever state it was left in would be seen.
  pool->SetMaxOpenConns(1);
  {
    auto tx = pool->Begin(CancelToken());
    ASSERT_TRUE(tx) << tx.error().message;
    // No commit follows. Leaving the block destroys tx, and the uncommitted row must be gone by
    // the time of the count below.
    ASSERT_TRUE(tx->Exec(CancelToken(), "INSERT INTO tx VALUES (2)"));
  }
  auto rows = pool->Query(CancelToken(), "SELECT COUNT(*) FROM tx");
  ASSERT_TRUE(rows) << rows.error().message;
  ASSERT_TRUE(rows->Next());
  EXPECT_EQ(rows->Get(0).AsInt(), 0);
  // Frees the pool's single connection; with the limit of one, the Take() below depends on it.
  rows->Close();

  // Autocommit turned off counts as a transaction; such a connection never
  // reaches the pool's next user, nor does one kept from the pool.
  MustExec(*conn, "SET autocommit = 0");
  // No BEGIN was sent: autocommit off is enough for kOpen, because the next statement would open a
  // transaction without saying so.
  EXPECT_EQ(conn->Transaction(), TxState::kOpen);
  MustExec(*conn, "SET autocommit = 1");
  EXPECT_EQ(conn->Transaction(), TxState::kNone);
  auto scalar = [](Conn& c, const char* sql) -> int64_t {
    auto r = c.Query(CancelToken(), sql);
    if (!r || !r->Next()) return -1;
    return r->Get(0).AsInt();
  };
  for (bool keep : {false, true}) {
    SCOPED_TRACE(keep ? "kept from the pool" : "autocommit off");
    int64_t first = 0;
    {
      auto c = pool->Take(CancelToken());
      ASSERT_TRUE(c) << c.error().message;
      // The server's connection id is the evidence: if the same physical connection came back, the
      // id would be the same.
      first = scalar(*c, "SELECT CONNECTION_ID()");
      if (keep) {
        c->KeepFromPool();
      } else {
        ASSERT_TRUE(c->Exec(CancelToken(), "SET autocommit = 0"));
      }
    }
    // The first connection was given back at the end of the block above. Under the limit of one, a
    // different id means it was closed and a new one opened.
    auto c = pool->Take(CancelToken());
    ASSERT_TRUE(c) << c.error().message;
    EXPECT_NE(scalar(*c, "SELECT CONNECTION_ID()"), first);
    // Autocommit is on again because this is a new session, which does not inherit the setting
    // made on the old one.
    EXPECT_EQ(scalar(*c, "SELECT @@autocommit"), 1);
  }
  // The two connections that were thrown away must have been taken off the count; otherwise the
  // limit of one would have blocked the later Take() calls.
  EXPECT_EQ(pool->open_connections(), 1);
}

TEST_F(MariadbDriverTest, AKilledConnectionIsBroken) {
  auto conn = Connect();
  ASSERT_TRUE(conn);
  auto id = ScalarInt(*conn, "SELECT CONNECTION_ID()");
  ASSERT_TRUE(id) << id.error().message;
  EXPECT_TRUE(conn->Ping(CancelToken()));
  EXPECT_FALSE(conn->Broken());

  auto admin = Connect();
  ASSERT_TRUE(admin);
  // Sent from a second connection, so the first one has no statement running and learns nothing of
  // its end until it is used.
  MustExec(*admin, "KILL CONNECTION " + std::to_string(*id));

  auto r = conn->Query(CancelToken(), "SELECT 1", {});
  // The loss may show in the call or at the first fetch, so either counts as a failure.
  bool failed = !r || (*r)->Next() == false;
  EXPECT_TRUE(failed);
  if (r) r->reset();
  EXPECT_TRUE(conn->Broken());
  // Ping() must not reconnect behind the caller's back: a new session would have lost its
  // variables, its transaction and its settings.
  EXPECT_FALSE(conn->Ping(CancelToken()));
}

// An idle connection, over TLS too, stays alive; once the server has ended
// it, it is found dead before anything is sent on it.
TEST_F(MariadbDriverTest, AnIdleConnectionTheServerEndedIsNotAlive) {
  ConnectParams tls = morvane::testing::TlsMysqlParams();
  tls.tls = true;
  for (const ConnectParams& params : {Params(), tls}) {
    SCOPED_TRACE(params.tls ? "tls" : "plain");
    auto conn = Connect(params);
    ASSERT_TRUE(conn);
    auto id = ScalarInt(*conn, "SELECT CONNECTION_ID()");
    ASSERT_TRUE(id) << id.error().message;
    EXPECT_TRUE(conn->Alive());
    // Asked twice to show that the check changes nothing: looking at an idle connection must not
    // use up data or mark it broken.
    EXPECT_TRUE(conn->Alive());
    auto admin = Connect();
    ASSERT_TRUE(admin);
    MustExec(*admin, "KILL CONNECTION " + std::to_string(*id));
    // KILL may return before the server has closed the other socket, so the test polls for up to
    // five seconds instead of expecting the end at once.
    const auto deadline = Clock::now() + 5s;
    while (conn->Alive() && Clock::now() < deadline) std::this_thread::sleep_for(20ms);
    EXPECT_FALSE(conn->Alive());
    // Alive() has to record what it found: no statement was sent after the kill, so nothing else
    // could have marked the connection broken.
    EXPECT_TRUE(conn->Broken());
  }
}

TEST_F(MariadbDriverTest, PreparedStatementsRunManyTimes) {
  auto conn = Connect();
  ASSERT_TRUE(conn);
  MustExec(*conn, "CREATE TABLE prep (k VARCHAR(10) PRIMARY KEY, v INT)");
  auto insert = conn->Prepare(CancelToken(), "INSERT INTO prep VALUES (?, ?)");
  ASSERT_TRUE(insert) << insert.error().message;
  for (int64_t i = 1; i <= 3; ++i) {
    // Gives k1 = 10, k2 = 20 and k3 = 30, all through one prepared statement with new values bound
    // each time.
    std::vector<Param> p = {"k" + std::to_string(i), i * 10};
    auto r = (*insert)->Exec(CancelToken(), p);
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(r->affected_rows, 1);
  }
  // The key k1 exists already. The run must fail with the server's message and leave the
  // connection fit for the next Prepare().
  std::vector<Param> dup = {std::string("k1"), int64_t{0}};
  auto again = (*insert)->Exec(CancelToken(), dup);
  ASSERT_FALSE(again);
  EXPECT_NE(again.error().message.find("Duplicate entry 'k1'"), std::string::npos);

  auto select = conn->Prepare(CancelToken(), "SELECT k, v FROM prep WHERE v >= ? ORDER BY k");
  ASSERT_TRUE(select) << select.error().message;
  // The same statement gives two rows, then three, then none. The changing sizes would expose a
  // row or an end mark left over from the run before.
  for (int64_t from : {20, 0, 99}) {
    std::vector<Param> p = {from};
    auto rows = (*select)->Query(CancelToken(), p);
    ASSERT_TRUE(rows) << rows.error().message;
    ASSERT_EQ((*rows)->Columns(), (std::vector<std::string>{"k", "v"}));
    std::vector<int64_t> got;
    while ((*rows)->Next()) got.push_back((*rows)->Get(1).AsInt());
    EXPECT_FALSE((*rows)->Err());
    std::vector<int64_t> want;
    for (int64_t v : {10, 20, 30}) {
      if (v >= from) want.push_back(v);
    }
    EXPECT_EQ(got, want) << "from " << from;
  }

  // The server checks column names when it prepares, so the error comes here and not at the first
  // run.
  auto bad = conn->Prepare(CancelToken(), "SELECT nope FROM prep");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message.rfind("Unknown column 'nope' in ", 0), 0u) << bad.error().message;
}


// A server may name any file in a LOAD DATA LOCAL INFILE: outside an
// import the client refuses to send one (typed in the editor, in a script
// run by Run or Exec), and during one it sends only the import's data,
// whatever the statement names.
TEST_F(MariadbDriverTest, LocalInfileSendsOnlyTheImportsData) {
  auto c = Connect();
  ASSERT_TRUE(c);
  MustExec(*c, "CREATE TABLE infile_t (a VARCHAR(200))");
  morvane::testing::TempDir dir;
  // A file that really exists and can be read, so a refusal cannot be mistaken for a missing file.
  const std::string secret = dir.File("secret.txt");
  { std::ofstream(secret) << "secret line\n"; }
  auto count = [&] {
    auto n = ScalarInt(*c, "SELECT COUNT(*) FROM infile_t");
    EXPECT_TRUE(n) << n.error().message;
    return n.value_or(-1);
  };
  for (const std::string& file : {secret, std::string("/etc/passwd")}) {
    const std::string sql = "LOAD DATA LOCAL INFILE '" + file + "' INTO TABLE infile_t";
    auto exec = c->Exec(CancelToken(), sql, {});
    ASSERT_FALSE(exec) << file << " was read";
    EXPECT_EQ(exec.error().message, kLocalInfileRefused);
    // Run() may report the refusal at once or only while its results are read, so the loop goes
    // through them all before Err() is checked.
    auto run = c->Run(CancelToken(), sql);
    if (run) {
      while ((*run)->Next()) {
      }
      ASSERT_TRUE((*run)->Err()) << file << " was read through Run";
    }
    EXPECT_EQ(count(), 0) << file;
    // Refusing the file is an answer the protocol provides for, so the connection stays in step
    // and can be used again.
    EXPECT_FALSE(c->Broken());
  }

  // Hands out one part per call and then 0, which marks the end of the data. The position is kept
  // in next, so an object serves a single import.
  struct Chunks : LocalData {
    std::vector<std::string> parts{"ours 1\n", "ours 2\n"};
    size_t next = 0;
    Result<size_t> Read(char* buf, size_t cap) override {
      if (next == parts.size()) return size_t{0};
      const std::string& p = parts[next++];
      EXPECT_LE(p.size(), cap);
      std::memcpy(buf, p.data(), p.size());
      return p.size();
    }
  } data;
  // The statement names a file that exists on the machine, so if the name were used, its lines
  // would appear in the table in place of the two parts.
  auto loaded = c->LoadLocal(CancelToken(), "LOAD DATA LOCAL INFILE '/etc/passwd' INTO TABLE infile_t", data);
  ASSERT_TRUE(loaded) << loaded.error().message;
  auto rows = c->Query(CancelToken(), "SELECT a FROM infile_t ORDER BY a", {});
  ASSERT_TRUE(rows);
  std::vector<std::string> got;
  while ((*rows)->Next()) got.push_back(std::string((*rows)->Get(0).AsBytes()));
  rows->reset();
  // The newlines are gone because LOAD DATA takes them as line ends by default. Exactly these two
  // rows means nothing was read from the named file.
  EXPECT_EQ(got, (std::vector<std::string>{"ours 1", "ours 2"}));

  // A failing source ends the statement with its message; the connection
  // stays usable and refuses again afterwards.
  struct Failing : LocalData {
    Result<size_t> Read(char*, size_t) override { return Fail("import stopped"); }
  } failing;
  auto failed = c->LoadLocal(CancelToken(), "LOAD DATA LOCAL INFILE 'x' INTO TABLE infile_t", failing);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message, "import stopped");
  // Uses the readable file again, to show that the permission given for an import ends with it,
  // even when the import failed.
  auto again = c->Exec(CancelToken(), "LOAD DATA LOCAL INFILE '" + secret + "' INTO TABLE infile_t", {});
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message, kLocalInfileRefused);
  // Still the two rows of the good import: neither the failed one nor the refused statement added
  // any.
  EXPECT_EQ(count(), 2);
}

}  // namespace
}  // namespace morvane::db
