/*
 * Stores a workspace's open tabs as rows of workspace_tabs and reads them back. A save is one
 * transaction that checks the workspace, deletes its rows, inserts the given tabs and commits. A
 * read selects the rows by position and hands each to ReadTab; the first row that cannot be read
 * fails the whole call. The SELECT and ReadTab are tied together by column number alone.
 */
#include "store/tab_store.hpp"

#include "base/log.hpp"
#include "store/cells.hpp"

namespace morvane::store {
namespace {

using db::Param;
using models::SavedTab;

// Reads the current row by number, so the order of the SELECT in GetAllTabs must match: the texts
// of the table below are columns 0 to 7, then come position (8), is_dirty (9), is_active (10) and
// saved_query_path (11).
Result<SavedTab> ReadTab(const db::Rows& rows) {
  SavedTab t;
  struct TextField {
    std::string* out;
    const char* column;
    std::optional<std::string_view> if_null;  // none: NULL is an error
  };
  // The place in this list is the column number. An empty fallback is still a fallback: it turns
  // NULL into "", while nullopt makes NULL an error.
  const TextField texts[] = {
      {&t.id, "id", std::nullopt},
      {&t.workspace_id, "workspace_id", std::nullopt},
      {&t.connection_id, "connection_id", std::nullopt},
      {&t.database, "database", ""},
      {&t.query, "query", ""},
      {&t.title, "title", ""},
      {&t.tab_type, "tab_type", "query"},
      {&t.orientation, "orientation", "vertical"},
  };
  size_t column = 0;
  for (const TextField& f : texts) {
    const db::Value v = rows.Get(column++);
    auto text = f.if_null ? cells::TextOr(v, f.column, *f.if_null) : cells::Text(v, f.column);
    if (!text) return std::unexpected(text.error());
    *f.out = std::move(*text);
  }
  auto position = cells::IntOr(rows.Get(8), "position", 0);
  auto dirty = cells::Int(rows.Get(9), "is_dirty");
  auto active = cells::Int(rows.Get(10), "is_active");
  auto saved_query = cells::TextOr(rows.Get(11), "saved_query_path", "");
  if (!position) return std::unexpected(position.error());
  if (!dirty) return std::unexpected(dirty.error());
  if (!active) return std::unexpected(active.error());
  if (!saved_query) return std::unexpected(saved_query.error());
  t.position = static_cast<int>(*position);
  // Exactly 1 is true; a stored 2 reads as false.
  t.is_dirty = *dirty == 1;
  t.is_active = *active == 1;
  t.saved_query_path = std::move(*saved_query);
  return t;
}

}  // namespace

Status TabStore::SaveTabs(std::string_view workspace_id, const std::vector<SavedTab>& tabs) {
  const db::CancelToken ctx;
  // Every early return drops the transaction, which rolls it back and
  // leaves the old rows in place.
  auto tx = db_->Begin(ctx);
  if (!tx) return std::unexpected(tx.error());

  const Param ws{std::string(workspace_id)};
  // Tabs of a workspace deleted meanwhile would be rows nothing lists (the
  // default workspace is never deleted).
  if (workspace_id != "default") {
    // Asked through the transaction, so the check belongs to the same unit of work as the writes
    // below.
    auto found = tx->Query(ctx, "SELECT 1 FROM workspaces WHERE id = ?", {&ws, 1});
    if (!found) return std::unexpected(found.error());
    if (!found->Next()) return Fail("workspace not found: " + std::string(workspace_id));
  }
  // Has to come before the inserts: a tab kept from the last save has the same id and would
  // collide with its own old row.
  if (auto r = tx->Exec(ctx, "DELETE FROM workspace_tabs WHERE workspace_id = ?", {&ws, 1}); !r) {
    return std::unexpected(r.error());
  }
  {
    auto insert = tx->Prepare(
        ctx,
        "INSERT INTO workspace_tabs (id, workspace_id, connection_id, database, query, title, "
        "tab_type, orientation, position, is_dirty, is_active, saved_query_path)\n"
        "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
    if (!insert) return std::unexpected(insert.error());
    for (const SavedTab& t : tabs) {
      // The values follow the column list of the INSERT one for one. The flags are written as 0 or
      // 1, the form ReadTab expects.
      const Param args[] = {
          t.id,
          t.workspace_id.empty() ? std::string(workspace_id) : t.workspace_id,
          t.connection_id,
          t.database,
          t.query,
          t.title,
          t.tab_type,
          t.orientation,
          int64_t{t.position},
          int64_t{t.is_dirty ? 1 : 0},
          int64_t{t.is_active ? 1 : 0},
          t.saved_query_path,
      };
      if (auto r = insert->Exec(ctx, args); !r) return std::unexpected(r.error());
    }
  }  // the statement is released before the commit
  return tx->Commit();
}

Result<std::vector<SavedTab>> TabStore::GetAllTabs(std::string_view workspace_id) {
  const Param ws{std::string(workspace_id)};
  auto rows = db_->Query(db::CancelToken(),
                         "SELECT id, workspace_id, connection_id, database, query, title, tab_type, "
                         "orientation, position, is_dirty, is_active, saved_query_path\n"
                         "FROM workspace_tabs\n"
                         "WHERE workspace_id = ?\n"
                         "ORDER BY position ASC",
                         {&ws, 1});
  if (!rows) return Logged("failed to query workspace_tabs", rows.error());
  std::vector<SavedTab> out;
  while (rows->Next()) {
    auto tab = ReadTab(*rows);
    if (!tab) return Logged("failed to scan workspace_tab", tab.error());
    out.push_back(std::move(*tab));
  }
  // Next() also returns false when reading breaks off, so without this check a shortened list
  // would pass for the complete one.
  if (auto err = rows->Err()) return Logged("failed to query workspace_tabs", *err);
  return out;
}

Status TabStore::DeleteTab(std::string_view id) {
  const Param arg{std::string(id)};
  // The number of deleted rows is not looked at, so an id that no row has is a success too.
  if (auto r = db_->Exec(db::CancelToken(), "DELETE FROM workspace_tabs WHERE id = ?", {&arg, 1}); !r) {
    return std::unexpected(r.error());
  }
  return {};
}

}  // namespace morvane::store
