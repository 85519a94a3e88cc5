// The tabs that were open in each workspace, kept so that they can be
// restored. Each SaveTabs replaces the workspace's whole set in one
// transaction, so a reader sees the old or the new set, never a mixture.
// Thread-safe: the local store serialises statements.
#pragma once

#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "models/saved_tab.hpp"
#include "store/database.hpp"

namespace morvane::store {

class TabStore {
 public:
  explicit TabStore(LocalDb db) : db_(std::move(db)) {}

  // Deletes the workspace's stored tabs and inserts the given ones in
  // order; a tab with its own workspaceId is stored under that workspace.
  // On any failure nothing of the call is stored and the old rows stay.
  Status SaveTabs(std::string_view workspace_id, const std::vector<models::SavedTab>& tabs);
  // By position. NULL text columns read as "", tab_type as "query",
  // orientation as "vertical", position as 0; a NULL id, workspace_id,
  // connection_id, is_dirty or is_active fails the read.
  Result<std::vector<models::SavedTab>> GetAllTabs(std::string_view workspace_id);
  Status DeleteTab(std::string_view id);

 private:
  LocalDb db_;
};

}  // namespace morvane::store
