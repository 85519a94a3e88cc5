// The saved queries of a workspace: the .sql files and sub-folders of the
// folder chosen for it. The folder is the only record; files added or
// removed by other programs show up at the next listing.
//
// Ids are paths relative to the workspace folder with "/" separators on
// every system. Every id, parent id and new name is checked before the disk
// is touched: an empty or absolute id, or one that leads out of the folder
// (through "..", or through a symbolic link inside it) is refused.
//
// No state between calls and no locks: calls work on the disk as it is when
// they run, and of two writes of one file the last wins.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "helpers/app_data.hpp"
#include "models/saved_query.hpp"
#include "models/workspace.hpp"
#include "store/database.hpp"

namespace morvane::services {

class SavedQueriesService {
 public:
  using WorkspaceLister = std::function<Result<std::vector<models::Workspace>>()>;
  using Clock = std::function<models::TimePoint()>;

  // NewSavedQueriesService: over a WorkspaceStore on db; with no db the
  // local store is opened here, and a failure there is logged and yields
  // nullptr.
  static std::unique_ptr<SavedQueriesService> New(
      store::LocalDb db, const helpers::AppDataDirFn& app_data_dir = helpers::GetAppDataDir);

  // workspaces answers every workspace (read anew by every call); clock
  // answers "now" for items that were just written.
  explicit SavedQueriesService(WorkspaceLister workspaces, Clock clock = SystemNow);

  // Every item below the folder, depth first, names in byte order, each
  // folder before its contents. Names starting with "." are skipped (a
  // folder with its contents); files count only with the exact extension
  // ".sql". Unreadable entries are skipped and a workspace without folder
  // has no items; a folder that is missing or cannot be read answers the
  // file system's error.
  Result<std::vector<models::SavedQuery>> GetSavedQueries(std::string_view workspace_id);

  // The same walk without reading the files: every content is "". A tree of
  // names needs no texts, and a large folder lists without a read per file.
  Result<std::vector<models::SavedQuery>> ListSavedQueries(std::string_view workspace_id);

  // One query as the listing shows it, its text read now. Refused, as the
  // listing leaves them out, for a folder ("cannot read content of a
  // directory") and for anything but a regular file ending in ".sql".
  Result<models::SavedQuery> ReadSavedQuery(std::string_view workspace_id, std::string_view id);

  // Creates a folder (with missing parents; an existing one is fine) or,
  // for any other item type, writes <name>.sql into the parent folder,
  // replacing a file of that name. Slashes and backslashes in the name
  // become "-"; a query name's own ".sql" ending is dropped.
  Result<models::SavedQuery> CreateSavedQuery(std::string_view workspace_id,
                                              const std::optional<std::string>& parent_id,
                                              std::string_view name, std::string_view item_type,
                                              std::string_view content);

  // Renames and moves an item (a folder with its contents; no parent moves
  // it to the top level) and, for a file, writes content into it. Moving
  // onto another existing item is refused rather than replacing it.
  Status UpdateSavedQuery(std::string_view workspace_id, std::string_view id,
                          const std::optional<std::string>& parent_id, std::string_view name,
                          std::string_view content);

  // Rewrites a file; "cannot update content of a directory" for a folder.
  // With expected_modified, the modification time the caller read the file
  // with (its updatedAt), a file that changed since is left alone and
  // kChangedOnDisk answered, so another program's edit is never replaced
  // unseen. Answers the file's modification time after the write.
  Result<models::Timestamp> UpdateSavedQueryContent(
      std::string_view workspace_id, std::string_view id, std::string_view content,
      const std::optional<std::string>& expected_modified = std::nullopt);

  static constexpr std::string_view kChangedOnDisk = "saved query changed on disk";

  // Removes an item, a folder with everything in it; a missing one is fine.
  Status DeleteSavedQuery(std::string_view workspace_id, std::string_view id);

  static models::TimePoint SystemNow();

 private:
  // The workspace's folder; "" when none is chosen.
  Result<std::filesystem::path> WorkspaceFolder(std::string_view workspace_id);
  Result<std::filesystem::path> RequireFolder(std::string_view workspace_id);
  // An existing item's path relative to the workspace's folder and where it
  // leads inside that folder; refused when it would lead out of it.
  struct ItemPlace {
    std::filesystem::path rel;
    std::filesystem::path path;
  };
  Result<ItemPlace> Locate(std::string_view workspace_id, std::string_view id);
  Result<std::vector<models::SavedQuery>> Walk(std::string_view workspace_id, bool with_content);

  WorkspaceLister workspaces_;
  Clock clock_;
};

}  // namespace morvane::services
