// The rows of results kept after their run, so that the interface reads
// them a page at a time and exports and copies are written from them.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "core/model/sql_result.hpp"
#include "core/result_find.hpp"
#include "core/result_sort.hpp"
#include "dbal/driver_kind.hpp"

namespace morvane {

// The memory that held results may take together. Safe from any thread.
class MemoryBudget {
 public:
  explicit MemoryBudget(size_t limit) : limit_(limit) {}
  void set_limit(size_t limit) { limit_.store(limit, std::memory_order_relaxed); }
  size_t limit() const { return limit_.load(std::memory_order_relaxed); }
  size_t used() const { return used_.load(std::memory_order_relaxed); }

  // Takes n bytes when they fit under the limit; false (nothing taken)
  // otherwise.
  bool TryTake(size_t n);
  void Give(size_t n) { used_.fetch_sub(n, std::memory_order_relaxed); }

 private:
  std::atomic<size_t> limit_;
  std::atomic<size_t> used_{0};
};

// Bytes taken from a budget for one result; given back on destruction.
class Reservation {
 public:
  Reservation() = default;
  explicit Reservation(MemoryBudget* budget) : budget_(budget) {}
  Reservation(Reservation&& o) noexcept : budget_(o.budget_), bytes_(o.bytes_) { o.bytes_ = 0; }
  Reservation& operator=(Reservation&& o) noexcept {
    if (this != &o) {
      Reset();
      budget_ = o.budget_;
      bytes_ = o.bytes_;
      o.bytes_ = 0;
    }
    return *this;
  }
  Reservation(const Reservation&) = delete;
  Reservation& operator=(const Reservation&) = delete;
  ~Reservation() { Reset(); }

  // Gives back everything taken.
  void Reset() {
    if (budget_ && bytes_) budget_->Give(bytes_);
    bytes_ = 0;
  }

  // Makes sure at least `total` bytes are taken; false when the budget
  // cannot give them (what was taken stays taken). Grows in steps, so the
  // shared counter is touched once per step, not once per row.
  bool Cover(size_t total);
  size_t bytes() const { return bytes_; }

 private:
  MemoryBudget* budget_ = nullptr;
  size_t bytes_ = 0;
};

// One result as a session holds it. Immutable once held; shared, so an
// export that is writing it keeps it alive after its session has let go.
struct HeldResult {
  std::string session_id;
  db::DriverKind kind = db::DriverKind::kPostgres;  // whose server it came from
  std::vector<std::string> columns;
  RowSet rows;
  Partial partial = Partial::kNone;  // whether the fetch ended early
  Reservation reservation;  // the rows' memory, given back with the result
};

using HeldResultPtr = std::shared_ptr<const HeldResult>;
using RowOrderPtr = std::shared_ptr<const RowOrder>;
using FoundCellsPtr = std::shared_ptr<const FoundCells>;

// A held result as the grid shows it: in the order of its latest sort
// (none: as it came), with what its latest search found in that order.
struct HeldView {
  HeldResultPtr result;
  RowOrderPtr order;   // null when not sorted
  FoundCellsPtr found;  // null when not searched since the last sort

  std::span<const uint32_t> order_span() const {
    return order ? std::span<const uint32_t>(*order) : std::span<const uint32_t>();
  }
};

// Rows [begin, end) of a held result as shown, as FetchRows answers them.
struct RowPage {
  HeldResultPtr result;
  RowOrderPtr order;  // shown row i is stored row (*order)[i]; null: i itself
  size_t begin = 0;
  size_t end = 0;
};

inline constexpr const char* kResultNotFound = "result not found or released";
inline constexpr const char* kResultOfAnotherSession = "result belongs to another session";

// The held results of every session. A session holds the results of its
// latest run only: starting a run releases those of the run before, and a
// run that a later one overtook (two runs of one session racing) holds
// nothing. Safe from any thread.
class ResultStore {
 public:
  explicit ResultStore(size_t memory_limit) : budget_(memory_limit) {}

  // Starts a run of the session: releases what the session holds and
  // answers the run's number for Hold.
  uint64_t BeginRun(const std::string& session_id);
  // Holds a result of the run and answers its handle. When the run is no
  // longer the session's latest, or the session was released meanwhile, the
  // result is dropped at once and its handle answers kResultNotFound.
  std::string Hold(uint64_t run, std::shared_ptr<HeldResult> result);
  // The held result under the handle, for that session only.
  Result<HeldResultPtr> Get(const std::string& session_id, const std::string& handle) const;
  // The same with its order and search.
  Result<HeldView> View(const std::string& session_id, const std::string& handle) const;
  // Shows the result in this order from now on (null: as it came); what a
  // search found is dropped, its places having moved.
  Status SetOrder(const std::string& session_id, const std::string& handle, RowOrderPtr order);
  // Keeps what a search found, when the result is still in the order the
  // search read (`searched`); otherwise fails, the rows having moved.
  Status SetFound(const std::string& session_id, const std::string& handle,
                  const RowOrderPtr& searched, FoundCellsPtr found);
  // Releases what the session holds; a run of it still going holds nothing.
  void ReleaseSession(const std::string& session_id);
  void ReleaseAll();

  MemoryBudget& budget() { return budget_; }

 private:
  struct SessionRun {
    uint64_t run = 0;
    std::vector<std::string> handles;
  };
  MemoryBudget budget_;
  mutable std::mutex mu_;
  uint64_t last_run_ = 0;                             // guarded by mu_
  std::map<std::string, SessionRun> sessions_;        // guarded by mu_
  struct Entry {
    HeldResultPtr result;
    RowOrderPtr order;
    FoundCellsPtr found;
  };
  // The entry of a handle of the session, or the error to answer.
  template <typename Map>
  static auto FindEntry(Map& results, const std::string& session_id, const std::string& handle)
      -> Result<decltype(&results.begin()->second)>;
  std::map<std::string, Entry> results_;              // guarded by mu_; by handle
};

// A quarter of the machine's memory: what held results may take when the
// settings name no limit.
size_t DefaultResultMemoryLimit();

}  // namespace morvane
