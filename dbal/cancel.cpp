/*
 * Source, tokens and hooks share one CancelState, whose mutex guards the flag, the ids and the
 * callbacks. OnCancel adds an entry and the hook's Reset erases it. Cancel sets the flag, then
 * runs whatever is still registered.
 */
#include "dbal/cancel.hpp"

#include <map>
#include <mutex>

namespace morvane::db {
namespace detail {

struct CancelState {
  // Held while callbacks run, so a hook's Reset waits for its callback.
  std::mutex mu;
  bool cancelled = false;
  uint64_t next_id = 1;
  std::map<uint64_t, std::function<void()>> callbacks;
};

}  // namespace detail

bool CancelToken::Cancelled() const {
  if (!state_) return false;
  std::lock_guard lock(state_->mu);
  return state_->cancelled;
}

CancelHook CancelToken::OnCancel(std::function<void()> fn) const {
  if (!state_) return {};
  std::lock_guard lock(state_->mu);
  if (state_->cancelled) return {};
  uint64_t id = state_->next_id++;
  state_->callbacks.emplace(id, std::move(fn));
  return CancelHook(state_, id);
}

CancelHook& CancelHook::operator=(CancelHook&& o) noexcept {
  if (this != &o) {
    // Unregisters the old callback first; overwriting state_ and id_ would leave it registered
    // with no hook to remove it.
    Reset();
    state_ = std::move(o.state_);
    id_ = o.id_;
  }
  return *this;
}

void CancelHook::Reset() {
  if (!state_) return;
  {
    std::lock_guard lock(state_->mu);
    state_->callbacks.erase(id_);
  }
  state_.reset();
}

CancelSource::CancelSource() : state_(std::make_shared<detail::CancelState>()) {}

void CancelSource::Cancel() {
  std::lock_guard lock(state_->mu);
  if (state_->cancelled) return;
  state_->cancelled = true;
  // Runs under the lock, so fn must not call into the same state: the mutex is not recursive.
  for (auto& [id, fn] : state_->callbacks) fn();
  state_->callbacks.clear();
}

}  // namespace morvane::db
