/*
 * Hands one server connection to one user at a time and remembers why the last one went. Acquire
 * waits for busy_, sets it, replaces a dead or absent connection and answers a Use; the Use's
 * destructor calls Release, which reads the transaction state back and wakes the waiters. mu_
 * guards the bookkeeping only: whoever set busy_ may touch conn_ without it, so connecting and
 * closing happen outside the lock. closed_ carries the reason from the moment a connection goes to
 * the next Acquire, which turns it into the reconnect notice.
 */
#include "core/session/session_connection.hpp"

#include <utility>

namespace morvane {
namespace {

using SteadyClock = std::chrono::steady_clock;

constexpr const char* kStateReset =
    "session state was reset (temporary tables, session variables and settings made in this "
    "tab are gone)";

// With idle true and 1 the reason reads "after 1 minute idle", with 5 "after 5 minutes idle".
// `minutes` is not used when the server closed the connection.
std::string ReconnectNotice(bool idle, int64_t minutes) {
  std::string why = idle ? "this tab's connection was closed after " + std::to_string(minutes) +
                               (minutes == 1 ? " minute" : " minutes") + " idle"
                         : "the server had closed this tab's connection";
  return "Reconnected: " + why + ", so " + kStateReset;
}

}  // namespace

// A moved-from Use has no owner, so a connection handed on through several Uses is released once,
// by the last.
SessionConnection::Use::~Use() {
  if (owner_) owner_->Release(ended_);
}

db::Conn& SessionConnection::Use::conn() { return *owner_->conn_; }

// Leaves closed_ as it is, which Acquire set to kNever, so the next Acquire opens a connection
// without a notice.
void SessionConnection::Use::Close() { owner_->conn_.reset(); }

Result<SessionConnection::Use> SessionConnection::Acquire(
    const std::shared_ptr<SessionConnection>& self, const db::CancelToken& ctx,
    const Opener& open) {
  SessionConnection& c = *self;
  {
    std::unique_lock lock(c.mu_);
    // Woken now and then to see a cancel, as the pool's waiters are.
    while (c.busy_ && !c.shut_ && !ctx.Cancelled()) {
      c.free_.wait_for(lock, std::chrono::milliseconds(50));
    }
    if (c.shut_) return Fail("session not found");
    if (ctx.Cancelled()) return Fail(db::kCancelledMessage);
    c.busy_ = true;
  }

  // The connection is ours from here on.
  if (c.conn_ && !c.conn_->Alive()) {
    c.conn_.reset();  // the server closed it while idle (a timeout, a restart)
    bool lost = false;
    {
      // The transaction is cleared here, so the failure below is told once. The next Acquire finds
      // no connection and opens a new one, with a notice because closed_ is kByServer.
      std::lock_guard lock(c.mu_);
      lost = c.state_.transaction != db::TxState::kNone;
      c.state_.transaction = db::TxState::kNone;
      c.state_.connected = false;
      c.closed_ = Closed::kByServer;
    }
    if (lost) {
      c.Unbusy();
      return Fail(kTransactionLost);
    }
  }
  if (!c.conn_) {
    if (!open) {
      c.Unbusy();
      return Fail(kNoConnection);
    }
    auto opened = open(ctx);
    if (!opened) {
      c.Unbusy();
      return std::unexpected(opened.error());
    }
    c.conn_ = std::move(*opened);
    std::lock_guard lock(c.mu_);
    if (c.closed_ != Closed::kNever) {
      c.state_.notice = ReconnectNotice(c.closed_ == Closed::kIdle, c.idle_minutes_);
    }
    c.closed_ = Closed::kNever;
    c.state_.connected = true;
  }
  return Use(self);
}

void SessionConnection::Unbusy() {
  std::lock_guard lock(mu_);
  busy_ = false;
  free_.notify_one();
}

// Runs when a Use ends. A broken connection is dropped and its loss noted; a working one is kept
// and asked whether a transaction is open.
void SessionConnection::Release(bool transaction_ended) {
  std::optional<db::Conn> dropped;  // closed outside the lock: it may talk to the server
  {
    std::lock_guard lock(mu_);
    const db::TxState before = state_.transaction;
    if (conn_ && conn_->Broken()) {
      if (before != db::TxState::kNone) {
        state_.notice =
            "The connection to the server was lost while a transaction was open: the "
            "transaction was lost with it (the server rolls it back)";
      }
      state_.transaction = db::TxState::kNone;
      closed_ = Closed::kByServer;
      dropped = std::move(conn_);
      conn_.reset();
    } else if (conn_) {
      state_.transaction = conn_->Transaction();
      // The start time is set only for a new transaction. One that was open before this use and
      // was not ended in it keeps its older time.
      const bool fresh = before == db::TxState::kNone || transaction_ended;
      if (state_.transaction != db::TxState::kNone && fresh) {
        state_.transaction_since = std::chrono::system_clock::now();
      }
    }
    if (shut_ && conn_) {
      dropped = std::move(conn_);
      conn_.reset();
    }
    state_.connected = conn_.has_value();
    last_used_ = SteadyClock::now();
    busy_ = shut_;  // a shut connection stays taken for good
    free_.notify_all();
  }
}

ConnectionState SessionConnection::State(bool take_notice) {
  std::lock_guard lock(mu_);
  ConnectionState out = state_;
  if (take_notice) state_.notice.clear();
  return out;
}

bool SessionConnection::CloseIfIdle(SteadyClock::duration idle, int64_t idle_minutes) {
  std::optional<db::Conn> dropped;
  {
    std::lock_guard lock(mu_);
    if (busy_ || shut_ || !conn_ || state_.transaction != db::TxState::kNone) return false;
    if (SteadyClock::now() - last_used_ < idle) return false;
    // A transaction the server began without telling us yet (autocommit
    // off) is seen here too: such a connection stays.
    if (conn_->Transaction() != db::TxState::kNone) return false;
    // Taking busy_ keeps an Acquire from opening a second connection while the old one is being
    // closed outside the lock.
    busy_ = true;
    dropped = std::move(conn_);
    conn_.reset();
    closed_ = Closed::kIdle;
    idle_minutes_ = idle_minutes;
    state_.connected = false;
  }
  dropped.reset();
  Unbusy();
  return true;
}

// `dropped` is declared outside the locked block, so the connection closes after mu_ is released.
// Waiters are woken to see shut_ and fail.
void SessionConnection::Shutdown() {
  std::optional<db::Conn> dropped;
  {
    std::lock_guard lock(mu_);
    if (shut_) return;
    shut_ = true;
    free_.notify_all();
    if (busy_) return;  // the use under way drops it when it ends
    busy_ = true;
    dropped = std::move(conn_);
    conn_.reset();
    state_.connected = false;
  }
}

}  // namespace morvane
