/*
 * Lends database connections from a shared pool and takes each one back when its last user lets
 * go. Pool::Take gets a connection from PoolCore and wraps it in a Lease. A Conn holds that lease,
 * and any Rows, Statement or CopyIn made from it shares it, so PoolCore::GiveBack runs only when
 * the last holder is gone. A Tx takes over the Conn and ends it with one COMMIT or ROLLBACK.
 * PoolCore guards its idle queue, counter and limits with one mutex, and keeps driver calls such
 * as connecting, checking and closing outside it.
 */
#include "dbal/pool.hpp"

#include "base/log.hpp"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>

#include "dbal/driver.hpp"

namespace morvane::db {

using Clock = std::chrono::steady_clock;

// Shared state of one pool; outlives the Pool handle while leases exist.
class PoolCore : public std::enable_shared_from_this<PoolCore> {
 public:
  explicit PoolCore(std::unique_ptr<Connector> connector) : connector_(std::move(connector)) {}

  // An unused connection with the two times Expired measures from: created survives every loan,
  // while returned is set anew at each give-back.
  struct Idle {
    std::unique_ptr<DriverConnection> conn;
    Clock::time_point created;
    Clock::time_point returned;
  };

  // Each pass either picks an idle connection or reserves a slot under the lock, then does the
  // driver work unlocked. On success, created receives the connection's original birth time, which
  // the lease must hand back so that the lifetime limit spans all loans.
  Result<std::unique_ptr<DriverConnection>> Take(const CancelToken& ctx,
                                                 Clock::time_point* created) {
    for (;;) {
      std::vector<std::unique_ptr<DriverConnection>> expired;  // closed outside the lock
      std::optional<Idle> reused;
      {
        std::unique_lock lock(mu_);
        for (;;) {
          // Closed and cancelled are checked again after every wake-up, and before the idle queue,
          // so a cancelled caller fails even when a connection is ready.
          if (closed_) return Fail(kPoolClosedMessage);
          if (ctx.Cancelled()) return Fail(kCancelledMessage);
          while (!idle_.empty() && !reused) {
            // GiveBack appends at the back, so the front is the connection that has been idle
            // longest.
            Idle item = std::move(idle_.front());
            idle_.pop_front();
            if (Expired(item, Clock::now())) {
              // An expired connection frees its slot at once. With max_open_ 3, open_ 3 and two
              // expired idle entries, open_ drops to 1, the wait is skipped and a new connection
              // makes it 2.
              --open_;
              expired.push_back(std::move(item.conn));
            } else {
              reused = std::move(item);
            }
          }
          // A limit of zero or less means no limit. An idle connection is taken even when open_ is
          // at or above the limit, because it is already counted.
          if (reused || max_open_ <= 0 || open_ < max_open_) break;
          // Wait for a connection to come back; wake up now and then to see a cancel.
          cv_.wait_for(lock, std::chrono::milliseconds(50));
        }
        // Reserve the slot before unlocking. If it were counted only after Connect, several
        // threads could pass the limit check together and open too many.
        if (!reused) ++open_;
      }
      expired.clear();
      if (reused) {
        // The other side may have dropped the connection while it sat idle, so it is checked
        // before being lent.
        if (reused->conn->Alive()) {
          *created = reused->created;
          return std::move(reused->conn);
        }
        // Close the dead connection before giving up its slot, so the count never drops while it
        // still exists. The next pass starts with fresh locals and may find another idle
        // connection.
        reused->conn.reset();
        std::lock_guard lock(mu_);
        --open_;
        cv_.notify_one();
        continue;
      }
      auto conn = connector_->Connect(ctx);
      if (!conn) {
        // The reserved slot must be returned on failure. Otherwise each failed connect would lower
        // the usable limit by one for good, and waiters would not learn of the free place.
        std::lock_guard lock(mu_);
        --open_;
        cv_.notify_one();
        return std::unexpected(conn.error());
      }
      *created = Clock::now();
      return std::move(*conn);
    }
  }

  // A connection kept from the pool (it may carry its holder's state) is
  // closed instead.
  void GiveBack(std::unique_ptr<DriverConnection> conn, Clock::time_point created, bool keep_out) {
    // The connection may become null here or below, but the code still runs on to the locked part,
    // since the slot has to be released either way.
    if (keep_out) conn.reset();
    // Never let an open transaction, or autocommit turned off, reach the
    // next user of this connection.
    if (conn && !conn->Broken() && conn->InTransaction()) {
      (void)conn->Exec(CancelToken(), "ROLLBACK", {});
      // If the rollback did not end the transaction, the connection cannot be reused.
      if (conn->InTransaction()) conn.reset();
    }
    // Tested after the rollback, because that call can itself break the connection.
    if (conn && conn->Broken()) conn.reset();
    // Declared ahead of the lock, so it is destroyed after the unlock and closing does not hold up
    // other threads.
    std::unique_ptr<DriverConnection> discard;
    {
      std::lock_guard lock(mu_);
      Idle item{std::move(conn), created, Clock::now()};
      int max_idle = max_idle_ > 0 ? max_idle_ : kDefaultMaxIdle;
      // Passing item.returned as the current time makes the idle age zero, so only the lifetime
      // limit can reject a connection here.
      if (!item.conn || closed_ || static_cast<int>(idle_.size()) >= max_idle ||
          Expired(item, item.returned)) {
        --open_;
        discard = std::move(item.conn);
      } else {
        idle_.push_back(std::move(item));
      }
      // Either an idle connection or a free slot has just appeared, and each can serve one waiter.
      cv_.notify_one();
    }
  }

  // Closes idle connections only. Those on loan stay usable and are closed by GiveBack, which sees
  // closed_. A second call finds an empty queue and changes nothing.
  void Close() {
    std::deque<Idle> idle;
    {
      std::lock_guard lock(mu_);
      closed_ = true;
      // Lent connections stay counted: with 5 open and 2 idle, 3 remain until their leases end.
      open_ -= static_cast<int>(idle_.size());
      idle.swap(idle_);
      cv_.notify_all();
    }
  }

  bool closed() const {
    std::lock_guard lock(mu_);
    return closed_;
  }
  // Counts idle and lent connections as well as slots reserved for a connect in progress.
  int open() const {
    std::lock_guard lock(mu_);
    return open_;
  }

  // Lowering the limit closes nothing; open_ may stay above it until connections are dropped.
  // Raising it can free several waiters, hence notify_all.
  void SetMaxOpen(int n) {
    std::lock_guard lock(mu_);
    max_open_ = n;
    cv_.notify_all();
  }
  // Applied at the next give-back; connections already idle beyond the new limit are not trimmed.
  // Zero or less selects kDefaultMaxIdle, so it does not turn idling off.
  void SetMaxIdle(int n) {
    std::lock_guard lock(mu_);
    max_idle_ = n;
  }
  void SetLifetime(std::chrono::nanoseconds d) {
    std::lock_guard lock(mu_);
    lifetime_ = d;
  }
  void SetIdleTime(std::chrono::nanoseconds d) {
    std::lock_guard lock(mu_);
    idle_time_ = d;
  }

 private:
  static constexpr int kDefaultMaxIdle = 2;

  // Call with mu_ held, as the limits are read here. A limit of zero or less is off, and reaching
  // a limit exactly counts as expired. With a lifetime of 60 s and an idle time of 30 s, a
  // connection created at 0 s and returned at 50 s expires at 60 s by age, not at 80 s.
  bool Expired(const Idle& item, Clock::time_point now) const {
    if (lifetime_.count() > 0 && now - item.created >= lifetime_) return true;
    if (idle_time_.count() > 0 && now - item.returned >= idle_time_) return true;
    return false;
  }

  std::unique_ptr<Connector> connector_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::deque<Idle> idle_;      // guarded by mu_
  // Every path that drops a connection must lower this exactly once, or Take will block too early
  // or exceed the limit.
  int open_ = 0;               // guarded by mu_
  int max_open_ = 0;           // guarded by mu_
  int max_idle_ = 0;           // guarded by mu_
  // Both durations are also read and written only under mu_.
  std::chrono::nanoseconds lifetime_{0};
  std::chrono::nanoseconds idle_time_{0};
  bool closed_ = false;        // guarded by mu_
};

// A connection on loan from a pool; going out of scope gives it back.
struct Conn::Lease {
  Lease(std::shared_ptr<PoolCore> c, std::unique_ptr<DriverConnection> dc, Clock::time_point t)
      : core(std::move(c)), conn(std::move(dc)), created(t) {}
  ~Lease() {
    if (conn) core->GiveBack(std::move(conn), created, keep_out);
  }
  // Keeps the core alive for the give-back, even if the Pool has been destroyed by then.
  std::shared_ptr<PoolCore> core;
  std::unique_ptr<DriverConnection> conn;
  Clock::time_point created;
  bool keep_out = false;
};

namespace {
Error ConnClosed() { return Error{"sql: connection is already closed"}; }
}  // namespace

// ---- Rows

Rows::Rows(std::unique_ptr<DriverRows> rows, std::shared_ptr<void> keep_alive)
    : rows_(std::move(rows)), keep_alive_(std::move(keep_alive)) {}
Rows::Rows(Rows&&) noexcept = default;
// The old cursor and its lease are released first, in the order Close sets, before the new pair is
// taken over.
Rows& Rows::operator=(Rows&& o) noexcept {
  if (this != &o) {
    Close();
    rows_ = std::move(o.rows_);
    keep_alive_ = std::move(o.keep_alive_);
  }
  return *this;
}
Rows::~Rows() { Close(); }

const std::vector<std::string>& Rows::Columns() const {
  // Static because the method returns a reference, which must stay valid after the call.
  static const std::vector<std::string> kNone;
  return rows_ ? rows_->Columns() : kNone;
}
bool Rows::Next() { return rows_ && rows_->Next(); }
Value Rows::Get(size_t column) const { return rows_ ? rows_->Get(column) : Value(); }
std::optional<Error> Rows::Err() const { return rows_ ? rows_->Err() : std::nullopt; }
bool Rows::HasResultSet() const { return rows_ && rows_->HasResultSet(); }
bool Rows::NextResultSet() { return rows_ && rows_->NextResultSet(); }
ExecResult Rows::Counts() const { return rows_ ? rows_->Counts() : ExecResult{}; }
void Rows::Close() {
  rows_.reset();  // the cursor goes before the connection it reads from
  keep_alive_.reset();
}

// ---- Conn

Conn::Conn(Conn&&) noexcept = default;
Conn& Conn::operator=(Conn&&) noexcept = default;
Conn::~Conn() = default;

Result<Rows> Conn::Query(const CancelToken& ctx, std::string_view sql,
                         std::span<const Param> params) {
  if (!lease_) return std::unexpected(ConnClosed());
  auto rows = lease_->conn->Query(ctx, sql, params);
  if (!rows) return std::unexpected(rows.error());
  return Rows(std::move(*rows), lease_);  // the cursor keeps its connection alive
}

Result<Rows> Conn::Run(const CancelToken& ctx, std::string_view sql) {
  if (!lease_) return std::unexpected(ConnClosed());
  auto rows = lease_->conn->Run(ctx, sql);
  if (!rows) return std::unexpected(rows.error());
  return Rows(std::move(*rows), lease_);
}

Result<ExecResult> Conn::Exec(const CancelToken& ctx, std::string_view sql,
                              std::span<const Param> params) {
  if (!lease_) return std::unexpected(ConnClosed());
  return lease_->conn->Exec(ctx, sql, params);
}

Result<Statement> Conn::Prepare(const CancelToken& ctx, std::string_view sql) {
  if (!lease_) return std::unexpected(ConnClosed());
  auto stmt = lease_->conn->Prepare(ctx, sql);
  if (!stmt) return std::unexpected(stmt.error());
  return Statement(std::move(*stmt), lease_);
}

Status Conn::Ping(const CancelToken& ctx) {
  if (!lease_) return std::unexpected(ConnClosed());
  return lease_->conn->Ping(ctx);
}

// On success the handle moves into the Tx, which carries the lease from then on. If BEGIN fails,
// the Conn stays with the caller.
Result<Tx> Conn::Begin(const CancelToken& ctx) {
  if (!lease_) return std::unexpected(ConnClosed());
  auto r = lease_->conn->Exec(ctx, "BEGIN", {});
  if (!r) return std::unexpected(r.error());
  return Tx(std::move(*this));
}

TxState Conn::Transaction() const {
  return lease_ ? lease_->conn->Transaction() : TxState::kNone;
}

bool Conn::Alive() { return lease_ && lease_->conn->Alive(); }
std::string Conn::TakeWarnings() { return lease_ ? lease_->conn->TakeWarnings() : std::string(); }
// Without a lease the handle reports itself broken, matching Alive, which returns false.
bool Conn::Broken() const { return !lease_ || lease_->conn->Broken(); }

// The mark sits on the shared lease and is not cleared again, so it takes effect whichever holder
// lets go last.
void Conn::KeepFromPool() {
  if (lease_) lease_->keep_out = true;
}

// Drops only this handle's share. An open Rows, Statement or CopyIn still keeps the connection out
// of the pool.
void Conn::Close() { lease_.reset(); }

// ---- Statement

Result<CopyIn> Conn::CopyFrom(const CancelToken& ctx, std::string_view sql) {
  if (!lease_) return std::unexpected(ConnClosed());
  auto copy = lease_->conn->CopyIn(ctx, sql);
  if (!copy) return std::unexpected(copy.error());
  return CopyIn(std::move(*copy), lease_);
}

Result<ExecResult> Conn::LoadLocal(const CancelToken& ctx, std::string_view sql, LocalData& data) {
  if (!lease_) return std::unexpected(ConnClosed());
  return lease_->conn->LoadLocal(ctx, sql, data);
}

CopyIn::CopyIn(std::unique_ptr<DriverCopyIn> copy, std::shared_ptr<void> keep_alive)
    : copy_(std::move(copy)), keep_alive_(std::move(keep_alive)) {}
CopyIn::CopyIn(CopyIn&&) noexcept = default;
CopyIn& CopyIn::operator=(CopyIn&&) noexcept = default;
CopyIn::~CopyIn() {
  copy_.reset();  // before the connection can go back to the pool
  keep_alive_.reset();
}

Status CopyIn::Put(std::string_view data) {
  if (!copy_) return std::unexpected(Error{"the COPY has ended"});
  return copy_->Put(data);
}

Result<ExecResult> CopyIn::End(std::string_view abort_message) {
  if (!copy_) return std::unexpected(Error{"the COPY has ended"});
  auto result = copy_->End(abort_message);
  // The copy is over whether or not End succeeded, so a later Put or End gets an error. The lease
  // is kept until this object is destroyed.
  copy_.reset();
  return result;
}

Statement::Statement(std::unique_ptr<DriverStatement> stmt, std::shared_ptr<void> keep_alive)
    : stmt_(std::move(stmt)), keep_alive_(std::move(keep_alive)) {}
Statement::Statement(Statement&&) noexcept = default;
Statement& Statement::operator=(Statement&& o) noexcept {
  if (this != &o) {
    // The old statement must go while keep_alive_ still holds the connection it was prepared on.
    stmt_.reset();
    stmt_ = std::move(o.stmt_);
    keep_alive_ = std::move(o.keep_alive_);
  }
  return *this;
}
Statement::~Statement() { stmt_.reset(); }

Result<Rows> Statement::Query(const CancelToken& ctx, std::span<const Param> params) {
  if (!stmt_) return std::unexpected(ConnClosed());
  auto rows = stmt_->Query(ctx, params);
  if (!rows) return std::unexpected(rows.error());
  // The cursor gets its own share of the lease, so the connection goes back only after both it and
  // the statement are gone.
  return Rows(std::move(*rows), keep_alive_);
}

Result<ExecResult> Statement::Exec(const CancelToken& ctx, std::span<const Param> params) {
  if (!stmt_) return std::unexpected(ConnClosed());
  return stmt_->Exec(ctx, params);
}

// ---- Tx

namespace {
Error TxDone() { return Error{"sql: transaction has already been committed or rolled back"}; }
}  // namespace

// A Tx dropped without Commit or Rollback is rolled back, and the outcome is discarded because a
// destructor cannot report it.
Tx::~Tx() {
  if (conn_ && !done_) (void)Rollback();
}

Result<Rows> Tx::Query(const CancelToken& ctx, std::string_view sql,
                       std::span<const Param> params) {
  if (done_ || !conn_) return std::unexpected(TxDone());
  return conn_->Query(ctx, sql, params);
}

Result<ExecResult> Tx::Exec(const CancelToken& ctx, std::string_view sql,
                            std::span<const Param> params) {
  if (done_ || !conn_) return std::unexpected(TxDone());
  return conn_->Exec(ctx, sql, params);
}

Result<Statement> Tx::Prepare(const CancelToken& ctx, std::string_view sql) {
  if (done_ || !conn_) return std::unexpected(TxDone());
  return conn_->Prepare(ctx, sql);
}

Status Tx::Commit() {
  if (done_ || !conn_) return std::unexpected(TxDone());
  // Set before the COMMIT runs, so a failed commit cannot be retried and the destructor sends no
  // second command.
  done_ = true;
  auto r = conn_->Exec(CancelToken(), "COMMIT");
  conn_.reset();  // a failed COMMIT leaves a transaction open: the give-back rolls it back
  if (!r) return std::unexpected(r.error());
  return {};
}

Status Tx::Rollback() {
  if (done_ || !conn_) return std::unexpected(TxDone());
  done_ = true;
  // Runs on a fresh token rather than a caller's, so cancelling the work does not also cancel its
  // cleanup.
  auto r = conn_->Exec(CancelToken(), "ROLLBACK");
  conn_.reset();
  if (!r) return std::unexpected(r.error());
  return {};
}

// ---- Pool

std::shared_ptr<Pool> Pool::Open(DriverKind kind, const ConnectParams& params) {
  // Every password a connection uses passes here: from now on the log
  // writes it as "***" wherever a message would quote it.
  log::AddSecret(params.password);
  std::unique_ptr<Connector> connector;
  switch (kind) {
    case DriverKind::kMysql: connector = MakeMariadbConnector(params); break;
    case DriverKind::kPostgres: connector = MakePostgresConnector(params); break;
    case DriverKind::kSqlite: connector = MakeSqliteConnector(params); break;
  }
  // The routed connector wraps the one chosen above; for SQLite a route is ignored.
  if (params.route && kind != DriverKind::kSqlite)
    connector = MakeRoutedConnector(std::move(connector), params.route);
  // Connect is first called from Take, so a failure to connect shows up there and not in Open.
  auto core = std::make_shared<PoolCore>(std::move(connector));
  auto pool = std::shared_ptr<Pool>(new Pool(kind, std::move(core)));
  pool->read_only_ = params.read_only;
  // Only host and port are copied; OwnSessionIds passes these params on.
  pool->params_.host = params.host;
  pool->params_.port = params.port;
  return pool;
}

Pool::Pool(DriverKind kind, std::shared_ptr<PoolCore> core)
    : kind_(kind), core_(std::move(core)) {}

// Leases still out hold their own reference to the core, so they finish normally and their
// connections are closed on return.
Pool::~Pool() { core_->Close(); }

std::vector<int64_t> Pool::OwnSessionIds() const {
  if (kind_ != DriverKind::kMysql) return {};
  return OwnMysqlSessionIds(params_);
}

void Pool::SetMaxOpenConns(int n) { core_->SetMaxOpen(n); }
void Pool::SetMaxIdleConns(int n) { core_->SetMaxIdle(n); }
void Pool::SetConnMaxLifetime(std::chrono::nanoseconds d) { core_->SetLifetime(d); }
void Pool::SetConnMaxIdleTime(std::chrono::nanoseconds d) { core_->SetIdleTime(d); }

Result<Conn> Pool::Take(const CancelToken& ctx) {
  Clock::time_point created;
  auto conn = core_->Take(ctx, &created);
  if (!conn) return std::unexpected(conn.error());
  return Conn(std::make_shared<Conn::Lease>(core_, std::move(*conn), created));
}

Status Pool::Ping(const CancelToken& ctx) {
  auto conn = Take(ctx);
  if (!conn) return std::unexpected(conn.error());
  return conn->Ping(ctx);
}

Result<Rows> Pool::Query(const CancelToken& ctx, std::string_view sql,
                         std::span<const Param> params) {
  auto conn = Take(ctx);
  if (!conn) return std::unexpected(conn.error());
  return conn->Query(ctx, sql, params);  // the cursor holds the connection until it closes
}

// The connection goes back as this returns, so two calls may run on different connections. A BEGIN
// sent this way is rolled back at the give-back; use Begin for a transaction.
Result<ExecResult> Pool::Exec(const CancelToken& ctx, std::string_view sql,
                              std::span<const Param> params) {
  auto conn = Take(ctx);
  if (!conn) return std::unexpected(conn.error());
  return conn->Exec(ctx, sql, params);
}

Result<Tx> Pool::Begin(const CancelToken& ctx) {
  auto conn = Take(ctx);
  if (!conn) return std::unexpected(conn.error());
  return conn->Begin(ctx);
}

Status Pool::Close() {
  core_->Close();
  return {};
}

bool Pool::closed() const { return core_->closed(); }
int Pool::open_connections() const { return core_->open(); }

}  // namespace morvane::db
