// The user's stored connections: the `connections` table, never with a
// password. Thread-safe: the local store serialises statements.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "models/connection.hpp"
#include "store/database.hpp"

namespace morvane::store {

// The answer for an id that no row has.
inline constexpr const char* kNoRows = "sql: no rows in result set";

class ConnectionStore {
 public:
  explicit ConnectionStore(LocalDb db) : db_(std::move(db)) {}

  // The stored record (is_connected false); kNoRows when there is none.
  Result<models::Connection> Get(std::string_view id);
  // The workspace's connections and the global ones, by position, then
  // age. Logs its failures ("failed to query connections", "failed to scan
  // connection").
  Result<std::vector<models::Connection>> List(std::string_view workspace_id);
  // Inserts the record, or replaces the row of its id keeping the stored
  // position (a new row gets 0; the record's position is not read).
  Status Save(const models::Connection& record);
  // Rewrites the row of the record's id, all but its position; sets
  // updated_at. No row for the id is not an error.
  Status Update(const models::Connection& record);
  // No row for the id is not an error.
  Status Delete(std::string_view id);
  // Gives the listed ids positions 0, 1, ... in one transaction: on any
  // failure no position changes.
  Status SetPositions(const std::vector<std::string>& ids);

 private:
  LocalDb db_;
};

}  // namespace morvane::store
