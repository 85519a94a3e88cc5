// The workspaces, for the bridge: the WorkspaceStore's operations, which
// log their own failures. The default workspace ("default") always exists
// after start and cannot be deleted. Thread-safe.
#pragma once

#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "models/workspace.hpp"
#include "store/database.hpp"
#include "store/workspace_store.hpp"

namespace morvane::services {

class WorkspaceService {
 public:
  explicit WorkspaceService(store::LocalDb db) : store_(std::move(db)) {}

  // Inserts the default workspace unless it exists.
  Status InitDefaultWorkspace() { return store_.InitDefaultWorkspace(); }
  Result<std::vector<models::Workspace>> GetWorkspaces() { return store_.GetWorkspaces(); }
  Result<models::Workspace> CreateWorkspace(std::string_view name) {
    return store_.CreateWorkspace(name);
  }
  Status DeleteWorkspace(std::string_view id) { return store_.DeleteWorkspace(id); }
  Status RenameWorkspace(std::string_view id, std::string_view name) {
    return store_.RenameWorkspace(id, name);
  }
  Status SetSavedQueriesPath(std::string_view id, std::string_view path) {
    return store_.UpdateWorkspaceSavedQueriesPath(id, path);
  }

 private:
  store::WorkspaceStore store_;
};

}  // namespace morvane::services
