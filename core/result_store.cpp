#include "core/result_store.hpp"

#include <unistd.h>

#include <algorithm>

#include "base/uuid.hpp"

namespace morvane {
namespace {

// How much a reservation grows at a time: small against any sensible
// limit, large against a row.
constexpr size_t kReservationStep = size_t{4} << 20;

}  // namespace

bool MemoryBudget::TryTake(size_t n) {
  size_t used = used_.load(std::memory_order_relaxed);
  for (;;) {
    const size_t limit = limit_.load(std::memory_order_relaxed);
    if (used > limit || n > limit - used) return false;
    if (used_.compare_exchange_weak(used, used + n, std::memory_order_relaxed)) return true;
  }
}

bool Reservation::Cover(size_t total) {
  if (total <= bytes_) return true;
  if (!budget_) return false;
  // A whole step when it fits, else just what is needed: near the limit
  // the last rows still get in.
  const size_t need = total - bytes_;
  const size_t step = std::max(need, kReservationStep);
  if (budget_->TryTake(step)) {
    bytes_ += step;
    return true;
  }
  if (step != need && budget_->TryTake(need)) {
    bytes_ += need;
    return true;
  }
  return false;
}

uint64_t ResultStore::BeginRun(const std::string& session_id) {
  std::vector<HeldResultPtr> released;  // freed outside the lock
  std::lock_guard lock(mu_);
  SessionRun& entry = sessions_[session_id];
  for (const std::string& handle : entry.handles) {
    auto it = results_.find(handle);
    if (it == results_.end()) continue;
    released.push_back(std::move(it->second));
    results_.erase(it);
  }
  entry.handles.clear();
  entry.run = ++last_run_;
  return entry.run;
}

std::string ResultStore::Hold(uint64_t run, std::shared_ptr<HeldResult> result) {
  std::string handle = NewUuid();
  std::lock_guard lock(mu_);
  auto it = sessions_.find(result->session_id);
  if (it == sessions_.end() || it->second.run != run) return handle;
  it->second.handles.push_back(handle);
  results_.emplace(handle, std::move(result));
  return handle;
}

Result<HeldResultPtr> ResultStore::Get(const std::string& session_id,
                                       const std::string& handle) const {
  std::lock_guard lock(mu_);
  auto it = results_.find(handle);
  if (it == results_.end()) return Fail(kResultNotFound);
  if (it->second->session_id != session_id) return Fail(kResultOfAnotherSession);
  return it->second;
}

void ResultStore::ReleaseSession(const std::string& session_id) {
  std::vector<HeldResultPtr> released;
  std::lock_guard lock(mu_);
  auto it = sessions_.find(session_id);
  if (it == sessions_.end()) return;
  for (const std::string& handle : it->second.handles) {
    auto r = results_.find(handle);
    if (r == results_.end()) continue;
    released.push_back(std::move(r->second));
    results_.erase(r);
  }
  sessions_.erase(it);
}

void ResultStore::ReleaseAll() {
  std::map<std::string, HeldResultPtr> released;
  std::lock_guard lock(mu_);
  released.swap(results_);
  sessions_.clear();
}

size_t DefaultResultMemoryLimit() {
  const long pages = sysconf(_SC_PHYS_PAGES);
  const long page_size = sysconf(_SC_PAGESIZE);
  if (pages <= 0 || page_size <= 0) return size_t{1} << 30;
  return static_cast<size_t>(pages) * static_cast<size_t>(page_size) / 4;
}

}  // namespace morvane
