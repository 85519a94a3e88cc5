/*
 * Flattens a session's status into plain values and writes those as JSON. From takes the snapshot
 * and to_json turns it into text keys, so data goes one way.
 */
#include "models/session_state.hpp"

namespace morvane::models {

SessionState SessionState::From(const SessionStatus& status) {
  SessionState s;
  s.pool_key = status.pool_key;
  s.database = status.database;
  switch (status.connection.transaction) {
    case db::TxState::kNone: s.transaction = "none"; break;
    case db::TxState::kOpen: s.transaction = "open"; break;
    case db::TxState::kAborted: s.transaction = "aborted"; break;
  }
  // An aborted transaction has a start time too; without one, transaction_since is ignored. Offset
  // 0 makes the time print with Z.
  if (status.connection.transaction != db::TxState::kNone) {
    s.transaction_started_at = Timestamp{
        std::chrono::time_point_cast<std::chrono::nanoseconds>(status.connection.transaction_since),
        0};
  }
  s.connected = status.connection.connected;
  s.notice = status.connection.notice;
  return s;
}

void to_json(Json& j, const SessionState& state) {
  j = Json::object();
  j["pool_key"] = state.pool_key;
  j["database"] = state.database;
  j["transaction"] = state.transaction;
  // Json() is null, so the key is present even without a transaction.
  j["transaction_started_at"] =
      state.transaction_started_at ? Json(FormatRfc3339(*state.transaction_started_at)) : Json();
  j["connected"] = state.connected;
  j["notice"] = state.notice;
}

}  // namespace morvane::models
