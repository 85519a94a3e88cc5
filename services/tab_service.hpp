// The saved tabs of each workspace, for the bridge: the TabStore's
// operations with their logs. Thread-safe.
#pragma once

#include <memory>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "helpers/app_data.hpp"
#include "models/saved_tab.hpp"
#include "store/tab_store.hpp"

namespace morvane::services {

class TabService {
 public:
  // NewTabService: over db; with no db the local store is opened here, and
  // a failure there is logged and yields nullptr.
  static std::unique_ptr<TabService> New(
      store::LocalDb db, const helpers::AppDataDirFn& app_data_dir = helpers::GetAppDataDir);

  explicit TabService(store::TabStore tab_store) : tab_store_(std::move(tab_store)) {}

  // Replaces the workspace's stored tabs (see TabStore::SaveTabs).
  Status SaveTabs(std::string_view workspace_id, const std::vector<models::SavedTab>& tabs);
  // The workspace's tabs by position; none stored is an empty list, which
  // crosses the bridge as null.
  Result<std::vector<models::SavedTab>> GetSavedTabs(std::string_view workspace_id);
  Status DeleteSavedTab(std::string_view id);

 private:
  store::TabStore tab_store_;
};

}  // namespace morvane::services
