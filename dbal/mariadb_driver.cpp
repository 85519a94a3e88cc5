// The MySQL/MariaDB driver over the MariaDB Connector/C client library.
//
// Statements without parameters use the text protocol and stream their rows
// (mysql_use_result), so a huge result is never held whole in memory;
// statements with parameters and prepared statements use the binary
// protocol with every cell fetched as text into per-column buffers.
// A cancelled statement is stopped by `KILL QUERY <id>` sent on a separate,
// short-lived connection with the same parameters.
#include <mysql.h>
#include <errmsg.h>
#include <mysqld_error.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cctype>
#include <climits>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <variant>
#include <vector>

#include "base/log.hpp"
#include "dbal/driver.hpp"

namespace morvane::db {
namespace {

// The connection ids of this process's open connections, by the server
// they were opened to, so that a listing of the server's sessions can tell
// ours apart.
struct OwnSessions {
  std::mutex mu;
  std::multimap<std::string, int64_t> ids;  // guarded by mu
};
OwnSessions& Own() {
  static OwnSessions* own = new OwnSessions;  // never destroyed: used from destructors
  return *own;
}
std::string ServerKey(const ConnectParams& p) { return p.host + ":" + std::to_string(p.port); }

// Counts one connection as ours for as long as it lives.
class OwnSessionMark {
 public:
  OwnSessionMark(std::string server, int64_t id) : server_(std::move(server)), id_(id) {
    std::lock_guard lock(Own().mu);
    Own().ids.emplace(server_, id_);
  }
  ~OwnSessionMark() {
    std::lock_guard lock(Own().mu);
    auto [from, to] = Own().ids.equal_range(server_);
    for (auto it = from; it != to; ++it) {
      if (it->second == id_) {
        Own().ids.erase(it);
        break;
      }
    }
  }
  OwnSessionMark(const OwnSessionMark&) = delete;
  OwnSessionMark& operator=(const OwnSessionMark&) = delete;

 private:
  std::string server_;
  int64_t id_;
};

using Clock = std::chrono::steady_clock;

constexpr unsigned kDefaultConnectTimeoutSeconds = 10;
// The KILL connection must not keep the cancelling thread long.
constexpr unsigned kKillTimeoutSeconds = 5;
// The client library counts timeouts in milliseconds in an int.
constexpr unsigned kMaxTimeoutSeconds = 2'000'000;
// First size of a result column buffer on the binary protocol; grown on
// truncation.
constexpr unsigned long kInitialCellBuffer = 256;

// ---- Library and connection setup

bool LibraryReady() {
  static std::once_flag once;
  static bool ok = false;
  std::call_once(once, [] { ok = mysql_library_init(0, nullptr, nullptr) == 0; });
  return ok;
}

struct ClientOptions {
  unsigned connect_timeout = kDefaultConnectTimeoutSeconds;
  unsigned read_timeout = 0;  // 0: no limit
  unsigned write_timeout = 0;
  std::string charset = "utf8mb4";
};

// A duration as whole seconds, rounded up so that a short non-zero limit
// never turns into "no limit". Accepts a plain number of seconds ("5",
// "2.5") or a sequence of number+unit pairs ("5s", "500ms", "1m30s", "2h").
std::optional<unsigned> ParseSeconds(std::string_view text) {
  if (text.empty()) return std::nullopt;
  double total = 0;
  bool plain = text.find_first_not_of("0123456789.") == std::string_view::npos;
  std::string_view rest = text;
  while (!rest.empty()) {
    size_t digits = std::min(rest.find_first_not_of("0123456789."), rest.size());
    if (digits == 0) return std::nullopt;
    double number = 0;
    auto [end, ec] = std::from_chars(rest.data(), rest.data() + digits, number,
                                     std::chars_format::fixed);
    if (ec != std::errc{} || end != rest.data() + digits) return std::nullopt;
    if (plain) {
      total = number;
      break;
    }
    rest.remove_prefix(digits);
    size_t unit_len = rest.find_first_of("0123456789.");
    std::string_view unit = rest.substr(0, unit_len);
    rest.remove_prefix(unit.size());
    double scale;
    if (unit == "h") {
      scale = 3600;
    } else if (unit == "m") {
      scale = 60;
    } else if (unit == "s") {
      scale = 1;
    } else if (unit == "ms") {
      scale = 1e-3;
    } else if (unit == "us" || unit == "\xC2\xB5s") {
      scale = 1e-6;
    } else if (unit == "ns") {
      scale = 1e-9;
    } else {
      return std::nullopt;
    }
    total += number * scale;
  }
  if (!(total >= 0)) return std::nullopt;
  if (total >= kMaxTimeoutSeconds) return kMaxTimeoutSeconds;
  auto whole = static_cast<unsigned>(total);
  if (whole < total) ++whole;
  return whole;
}

// Reads "key=value&key=value". Keys meant for other client libraries are
// ignored; a key we honour with a value we cannot read is an error, so a
// mistyped limit is not silently dropped.
Result<ClientOptions> ParseOptions(std::string_view text) {
  ClientOptions out;
  while (!text.empty()) {
    size_t amp = text.find('&');
    std::string_view pair = text.substr(0, amp);
    text = amp == std::string_view::npos ? std::string_view() : text.substr(amp + 1);
    size_t eq = pair.find('=');
    if (eq == std::string_view::npos) continue;
    std::string_view key = pair.substr(0, eq);
    std::string_view value = pair.substr(eq + 1);
    unsigned* timeout = nullptr;
    if (key == "timeout" || key == "connectTimeout" || key == "connect_timeout") {
      timeout = &out.connect_timeout;
    } else if (key == "readTimeout" || key == "read_timeout") {
      timeout = &out.read_timeout;
    } else if (key == "writeTimeout" || key == "write_timeout") {
      timeout = &out.write_timeout;
    } else if (key == "charset") {
      // A list of choices: the first one is used.
      std::string_view first = value.substr(0, value.find(','));
      if (first.empty()) {
        return Fail("invalid value for option \"charset\": \"" + std::string(value) + "\"");
      }
      out.charset = std::string(first);
      continue;
    } else {
      continue;
    }
    auto seconds = ParseSeconds(value);
    if (!seconds) {
      return Fail("invalid value for option \"" + std::string(key) + "\": \"" +
                  std::string(value) + "\"");
    }
    *timeout = *seconds;
  }
  return out;
}

// Everything needed to open another connection like the first one; shared
// with the cancel callbacks, which may run after a connection is gone.
struct ConnectTarget {
  ConnectParams params;
  ClientOptions options;
};

struct MysqlCloser {
  void operator()(MYSQL* m) const { mysql_close(m); }
};
using MysqlHandle = std::unique_ptr<MYSQL, MysqlCloser>;

// A host that names a Unix socket rather than a server.
bool IsSocketPath(const std::string& host) { return !host.empty() && host.front() == '/'; }

// The client library names no file when one of the TLS files cannot be
// read ("TLS/SSL error: No such file or directory"): check them first.
Status CheckTlsFile(const std::string& path, const char* what) {
  if (path.empty() || access(path.c_str(), R_OK) == 0) return {};
  return Fail(std::string("cannot read the ") + what + " " + path + ": " + std::strerror(errno));
}

// TLS as the parameters ask: required, the server's certificate checked
// against the CA file (the system's CAs when none is named) and, for the
// full check, for the host name too; the client certificate when given.
Status SetTlsOptions(MYSQL* m, const ConnectParams& p) {
  if (auto ok = CheckTlsFile(p.tls_ca, "CA certificate file"); !ok) return ok;
  if (auto ok = CheckTlsFile(p.tls_cert, "client certificate file"); !ok) return ok;
  if (auto ok = CheckTlsFile(p.tls_key, "client key file"); !ok) return ok;
  my_bool enforce = 1;
  mysql_options(m, MYSQL_OPT_SSL_ENFORCE, &enforce);
  std::string ca = p.tls_ca;
  if (ca.empty() && p.tls_verify != TlsVerify::kNone) ca = kSystemCaBundle;
  // With a CA file the library checks the chain; the host name only when
  // asked to.
  if (!ca.empty()) mysql_options(m, MYSQL_OPT_SSL_CA, ca.c_str());
  if (!p.tls_cert.empty()) mysql_options(m, MYSQL_OPT_SSL_CERT, p.tls_cert.c_str());
  if (!p.tls_key.empty()) mysql_options(m, MYSQL_OPT_SSL_KEY, p.tls_key.c_str());
  my_bool verify_host = p.tls_verify == TlsVerify::kFull ? 1 : 0;
  mysql_options(m, MYSQL_OPT_SSL_VERIFY_SERVER_CERT, &verify_host);
  return {};
}

// ---- LOAD DATA LOCAL INFILE

// What the handler sends: the import's data while one runs on the
// connection, nothing otherwise.
struct InfileSource {
  LocalData* data = nullptr;  // null: refuse
  std::string error;          // why the data ended early
};

int InfileInit(void** ptr, const char* /*filename*/, void* userdata) {
  // The file name is the server's to choose and is never opened.
  auto* source = static_cast<InfileSource*>(userdata);
  *ptr = source;
  if (source == nullptr || source->data == nullptr) {
    if (source) source->error = kLocalInfileRefused;
    return 1;
  }
  return 0;
}

int InfileRead(void* ptr, char* buf, unsigned int len) {
  auto* source = static_cast<InfileSource*>(ptr);
  if (source == nullptr || source->data == nullptr) return -1;
  auto n = source->data->Read(buf, len);
  if (!n) {
    source->error = n.error().message;
    return -1;
  }
  return static_cast<int>(*n);
}

void InfileEnd(void* /*ptr*/) {}

int InfileError(void* ptr, char* msg, unsigned int len) {
  auto* source = static_cast<InfileSource*>(ptr);
  const std::string text = source && !source->error.empty() ? source->error : kLocalInfileRefused;
  std::snprintf(msg, len, "%s", text.c_str());
  // Not a connection error: the connection stays usable.
  return ER_NOT_ALLOWED_COMMAND;
}

// Opens a connection. For the KILL connection no database is chosen and
// short limits apply.
Result<MysqlHandle> OpenMysql(const ConnectTarget& target, bool for_kill) {
  if (!LibraryReady()) return Fail("could not initialise the MySQL client library");
  const ConnectParams& p = target.params;
  for (const std::string* s : {&p.host, &p.user, &p.password, &p.database}) {
    if (s->find('\0') != std::string::npos) {
      return Fail("connection parameters must not contain a NUL character");
    }
  }
  MysqlHandle m(mysql_init(nullptr));
  if (!m) return Fail("out of memory opening a MySQL connection");

  unsigned connect_timeout = target.options.connect_timeout;
  unsigned read_timeout = target.options.read_timeout;
  unsigned write_timeout = target.options.write_timeout;
  if (for_kill) {
    if (connect_timeout == 0 || connect_timeout > kKillTimeoutSeconds) {
      connect_timeout = kKillTimeoutSeconds;
    }
    read_timeout = kKillTimeoutSeconds;
    write_timeout = kKillTimeoutSeconds;
  }
  // TCP, as the host and port say: "localhost" must not silently mean the
  // local socket of whatever server owns it. The socket is taken only when
  // the host field names its path.
  const bool via_socket = IsSocketPath(p.host);
  unsigned protocol = via_socket ? MYSQL_PROTOCOL_SOCKET : MYSQL_PROTOCOL_TCP;
  // A server must not be able to ask for the user's files: the connection
  // may take LOAD DATA LOCAL INFILE, but its handler (InfileInit) never
  // opens a file by name; it sends only the data of an import under way
  // and refuses every other request.
  unsigned local_infile = for_kill ? 0 : 1;
  mysql_set_local_infile_handler(m.get(), InfileInit, InfileRead, InfileEnd, InfileError, nullptr);
  my_bool reconnect = 0;  // a silent reconnect would lose session state
  mysql_options(m.get(), MYSQL_OPT_PROTOCOL, &protocol);
  mysql_options(m.get(), MYSQL_OPT_LOCAL_INFILE, &local_infile);
  mysql_options(m.get(), MYSQL_OPT_RECONNECT, &reconnect);
  mysql_options(m.get(), MYSQL_SET_CHARSET_NAME, target.options.charset.c_str());
  mysql_options(m.get(), MYSQL_OPT_CONNECT_TIMEOUT, &connect_timeout);
  if (read_timeout > 0) mysql_options(m.get(), MYSQL_OPT_READ_TIMEOUT, &read_timeout);
  if (write_timeout > 0) mysql_options(m.get(), MYSQL_OPT_WRITE_TIMEOUT, &write_timeout);
  if (p.tls) {
    if (auto set = SetTlsOptions(m.get(), p); !set) return std::unexpected(set.error());
    // Without certificate checks the client goes on in the clear when the
    // server offers no TLS, and only finds out below. Until then it must not
    // answer a request for the password itself (mysql_clear_password,
    // dialog): only plugins that prove the password without sending it, or
    // send it only over a real TLS channel, may run.
    mysql_optionsv(m.get(), MARIADB_OPT_RESTRICTED_AUTH,
                   "mysql_native_password,client_ed25519,caching_sha2_password,sha256_password,"
                   "auth_gssapi_client,parsec");
  }

  // Sent by the library as part of connecting, before the connection is
  // handed to anyone. Not for the KILL connection, which only kills.
  if (p.read_only && !for_kill) mysql_options(m.get(), MYSQL_INIT_COMMAND, "SET SESSION TRANSACTION READ ONLY");
  const char* database = for_kill || p.database.empty() ? nullptr : p.database.c_str();
  // An UPDATE reports the rows it matched, not only those whose values
  // changed: a saved edit that writes a cell's current value still shows
  // that its row was found.
  if (!mysql_real_connect(m.get(), via_socket ? "localhost" : p.host.c_str(), p.user.c_str(),
                          p.password.c_str(), database, static_cast<unsigned>(std::max(p.port, 0)),
                          via_socket ? p.host.c_str() : nullptr, CLIENT_FOUND_ROWS)) {
    return Fail(mysql_error(m.get()));
  }
  if (p.tls && mysql_get_ssl_cipher(m.get()) == nullptr) {
    return Fail("server does not support TLS, but TLS was required");
  }
  return m;
}

// Errors after which the connection cannot be trusted any more.
bool IsConnectionError(unsigned err) {
  switch (err) {
    case CR_SERVER_GONE_ERROR:
    case CR_SERVER_LOST:
    case CR_CONNECTION_ERROR:
    case CR_CONN_HOST_ERROR:
    case CR_COMMANDS_OUT_OF_SYNC:
    case CR_SERVER_LOST_EXTENDED:
    case CR_UNKNOWN_ERROR:
    case ER_CONNECTION_KILLED:
    case ER_SERVER_SHUTDOWN:
      return true;
    default:
      return false;
  }
}

// ---- Cancellation

// A cancel answers at once: KILL QUERY goes out from a thread of its own,
// and should the statement still run after the grace period (a server that
// does not answer, or a KILL that cannot reach it), a second thread shuts
// the connection's socket, which ends the statement's wait with a lost
// connection that is reported as the cancel.
struct KillState {
  std::mutex mu;
  std::condition_variable cv;
  std::atomic<bool> fired{false};
  bool disarmed = false;      // guarded by mu; the socket may be gone after
  bool kill_pending = false;  // guarded by mu
  bool dropped = false;       // guarded by mu
  Clock::time_point fired_at;  // guarded by mu
};

// While alive, a cancel of the token sends KILL QUERY for the connection's
// server thread. fired() tells whether it did, cheaply enough to ask per row.
class KillArm {
 public:
  // broken is the connection's flag, set when it must not be used again.
  KillArm(const CancelToken& ctx, std::shared_ptr<const ConnectTarget> target,
          unsigned long thread_id, int socket, bool* broken)
      : state_(std::make_shared<KillState>()), broken_(broken) {
    hook_ = ctx.OnCancel([target = std::move(target), thread_id, socket, state = state_] {
      Fire(state, target, thread_id, socket);
    });
    if (ctx.Cancelled()) state_->fired.store(true);
  }
  KillArm(KillArm&& o) noexcept
      : state_(std::move(o.state_)), hook_(std::move(o.hook_)), broken_(o.broken_) {}
  KillArm& operator=(KillArm&&) = delete;
  ~KillArm() { Disarm(); }

  bool fired() const { return state_ && state_->fired.load(std::memory_order_relaxed); }
  // After this no KILL starts and the socket is left alone. A KILL still on
  // its way could stop the connection's next statement: it is waited for
  // until the grace period ends, then the connection is given up.
  void Disarm() {
    if (!state_) return;
    hook_.Reset();  // waits for a callback under way, which only starts threads
    std::unique_lock lock(state_->mu);
    state_->disarmed = true;
    state_->cv.notify_all();
    if (state_->kill_pending &&
        !state_->cv.wait_until(lock, state_->fired_at + kCancelGrace,
                               [&] { return !state_->kill_pending; })) {
      *broken_ = true;
    }
    if (state_->dropped) *broken_ = true;
    lock.unlock();
    state_.reset();
  }

 private:
  static void Fire(const std::shared_ptr<KillState>& state,
                   const std::shared_ptr<const ConnectTarget>& target, unsigned long thread_id,
                   int socket) {
    {
      std::lock_guard lock(state->mu);
      state->fired.store(true);
      state->kill_pending = true;
      state->fired_at = Clock::now();
    }
    auto kill = [state, target, thread_id] {
      SendKill(*target, thread_id);
      std::lock_guard lock(state->mu);
      state->kill_pending = false;
      state->cv.notify_all();
    };
    auto watch = [state, socket] {
      std::unique_lock lock(state->mu);
      if (state->cv.wait_until(lock, state->fired_at + kCancelGrace,
                               [&] { return state->disarmed; })) {
        return;
      }
      // Still under the statement's lock: the socket is the connection's.
      state->dropped = true;
      if (socket >= 0) ::shutdown(socket, SHUT_RDWR);
    };
    try {
      std::thread(watch).detach();
      std::thread(kill).detach();
    } catch (const std::system_error&) {
      kill();  // no thread to be had: at least the KILL goes out
    }
  }

  static void SendKill(const ConnectTarget& target, unsigned long thread_id) {
    auto m = OpenMysql(target, /*for_kill=*/true);
    if (!m) {
      log::Error("cancel: could not connect to send KILL QUERY", {{"error", m.error().message}});
      return;
    }
    std::string sql = "KILL QUERY " + std::to_string(thread_id);
    if (mysql_real_query(m->get(), sql.data(), sql.size()) != 0) {
      log::Error("cancel: KILL QUERY failed", {{"error", mysql_error(m->get())}});
    }
  }

  std::shared_ptr<KillState> state_;
  CancelHook hook_;
  bool* broken_;
};

// ---- Cells

enum class CellKind : uint8_t {
  kInt, kUnsigned, kDouble, kNull, kBytes, kBinary, kNumber, kTime, kBits, kZerofill
};

// The charset number the server gives binary strings (and non-text types).
constexpr unsigned kBinaryCharset = 63;

CellKind KindOf(const MYSQL_FIELD& f) {
  // Zero-filled numbers keep their padding as the server wrote it.
  const bool zerofill = (f.flags & ZEROFILL_FLAG) != 0;
  switch (f.type) {
    case MYSQL_TYPE_TINY:
    case MYSQL_TYPE_SHORT:
    case MYSQL_TYPE_LONG:
    case MYSQL_TYPE_INT24:
    case MYSQL_TYPE_LONGLONG:
      if (zerofill) return CellKind::kZerofill;
      return (f.flags & UNSIGNED_FLAG) ? CellKind::kUnsigned : CellKind::kInt;
    case MYSQL_TYPE_YEAR:  // "0000", "01": the digits are the value
    case MYSQL_TYPE_DECIMAL:
    case MYSQL_TYPE_NEWDECIMAL:
      return CellKind::kNumber;
    case MYSQL_TYPE_FLOAT:
    case MYSQL_TYPE_DOUBLE:
      return zerofill ? CellKind::kNumber : CellKind::kDouble;
    case MYSQL_TYPE_NULL:
      return CellKind::kNull;
    case MYSQL_TYPE_BIT:
      return CellKind::kBits;
    case MYSQL_TYPE_DATETIME:
    case MYSQL_TYPE_TIMESTAMP:
      return CellKind::kTime;
    case MYSQL_TYPE_GEOMETRY:
      return CellKind::kBinary;
    case MYSQL_TYPE_STRING:
    case MYSQL_TYPE_VAR_STRING:
    case MYSQL_TYPE_VARCHAR:
    case MYSQL_TYPE_TINY_BLOB:
    case MYSQL_TYPE_MEDIUM_BLOB:
    case MYSQL_TYPE_LONG_BLOB:
    case MYSQL_TYPE_BLOB:
      // Only the binary charset marks bytes that are not text; temporal
      // and decimal types carry it too, which is why the type comes first.
      return f.charsetnr == kBinaryCharset ? CellKind::kBinary : CellKind::kBytes;
    default:
      return CellKind::kBytes;
  }
}

// A cell from its text form. Text that does not read as the column's type
// stays bytes rather than being lost.
Value DecodeCell(CellKind kind, uint32_t bits, const char* data, size_t size) {
  const char* end = data + size;
  switch (kind) {
    case CellKind::kInt: {
      int64_t v;
      auto [p, ec] = std::from_chars(data, end, v);
      if (ec == std::errc{} && p == end) return Value::Int(v);
      break;
    }
    case CellKind::kUnsigned: {
      uint64_t v;
      auto [p, ec] = std::from_chars(data, end, v);
      // Above the signed range only the digits can carry the value.
      if (ec == std::errc{} && p == end && v <= static_cast<uint64_t>(INT64_MAX)) {
        return Value::Int(static_cast<int64_t>(v));
      }
      return Value::Bytes(std::string_view(data, size), Value::Flavour::kNumber);
    }
    case CellKind::kDouble: {
      double v;
      auto [p, ec] = std::from_chars(data, end, v);
      if (ec == std::errc{} && p == end) return Value::Double(v);
      break;
    }
    case CellKind::kNull:
      return Value::Null();
    case CellKind::kBytes:
      break;
    case CellKind::kBinary:
      return Value::Bytes(std::string_view(data, size), Value::Flavour::kBinary);
    case CellKind::kNumber:
    case CellKind::kZerofill:
      return Value::Bytes(std::string_view(data, size), Value::Flavour::kNumber);
    case CellKind::kTime:
      return Value::Bytes(std::string_view(data, size), Value::Flavour::kTime);
    case CellKind::kBits:
      return Value::Bits(std::string_view(data, size), bits);
  }
  return Value::Bytes(std::string_view(data, size));
}

void ReadColumns(MYSQL_FIELD* fields, unsigned count, std::vector<std::string>* names,
                 std::vector<CellKind>* kinds, std::vector<uint32_t>* bits) {
  names->reserve(count);
  kinds->reserve(count);
  bits->reserve(count);
  for (unsigned i = 0; i < count; ++i) {
    names->emplace_back(fields[i].name, fields[i].name_length);
    kinds->push_back(KindOf(fields[i]));
    // A BIT(n) column's length is its n, a zero-filled one's its width.
    bits->push_back(static_cast<uint32_t>(std::min<unsigned long>(fields[i].length, 64)));
  }
}

Error Cancelled() { return Error{kCancelledMessage}; }

// Whether a statement that answers rows changes them (a RETURNING clause):
// its first word, past blanks and comments, is INSERT, REPLACE, UPDATE or
// DELETE. Only the count of changed rows rests on it.
bool ChangesRows(std::string_view sql) {
  size_t i = 0;
  while (i < sql.size()) {
    const char c = sql[i];
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '(') {
      ++i;
    } else if (sql.substr(i, 2) == "/*") {
      const size_t end = sql.find("*/", i + 2);
      i = end == std::string_view::npos ? sql.size() : end + 2;
    } else if (c == '#' || sql.substr(i, 3) == "-- ") {
      const size_t end = sql.find('\n', i);
      i = end == std::string_view::npos ? sql.size() : end + 1;
    } else {
      break;
    }
  }
  std::string word;
  while (i < sql.size() && std::isalpha(static_cast<unsigned char>(sql[i])) && word.size() < 8) {
    word += static_cast<char>(std::toupper(static_cast<unsigned char>(sql[i++])));
  }
  return word == "INSERT" || word == "REPLACE" || word == "UPDATE" || word == "DELETE";
}

class MysqlConnection;

// ---- Cursors

// A statement that produced no result set: no columns, no rows, its counts.
class EmptyRows : public DriverRows {
 public:
  EmptyRows() = default;
  explicit EmptyRows(ExecResult counts) : counts_(counts) {}
  const std::vector<std::string>& Columns() const override { return columns_; }
  bool Next() override { return false; }
  Value Get(size_t) const override { return Value(); }
  std::optional<Error> Err() const override { return std::nullopt; }
  ExecResult Counts() const override { return counts_; }

 private:
  std::vector<std::string> columns_;
  ExecResult counts_;
};

// Rows streamed over the text protocol.
class TextRows : public DriverRows {
 public:
  // With every_result_set, the result sets after the first are read through
  // NextResultSet; otherwise they are dropped when the rows end.
  TextRows(MysqlConnection* conn, MYSQL_RES* res, KillArm arm, bool every_result_set = false,
           bool returns_changes = false);
  ~TextRows() override;

  const std::vector<std::string>& Columns() const override { return columns_; }
  bool Next() override;
  Value Get(size_t column) const override;
  std::optional<Error> Err() const override { return err_; }
  bool HasResultSet() const override { return true; }
  bool NextResultSet() override;
  ExecResult Counts() const override { return counts_; }

 private:
  void Finish();
  void TakeColumns();

  MysqlConnection* conn_;
  MYSQL_RES* res_;
  KillArm arm_;
  std::vector<std::string> columns_;
  std::vector<CellKind> kinds_;
  std::vector<uint32_t> bits_;
  MYSQL_ROW row_ = nullptr;
  unsigned long* lengths_ = nullptr;
  std::optional<Error> err_;
  bool every_result_set_ = false;
  bool returns_changes_ = false;  // an INSERT, REPLACE, UPDATE or DELETE ... RETURNING
  int64_t rows_read_ = 0;
  ExecResult counts_{0, 0};
};

// Rows of a binary-protocol statement, every cell fetched as text.
class StmtRows : public DriverRows {
 public:
  // Takes ownership of stmt when owns_stmt (a one-off statement).
  StmtRows(MysqlConnection* conn, MYSQL_STMT* stmt, bool owns_stmt, MYSQL_RES* meta, KillArm arm);
  ~StmtRows() override;

  const std::vector<std::string>& Columns() const override { return columns_; }
  bool Next() override;
  Value Get(size_t column) const override;
  std::optional<Error> Err() const override { return err_; }

  // Binds the result buffers; false with err_ set on failure.
  bool Bind();

 private:
  void Finish();
  bool Refetch();

  MysqlConnection* conn_;
  MYSQL_STMT* stmt_;
  bool owns_stmt_;
  KillArm arm_;
  std::vector<std::string> columns_;
  std::vector<CellKind> kinds_;
  std::vector<uint32_t> bits_;
  mutable std::vector<std::string> padded_;  // zero-filled cells of the current row
  std::vector<MYSQL_BIND> binds_;
  std::vector<std::vector<char>> buffers_;
  std::vector<unsigned long> lengths_;
  std::vector<my_bool> nulls_;
  std::vector<my_bool> truncated_;
  bool done_ = false;
  bool on_row_ = false;
  std::optional<Error> err_;
};

// ---- Parameters

// MYSQL_BIND array for positional parameters; points into params, which
// must outlive it.
class ParamBinds {
 public:
  explicit ParamBinds(std::span<const Param> params)
      : binds_(params.size()), ints_(params.size()), doubles_(params.size()) {
    for (size_t i = 0; i < params.size(); ++i) {
      MYSQL_BIND& b = binds_[i];
      std::memset(&b, 0, sizeof b);
      const Param& p = params[i];
      if (std::holds_alternative<std::nullptr_t>(p)) {
        b.buffer_type = MYSQL_TYPE_NULL;
      } else if (const bool* v = std::get_if<bool>(&p)) {
        ints_[i] = *v ? 1 : 0;
        b.buffer_type = MYSQL_TYPE_LONGLONG;
        b.buffer = &ints_[i];
      } else if (const int64_t* v = std::get_if<int64_t>(&p)) {
        ints_[i] = *v;
        b.buffer_type = MYSQL_TYPE_LONGLONG;
        b.buffer = &ints_[i];
      } else if (const double* v = std::get_if<double>(&p)) {
        doubles_[i] = *v;
        b.buffer_type = MYSQL_TYPE_DOUBLE;
        b.buffer = &doubles_[i];
      } else if (const Bytes* v = std::get_if<Bytes>(&p)) {
        b.buffer_type = MYSQL_TYPE_BLOB;
        b.buffer = const_cast<char*>(v->data.data());
        b.buffer_length = v->data.size();
      } else {
        const std::string& s = std::get<std::string>(p);
        b.buffer_type = MYSQL_TYPE_STRING;
        b.buffer = const_cast<char*>(s.data());
        b.buffer_length = s.size();
      }
    }
  }
  MYSQL_BIND* data() { return binds_.empty() ? nullptr : binds_.data(); }

 private:
  std::vector<MYSQL_BIND> binds_;
  std::vector<int64_t> ints_;
  std::vector<double> doubles_;
};

// ---- Connection

class MysqlStatement;

class MysqlConnection : public DriverConnection {
 public:
  MysqlConnection(MysqlHandle m, std::shared_ptr<const ConnectTarget> target)
      : m_(std::move(m)),
        target_(std::move(target)),
        mark_(ServerKey(target_->params), static_cast<int64_t>(mysql_thread_id(m_.get()))) {
    mysql_set_local_infile_handler(m_.get(), InfileInit, InfileRead, InfileEnd, InfileError,
                                   &infile_);
  }
  Result<ExecResult> LoadLocal(const CancelToken& ctx, std::string_view sql,
                               LocalData& data) override;

  Result<std::unique_ptr<DriverRows>> Query(const CancelToken& ctx, std::string_view sql,
                                            std::span<const Param> params) override;
  Result<ExecResult> Exec(const CancelToken& ctx, std::string_view sql,
                          std::span<const Param> params) override;
  Result<std::unique_ptr<DriverRows>> Run(const CancelToken& ctx, std::string_view sql) override;
  Result<std::unique_ptr<DriverStatement>> Prepare(const CancelToken& ctx,
                                                   std::string_view sql) override;
  Status Ping(const CancelToken& ctx) override;
  TxState Transaction() override;
  bool Broken() override { return broken_; }
  bool Alive() override {
    if (broken_) return false;
    // An idle connection has nothing to read: data or an end of file means
    // the server has ended it (its last words are an error packet at most).
    pollfd p{static_cast<int>(mysql_get_socket(m_.get())), POLLIN, 0};
    if (poll(&p, 1, 0) == 0) return true;
    broken_ = true;
    return false;
  }

  // -- for cursors and statements of this connection

  MYSQL* raw() { return m_.get(); }
  KillArm Arm(const CancelToken& ctx) {
    return KillArm(ctx, target_, mysql_thread_id(m_.get()),
                   static_cast<int>(mysql_get_socket(m_.get())), &broken_);
  }
  void Note(unsigned err) {
    if (IsConnectionError(err)) broken_ = true;
  }
  // The connection's last error; "query cancelled" when a KILL was sent.
  Error LastError(const KillArm& arm) {
    unsigned err = mysql_errno(m_.get());
    Note(err);
    if (arm.fired()) return Cancelled();
    if (!err) return Error{"unknown MySQL client error"};
    return Error{mysql_error(m_.get()), std::to_string(err), mysql_sqlstate(m_.get())};
  }
  Error StmtError(MYSQL_STMT* stmt, const KillArm& arm) {
    // An error read while streaming rows is kept on the connection only.
    if (mysql_stmt_errno(stmt) == 0) return LastError(arm);
    Note(mysql_stmt_errno(stmt));
    if (arm.fired()) return Cancelled();
    return Error{mysql_stmt_error(stmt), std::to_string(mysql_stmt_errno(stmt)),
                 mysql_stmt_sqlstate(stmt)};
  }
  // Reads and drops the results that follow the current one (a CALL sends
  // several), so the connection is ready for the next statement. Answers
  // the first failure among them.
  std::optional<Error> DrainMoreResults(const KillArm& arm) {
    std::optional<Error> first;
    while (mysql_more_results(m_.get())) {
      int rc = mysql_next_result(m_.get());
      if (rc > 0) {
        first = LastError(arm);
        break;  // the server sends nothing after a failing result
      }
      if (rc < 0) break;
      if (MYSQL_RES* r = mysql_use_result(m_.get())) mysql_free_result(r);
      if (mysql_errno(m_.get()) != 0 && !first) first = LastError(arm);
      if (broken_) break;
    }
    return first;
  }
  std::optional<Error> DrainMoreStmtResults(MYSQL_STMT* stmt, const KillArm& arm) {
    std::optional<Error> first;
    while (mysql_stmt_more_results(stmt)) {
      int rc = mysql_stmt_next_result(stmt);
      if (rc > 0) {
        first = StmtError(stmt, arm);
        break;
      }
      if (rc < 0) break;
      mysql_stmt_free_result(stmt);
      if (mysql_stmt_errno(stmt) != 0 && !first) first = StmtError(stmt, arm);
      if (broken_) break;
    }
    return first;
  }

  // Prepares sql; the statement is closed again on failure.
  Result<MYSQL_STMT*> PrepareRaw(std::string_view sql, const KillArm& arm) {
    MYSQL_STMT* stmt = mysql_stmt_init(m_.get());
    if (!stmt) return std::unexpected(LastError(arm));
    if (mysql_stmt_prepare(stmt, sql.data(), sql.size()) != 0) {
      Error e = StmtError(stmt, arm);
      mysql_stmt_close(stmt);
      return std::unexpected(e);
    }
    return stmt;
  }

  // Binds params and executes; rows, if any, wait to be fetched.
  Status ExecuteRaw(MYSQL_STMT* stmt, std::span<const Param> params, const KillArm& arm) {
    unsigned long expected = mysql_stmt_param_count(stmt);
    if (expected != params.size()) {
      return Fail("sql: expected " + std::to_string(expected) + " arguments, got " +
                  std::to_string(params.size()));
    }
    ParamBinds binds(params);
    if (expected > 0 && mysql_stmt_bind_param(stmt, binds.data()) != 0) {
      return std::unexpected(StmtError(stmt, arm));
    }
    if (mysql_stmt_execute(stmt) != 0) return std::unexpected(StmtError(stmt, arm));
    return {};
  }

  // Runs a prepared statement as a query; the cursor owns stmt when owns.
  Result<std::unique_ptr<DriverRows>> QueryStmt(const CancelToken& ctx, MYSQL_STMT* stmt,
                                                bool owns, std::span<const Param> params,
                                                KillArm arm);
  Result<ExecResult> ExecStmt(MYSQL_STMT* stmt, std::span<const Param> params, KillArm& arm);

 private:
  MysqlHandle m_;
  std::shared_ptr<const ConnectTarget> target_;
  OwnSessionMark mark_;
  bool broken_ = false;
  InfileSource infile_;  // armed only inside LoadLocal
};

class MysqlStatement : public DriverStatement {
 public:
  MysqlStatement(MysqlConnection* conn, MYSQL_STMT* stmt) : conn_(conn), stmt_(stmt) {}
  ~MysqlStatement() override { mysql_stmt_close(stmt_); }

  Result<std::unique_ptr<DriverRows>> Query(const CancelToken& ctx,
                                            std::span<const Param> params) override {
    if (ctx.Cancelled()) return std::unexpected(Cancelled());
    KillArm arm = conn_->Arm(ctx);
    if (arm.fired()) return std::unexpected(Cancelled());
    return conn_->QueryStmt(ctx, stmt_, /*owns=*/false, params, std::move(arm));
  }
  Result<ExecResult> Exec(const CancelToken& ctx, std::span<const Param> params) override {
    if (ctx.Cancelled()) return std::unexpected(Cancelled());
    KillArm arm = conn_->Arm(ctx);
    if (arm.fired()) return std::unexpected(Cancelled());
    return conn_->ExecStmt(stmt_, params, arm);
  }

 private:
  MysqlConnection* conn_;
  MYSQL_STMT* stmt_;
};

Result<std::unique_ptr<DriverRows>> MysqlConnection::QueryStmt(const CancelToken&,
                                                               MYSQL_STMT* stmt, bool owns,
                                                               std::span<const Param> params,
                                                               KillArm arm) {
  auto close_if_owned = [&] {
    if (owns) mysql_stmt_close(stmt);
  };
  if (auto s = ExecuteRaw(stmt, params, arm); !s) {
    close_if_owned();
    return std::unexpected(s.error());
  }
  MYSQL_RES* meta = mysql_stmt_result_metadata(stmt);
  if (!meta) {
    std::optional<Error> err;
    if (mysql_stmt_errno(stmt) != 0) err = StmtError(stmt, arm);
    if (!err) err = DrainMoreStmtResults(stmt, arm);
    close_if_owned();
    if (err) return std::unexpected(*err);
    return std::make_unique<EmptyRows>();
  }
  auto rows = std::make_unique<StmtRows>(this, stmt, owns, meta, std::move(arm));
  if (!rows->Bind()) {
    Error e = *rows->Err();
    return std::unexpected(e);  // the cursor drains and closes on its way out
  }
  return rows;
}

Result<ExecResult> MysqlConnection::ExecStmt(MYSQL_STMT* stmt, std::span<const Param> params,
                                             KillArm& arm) {
  if (auto s = ExecuteRaw(stmt, params, arm); !s) return std::unexpected(s.error());
  bool had_rows = mysql_stmt_field_count(stmt) > 0;
  std::optional<Error> err;
  // Reading and dropping the rows keeps the connection in sync.
  if (had_rows) {
    mysql_stmt_free_result(stmt);
    if (mysql_stmt_errno(stmt) != 0) err = StmtError(stmt, arm);
  }
  if (!err) err = DrainMoreStmtResults(stmt, arm);
  if (!err && had_rows && arm.fired()) err = Cancelled();
  if (err) return std::unexpected(*err);
  ExecResult out;
  my_ulonglong affected = mysql_stmt_affected_rows(stmt);
  if (affected != static_cast<my_ulonglong>(-1)) out.affected_rows = static_cast<int64_t>(affected);
  out.last_insert_id = static_cast<int64_t>(mysql_stmt_insert_id(stmt));
  return out;
}

Result<std::unique_ptr<DriverRows>> MysqlConnection::Query(const CancelToken& ctx,
                                                           std::string_view sql,
                                                           std::span<const Param> params) {
  if (ctx.Cancelled()) return std::unexpected(Cancelled());
  KillArm arm = Arm(ctx);
  if (arm.fired()) return std::unexpected(Cancelled());
  if (!params.empty()) {
    auto stmt = PrepareRaw(sql, arm);
    if (!stmt) return std::unexpected(stmt.error());
    return QueryStmt(ctx, *stmt, /*owns=*/true, params, std::move(arm));
  }
  if (mysql_real_query(m_.get(), sql.data(), sql.size()) != 0) {
    return std::unexpected(LastError(arm));
  }
  if (mysql_field_count(m_.get()) == 0) {
    if (auto err = DrainMoreResults(arm)) return std::unexpected(*err);
    return std::make_unique<EmptyRows>();
  }
  MYSQL_RES* res = mysql_use_result(m_.get());
  if (!res) return std::unexpected(LastError(arm));
  return std::make_unique<TextRows>(this, res, std::move(arm));
}

Result<std::unique_ptr<DriverRows>> MysqlConnection::Run(const CancelToken& ctx,
                                                         std::string_view sql) {
  if (ctx.Cancelled()) return std::unexpected(Cancelled());
  KillArm arm = Arm(ctx);
  if (arm.fired()) return std::unexpected(Cancelled());
  if (mysql_real_query(m_.get(), sql.data(), sql.size()) != 0) {
    return std::unexpected(LastError(arm));
  }
  if (mysql_field_count(m_.get()) == 0) {
    // Counts only: a procedure that selects nothing sends just its status.
    ExecResult counts;
    my_ulonglong affected = mysql_affected_rows(m_.get());
    counts.affected_rows =
        affected == static_cast<my_ulonglong>(-1) ? 0 : static_cast<int64_t>(affected);
    counts.last_insert_id = static_cast<int64_t>(mysql_insert_id(m_.get()));
    if (auto err = DrainMoreResults(arm)) return std::unexpected(*err);
    return std::make_unique<EmptyRows>(counts);
  }
  MYSQL_RES* res = mysql_use_result(m_.get());
  if (!res) return std::unexpected(LastError(arm));
  return std::make_unique<TextRows>(this, res, std::move(arm), /*every_result_set=*/true,
                                    ChangesRows(sql));
}

Result<ExecResult> MysqlConnection::Exec(const CancelToken& ctx, std::string_view sql,
                                         std::span<const Param> params) {
  if (ctx.Cancelled()) return std::unexpected(Cancelled());
  KillArm arm = Arm(ctx);
  if (arm.fired()) return std::unexpected(Cancelled());
  if (!params.empty()) {
    auto stmt = PrepareRaw(sql, arm);
    if (!stmt) return std::unexpected(stmt.error());
    auto r = ExecStmt(*stmt, params, arm);
    mysql_stmt_close(*stmt);
    return r;
  }
  if (mysql_real_query(m_.get(), sql.data(), sql.size()) != 0) {
    return std::unexpected(LastError(arm));
  }
  std::optional<Error> err;
  bool had_rows = mysql_field_count(m_.get()) > 0;
  if (had_rows) {
    if (MYSQL_RES* res = mysql_use_result(m_.get())) {
      mysql_free_result(res);  // reads and drops the rows
      if (mysql_errno(m_.get()) != 0) err = LastError(arm);
    } else {
      err = LastError(arm);
    }
  }
  if (!err) err = DrainMoreResults(arm);
  // A killed SLEEP answers a row as if it had finished.
  if (!err && had_rows && arm.fired()) err = Cancelled();
  if (err) return std::unexpected(*err);
  // The last answer counts: for a CALL, the procedure's final status.
  ExecResult out;
  my_ulonglong affected = mysql_affected_rows(m_.get());
  if (affected != static_cast<my_ulonglong>(-1)) out.affected_rows = static_cast<int64_t>(affected);
  out.last_insert_id = static_cast<int64_t>(mysql_insert_id(m_.get()));
  return out;
}

Result<ExecResult> MysqlConnection::LoadLocal(const CancelToken& ctx, std::string_view sql,
                                              LocalData& data) {
  struct Disarm {
    InfileSource& source;
    ~Disarm() {
      source.data = nullptr;
      source.error.clear();
    }
  } disarm{infile_};
  infile_.data = &data;
  infile_.error.clear();
  return Exec(ctx, sql, {});
}

Result<std::unique_ptr<DriverStatement>> MysqlConnection::Prepare(const CancelToken& ctx,
                                                                  std::string_view sql) {
  if (ctx.Cancelled()) return std::unexpected(Cancelled());
  KillArm arm = Arm(ctx);
  if (arm.fired()) return std::unexpected(Cancelled());
  auto stmt = PrepareRaw(sql, arm);
  if (!stmt) return std::unexpected(stmt.error());
  return std::make_unique<MysqlStatement>(this, *stmt);
}

Status MysqlConnection::Ping(const CancelToken& ctx) {
  if (ctx.Cancelled()) return std::unexpected(Cancelled());
  if (mysql_ping(m_.get()) != 0) {
    broken_ = true;
    return Fail(mysql_error(m_.get()));
  }
  return {};
}

// With autocommit off every statement runs inside a transaction that only
// COMMIT or ROLLBACK ends, even before the server marks one as begun.
TxState MysqlConnection::Transaction() {
  unsigned status = 0;
  if (mariadb_get_infov(m_.get(), MARIADB_CONNECTION_SERVER_STATUS, &status) != 0) {
    return TxState::kNone;
  }
  if ((status & SERVER_STATUS_IN_TRANS) != 0) return TxState::kOpen;
  return (status & SERVER_STATUS_AUTOCOMMIT) == 0 ? TxState::kOpen : TxState::kNone;
}

// ---- TextRows

TextRows::TextRows(MysqlConnection* conn, MYSQL_RES* res, KillArm arm, bool every_result_set,
                   bool returns_changes)
    : conn_(conn),
      res_(res),
      arm_(std::move(arm)),
      every_result_set_(every_result_set),
      returns_changes_(returns_changes) {
  TakeColumns();
}

void TextRows::TakeColumns() {
  columns_.clear();
  kinds_.clear();
  bits_.clear();
  ReadColumns(mysql_fetch_fields(res_), mysql_num_fields(res_), &columns_, &kinds_, &bits_);
}

bool TextRows::NextResultSet() {
  if (!every_result_set_ || err_) return false;
  if (res_) {
    // The rest of the current rows is read and dropped.
    mysql_free_result(res_);
    res_ = nullptr;
    conn_->Note(mysql_errno(conn_->raw()));
  }
  row_ = nullptr;
  lengths_ = nullptr;
  while (!conn_->Broken() && mysql_more_results(conn_->raw())) {
    const int rc = mysql_next_result(conn_->raw());
    if (rc > 0) {
      err_ = conn_->LastError(arm_);
      return false;
    }
    if (rc < 0) break;
    if (mysql_field_count(conn_->raw()) == 0) {
      // A status, the procedure's last answer: its counts are the CALL's.
      my_ulonglong affected = mysql_affected_rows(conn_->raw());
      counts_.affected_rows =
          affected == static_cast<my_ulonglong>(-1) ? 0 : static_cast<int64_t>(affected);
      counts_.last_insert_id = static_cast<int64_t>(mysql_insert_id(conn_->raw()));
      continue;
    }
    res_ = mysql_use_result(conn_->raw());
    if (!res_) {
      err_ = conn_->LastError(arm_);
      return false;
    }
    TakeColumns();
    return true;
  }
  if (!err_ && arm_.fired()) err_ = Cancelled();
  return false;
}

TextRows::~TextRows() {
  if (res_) {
    // Freeing reads the rest of the rows; a cancel meanwhile still kills it.
    mysql_free_result(res_);
    conn_->Note(mysql_errno(conn_->raw()));
    if (!conn_->Broken()) (void)conn_->DrainMoreResults(arm_);
  }
  arm_.Disarm();
}

bool TextRows::Next() {
  if (!res_) return false;
  row_ = mysql_fetch_row(res_);
  if (row_ && !arm_.fired()) {
    lengths_ = mysql_fetch_lengths(res_);
    ++rows_read_;
    return true;
  }
  if (row_) {
    // The row of a killed SLEEP: report the cancel, not the row.
    err_ = Cancelled();
  } else if (mysql_errno(conn_->raw()) != 0) {
    err_ = conn_->LastError(arm_);
  }
  Finish();
  return false;
}

void TextRows::Finish() {
  row_ = nullptr;
  lengths_ = nullptr;
  mysql_free_result(res_);
  res_ = nullptr;
  if (unsigned e = mysql_errno(conn_->raw()); e != 0 && !err_) err_ = conn_->LastError(arm_);
  if (conn_->Broken()) return;
  if (every_result_set_) {
    // Rows a RETURNING clause sent count as the rows it changed; a SELECT's
    // count is its rows read, which changed nothing.
    // The server reports no count after rows, so a RETURNING clause's rows
    // are its count: one row a changed row.
    if (returns_changes_) counts_.affected_rows = rows_read_;
    if (!err_ && arm_.fired()) err_ = Cancelled();
    return;
  }
  auto more = conn_->DrainMoreResults(arm_);
  if (!err_) err_ = more;
  if (!err_ && arm_.fired()) err_ = Cancelled();
}

Value TextRows::Get(size_t column) const {
  if (!row_ || column >= kinds_.size() || !row_[column]) return Value();
  return DecodeCell(kinds_[column], bits_[column], row_[column], lengths_[column]);
}

// ---- StmtRows

StmtRows::StmtRows(MysqlConnection* conn, MYSQL_STMT* stmt, bool owns_stmt, MYSQL_RES* meta,
                   KillArm arm)
    : conn_(conn), stmt_(stmt), owns_stmt_(owns_stmt), arm_(std::move(arm)) {
  unsigned n = mysql_num_fields(meta);
  MYSQL_FIELD* fields = mysql_fetch_fields(meta);
  ReadColumns(fields, n, &columns_, &kinds_, &bits_);
  padded_.resize(n);
  binds_.resize(n);
  buffers_.resize(n);
  lengths_.assign(n, 0);
  nulls_.assign(n, 0);
  truncated_.assign(n, 0);
  for (unsigned i = 0; i < n; ++i) {
    unsigned long size = std::clamp<unsigned long>(fields[i].length, 1, kInitialCellBuffer);
    buffers_[i].resize(size);
    MYSQL_BIND& b = binds_[i];
    std::memset(&b, 0, sizeof b);
    b.buffer_type = MYSQL_TYPE_STRING;
    b.buffer = buffers_[i].data();
    b.buffer_length = size;
    b.length = &lengths_[i];
    b.is_null = &nulls_[i];
    b.error = &truncated_[i];
  }
  mysql_free_result(meta);
}

bool StmtRows::Bind() {
  if (!binds_.empty() && mysql_stmt_bind_result(stmt_, binds_.data()) != 0) {
    err_ = conn_->StmtError(stmt_, arm_);
    return false;
  }
  return true;
}

StmtRows::~StmtRows() {
  if (!done_) {
    mysql_stmt_free_result(stmt_);  // reads and drops the rest of the rows
    conn_->Note(mysql_stmt_errno(stmt_));
    if (!conn_->Broken()) (void)conn_->DrainMoreStmtResults(stmt_, arm_);
  }
  arm_.Disarm();
  if (owns_stmt_) mysql_stmt_close(stmt_);
}

bool StmtRows::Next() {
  on_row_ = false;
  if (done_) return false;
  int rc = mysql_stmt_fetch(stmt_);
  if (rc == MYSQL_DATA_TRUNCATED) rc = Refetch() ? 0 : 1;
  if (rc == 0 && !arm_.fired()) {
    on_row_ = true;
    return true;
  }
  if (rc == 0) {
    err_ = Cancelled();  // the row of a killed SLEEP
  } else if (rc != MYSQL_NO_DATA && !err_) {
    err_ = conn_->StmtError(stmt_, arm_);
  }
  Finish();
  return false;
}

// Fetches again the cells that did not fit, into grown buffers.
bool StmtRows::Refetch() {
  bool rebind = false;
  for (size_t i = 0; i < binds_.size(); ++i) {
    if (!truncated_[i]) continue;
    if (lengths_[i] > buffers_[i].size()) {
      buffers_[i].resize(std::max<size_t>(lengths_[i], buffers_[i].size() * 2));
      binds_[i].buffer = buffers_[i].data();
      binds_[i].buffer_length = buffers_[i].size();
      rebind = true;
    }
    if (mysql_stmt_fetch_column(stmt_, &binds_[i], static_cast<unsigned>(i), 0) != 0) {
      err_ = conn_->StmtError(stmt_, arm_);
      return false;
    }
  }
  // Later rows are fetched straight into the grown buffers.
  if (rebind && mysql_stmt_bind_result(stmt_, binds_.data()) != 0) {
    err_ = conn_->StmtError(stmt_, arm_);
    return false;
  }
  return true;
}

void StmtRows::Finish() {
  done_ = true;
  mysql_stmt_free_result(stmt_);
  if (mysql_stmt_errno(stmt_) != 0 && !err_) err_ = conn_->StmtError(stmt_, arm_);
  if (conn_->Broken()) return;
  auto more = conn_->DrainMoreStmtResults(stmt_, arm_);
  if (!err_) err_ = more;
  if (!err_ && arm_.fired()) err_ = Cancelled();
}

Value StmtRows::Get(size_t column) const {
  if (!on_row_ || column >= kinds_.size() || nulls_[column]) return Value();
  size_t size = std::min<size_t>(lengths_[column], buffers_[column].size());
  const char* data = buffers_[column].data();
  if (kinds_[column] == CellKind::kZerofill && size < bits_[column]) {
    // The binary protocol sends the number; the text one, and the
    // server's own clients, show it zero-filled to the column's width.
    std::string& padded = padded_[column];
    padded.assign(bits_[column] - size, '0');
    padded.append(data, size);
    return DecodeCell(kinds_[column], bits_[column], padded.data(), padded.size());
  }
  return DecodeCell(kinds_[column], bits_[column], data, size);
}

// ---- Connector

class MysqlConnector : public Connector {
 public:
  explicit MysqlConnector(const ConnectParams& params) {
    auto options = ParseOptions(params.options);
    if (options) {
      target_ = std::make_shared<ConnectTarget>(ConnectTarget{params, *options});
    } else {
      options_error_ = options.error();
    }
  }

  Result<std::unique_ptr<DriverConnection>> Connect(const CancelToken& ctx) override {
    if (!target_) return std::unexpected(options_error_);
    if (ctx.Cancelled()) return std::unexpected(Cancelled());
    auto m = OpenMysql(*target_, /*for_kill=*/false);
    if (!m) return std::unexpected(m.error());
    if (ctx.Cancelled()) return std::unexpected(Cancelled());
    return std::make_unique<MysqlConnection>(std::move(*m), target_);
  }

 private:
  std::shared_ptr<const ConnectTarget> target_;
  Error options_error_;
};

}  // namespace

std::vector<int64_t> OwnMysqlSessionIds(const ConnectParams& params) {
  std::vector<int64_t> out;
  std::lock_guard lock(Own().mu);
  auto [from, to] = Own().ids.equal_range(ServerKey(params));
  for (auto it = from; it != to; ++it) out.push_back(it->second);
  return out;
}

std::unique_ptr<Connector> MakeMariadbConnector(const ConnectParams& params) {
  return std::make_unique<MysqlConnector>(params);
}

}  // namespace morvane::db
