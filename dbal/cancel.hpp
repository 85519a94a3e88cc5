// Cancellable context: a CancelSource hands out CancelTokens; every statement
// runs under a token, and Cancel() makes the driver abandon the statement
// that is running under it (PQcancel, KILL QUERY, sqlite3_interrupt).
// All members are safe to call from any thread.
#pragma once

#include <functional>
#include <memory>

namespace morvane::db {

namespace detail {
struct CancelState;
}

class CancelHook;

class CancelToken {
 public:
  // A background token: never cancelled.
  CancelToken() = default;

  bool Cancelled() const;

  // Registers fn to be called (once, from the cancelling thread) when the
  // token is cancelled while the returned hook lives. Destroying the hook
  // waits for a running fn to finish, so after it nothing more happens.
  // If the token is already cancelled, fn is not called; check Cancelled().
  [[nodiscard]] CancelHook OnCancel(std::function<void()> fn) const;

 private:
  friend class CancelSource;
  explicit CancelToken(std::shared_ptr<detail::CancelState> s) : state_(std::move(s)) {}
  std::shared_ptr<detail::CancelState> state_;
};

class CancelHook {
 public:
  CancelHook() = default;
  CancelHook(CancelHook&& o) noexcept : state_(std::move(o.state_)), id_(o.id_) {}
  CancelHook& operator=(CancelHook&& o) noexcept;
  CancelHook(const CancelHook&) = delete;
  CancelHook& operator=(const CancelHook&) = delete;
  ~CancelHook() { Reset(); }
  void Reset();

 private:
  friend class CancelToken;
  CancelHook(std::shared_ptr<detail::CancelState> s, uint64_t id) : state_(std::move(s)), id_(id) {}
  std::shared_ptr<detail::CancelState> state_;
  uint64_t id_ = 0;
};

class CancelSource {
 public:
  CancelSource();
  CancelToken Token() const { return CancelToken(state_); }
  // Marks the token cancelled and runs the registered callbacks. Idempotent.
  void Cancel();

 private:
  std::shared_ptr<detail::CancelState> state_;
};

// The message of a statement abandoned through its token.
inline constexpr const char* kCancelledMessage = "query cancelled";

}  // namespace morvane::db
