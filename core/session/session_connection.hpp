#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "base/result.hpp"
#include "dbal/cancel.hpp"
#include "dbal/pool.hpp"

namespace morvane {

// What a session's connection looks like from outside, as its last use
// left it.
struct ConnectionState {
  db::TxState transaction = db::TxState::kNone;
  // When the open transaction was first seen; meaningless without one.
  std::chrono::system_clock::time_point transaction_since{};
  bool connected = false;
  // Something the user should be told once: a reconnect that reset the
  // session's state, or a transaction lost with the connection.
  std::string notice;
};

// The one server connection of a session. It is opened at the session's
// first use and kept for the session's life; when it goes it is closed,
// never given to a pool, so that what the user set on it (a database,
// variables, temporary tables, an open transaction) stays with this
// session and reaches no other.
//
// One use at a time: a run, a commit, a change of database takes the
// connection with Acquire and holds it until its Use is destroyed; another
// Acquire waits for that (or for its own cancel). A Use is an ordinary
// value: it may outlive the call that took it (a fetch that goes on after
// its run answered) and be handed to another thread, as long as one thread
// at a time uses it.
//
// Safe from any thread. One mutex guards the fields, never across a round
// trip or a connect; the connection itself belongs to whoever holds the
// use (`busy_`), so only the holder touches it. Never called with the
// session manager's lock held.
class SessionConnection {
 public:
  // Opens a connection for the session (the first use, or after the one
  // before was closed).
  using Opener = std::function<Result<db::Conn>(const db::CancelToken&)>;

  class Use {
   public:
    Use(Use&& other) noexcept : owner_(std::move(other.owner_)) {}
    Use& operator=(Use&&) = delete;
    ~Use();
    db::Conn& conn();
    // A COMMIT or ROLLBACK sent through this use ended the transaction: a
    // transaction seen open afterwards (autocommit off) is a new one.
    void TransactionEnded() { ended_ = true; }
    // Closes the connection now, as a deliberate move (no notice): the next
    // use opens a new one.
    void Close();

   private:
    friend class SessionConnection;
    explicit Use(std::shared_ptr<SessionConnection> owner) : owner_(std::move(owner)) {}
    std::shared_ptr<SessionConnection> owner_;
    bool ended_ = false;
  };

  static std::shared_ptr<SessionConnection> Make() {
    return std::shared_ptr<SessionConnection>(new SessionConnection());
  }

  // Waits until the connection is free, then hands it out. With no
  // connection (the first use, or after the server or the idle timer
  // closed it) `open` makes one, and when one was closed before, the state
  // carries a notice that the session's state was reset. Fails with
  // "query cancelled" when ctx is cancelled while waiting; with
  // kTransactionLost when the server closed the connection while a
  // transaction was open (the next Acquire opens a new one); with
  // kNoConnection when there is none and `open` is empty; and with the
  // opener's error.
  static Result<Use> Acquire(const std::shared_ptr<SessionConnection>& self,
                             const db::CancelToken& ctx, const Opener& open);

  // The state as the last use left it; with take_notice the notice is
  // answered once and then cleared.
  ConnectionState State(bool take_notice);

  // Closes the connection when nobody uses it, it has not been used for
  // `idle` and it holds no transaction (autocommit off counts as one). The
  // next use reconnects and says so, naming `idle_minutes`. Answers whether
  // it closed it.
  bool CloseIfIdle(std::chrono::steady_clock::duration idle, int64_t idle_minutes);

  // Closes the connection now, or as soon as its current use ends; nothing
  // opens another afterwards. Idempotent.
  void Shutdown();

 private:
  SessionConnection() = default;
  // Ends a use: reads the transaction state back, drops a broken
  // connection (or every connection after Shutdown), frees the connection.
  void Release(bool transaction_ended);
  // Frees the connection after a use that ended before handing it out.
  void Unbusy();

  enum class Closed { kNever, kIdle, kByServer };

  std::mutex mu_;
  std::condition_variable free_;
  bool busy_ = false;                      // guarded by mu_: someone holds the connection
  bool shut_ = false;                      // guarded by mu_
  std::optional<db::Conn> conn_;           // belongs to the holder of busy_
  ConnectionState state_;                  // guarded by mu_
  Closed closed_ = Closed::kNever;         // guarded by mu_: why the last connection went
  int64_t idle_minutes_ = 0;               // guarded by mu_
  std::chrono::steady_clock::time_point last_used_{};  // guarded by mu_
};

inline constexpr const char* kTransactionLost =
    "the connection to the server was closed while a transaction was open: the transaction "
    "was lost with it (the server rolls it back); run again to reconnect";
inline constexpr const char* kNoConnection = "no transaction is open in this tab";

}  // namespace morvane
