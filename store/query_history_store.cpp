/*
 * Keeps the query history in the query_history table, with one SQL statement per call and values
 * passed as bound parameters. SaveQuery writes a row, GetHistory turns rows back into entries, and
 * the two deletes work by workspace or by id. The first error from a statement or a cell ends the
 * call and goes to the caller, so GetHistory never returns a partial list.
 */
#include "store/query_history_store.hpp"

#include "base/uuid.hpp"
#include "store/cells.hpp"

namespace morvane::store {

using db::Param;
using models::QueryHistory;

Status QueryHistoryStore::SaveQuery(const QueryHistory& entry) {
  // Order must match the INSERT's column list. Nine values serve ten columns, since created_at
  // comes from SQL. An id generated here is not passed back to the caller.
  const Param args[] = {
      entry.id.empty() ? NewUuid() : entry.id,
      entry.workspace_id,
      entry.connection_id,
      entry.database,
      entry.query,
      entry.connection_name,
      static_cast<int64_t>(entry.failed ? 1 : 0),
      entry.error,
      entry.duration_us ? Param(*entry.duration_us) : Param(nullptr),
  };
  auto r = db_->Exec(db::CancelToken(),
                     "INSERT INTO query_history (id, workspace_id, connection_id, database, query, "
                     "created_at, connection_name, failed, error, duration_us)\n"
                     "VALUES (?, ?, ?, ?, ?, CURRENT_TIMESTAMP, ?, ?, ?, ?)",
                     args);
  if (!r) return std::unexpected(r.error());
  return {};
}

Result<std::vector<QueryHistory>> QueryHistoryStore::GetHistory(std::string_view workspace_id,
                                                                int64_t limit) {
  // Replaced before binding because SQLite reads a negative LIMIT as no limit: -1 would return the
  // whole workspace, and here gives 100.
  if (limit <= 0) limit = 100;
  const Param args[] = {std::string(workspace_id), limit};
  auto rows = db_->Query(db::CancelToken(),
                         "SELECT id, workspace_id, connection_id, database, query, created_at, "
                         "connection_name, failed, error, duration_us\n"
                         "FROM query_history\n"
                         "WHERE workspace_id = ?\n"
                         "ORDER BY created_at DESC\n"
                         "LIMIT ?",
                         args);
  if (!rows) return std::unexpected(rows.error());
  std::vector<QueryHistory> out;
  while (rows->Next()) {
    QueryHistory h;
    // The index i serves both arrays and the SELECT list, so these five columns must keep the same
    // order in all three.
    std::string* texts[] = {&h.id, &h.workspace_id, &h.connection_id, &h.database, &h.query};
    static const char* const kColumns[] = {"id", "workspace_id", "connection_id", "database", "query"};
    for (size_t i = 0; i < std::size(texts); ++i) {
      auto text = cells::Text(rows->Get(i), kColumns[i]);
      if (!text) return std::unexpected(text.error());
      *texts[i] = std::move(*text);
    }
    auto created = cells::Time(rows->Get(5), "created_at");
    if (!created) return std::unexpected(created.error());
    h.created_at = *created;
    auto name = cells::TextOr(rows->Get(6), "connection_name", "");
    auto failed = cells::IntOr(rows->Get(7), "failed", 0);
    auto error = cells::TextOr(rows->Get(8), "error", "");
    if (!name) return std::unexpected(name.error());
    if (!failed) return std::unexpected(failed.error());
    if (!error) return std::unexpected(error.error());
    h.connection_name = std::move(*name);
    h.failed = *failed != 0;
    h.error = std::move(*error);
    // NULL leaves duration_us unset, mirroring SaveQuery, so a stored 0 stays distinct from no
    // duration.
    if (!rows->Get(9).is_null()) {
      auto us = cells::Int(rows->Get(9), "duration_us");
      if (!us) return std::unexpected(us.error());
      h.duration_us = *us;
    }
    out.push_back(std::move(h));
  }
  // Next() also ends the loop on a failure, so without this check a broken read would pass for a
  // shorter history.
  if (auto err = rows->Err()) return std::unexpected(*err);
  return out;
}

// The affected row count is not examined, so clearing an empty workspace succeeds.
Status QueryHistoryStore::ClearHistory(std::string_view workspace_id) {
  const Param arg{std::string(workspace_id)};
  auto r = db_->Exec(db::CancelToken(), "DELETE FROM query_history WHERE workspace_id = ?", {&arg, 1});
  if (!r) return std::unexpected(r.error());
  return {};
}

// Matches on id alone, whatever the workspace; an unknown id also succeeds.
Status QueryHistoryStore::DeleteHistoryItem(std::string_view id) {
  const Param arg{std::string(id)};
  auto r = db_->Exec(db::CancelToken(), "DELETE FROM query_history WHERE id = ?", {&arg, 1});
  if (!r) return std::unexpected(r.error());
  return {};
}

}  // namespace morvane::store
