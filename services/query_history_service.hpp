// The query history of each workspace, for the bridge: the
// QueryHistoryStore's operations, errors answered without a log.
// Thread-safe.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "core/password_redaction.hpp"
#include "models/query_history.hpp"
#include "store/database.hpp"
#include "store/query_history_store.hpp"

namespace morvane::services {

class QueryHistoryService {
 public:
  explicit QueryHistoryService(store::LocalDb db) : store_(std::move(db)) {}

  // Kept with the passwords of statements that set one replaced by '***'
  // (RedactPasswords); the statement ran as typed. A server's error may
  // quote the statement back ("near 'IDENTIFIED BY ...'"), so the error of
  // a run that set a password is not kept, only that it failed.
  Status SaveQuery(const models::QueryHistory& entry) {
    models::QueryHistory kept = entry;
    kept.query = RedactPasswords(entry.query);
    if (kept.query != entry.query) kept.error.clear();
    return store_.SaveQuery(kept);
  }
  // At most limit entries, newest first; a limit of 0 or less means 100.
  Result<std::vector<models::QueryHistory>> GetHistory(std::string_view workspace_id,
                                                       int64_t limit) {
    return store_.GetHistory(workspace_id, limit);
  }
  Status ClearHistory(std::string_view workspace_id) { return store_.ClearHistory(workspace_id); }
  Status DeleteHistoryItem(std::string_view id) { return store_.DeleteHistoryItem(id); }

 private:
  store::QueryHistoryStore store_;
};

}  // namespace morvane::services
