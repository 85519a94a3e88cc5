// The list of workspaces, each with its saved-queries folder. The default
// workspace ("default", "Default Workspace") always exists after start and
// cannot be deleted. Thread-safe: the local store serialises statements.
#pragma once

#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "models/workspace.hpp"
#include "store/database.hpp"

namespace morvane::store {

class WorkspaceStore {
 public:
  explicit WorkspaceStore(LocalDb db) : db_(std::move(db)) {}

  // Inserts the default workspace unless a row "default" exists (which
  // keeps its name and folder).
  Status InitDefaultWorkspace();
  // Oldest first; created_at as RFC 3339 UTC text.
  Result<std::vector<models::Workspace>> GetWorkspaces();
  // A new workspace with a random id; created_at is answered "" (the
  // stored time is not read back).
  Result<models::Workspace> CreateWorkspace(std::string_view name);
  // "cannot delete the default workspace" for "default". Only the row goes:
  // connections, tabs, history and the folder on disk stay.
  Status DeleteWorkspace(std::string_view id);
  Status RenameWorkspace(std::string_view id, std::string_view name);
  Status UpdateWorkspaceSavedQueriesPath(std::string_view id, std::string_view path);

 private:
  LocalDb db_;
};

}  // namespace morvane::store
