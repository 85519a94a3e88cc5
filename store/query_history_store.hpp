// Every query the user ran, per workspace, newest first. Never pruned: each
// SaveQuery adds a row, only reads are limited. Thread-safe: the local
// store serialises statements. Errors are answered without a log.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "models/query_history.hpp"
#include "store/database.hpp"

namespace morvane::store {

class QueryHistoryStore {
 public:
  explicit QueryHistoryStore(LocalDb db) : db_(std::move(db)) {}

  // Stores the entry under its id, or a new random id when it has none;
  // the time is the store's own (the entry's createdAt is ignored).
  Status SaveQuery(const models::QueryHistory& entry);
  // At most limit entries, newest first; a limit of 0 or less means 100.
  // None stored is an empty list, which crosses the bridge as null.
  Result<std::vector<models::QueryHistory>> GetHistory(std::string_view workspace_id, int64_t limit);
  Status ClearHistory(std::string_view workspace_id);
  Status DeleteHistoryItem(std::string_view id);

 private:
  LocalDb db_;
};

}  // namespace morvane::store
