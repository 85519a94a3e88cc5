// PostgreSQL driver over libpq.
//
// Commands go out asynchronously and the socket is polled in short slices,
// so a cancelled token is noticed even when the server does not answer.
// Rows stream one at a time (single-row mode): a result of any size keeps
// one row in memory. Cells are read from libpq's own row buffer; nothing is
// allocated per cell.
//
// A text of several statements on the row path yields the rows of the first
// statement that returns rows; statements before it run for their effect,
// those after it run and their rows are discarded, and the first error among
// them is the cursor's deferred error. On the affected-rows path every
// statement runs in order, rows are discarded, the first error is the answer
// and the count is that of the last statement.
#include <libpq-fe.h>
#include <poll.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "dbal/driver.hpp"

namespace morvane::db {
namespace {

using Clock = std::chrono::steady_clock;

// Socket waits are cut into slices this long so that a cancelled token or
// an expired deadline is noticed.
constexpr int kPollSliceMs = 100;
// A host that never answers is given up after this long, as on MySQL,
// unless the options say otherwise; libpq alone would wait for the system's
// TCP time-out, minutes.
constexpr const char* kDefaultConnectTimeout = "10";

constexpr const char* kLostMessage = "connection lost";

// Built-in types read as something other than text.
constexpr Oid kBoolOid = 16;
constexpr Oid kInt8Oid = 20;
constexpr Oid kInt2Oid = 21;
constexpr Oid kInt4Oid = 23;
constexpr Oid kOidOid = 26;
constexpr Oid kFloat4Oid = 700;
constexpr Oid kFloat8Oid = 701;
constexpr Oid kTimestampOid = 1114;
constexpr Oid kTimestampTzOid = 1184;
constexpr Oid kByteaOid = 17;
constexpr Oid kNumericOid = 1700;

std::string TrimEnd(std::string_view s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ' || s.back() == '\t'))
    s.remove_suffix(1);
  return std::string(s);
}

struct ResultDeleter {
  void operator()(PGresult* r) const { PQclear(r); }
};
using ResultPtr = std::unique_ptr<PGresult, ResultDeleter>;

struct ConnDeleter {
  void operator()(PGconn* c) const { PQfinish(c); }
};

// ---- Cells

enum class CellKind : uint8_t { kText, kBool, kInt, kDouble, kTime, kBinary, kNumber };

CellKind KindOfType(Oid type) {
  switch (type) {
    case kBoolOid:
      return CellKind::kBool;
    case kInt2Oid:
    case kInt4Oid:
    case kInt8Oid:
    case kOidOid:
      return CellKind::kInt;
    case kFloat4Oid:
    case kFloat8Oid:
      return CellKind::kDouble;
    case kTimestampOid:
    case kTimestampTzOid:
      return CellKind::kTime;
    case kByteaOid:
      return CellKind::kBinary;
    case kNumericOid:
      return CellKind::kNumber;
    default:
      return CellKind::kText;
  }
}

// Hex digits' values; 0xFF for any other byte.
constexpr std::array<uint8_t, 256> kHexValue = [] {
  std::array<uint8_t, 256> t{};
  t.fill(0xFF);
  for (int c = 0; c < 10; ++c) t['0' + c] = static_cast<uint8_t>(c);
  for (int c = 0; c < 6; ++c) t['a' + c] = t['A' + c] = static_cast<uint8_t>(10 + c);
  return t;
}();

// The bytes of a bytea's text: "\\x" and hex digits, or the older escape
// form (backslash and three octal digits, "\\\\" for a backslash). False
// when the text is neither. Runs for every bytea cell of a result: the hex
// form is decoded by table into the reused buffer.
bool DecodeBytea(std::string_view text, std::string& out) {
  if (text.size() >= 2 && text[0] == '\\' && text[1] == 'x') {
    if (text.size() % 2 != 0) return false;
    const size_t n = (text.size() - 2) / 2;
    out.resize(n);
    const auto* in = reinterpret_cast<const unsigned char*>(text.data()) + 2;
    char* o = out.data();
    uint8_t bad = 0;
    for (size_t i = 0; i < n; ++i) {
      const uint8_t hi = kHexValue[in[2 * i]], lo = kHexValue[in[2 * i + 1]];
      bad |= hi | lo;
      o[i] = static_cast<char>(hi << 4 | (lo & 0x0F));
    }
    return (bad & 0xF0) == 0;
  }
  out.clear();
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\') {
      out.push_back(text[i]);
    } else if (i + 1 < text.size() && text[i + 1] == '\\') {
      out.push_back('\\');
      ++i;
    } else if (i + 3 < text.size() && text[i + 1] >= '0' && text[i + 1] <= '3' &&
               text[i + 2] >= '0' && text[i + 2] <= '7' && text[i + 3] >= '0' &&
               text[i + 3] <= '7') {
      out.push_back(static_cast<char>((text[i + 1] - '0') << 6 | (text[i + 2] - '0') << 3 |
                                      (text[i + 3] - '0')));
      i += 3;
    } else {
      return false;
    }
  }
  return true;
}

// One cell of a text-format result. Text the expected form does not fit
// comes back as bytes, so no server value can fail a read. Times stay the
// server's text, in the session's time zone and with its offset as written
// (an offset of seconds included); bytea is decoded into scratch.
Value ReadCell(const PGresult* res, int row, int col, CellKind kind, std::string& scratch) {
  if (PQgetisnull(res, row, col)) return Value::Null();
  std::string_view text(PQgetvalue(res, row, col), static_cast<size_t>(PQgetlength(res, row, col)));
  const char* end = text.data() + text.size();
  switch (kind) {
    case CellKind::kBool:
      if (text == "t") return Value::Bool(true);
      if (text == "f") return Value::Bool(false);
      break;
    case CellKind::kInt: {
      int64_t v = 0;
      auto [ptr, ec] = std::from_chars(text.data(), end, v);
      if (ec == std::errc() && ptr == end) return Value::Int(v);
      break;
    }
    case CellKind::kDouble: {
      double v = 0;
      auto [ptr, ec] = std::from_chars(text.data(), end, v);
      // NaN and the infinities keep the server's words.
      if (ec == std::errc() && ptr == end && std::isfinite(v)) return Value::Double(v);
      return Value::Bytes(text, Value::Flavour::kNumber);
    }
    case CellKind::kTime:
      return Value::Bytes(text, Value::Flavour::kTime);
    case CellKind::kBinary:
      if (DecodeBytea(text, scratch)) return Value::Bytes(scratch, Value::Flavour::kBinary);
      break;
    case CellKind::kNumber:
      return Value::Bytes(text, Value::Flavour::kNumber);
    case CellKind::kText:
      break;
  }
  return Value::Bytes(text);
}

std::optional<int64_t> AffectedRows(const PGresult* res) {
  std::string_view text = PQcmdTuples(const_cast<PGresult*>(res));
  int64_t n = 0;
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  if (text.empty() || ec != std::errc() || ptr != text.data() + text.size()) return std::nullopt;
  return n;
}

// The rows a statement that returned rows changed: its command tag counts
// changed rows for INSERT, UPDATE, DELETE and MERGE (with RETURNING), and
// rows read for the others (SELECT 3, FETCH 3), which changed none.
int64_t ChangedRows(const PGresult* res) {
  std::string_view tag = PQcmdStatus(const_cast<PGresult*>(res));
  for (std::string_view word : {"INSERT ", "UPDATE ", "DELETE ", "MERGE "}) {
    if (tag.starts_with(word)) return AffectedRows(res).value_or(0);
  }
  return 0;
}

// ---- Parameters

// Parameters in the text form the server reads: strings point at the
// caller's storage, numbers at buffers held here.
class TextParams {
 public:
  static Result<TextParams> Make(std::span<const Param> params) {
    TextParams out;
    out.numbers_.resize(params.size());
    out.values_.resize(params.size(), nullptr);
    out.lengths_.resize(params.size(), 0);
    out.formats_.resize(params.size(), 0);
    out.types_.resize(params.size(), 0);
    for (size_t i = 0; i < params.size(); ++i) {
      char* buf = out.numbers_[i].data();
      char* buf_end = buf + out.numbers_[i].size() - 1;
      const Param& p = params[i];
      if (const auto* s = std::get_if<std::string>(&p)) {
        if (s->find('\0') != std::string::npos)
          return Fail("parameter $" + std::to_string(i + 1) + " contains a NUL character");
        out.values_[i] = s->c_str();
      } else if (const auto* bytes = std::get_if<Bytes>(&p)) {
        // Binary format: the bytes as they are, NUL included, typed bytea.
        out.values_[i] = bytes->data.data();
        out.lengths_[i] = static_cast<int>(bytes->data.size());
        out.formats_[i] = 1;
        out.types_[i] = kByteaOid;
        out.binary_ = true;
      } else if (const auto* b = std::get_if<bool>(&p)) {
        out.values_[i] = *b ? "true" : "false";
      } else if (const auto* n = std::get_if<int64_t>(&p)) {
        *std::to_chars(buf, buf_end, *n).ptr = '\0';
        out.values_[i] = buf;
      } else if (const auto* d = std::get_if<double>(&p)) {
        if (std::isnan(*d)) {
          out.values_[i] = "NaN";
        } else if (std::isinf(*d)) {
          out.values_[i] = *d > 0 ? "Infinity" : "-Infinity";
        } else {
          *std::to_chars(buf, buf_end, *d).ptr = '\0';  // shortest text that reads back exactly
          out.values_[i] = buf;
        }
      }  // null stays nullptr
    }
    return out;
  }
  int count() const { return static_cast<int>(values_.size()); }
  const char* const* values() const { return values_.empty() ? nullptr : values_.data(); }
  // Types, lengths and formats: null (all text, types inferred) unless a
  // parameter is binary.
  const Oid* types() const { return binary_ ? types_.data() : nullptr; }
  const int* lengths() const { return binary_ ? lengths_.data() : nullptr; }
  const int* formats() const { return binary_ ? formats_.data() : nullptr; }

 private:
  static constexpr Oid kByteaOid = 17;
  std::vector<std::array<char, 32>> numbers_;
  std::vector<const char*> values_;
  std::vector<int> lengths_;
  std::vector<int> formats_;
  std::vector<Oid> types_;
  bool binary_ = false;
};

// ---- Cancel requests

// A cancel request is sent from a thread of its own: PQcancel opens a new
// connection to the server and blocks until it is through, and an
// unreachable server must hold neither the cancelling thread nor the one
// running the statement longer than the grace period.
struct CancelRequest {
  std::mutex mu;
  std::condition_variable cv;
  bool sent = false;       // guarded by mu
  bool delivered = false;  // guarded by mu
  Clock::time_point sent_at;
};

void SendCancel(const std::shared_ptr<CancelRequest>& req, const std::shared_ptr<PGcancel>& cancel) {
  {
    std::lock_guard lock(req->mu);
    if (req->sent) return;
    req->sent = true;
    req->sent_at = Clock::now();
  }
  auto deliver = [req, cancel] {
    char errbuf[256];
    // A failed request is not reported: the statement's grace period ends the wait.
    if (cancel) (void)PQcancel(cancel.get(), errbuf, sizeof errbuf);
    std::lock_guard lock(req->mu);
    req->delivered = true;
    req->cv.notify_all();
  };
  try {
    std::thread(deliver).detach();
  } catch (const std::system_error&) {
    deliver();
  }
}

// ---- Connection

class PgConnection;

// What to send: a text (simple protocol without parameters), a text with
// parameters, a statement to prepare, or a prepared statement to run.
struct Command {
  enum class Kind { kText, kPrepare, kPrepared };
  Kind kind = Kind::kText;
  std::string_view sql;
  const std::string* statement = nullptr;
  std::span<const Param> params;
};

// One command in flight: watches the token while waiting, hands out the
// results as they arrive and, when destroyed, reads what is left so that
// the connection is ready for the next command.
class Call {
 public:
  Call(PgConnection& conn, const CancelToken& ctx);
  ~Call();
  Call(const Call&) = delete;
  Call& operator=(const Call&) = delete;

  void MarkSent() { finished_ = false; }
  // Whether Next hands out the COPY FROM STDIN state (for the caller to send
  // the data) or ends that COPY at once with an error.
  void KeepCopyIn(bool keep) { keep_copy_in_ = keep; }
  // The next result, or null after the last one (or when the wait was
  // given up; see failure()).
  ResultPtr Next();
  // Why the results ended without the server saying so, if they did.
  const std::optional<Error>& failure() const { return failure_; }
  // The error a failed result stands for.
  Error ErrorOf(const PGresult* res) const;

 private:
  bool WaitSocket(short events);
  bool WaitResult();
  bool SkipCopyOut();
  void GiveUp(std::string message);

  PgConnection& conn_;
  CancelToken ctx_;
  std::shared_ptr<CancelRequest> cancel_ = std::make_shared<CancelRequest>();
  CancelHook hook_;
  bool finished_ = true;  // until the command is sent
  bool keep_copy_in_ = false;
  std::optional<Clock::time_point> give_up_at_;
  std::optional<Error> failure_;
};

class PgConnection : public DriverConnection {
 public:
  explicit PgConnection(PGconn* pg) : pg_(pg), cancel_(PQgetCancel(pg), PQfreeCancel) {
    PQsetNoticeReceiver(pg_, &PgConnection::OnNotice, this);
  }
  ~PgConnection() override {
    if (pg_) PQfinish(pg_);
  }

  Result<std::unique_ptr<DriverRows>> Query(const CancelToken& ctx, std::string_view sql,
                                            std::span<const Param> params) override {
    return RunQuery(ctx, Command{Command::Kind::kText, sql, nullptr, params});
  }
  Result<ExecResult> Exec(const CancelToken& ctx, std::string_view sql,
                          std::span<const Param> params) override {
    return RunExec(ctx, Command{Command::Kind::kText, sql, nullptr, params});
  }
  Result<std::unique_ptr<DriverStatement>> Prepare(const CancelToken& ctx,
                                                   std::string_view sql) override;
  Result<std::unique_ptr<DriverCopyIn>> CopyIn(const CancelToken& ctx,
                                               std::string_view sql) override;
  Status Ping(const CancelToken& ctx) override {
    auto r = RunExec(ctx, Command{Command::Kind::kText, "SELECT 1", nullptr, {}});
    if (!r) return std::unexpected(r.error());
    return {};
  }
  std::string TakeWarnings() override { return std::exchange(warnings_, {}); }
  TxState Transaction() override {
    if (!pg_) return TxState::kNone;
    switch (PQtransactionStatus(pg_)) {
      case PQTRANS_INTRANS:
      case PQTRANS_ACTIVE: return TxState::kOpen;
      case PQTRANS_INERROR: return TxState::kAborted;
      default: return TxState::kNone;
    }
  }
  bool Broken() override { return !pg_ || PQstatus(pg_) == CONNECTION_BAD; }
  bool Alive() override {
    // Something to read on an idle connection is a notice or notification,
    // or the server's farewell and the end of the stream, which reading it
    // shows (a few reads: a message may come before the end).
    for (int reads = 0; !Broken() && reads < 4; ++reads) {
      pollfd p{PQsocket(pg_), POLLIN, 0};
      if (poll(&p, 1, 0) == 0) return true;
      if (!PQconsumeInput(pg_)) Abandon();
    }
    return !Broken();
  }

  Result<std::unique_ptr<DriverRows>> RunQuery(const CancelToken& ctx, const Command& cmd);
  Result<ExecResult> RunExec(const CancelToken& ctx, const Command& cmd);
  // Frees a prepared statement now, or once the connection is idle outside
  // a transaction (a failing DEALLOCATE must not abort the user's one).
  void Deallocate(std::string name);

  PGconn* pg() const { return pg_; }
  const std::shared_ptr<PGcancel>& cancel_handle() const { return cancel_; }
  void SetBusy(bool busy) { busy_ = busy; }
  // Closes the connection for good; later calls answer kLostMessage.
  void Abandon() {
    if (pg_) PQfinish(pg_);
    pg_ = nullptr;
  }

 private:
  Result<std::unique_ptr<Call>> Start(const CancelToken& ctx, const Command& cmd);
  void FlushDeallocations(const CancelToken& ctx);

  // Keeps the server's warnings for the statement's result; notices below
  // warning ("table does not exist, skipping") are dropped, as before.
  static void OnNotice(void* self, const PGresult* res) {
    const char* severity = PQresultErrorField(res, PG_DIAG_SEVERITY_NONLOCALIZED);
    const char* message = PQresultErrorField(res, PG_DIAG_MESSAGE_PRIMARY);
    if (!severity || std::strcmp(severity, "WARNING") != 0 || !message) return;
    std::string& warnings = static_cast<PgConnection*>(self)->warnings_;
    if (warnings.size() > 64 * 1024) return;  // a chatty server cannot grow it without end
    if (!warnings.empty()) warnings += '\n';
    warnings += "WARNING: ";
    warnings += message;
  }

  PGconn* pg_;
  std::shared_ptr<PGcancel> cancel_;
  std::string warnings_;
  bool busy_ = false;  // a Call is alive
  uint64_t next_statement_ = 0;
  std::vector<std::string> to_deallocate_;
};

Call::Call(PgConnection& conn, const CancelToken& ctx) : conn_(conn), ctx_(ctx) {
  conn_.SetBusy(true);
  hook_ = ctx_.OnCancel([req = cancel_, handle = conn.cancel_handle()] { SendCancel(req, handle); });
}

Call::~Call() {
  while (Next()) {
  }
  hook_.Reset();  // no cancel request starts after this
  std::unique_lock lock(cancel_->mu);
  if (cancel_->sent && !cancel_->delivered) {
    // A request still on its way could stop the connection's next command.
    if (!cancel_->cv.wait_until(lock, cancel_->sent_at + kCancelGrace,
                                [&] { return cancel_->delivered; }))
      conn_.Abandon();
  }
  conn_.SetBusy(false);
}

void Call::GiveUp(std::string message) {
  if (!failure_) failure_ = Error{std::move(message)};
  conn_.Abandon();
  finished_ = true;
}

// Waits a slice for the socket; false once the wait is given up (the token
// was cancelled and the server stayed silent for the grace period).
bool Call::WaitSocket(short events) {
  if (ctx_.Cancelled()) {
    auto now = Clock::now();
    if (!give_up_at_) give_up_at_ = now + kCancelGrace;
    if (now >= *give_up_at_) {
      GiveUp(kCancelledMessage);
      return false;
    }
  }
  int fd = PQsocket(conn_.pg());
  if (fd < 0) return true;  // libpq reports the lost connection itself
  pollfd p{fd, events, 0};
  (void)poll(&p, 1, kPollSliceMs);
  return true;
}

bool Call::WaitResult() {
  for (;;) {
    PGconn* pg = conn_.pg();
    if (!pg) return false;
    if (!PQisBusy(pg)) return true;
    if (!WaitSocket(POLLIN)) return false;
    if (!PQconsumeInput(pg)) return true;  // PQgetResult reports the failure
  }
}

bool Call::SkipCopyOut() {
  for (;;) {
    PGconn* pg = conn_.pg();
    char* buf = nullptr;
    int n = PQgetCopyData(pg, &buf, 1);
    if (n > 0) {
      PQfreemem(buf);
      continue;
    }
    if (n < 0) return true;  // the end, or a failure that PQgetResult reports
    if (!WaitSocket(POLLIN)) return false;
    if (!PQconsumeInput(pg)) return true;
  }
}

ResultPtr Call::Next() {
  while (!finished_) {
    if (!WaitResult()) {
      finished_ = true;
      if (!failure_) failure_ = Error{kLostMessage};
      break;
    }
    PGconn* pg = conn_.pg();
    ResultPtr res(PQgetResult(pg));
    if (!res) {
      finished_ = true;
      break;
    }
    switch (PQresultStatus(res.get())) {
      case PGRES_COPY_OUT:
        if (!SkipCopyOut()) finished_ = true;
        continue;
      case PGRES_COPY_IN:
        if (keep_copy_in_) return res;
        // Nothing to send from here: end the copy with an error the server reports.
        (void)PQputCopyEnd(pg, "COPY FROM STDIN is not supported");
        continue;
      case PGRES_COPY_BOTH:
        GiveUp("replication streams are not supported");
        continue;
      default:
        return res;
    }
  }
  return nullptr;
}

Error Call::ErrorOf(const PGresult* res) const {
  const char* state = PQresultErrorField(res, PG_DIAG_SQLSTATE);
  if (state && std::strcmp(state, "57014") == 0 && ctx_.Cancelled()) return Error{kCancelledMessage};
  std::string message = TrimEnd(PQresultErrorMessage(res));
  if (message.empty() && conn_.pg()) message = TrimEnd(PQerrorMessage(conn_.pg()));
  if (message.empty()) message = "unknown server error";
  Error error{std::move(message)};
  if (state) error.sqlstate = state;
  // The character of the statement where the server found the fault.
  if (const char* at = PQresultErrorField(res, PG_DIAG_STATEMENT_POSITION)) {
    error.position = std::strtoll(at, nullptr, 10);
  }
  return error;
}

bool IsError(ExecStatusType s) {
  return s == PGRES_FATAL_ERROR || s == PGRES_BAD_RESPONSE || s == PGRES_NONFATAL_ERROR;
}

// ---- Rows

class PgRows : public DriverRows {
 public:
  // head: the first result of the row-returning statement, or null when
  // the text had none.
  // counts: what a statement without rows reported, when head is null.
  PgRows(std::unique_ptr<Call> call, ResultPtr head, ExecResult counts = {})
      : call_(std::move(call)), counts_(counts) {
    if (!head) {
      Finish();
      return;
    }
    has_result_set_ = true;
    counts_ = ExecResult{0, 0};
    int n = PQnfields(head.get());
    columns_.reserve(n);
    kinds_.reserve(n);
    for (int i = 0; i < n; ++i) {
      const char* name = PQfname(head.get(), i);
      columns_.emplace_back(name ? name : "");
      kinds_.push_back(KindOfType(PQftype(head.get(), i)));
    }
    scratch_.resize(columns_.size());
    statement_done_ = PQresultStatus(head.get()) == PGRES_TUPLES_OK;
    if (statement_done_) counts_.affected_rows = ChangedRows(head.get());
    cur_ = std::move(head);
  }

  bool HasResultSet() const override { return has_result_set_; }
  ExecResult Counts() const override { return counts_; }

  const std::vector<std::string>& Columns() const override { return columns_; }

  bool Next() override {
    if (done_) return false;
    if (cur_ && ++row_ < PQntuples(cur_.get())) return true;
    cur_.reset();
    while (!statement_done_) {
      ResultPtr res = call_->Next();
      if (!res) break;
      ExecStatusType s = PQresultStatus(res.get());
      if (IsError(s)) {
        err_ = call_->ErrorOf(res.get());
        break;
      }
      if (s == PGRES_TUPLES_OK) {
        statement_done_ = true;
        counts_.affected_rows = ChangedRows(res.get());  // the final result carries the tag
      }
      if (s == PGRES_SINGLE_TUPLE || s == PGRES_TUPLES_OK) {
        if (PQntuples(res.get()) > 0) {
          cur_ = std::move(res);
          row_ = 0;
          return true;
        }
      }
    }
    Finish();
    return false;
  }

  Value Get(size_t column) const override {
    if (!cur_ || row_ < 0 || column >= kinds_.size()) return Value::Null();
    return ReadCell(cur_.get(), row_, static_cast<int>(column), kinds_[column], scratch_[column]);
  }

  std::optional<Error> Err() const override { return err_; }

 private:
  // Runs what is left of the text; its first error becomes the deferred one.
  void Finish() {
    done_ = true;
    cur_.reset();
    while (ResultPtr res = call_->Next()) {
      if (!err_ && IsError(PQresultStatus(res.get()))) err_ = call_->ErrorOf(res.get());
    }
    if (!err_ && call_->failure()) err_ = call_->failure();
  }

  std::unique_ptr<Call> call_;
  std::vector<std::string> columns_;
  std::vector<CellKind> kinds_;
  mutable std::vector<std::string> scratch_;  // decoded bytea cells of the current row
  ResultPtr cur_;  // the result holding the current row
  int row_ = -1;
  bool has_result_set_ = false;
  ExecResult counts_;
  bool statement_done_ = false;  // the row-returning statement has sent its last row
  bool done_ = false;
  std::optional<Error> err_;
};

// ---- Prepared statements

class PgStatement : public DriverStatement {
 public:
  PgStatement(PgConnection& conn, std::string name) : conn_(conn), name_(std::move(name)) {}
  ~PgStatement() override { conn_.Deallocate(std::move(name_)); }

  Result<std::unique_ptr<DriverRows>> Query(const CancelToken& ctx,
                                            std::span<const Param> params) override {
    return conn_.RunQuery(ctx, Command{Command::Kind::kPrepared, {}, &name_, params});
  }
  Result<ExecResult> Exec(const CancelToken& ctx, std::span<const Param> params) override {
    return conn_.RunExec(ctx, Command{Command::Kind::kPrepared, {}, &name_, params});
  }

 private:
  PgConnection& conn_;
  std::string name_;
};

// ---- Connection methods

Result<std::unique_ptr<Call>> PgConnection::Start(const CancelToken& ctx, const Command& cmd) {
  if (!pg_) return Fail(kLostMessage);
  if (busy_) return Fail("another statement is still running on this connection");
  FlushDeallocations(ctx);
  if (!pg_) return Fail(kLostMessage);
  if (cmd.sql.find('\0') != std::string_view::npos) return Fail("SQL text contains a NUL character");
  auto params = TextParams::Make(cmd.params);
  if (!params) return std::unexpected(params.error());

  auto call = std::make_unique<Call>(*this, ctx);
  // Checked after the hook is in place, so a cancel cannot slip between.
  if (ctx.Cancelled()) return Fail(kCancelledMessage);

  std::string sql(cmd.sql);
  int sent = 0;
  switch (cmd.kind) {
    case Command::Kind::kText:
      sent = params->count() == 0
                 ? PQsendQuery(pg_, sql.c_str())
                 : PQsendQueryParams(pg_, sql.c_str(), params->count(), params->types(),
                                     params->values(), params->lengths(), params->formats(), 0);
      break;
    case Command::Kind::kPrepare:
      sent = PQsendPrepare(pg_, cmd.statement->c_str(), sql.c_str(), 0, nullptr);
      break;
    case Command::Kind::kPrepared:
      sent = PQsendQueryPrepared(pg_, cmd.statement->c_str(), params->count(), params->values(),
                                 params->lengths(), params->formats(), 0);
      break;
  }
  if (!sent) return Fail(TrimEnd(PQerrorMessage(pg_)));
  if (cmd.kind != Command::Kind::kPrepare) (void)PQsetSingleRowMode(pg_);
  call->MarkSent();
  return call;
}

Result<std::unique_ptr<DriverRows>> PgConnection::RunQuery(const CancelToken& ctx,
                                                           const Command& cmd) {
  auto call = Start(ctx, cmd);
  if (!call) return std::unexpected(call.error());
  ExecResult counts{0, 0};
  for (;;) {
    ResultPtr res = (*call)->Next();
    if (!res) {
      if ((*call)->failure()) return std::unexpected(*(*call)->failure());
      // No statement returned rows: the last one's count.
      return std::make_unique<PgRows>(std::move(*call), nullptr, counts);
    }
    ExecStatusType s = PQresultStatus(res.get());
    if (s == PGRES_SINGLE_TUPLE || s == PGRES_TUPLES_OK)
      return std::make_unique<PgRows>(std::move(*call), std::move(res));
    if (IsError(s)) return std::unexpected((*call)->ErrorOf(res.get()));
    // PGRES_COMMAND_OK, PGRES_EMPTY_QUERY: a statement without rows; go on.
    counts.affected_rows = AffectedRows(res.get()).value_or(0);
  }
}

Result<ExecResult> PgConnection::RunExec(const CancelToken& ctx, const Command& cmd) {
  auto call = Start(ctx, cmd);
  if (!call) return std::unexpected(call.error());
  std::optional<Error> err;
  ExecResult out;
  while (ResultPtr res = (*call)->Next()) {
    ExecStatusType s = PQresultStatus(res.get());
    if (IsError(s)) {
      if (!err) err = (*call)->ErrorOf(res.get());
    } else if (s == PGRES_COMMAND_OK || s == PGRES_TUPLES_OK) {
      out.affected_rows = AffectedRows(res.get());
    }
  }
  if (!err && (*call)->failure()) err = (*call)->failure();
  if (err) return std::unexpected(*err);
  return out;
}

// ---- COPY FROM STDIN

// Data goes out with PQputCopyData on the blocking connection, so a slow
// server slows the sender instead of filling memory. A server that failed
// the COPY drops what follows; its error is End's answer.
class PgCopyIn : public DriverCopyIn {
 public:
  PgCopyIn(PgConnection& conn, std::unique_ptr<Call> call) : conn_(conn), call_(std::move(call)) {}
  ~PgCopyIn() override {
    if (call_) (void)End("the COPY was abandoned");
  }

  Status Put(std::string_view data) override {
    if (!call_) return Fail("the COPY has ended");
    PGconn* pg = conn_.pg();
    if (!pg) return Fail(kLostMessage);
    while (!data.empty() && !failed_) {
      const size_t n = std::min<size_t>(data.size(), 1 << 20);
      if (PQputCopyData(pg, data.data(), static_cast<int>(n)) != 1) failed_ = true;
      data.remove_prefix(n);
    }
    return {};  // a failure here is told by End, with the server's reason
  }

  Result<ExecResult> End(std::string_view abort_message) override {
    if (!call_) return Fail("the COPY has ended");
    std::unique_ptr<Call> call = std::move(call_);
    call->KeepCopyIn(false);
    if (PGconn* pg = conn_.pg()) {
      std::string message(abort_message);
      (void)PQputCopyEnd(pg, message.empty() ? nullptr : message.c_str());
    }
    std::optional<Error> err;
    ExecResult out;
    while (ResultPtr res = call->Next()) {
      ExecStatusType s = PQresultStatus(res.get());
      if (IsError(s)) {
        if (!err) err = call->ErrorOf(res.get());
      } else if (s == PGRES_COMMAND_OK) {
        out.affected_rows = AffectedRows(res.get());
      }
    }
    if (!err && call->failure()) err = call->failure();
    if (err) return std::unexpected(*err);
    return out;
  }

 private:
  PgConnection& conn_;
  std::unique_ptr<Call> call_;
  bool failed_ = false;
};

Result<std::unique_ptr<DriverCopyIn>> PgConnection::CopyIn(const CancelToken& ctx,
                                                           std::string_view sql) {
  auto call = Start(ctx, Command{Command::Kind::kText, sql, nullptr, {}});
  if (!call) return std::unexpected(call.error());
  (*call)->KeepCopyIn(true);
  std::optional<Error> err;
  while (ResultPtr res = (*call)->Next()) {
    ExecStatusType s = PQresultStatus(res.get());
    if (s == PGRES_COPY_IN) return std::make_unique<PgCopyIn>(*this, std::move(*call));
    if (IsError(s)) {
      err = (*call)->ErrorOf(res.get());
      break;
    }
  }
  (*call)->KeepCopyIn(false);
  if (!err) err = (*call)->failure();
  if (!err) err = Error{"the statement is not a COPY FROM STDIN"};
  return std::unexpected(*err);
}

Result<std::unique_ptr<DriverStatement>> PgConnection::Prepare(const CancelToken& ctx,
                                                               std::string_view sql) {
  std::string name = "mv_stmt_" + std::to_string(++next_statement_);
  auto r = RunExec(ctx, Command{Command::Kind::kPrepare, sql, &name, {}});
  if (!r) return std::unexpected(r.error());
  return std::make_unique<PgStatement>(*this, std::move(name));
}

void PgConnection::Deallocate(std::string name) {
  if (!pg_) return;
  to_deallocate_.push_back(std::move(name));
  if (!busy_) FlushDeallocations(CancelToken());
}

void PgConnection::FlushDeallocations(const CancelToken& ctx) {
  if (to_deallocate_.empty() || !pg_ || PQtransactionStatus(pg_) != PQTRANS_IDLE) return;
  std::string sql;
  for (const auto& name : to_deallocate_) sql += "DEALLOCATE \"" + name + "\";";
  to_deallocate_.clear();
  (void)RunExec(ctx, Command{Command::Kind::kText, sql, nullptr, {}});
}

// ---- Connecting

// libpq's connect_timeout as a deadline for
// the whole connect; libpq only applies it itself in its blocking connect.
std::optional<Clock::time_point> ConnectDeadline(PGconn* pg) {
  std::optional<Clock::time_point> deadline;
  PQconninfoOption* info = PQconninfo(pg);
  if (!info) return deadline;
  for (PQconninfoOption* o = info; o->keyword; ++o) {
    if (std::strcmp(o->keyword, "connect_timeout") != 0 || !o->val) continue;
    std::string_view text = o->val;
    int seconds = 0;
    auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), seconds);
    if (ec == std::errc() && ptr == text.data() + text.size() && seconds > 0)
      deadline = Clock::now() + std::chrono::seconds(std::max(seconds, 2));
  }
  PQconninfoFree(info);
  return deadline;
}

// Notices ("table does not exist, skipping") are not errors; libpq would
// print them on standard error, which belongs to the program's log.
void DropNotice(void*, const char*) {}

// libpq's TLS keywords for the parameters. A verifying mode without a CA
// file trusts the system's CAs, as MariaDB's client does, rather than
// libpq's own default (~/.postgresql/root.crt, which most users lack).
void AddTlsSettings(const ConnectParams& p, std::vector<std::pair<std::string, std::string>>& out) {
  if (!p.tls) {
    out.emplace_back("sslmode", "disable");
    return;
  }
  switch (p.tls_verify) {
    case TlsVerify::kNone:
      out.emplace_back("sslmode", "require");
      break;
    case TlsVerify::kCa:
      out.emplace_back("sslmode", "verify-ca");
      break;
    case TlsVerify::kFull:
      out.emplace_back("sslmode", "verify-full");
      break;
  }
  if (!p.tls_ca.empty()) {
    out.emplace_back("sslrootcert", p.tls_ca);
  } else if (p.tls_verify != TlsVerify::kNone) {
    out.emplace_back("sslrootcert", kSystemCaBundle);
  }
  if (!p.tls_cert.empty()) out.emplace_back("sslcert", p.tls_cert);
  if (!p.tls_key.empty()) out.emplace_back("sslkey", p.tls_key);
}

class PgConnector : public Connector {
 public:
  explicit PgConnector(ConnectParams params) : params_(std::move(params)) {}

  Result<std::unique_ptr<DriverConnection>> Connect(const CancelToken& ctx) override {
    if (ctx.Cancelled()) return Fail(kCancelledMessage);
    std::vector<std::pair<std::string, std::string>> settings;
    settings.emplace_back("host", params_.host);
    if (params_.port > 0) settings.emplace_back("port", std::to_string(params_.port));
    settings.emplace_back("user", params_.user);
    settings.emplace_back("password", params_.password);
    settings.emplace_back("dbname", params_.database);
    AddTlsSettings(params_, settings);
    settings.emplace_back("client_encoding", "UTF8");  // cells cross to the interface as UTF-8
    settings.emplace_back("connect_timeout", kDefaultConnectTimeout);  // options may change it
    // How the server's activity lists our sessions; options may change it.
    settings.emplace_back("application_name", kApplicationName);
    if (!params_.options.empty()) {
      char* errmsg = nullptr;
      PQconninfoOption* opts = PQconninfoParse(params_.options.c_str(), &errmsg);
      if (!opts) {
        std::string message = errmsg ? TrimEnd(errmsg) : "out of memory";
        PQfreemem(errmsg);
        return Fail(message);
      }
      // Later keywords win in PQconnectStartParams, so these override the ones above.
      for (PQconninfoOption* o = opts; o->keyword; ++o)
        if (o->val) settings.emplace_back(o->keyword, o->val);
      PQconninfoFree(opts);
    }
    if (params_.read_only) {
      // Start-up options outrank the role's and the database's settings;
      // the user's own "options" keep theirs, with ours last so that they win.
      std::string options;
      for (const auto& [k, v] : settings)
        if (k == "options") options = v;
      if (!options.empty()) options += ' ';
      options += "-c default_transaction_read_only=on";
      settings.emplace_back("options", std::move(options));
    }
    std::vector<const char*> keys, values;
    for (const auto& [k, v] : settings) {
      keys.push_back(k.c_str());
      values.push_back(v.c_str());
    }
    keys.push_back(nullptr);
    values.push_back(nullptr);

    std::unique_ptr<PGconn, ConnDeleter> pg(PQconnectStartParams(keys.data(), values.data(), 0));
    if (!pg) return Fail("out of memory");
    PQsetNoticeProcessor(pg.get(), DropNotice, nullptr);
    if (PQstatus(pg.get()) == CONNECTION_BAD) return Fail(TrimEnd(PQerrorMessage(pg.get())));
    auto deadline = ConnectDeadline(pg.get());

    // As libpq asks: behave as if the last poll answered "writing".
    PostgresPollingStatusType state = PGRES_POLLING_WRITING;
    while (state != PGRES_POLLING_OK) {
      if (state == PGRES_POLLING_FAILED) return Fail(TrimEnd(PQerrorMessage(pg.get())));
      if (ctx.Cancelled()) return Fail(kCancelledMessage);
      if (deadline && Clock::now() >= *deadline) {
        const char* host = PQhost(pg.get());
        const char* port = PQport(pg.get());
        return Fail(std::string("connection to server at \"") + (host ? host : "") + "\", port " +
                    (port ? port : "") + " failed: timeout expired");
      }
      int fd = PQsocket(pg.get());
      if (fd >= 0 && state != PGRES_POLLING_ACTIVE) {
        pollfd p{fd, static_cast<short>(state == PGRES_POLLING_READING ? POLLIN : POLLOUT), 0};
        int ready = poll(&p, 1, kPollSliceMs);
        if (ready == 0 || (ready < 0 && errno == EINTR)) continue;
      }
      state = PQconnectPoll(pg.get());
    }

    auto conn = std::make_unique<PgConnection>(pg.release());
    // Timestamps are read in ISO form; a server or user default of another
    // style is switched once here (the date order stays as it is).
    const char* style = PQparameterStatus(conn->pg(), "DateStyle");
    if (!style || std::strncmp(style, "ISO", 3) != 0) {
      auto r = conn->Exec(ctx, "SET DateStyle = ISO", {});
      if (!r && ctx.Cancelled()) return Fail(kCancelledMessage);
      if (!r) return std::unexpected(r.error());
    }
    return conn;
  }

 private:
  ConnectParams params_;
};

}  // namespace

std::unique_ptr<Connector> MakePostgresConnector(const ConnectParams& params) {
  return std::make_unique<PgConnector>(params);
}

}  // namespace morvane::db
