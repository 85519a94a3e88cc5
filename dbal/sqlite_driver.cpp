// The SQLite driver: one sqlite3 handle per connection. The pool hands a
// connection to one thread at a time, so handles are opened without
// SQLite's own mutex; the only call from another thread is
// sqlite3_interrupt, which SQLite allows.
#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cmath>
#include <chrono>
#include <climits>
#include <mutex>
#include <string>
#include <thread>
#include <type_traits>

#include "dbal/driver.hpp"

namespace morvane::db {
namespace {

constexpr int kBusyTimeoutMs = 5000;
// How many virtual-machine steps run between two looks at the cancel flag.
constexpr int kProgressSteps = 1000;

constexpr const char* kNoStatement = "the SQL text holds no statement";
constexpr const char* kManyStatements = "the SQL text holds more than one statement";

struct DbCloser {
  void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
using DbHandle = std::unique_ptr<sqlite3, DbCloser>;

struct StmtFinalizer {
  void operator()(sqlite3_stmt* stmt) const { sqlite3_finalize(stmt); }
};
using StmtHandle = std::unique_ptr<sqlite3_stmt, StmtFinalizer>;

// True when rest holds only blanks, comments and semicolons, i.e. nothing
// SQLite would run.
bool OnlyBlanks(std::string_view rest) {
  size_t i = 0;
  while (i < rest.size()) {
    char c = rest[i];
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == ';') {
      ++i;
    } else if (rest.substr(i, 2) == "--") {
      size_t end = rest.find('\n', i);
      i = end == std::string_view::npos ? rest.size() : end + 1;
    } else if (rest.substr(i, 2) == "/*") {
      size_t end = rest.find("*/", i + 2);
      i = end == std::string_view::npos ? rest.size() : end + 2;  // unterminated: a comment to the end
    } else {
      return false;
    }
  }
  return true;
}

Status CheckText(std::string_view sql) {
  // SQLite stops reading at a zero byte, which would hide the rest of the text.
  if (sql.find('\0') != std::string_view::npos) return Fail("the SQL text contains a zero byte");
  if (sql.size() >= static_cast<size_t>(INT_MAX)) return Fail("string or blob too big");
  return {};
}

class SqliteConnection;

// A declared type naming a date and time ("DATETIME", "TIMESTAMP"); a plain
// DATE or TIME has no date-and-time text to mark.
bool IsTimeType(const char* declared) {
  if (!declared) return false;
  std::string upper;
  for (const char* p = declared; *p; ++p) upper += static_cast<char>(std::toupper(static_cast<unsigned char>(*p)));
  return upper.find("DATETIME") != std::string::npos || upper.find("TIMESTAMP") != std::string::npos;
}

// A statement run under a token: from Begin until End (or destruction),
// cancelling the token interrupts the connection.
class RunGuard {
 public:
  RunGuard() = default;
  RunGuard(RunGuard&& o) noexcept : conn_(std::exchange(o.conn_, nullptr)), hook_(std::move(o.hook_)) {}
  RunGuard& operator=(RunGuard&& o) noexcept {
    if (this != &o) {
      End();
      conn_ = std::exchange(o.conn_, nullptr);
      hook_ = std::move(o.hook_);
    }
    return *this;
  }
  ~RunGuard() { End(); }

  // Fails with kCancelledMessage when the token is already cancelled.
  Status Begin(SqliteConnection* conn, const CancelToken& ctx);
  void End();

 private:
  SqliteConnection* conn_ = nullptr;
  CancelHook hook_;
};

// A connection's rows cursor. It owns the statement for a one-off query and
// shares it with the DriverStatement for a prepared one.
class SqliteRows : public DriverRows {
 public:
  // changes_before: the connection's total of changed rows before the
  // statement's first step.
  SqliteRows(SqliteConnection* conn, std::shared_ptr<sqlite3_stmt> stmt, RunGuard guard,
             int first_rc, int64_t changes_before);
  ~SqliteRows() override { Finish(); }

  const std::vector<std::string>& Columns() const override { return columns_; }
  bool Next() override;
  Value Get(size_t column) const override;
  std::optional<Error> Err() const override { return err_; }
  ExecResult Counts() const override { return counts_; }

 private:
  void Finish();

  SqliteConnection* conn_;
  std::shared_ptr<sqlite3_stmt> stmt_;
  RunGuard guard_;
  std::vector<std::string> columns_;
  // Columns declared as a date or time: their texts are times.
  std::vector<bool> time_columns_;
  int pending_rc_;  // the outcome of the step Query already took
  int64_t changes_before_;
  ExecResult counts_;  // set when the statement ends
  bool started_ = false;
  bool on_row_ = false;
  bool done_ = false;
  std::optional<Error> err_;
};

class SqliteConnection : public DriverConnection {
 public:
  explicit SqliteConnection(DbHandle db) : db_(std::move(db)) {
    sqlite3_busy_handler(db_.get(), &SqliteConnection::OnBusy, this);
    sqlite3_progress_handler(db_.get(), kProgressSteps, &SqliteConnection::OnProgress, this);
  }

  Result<std::unique_ptr<DriverRows>> Query(const CancelToken& ctx, std::string_view sql,
                                            std::span<const Param> params) override {
    RunGuard guard;
    if (auto ok = guard.Begin(this, ctx); !ok) return std::unexpected(ok.error());
    auto stmt = PrepareSingle(sql);
    if (!stmt) return std::unexpected(stmt.error());
    return StartRows(std::shared_ptr<sqlite3_stmt>(stmt->release(), StmtFinalizer()), params,
                     std::move(guard));
  }

  Result<ExecResult> Exec(const CancelToken& ctx, std::string_view sql,
                          std::span<const Param> params) override {
    RunGuard guard;
    if (auto ok = guard.Begin(this, ctx); !ok) return std::unexpected(ok.error());
    if (!params.empty()) {
      auto stmt = PrepareSingle(sql);
      if (!stmt) return std::unexpected(stmt.error());
      return ExecStatement(stmt->get(), params);
    }
    // Every statement of the text in order; the last one gives the counts.
    if (auto ok = CheckText(sql); !ok) return std::unexpected(ok.error());
    ExecResult result{0, sqlite3_last_insert_rowid(db_.get())};
    std::string_view rest = sql;
    while (!rest.empty()) {
      const char* tail = nullptr;
      auto stmt = Prepare(rest, &tail);
      if (!stmt) return std::unexpected(stmt.error());
      size_t used = tail ? static_cast<size_t>(tail - rest.data()) : rest.size();
      if (*stmt) {
        auto r = ExecStatement(stmt->get(), {});
        if (!r) return r;
        result = *r;
      }
      if (used == 0) break;  // only blanks and comments were left
      rest.remove_prefix(used);
    }
    return result;
  }

  Result<std::unique_ptr<DriverStatement>> Prepare(const CancelToken& ctx,
                                                   std::string_view sql) override;

  Status Ping(const CancelToken& ctx) override {
    // Reads the schema, so a file that is not a database fails here.
    auto r = Exec(ctx, "SELECT count(*) FROM sqlite_master", {});
    if (!r) return std::unexpected(r.error());
    return {};
  }

  TxState Transaction() override {
    return db_ && sqlite3_get_autocommit(db_.get()) == 0 ? TxState::kOpen : TxState::kNone;
  }
  bool Broken() override { return !db_; }

  // ---- for the statement, the cursor and the guard

  // Binds params to stmt and takes the first step, so that a statement that
  // fails at once fails here rather than at the first Next.
  Result<std::unique_ptr<DriverRows>> StartRows(std::shared_ptr<sqlite3_stmt> stmt,
                                                std::span<const Param> params, RunGuard guard) {
    sqlite3_reset(stmt.get());
    if (auto ok = Bind(stmt.get(), params); !ok) return std::unexpected(ok.error());
    const int64_t before = sqlite3_total_changes64(db_.get());
    int rc = sqlite3_step(stmt.get());
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) {
      Error err = StepError(rc);
      sqlite3_reset(stmt.get());
      return std::unexpected(std::move(err));
    }
    return std::make_unique<SqliteRows>(this, std::move(stmt), std::move(guard), rc, before);
  }

  // Runs a prepared statement to its end, discarding any rows.
  Result<ExecResult> ExecStatement(sqlite3_stmt* stmt, std::span<const Param> params) {
    sqlite3_reset(stmt);
    if (auto ok = Bind(stmt, params); !ok) return std::unexpected(ok.error());
    sqlite3* db = db_.get();
    int64_t before = sqlite3_total_changes64(db);
    int rc;
    do {
      rc = sqlite3_step(stmt);
    } while (rc == SQLITE_ROW);
    if (rc != SQLITE_DONE) {
      Error err = StepError(rc);
      sqlite3_reset(stmt);
      return std::unexpected(std::move(err));
    }
    sqlite3_reset(stmt);
    // sqlite3_changes64 keeps the count of the last INSERT, UPDATE or DELETE
    // even after other statements; a statement that changed nothing reports 0.
    int64_t affected = sqlite3_total_changes64(db) == before ? 0 : sqlite3_changes64(db);
    return ExecResult{affected, sqlite3_last_insert_rowid(db)};
  }

  Result<StmtHandle> PrepareSingle(std::string_view sql) {
    if (auto ok = CheckText(sql); !ok) return std::unexpected(ok.error());
    std::string_view rest = sql;
    StmtHandle stmt;
    // Leading semicolons prepare to no statement; step past them.
    while (!stmt) {
      if (OnlyBlanks(rest)) return Fail(kNoStatement);
      const char* tail = nullptr;
      auto r = Prepare(rest, &tail);
      if (!r) return std::unexpected(r.error());
      stmt = std::move(*r);
      size_t used = tail ? static_cast<size_t>(tail - rest.data()) : rest.size();
      if (!stmt && used == 0) return Fail(kNoStatement);
      rest.remove_prefix(used);
    }
    if (!OnlyBlanks(rest)) return Fail(kManyStatements);
    return stmt;
  }

  // The error of the last call; with the statement's text, where in it
  // SQLite found the fault.
  Error StepError(int rc, std::string_view sql = {}) {
    if (cancelled_.load()) return Error{kCancelledMessage};
    const char* msg = sqlite3_errmsg(db_.get());
    Error error{msg ? msg : sqlite3_errstr(rc), std::to_string(sqlite3_extended_errcode(db_.get()))};
    const int offset = sqlite3_error_offset(db_.get());
    if (offset >= 0 && static_cast<size_t>(offset) <= sql.size()) {
      // Characters, not bytes: a UTF-8 continuation byte starts none.
      error.position = 1 + std::count_if(sql.begin(), sql.begin() + offset, [](char c) {
                         return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
                       });
    }
    return error;
  }

  void StartRun() { cancelled_.store(false); }
  void Interrupt() {
    cancelled_.store(true);
    sqlite3_interrupt(db_.get());
  }
  void EndRun() { cancelled_.store(false); }

 private:
  Result<StmtHandle> Prepare(std::string_view sql, const char** tail) {
    sqlite3_stmt* raw = nullptr;
    int rc = sqlite3_prepare_v2(db_.get(), sql.data(), static_cast<int>(sql.size()), &raw, tail);
    StmtHandle stmt(raw);
    if (rc != SQLITE_OK) return std::unexpected(StepError(rc, sql));
    return stmt;
  }

  Status Bind(sqlite3_stmt* stmt, std::span<const Param> params) {
    int want = sqlite3_bind_parameter_count(stmt);
    if (static_cast<size_t>(want) != params.size()) {
      return Fail("sql: expected " + std::to_string(want) + " arguments, got " +
                  std::to_string(params.size()));
    }
    for (size_t i = 0; i < params.size(); ++i) {
      int index = static_cast<int>(i) + 1;
      int rc = std::visit(
          [&](const auto& v) -> int {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, std::nullptr_t>) {
              return sqlite3_bind_null(stmt, index);
            } else if constexpr (std::is_same_v<T, bool>) {
              return sqlite3_bind_int64(stmt, index, v ? 1 : 0);
            } else if constexpr (std::is_same_v<T, int64_t>) {
              return sqlite3_bind_int64(stmt, index, v);
            } else if constexpr (std::is_same_v<T, double>) {
              return sqlite3_bind_double(stmt, index, v);
            } else if constexpr (std::is_same_v<T, Bytes>) {
              return sqlite3_bind_blob64(stmt, index, v.data.data(), v.data.size(),
                                         SQLITE_TRANSIENT);
            } else {
              // Copied: a cursor steps after the caller's parameters are gone.
              return sqlite3_bind_text64(stmt, index, v.data(), v.size(), SQLITE_TRANSIENT,
                                         SQLITE_UTF8);
            }
          },
          params[i]);
      if (rc != SQLITE_OK) return std::unexpected(StepError(rc));
    }
    return {};
  }

  // Waits for a lock held by another connection up to kBusyTimeoutMs, in
  // short sleeps so that a cancel ends the wait.
  static int OnBusy(void* self, int count) {
    auto* conn = static_cast<SqliteConnection*>(self);
    if (conn->cancelled_.load()) return 0;
    static constexpr int kDelays[] = {1, 2, 5, 10, 15, 20, 25, 25, 25, 50, 50, 100};
    constexpr int kSteps = static_cast<int>(std::size(kDelays));
    int waited = 0;
    for (int i = 0; i < std::min(count, kSteps); ++i) waited += kDelays[i];
    if (count > kSteps) waited += (count - kSteps) * kDelays[kSteps - 1];
    if (waited >= kBusyTimeoutMs) return 0;
    int delay = std::min(count < kSteps ? kDelays[count] : kDelays[kSteps - 1],
                         kBusyTimeoutMs - waited);
    std::this_thread::sleep_for(std::chrono::milliseconds(delay));
    return 1;
  }

  // Stops a running statement once its token was cancelled, even when the
  // interrupt arrived before the statement started.
  static int OnProgress(void* self) {
    return static_cast<SqliteConnection*>(self)->cancelled_.load(std::memory_order_relaxed) ? 1 : 0;
  }

  DbHandle db_;
  std::atomic<bool> cancelled_{false};  // set from the cancelling thread
};

Status RunGuard::Begin(SqliteConnection* conn, const CancelToken& ctx) {
  End();
  conn->StartRun();
  conn_ = conn;
  hook_ = ctx.OnCancel([conn] { conn->Interrupt(); });
  if (ctx.Cancelled()) {
    End();
    return Fail(kCancelledMessage);
  }
  return {};
}

void RunGuard::End() {
  if (!conn_) return;
  hook_.Reset();  // waits for a running interrupt
  conn_->EndRun();
  conn_ = nullptr;
}

SqliteRows::SqliteRows(SqliteConnection* conn, std::shared_ptr<sqlite3_stmt> stmt, RunGuard guard,
                       int first_rc, int64_t changes_before)
    : conn_(conn),
      stmt_(std::move(stmt)),
      guard_(std::move(guard)),
      pending_rc_(first_rc),
      changes_before_(changes_before) {
  int n = sqlite3_column_count(stmt_.get());
  columns_.reserve(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) {
    const char* name = sqlite3_column_name(stmt_.get(), i);
    columns_.emplace_back(name ? name : "");
    time_columns_.push_back(IsTimeType(sqlite3_column_decltype(stmt_.get(), i)));
  }
  if (first_rc == SQLITE_DONE) Finish();
}

bool SqliteRows::Next() {
  if (!started_) {
    started_ = true;
    on_row_ = pending_rc_ == SQLITE_ROW;
    return on_row_;
  }
  on_row_ = false;
  if (done_) return false;
  int rc = sqlite3_step(stmt_.get());
  if (rc == SQLITE_ROW) {
    on_row_ = true;
    return true;
  }
  if (rc != SQLITE_DONE) err_ = conn_->StepError(rc);
  Finish();
  return false;
}

Value SqliteRows::Get(size_t column) const {
  if (!on_row_ || column >= columns_.size()) return Value::Null();
  sqlite3_stmt* stmt = stmt_.get();
  int i = static_cast<int>(column);
  switch (sqlite3_column_type(stmt, i)) {
    case SQLITE_INTEGER:
      return Value::Int(sqlite3_column_int64(stmt, i));
    case SQLITE_FLOAT: {
      double d = sqlite3_column_double(stmt, i);
      // SQLite stores no NaN; the infinities read as its own shell writes them.
      if (std::isinf(d)) return Value::Bytes(d > 0 ? "Inf" : "-Inf", Value::Flavour::kNumber);
      return Value::Double(d);
    }
    case SQLITE_TEXT: {
      auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, i));
      size_t size = static_cast<size_t>(sqlite3_column_bytes(stmt, i));
      return Value::Bytes(std::string_view(text ? text : "", text ? size : 0),
                          time_columns_[column] ? Value::Flavour::kTime : Value::Flavour::kText);
    }
    case SQLITE_BLOB: {
      auto* blob = static_cast<const char*>(sqlite3_column_blob(stmt, i));
      size_t size = static_cast<size_t>(sqlite3_column_bytes(stmt, i));
      return Value::Bytes(std::string_view(blob ? blob : "", blob ? size : 0),
                          Value::Flavour::kBinary);
    }
    default:
      return Value::Null();
  }
}

void SqliteRows::Finish() {
  if (done_) return;
  done_ = true;
  sqlite3_reset(stmt_.get());  // ends the statement before the guard lets go
  // As for Exec: the count of the last change is kept across statements
  // that changed nothing (a SELECT), so it counts only when the total moved.
  sqlite3* db = sqlite3_db_handle(stmt_.get());
  counts_.affected_rows =
      sqlite3_total_changes64(db) == changes_before_ ? 0 : sqlite3_changes64(db);
  counts_.last_insert_id = sqlite3_last_insert_rowid(db);
  guard_.End();
}

class SqliteStatement : public DriverStatement {
 public:
  SqliteStatement(SqliteConnection* conn, std::shared_ptr<sqlite3_stmt> stmt)
      : conn_(conn), stmt_(std::move(stmt)) {}

  Result<std::unique_ptr<DriverRows>> Query(const CancelToken& ctx,
                                            std::span<const Param> params) override {
    RunGuard guard;
    if (auto ok = guard.Begin(conn_, ctx); !ok) return std::unexpected(ok.error());
    return conn_->StartRows(stmt_, params, std::move(guard));
  }

  Result<ExecResult> Exec(const CancelToken& ctx, std::span<const Param> params) override {
    RunGuard guard;
    if (auto ok = guard.Begin(conn_, ctx); !ok) return std::unexpected(ok.error());
    return conn_->ExecStatement(stmt_.get(), params);
  }

 private:
  SqliteConnection* conn_;
  std::shared_ptr<sqlite3_stmt> stmt_;  // shared with an open cursor
};

Result<std::unique_ptr<DriverStatement>> SqliteConnection::Prepare(const CancelToken& ctx,
                                                                   std::string_view sql) {
  RunGuard guard;
  if (auto ok = guard.Begin(this, ctx); !ok) return std::unexpected(ok.error());
  auto stmt = PrepareSingle(sql);
  if (!stmt) return std::unexpected(stmt.error());
  return std::make_unique<SqliteStatement>(
      this, std::shared_ptr<sqlite3_stmt>(stmt->release(), StmtFinalizer()));
}

// SQLite's allocation counters take a process-wide lock on every malloc
// and free; nothing here reads them, and a script of many small statements
// pays for that lock on each one. They can be turned off only before the
// library starts, which the first open does.
void TurnOffMemoryStatistics() {
  static std::once_flag once;
  std::call_once(once, [] { (void)sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0); });
}

class SqliteConnector : public Connector {
 public:
  SqliteConnector(std::string path, bool read_only)
      : path_(std::move(path)), read_only_(read_only) {}

  Result<std::unique_ptr<DriverConnection>> Connect(const CancelToken& ctx) override {
    if (ctx.Cancelled()) return Fail(kCancelledMessage);
    if (path_.find('\0') != std::string::npos) return Fail("the file path contains a zero byte");
    // This SQLite may read "file:" names as URIs; a path names a file.
    std::string path = path_.starts_with("file:") ? "./" + path_ : path_;
    TurnOffMemoryStatistics();
    sqlite3* raw = nullptr;
    const int access =
        read_only_ ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;
    int rc = sqlite3_open_v2(path.c_str(), &raw, access | SQLITE_OPEN_NOMUTEX, nullptr);
    DbHandle db(raw);
    if (rc != SQLITE_OK) {
      const char* msg = db ? sqlite3_errmsg(db.get()) : nullptr;
      return Fail(msg ? msg : sqlite3_errstr(rc));
    }
    return std::make_unique<SqliteConnection>(std::move(db));
  }

 private:
  std::string path_;
  bool read_only_;
};

}  // namespace

std::unique_ptr<Connector> MakeSqliteConnector(const ConnectParams& params) {
  return std::make_unique<SqliteConnector>(params.database, params.read_only);
}

}  // namespace morvane::db
