/*
 * Keeps the list of workspaces in the workspaces table. Changes go through two helpers that log a
 * failure and return it: ExecLogged accepts a statement that touches no row, while UpdateOne
 * treats that as an error. Listing reads all rows into memory and fails as a whole if one of them
 * cannot be read.
 */
#include "store/workspace_store.hpp"

#include "base/log.hpp"
#include "base/uuid.hpp"
#include "store/cells.hpp"

namespace morvane::store {
namespace {

using db::Param;
using models::Workspace;

// The same id is written out in the SQL of InitDefaultWorkspace and in TabStore::SaveTabs; all of
// them have to agree.
constexpr char kDefaultId[] = "default";

// Does not look at the number of rows, so deleting an unknown id, or an insert that is ignored,
// counts as success.
Status ExecLogged(db::Pool& db, std::string_view message, std::string_view sql,
                  std::initializer_list<Param> params) {
  std::vector<Param> args(params);
  if (auto r = db.Exec(db::CancelToken(), sql, args); !r) return Logged(message, r.error());
  return {};
}

// An UPDATE of one workspace: one that finds none (deleted meanwhile) is an
// error, never a success that wrote nothing.
Status UpdateOne(db::Pool& db, std::string_view message, std::string_view sql,
                 std::initializer_list<Param> params) {
  std::vector<Param> args(params);
  auto r = db.Exec(db::CancelToken(), sql, args);
  if (!r) return Logged(message, r.error());
  // If the driver reports no count, value_or(1) lets the update pass; only a reported 0 is an
  // error. SQLite counts a matched row even if the new value equals the old, so renaming to the
  // same name succeeds.
  if (r->affected_rows.value_or(1) == 0) return Logged(message, Error{"workspace not found"});
  return {};
}

}  // namespace

Status WorkspaceStore::InitDefaultWorkspace() {
  // OR IGNORE skips the insert when the id is taken, which makes repeated calls harmless to a
  // renamed default workspace.
  return ExecLogged(*db_, "failed to init default workspace",
                    "INSERT OR IGNORE INTO workspaces (id, name, saved_queries_path) "
                    "VALUES ('default', 'Default Workspace', '')",
                    {});
}

Result<std::vector<Workspace>> WorkspaceStore::GetWorkspaces() {
  auto rows = db_->Query(db::CancelToken(),
                         "SELECT id, name, saved_queries_path, created_at FROM workspaces "
                         "ORDER BY created_at ASC");
  if (!rows) return Logged("failed to query workspaces", rows.error());
  std::vector<Workspace> out;
  while (rows->Next()) {
    auto id = cells::Text(rows->Get(0), "id");
    auto name = cells::Text(rows->Get(1), "name");
    auto path = cells::Text(rows->Get(2), "saved_queries_path");
    auto created = cells::TimeText(rows->Get(3), "created_at");
    // Goes over pointers, so the results are not copied and can be moved from below. The first bad
    // column in this order is the one reported.
    for (const auto* field : {&id, &name, &path, &created}) {
      if (!*field) return Logged("failed to scan workspace", field->error());
    }
    out.push_back(Workspace{std::move(*id), std::move(*name), std::move(*path), std::move(*created)});
  }
  // The loop also ends when reading fails midway; this keeps a partial list from being returned as
  // complete.
  if (auto err = rows->Err()) return Logged("failed to query workspaces", *err);
  return out;
}

Result<Workspace> WorkspaceStore::CreateWorkspace(std::string_view name) {
  // The empty path matches the '' that is inserted.
  Workspace w{NewUuid(), std::string(name), "", ""};
  if (auto r = ExecLogged(*db_, "failed to create workspace",
                          "INSERT INTO workspaces (id, name, saved_queries_path) VALUES (?, ?, '')",
                          {w.id, w.name});
      !r) {
    return std::unexpected(r.error());
  }
  return w;
}

Status WorkspaceStore::DeleteWorkspace(std::string_view id) {
  // Compared exactly, and refused before any SQL runs.
  if (id == kDefaultId) return Fail("cannot delete the default workspace");
  return ExecLogged(*db_, "failed to delete workspace", "DELETE FROM workspaces WHERE id = ?",
                    {std::string(id)});
}

Status WorkspaceStore::RenameWorkspace(std::string_view id, std::string_view name) {
  // The values follow the question marks: first the new name, then the id.
  return UpdateOne(*db_, "failed to rename workspace", "UPDATE workspaces SET name = ? WHERE id = ?",
                   {std::string(name), std::string(id)});
}

Status WorkspaceStore::UpdateWorkspaceSavedQueriesPath(std::string_view id, std::string_view path) {
  return UpdateOne(*db_, "failed to update workspace saved queries path",
                   "UPDATE workspaces SET saved_queries_path = ? WHERE id = ?",
                   {std::string(path), std::string(id)});
}

}  // namespace morvane::store
