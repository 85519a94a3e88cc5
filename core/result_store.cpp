/*
 * Keeps results in memory for lookup by session and handle, and meters reserved memory against a
 * limit. BeginRun drops the session's earlier results and returns the run number that Hold needs
 * to store new ones. View hands out a result with its current order and matches, which SetOrder
 * and SetFound replace. One mutex guards both maps, while the budget is a separate atomic counter.
 */
#include "core/result_store.hpp"

#include <unistd.h>

#include <algorithm>
#include <utility>

#include "base/uuid.hpp"

namespace morvane {
namespace {

// How much a reservation grows at a time: small against any sensible
// limit, large against a row.
constexpr size_t kReservationStep = size_t{4} << 20;

}  // namespace

// Takes n bytes or nothing. Testing used > limit first keeps limit - used from wrapping. With a
// limit of 100 and 90 used, 10 more fit and 11 are refused.
bool MemoryBudget::TryTake(size_t n) {
  size_t used = used_.load(std::memory_order_relaxed);
  for (;;) {
    const size_t limit = limit_.load(std::memory_order_relaxed);
    if (used > limit || n > limit - used) return false;
    if (used_.compare_exchange_weak(used, used + n, std::memory_order_relaxed)) return true;
  }
}

// The total is the whole amount to cover, not an increase. From nothing, a total of 5000 normally
// takes 4194304 bytes, and later totals up to that leave the budget untouched. On failure bytes_
// is unchanged.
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
  std::vector<Entry> released;  // freed outside the lock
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
  // The session was released or has begun a newer run, so the result is not stored, and looking up
  // the returned handle gives kResultNotFound.
  if (it == sessions_.end() || it->second.run != run) return handle;
  it->second.handles.push_back(handle);
  results_.emplace(handle, Entry{std::move(result), nullptr, nullptr});
  return handle;
}

Result<HeldResultPtr> ResultStore::Get(const std::string& session_id,
                                       const std::string& handle) const {
  auto view = View(session_id, handle);
  if (!view) return std::unexpected(view.error());
  return std::move(view->result);
}

// Call with mu_ held and use the pointer only while it stays held, since other methods erase
// entries under that lock.
template <typename Map>
auto ResultStore::FindEntry(Map& results, const std::string& session_id, const std::string& handle)
    -> Result<decltype(&results.begin()->second)> {
  auto it = results.find(handle);
  if (it == results.end()) return Fail(kResultNotFound);
  if (it->second.result->session_id != session_id) return Fail(kResultOfAnotherSession);
  return &it->second;
}

Result<HeldView> ResultStore::View(const std::string& session_id,
                                   const std::string& handle) const {
  std::lock_guard lock(mu_);
  auto entry = FindEntry(results_, session_id, handle);
  if (!entry) return std::unexpected(entry.error());
  return HeldView{(*entry)->result, (*entry)->order, (*entry)->found};
}

Status ResultStore::SetOrder(const std::string& session_id, const std::string& handle,
                             RowOrderPtr order) {
  RowOrderPtr old;  // freed outside the lock
  FoundCellsPtr found;
  std::lock_guard lock(mu_);
  auto entry = FindEntry(results_, session_id, handle);
  if (!entry) return std::unexpected(entry.error());
  old = std::exchange((*entry)->order, std::move(order));
  // Matches name rows as shown, so those found under the old order would point at the wrong rows.
  found = std::exchange((*entry)->found, nullptr);
  return {};
}

Status ResultStore::SetFound(const std::string& session_id, const std::string& handle,
                             const RowOrderPtr& searched, FoundCellsPtr found) {
  FoundCellsPtr old;
  std::lock_guard lock(mu_);
  auto entry = FindEntry(results_, session_id, handle);
  if (!entry) return std::unexpected(entry.error());
  if ((*entry)->order != searched) return Fail("the rows were sorted during the search: search again");
  old = std::exchange((*entry)->found, std::move(found));
  return {};
}

void ResultStore::ReleaseSession(const std::string& session_id) {
  std::vector<Entry> released;
  std::lock_guard lock(mu_);
  auto it = sessions_.find(session_id);
  if (it == sessions_.end()) return;
  for (const std::string& handle : it->second.handles) {
    auto r = results_.find(handle);
    if (r == results_.end()) continue;
    released.push_back(std::move(r->second));
    results_.erase(r);
  }
  // With the session entry gone, Hold does not store the result of a run still under way.
  sessions_.erase(it);
}

void ResultStore::ReleaseAll() {
  std::map<std::string, Entry> released;
  std::lock_guard lock(mu_);
  released.swap(results_);
  sessions_.clear();
}

size_t DefaultResultMemoryLimit() {
  const long pages = sysconf(_SC_PHYS_PAGES);
  const long page_size = sysconf(_SC_PAGESIZE);
  // Used when sysconf cannot tell. Otherwise the limit is a quarter of physical memory: 4194304
  // pages of 4096 bytes are 16 GiB, which gives 4 GiB.
  if (pages <= 0 || page_size <= 0) return size_t{1} << 30;
  return static_cast<size_t>(pages) * static_cast<size_t>(page_size) / 4;
}

}  // namespace morvane
