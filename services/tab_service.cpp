/*
 * Puts logging around the tab store's save, load and delete. Each call goes straight to the store
 * held by the service; a failure is logged and handed back unchanged, so callers still have to
 * handle it. The factory settles which database the store uses before the service exists.
 */
#include "services/tab_service.hpp"

#include "base/log.hpp"

namespace morvane::services {

std::unique_ptr<TabService> TabService::New(store::LocalDb db,
                                            const helpers::AppDataDirFn& app_data_dir) {
  // A database passed in is used as it is, and app_data_dir is then not consulted. Callers must
  // check for nullptr, the only sign of a failed open.
  if (!db) {
    auto opened = store::InitDatabase(app_data_dir);
    if (!opened) {
      log::Error("failed to initialize database for TabService", {{"error", opened.error().message}});
      return nullptr;
    }
    db = std::move(*opened);
  }
  return std::make_unique<TabService>(store::TabStore(std::move(db)));
}

Status TabService::SaveTabs(std::string_view workspace_id, const std::vector<models::SavedTab>& tabs) {
  if (auto r = tab_store_.SaveTabs(workspace_id, tabs); !r) {
    log::Error("failed to save tabs", {{"error", r.error().message}});
    return r;
  }
  log::Info("tabs saved successfully", {{"count", tabs.size()}});
  return {};
}

Result<std::vector<models::SavedTab>> TabService::GetSavedTabs(std::string_view workspace_id) {
  auto tabs = tab_store_.GetAllTabs(workspace_id);
  if (!tabs) {
    log::Error("failed to get saved tabs", {{"error", tabs.error().message}});
    return tabs;
  }
  log::Info("loaded saved tabs", {{"count", tabs->size()}});
  return tabs;
}

Status TabService::DeleteSavedTab(std::string_view id) {
  if (auto r = tab_store_.DeleteTab(id); !r) {
    log::Error("failed to delete saved tab", {{"id", id}, {"error", r.error().message}});
    return r;
  }
  log::Info("saved tab deleted", {{"id", id}});
  return {};
}

}  // namespace morvane::services
