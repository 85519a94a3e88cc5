/*
 * Turns a workspace's folder on disk into a tree of query and folder items, and carries edits of
 * those items back to it. Calls on a single item look up the workspace through workspaces_, check
 * ids, parents and names as text, follow symbolic links with Contained, and only then change the
 * disk. Listings go another way: SavedQueriesService::Walk opens the top folder, resolves it once
 * and hands it to a Walker, which recurses and fills one shared vector. A listing can also change
 * the disk, because it removes stale temporaries it meets.
 */
#include "services/saved_queries_service.hpp"

#include <algorithm>
#include <deque>

#include "base/log.hpp"
#include "helpers/files.hpp"
#include "store/workspace_store.hpp"

namespace morvane::services {
namespace fs = std::filesystem;
using models::SavedQuery;

namespace {

constexpr char kQueryType[] = "query";
constexpr char kFolderType[] = "folder";
constexpr int kMaxLinkHops = 40;

// The match is case-sensitive, so "a.SQL" does not count. Callers cut the last four characters of
// a name once this has answered true, so the ending tested here and that 4 must change together.
bool HasSqlExtension(std::string_view name) {
  return name.size() >= 4 && name.ends_with(".sql");
}

std::string CleanName(std::string_view name) {
  std::string out(name);
  std::replace(out.begin(), out.end(), '/', '-');
  std::replace(out.begin(), out.end(), '\\', '-');
  return out;
}

// The relative path that an id (or parent id) names, refused unless it
// stays inside the workspace folder on paper. For a parent, "" and "." name
// the folder itself.
Result<fs::path> RelativePath(std::string_view id, bool is_parent) {
  const char* what = is_parent ? "invalid parent id" : "invalid saved query id";
  auto refuse = [&](std::string_view why) {
    return Fail(std::string(what) + " \"" + std::string(id) + "\": " + std::string(why));
  };
  // A path object can hold a NUL, but system calls stop reading at it, so the path opened would be
  // shorter than the one checked.
  if (id.find('\0') != std::string_view::npos) return refuse("it contains a NUL character");
  fs::path p(id);  // "/" is a separator on every system
  // Joining an absolute path to a folder with "/" throws the folder away, so Contained would no
  // longer start from the workspace folder.
  if (p.has_root_name() || p.has_root_directory()) return refuse("absolute paths are not allowed");
  // Normalising folds inner ".." away before the test below: "a/../b" becomes "b" and is accepted,
  // while "a/../../b" becomes "../b" and is refused. After this step a ".." can only stand at the
  // front, so looking at the first component is enough.
  fs::path norm = p.lexically_normal();
  if (!norm.empty() && !norm.has_filename()) norm = norm.parent_path();  // "a/" is "a"
  if (norm == ".") norm.clear();
  // This also catches ids such as "a/..", which normalise to the folder itself. It has to come
  // before the look at the first component, as an empty path has none to dereference.
  if (norm.empty()) {
    if (is_parent) return norm;
    return refuse("it must name an item inside the workspace folder");
  }
  if (*norm.begin() == "..") return refuse("it leads outside the workspace folder");
  return norm;
}

// A name for a new item: folder names must name a new folder.
Result<std::string> ItemName(std::string_view name, bool is_folder) {
  if (name.find('\0') != std::string_view::npos) return Fail("invalid name: it contains a NUL character");
  std::string clean = CleanName(name);
  // Joined to the parent, these three would name the parent itself or the folder above it instead
  // of a new one. The test runs on the cleaned name. A query name of ".." needs no such test,
  // because the added extension makes it "...sql", an ordinary file name.
  if (is_folder && (clean.empty() || clean == "." || clean == "..")) {
    return Fail("invalid folder name \"" + clean + "\"");
  }
  return clean;
}

// Like realpath, but a missing tail is kept as written. Used only to see
// where a path really leads.
Result<fs::path> ResolveLinks(const fs::path& absolute) {
  fs::path out = absolute.root_path();
  const fs::path rel = absolute.relative_path();
  std::deque<fs::path> todo(rel.begin(), rel.end());
  int hops = 0;
  bool missing = false;
  while (!todo.empty()) {
    fs::path part = std::move(todo.front());
    todo.pop_front();
    // A trailing slash gives an empty last component. Dropping it keeps the result free of an
    // extra element that would make the component-wise comparison in IsWithin fail.
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      out = out.parent_path();
      continue;
    }
    fs::path next = out / part;
    if (!missing) {
      std::error_code ec;
      fs::file_status st = fs::symlink_status(next, ec);
      // Tested before ec, because a missing entry may set ec as well, and a missing one is no
      // failure here: an item about to be created does not exist yet. From then on the components
      // are appended without further lookups.
      if (st.type() == fs::file_type::not_found) {
        missing = true;
      } else if (ec) {
        return std::unexpected(helpers::FsError("lstat", next, ec));
      } else if (fs::is_symlink(st)) {
        // The count covers the whole path, not one component. Forty links are followed and the
        // 41st is an error, which ends cycles such as a -> b -> a.
        if (++hops > kMaxLinkHops) {
          return std::unexpected(
              helpers::FsError("lstat", next, std::make_error_code(std::errc::too_many_symbolic_link_levels)));
        }
        fs::path target = fs::read_symlink(next, ec);
        if (ec) return std::unexpected(helpers::FsError("readlink", next, ec));
        if (target.is_absolute()) out = target.root_path();
        const fs::path target_rel = target.relative_path();
        todo.insert(todo.begin(), target_rel.begin(), target_rel.end());
        continue;
      }
    }
    out = std::move(next);
  }
  return out;
}

// Compares whole components, not characters: /w/ab is not within /w/a, though its text starts the
// same. A path equal to root counts as within. Both paths must already be resolved by
// ResolveLinks.
bool IsWithin(const fs::path& p, const fs::path& root) {
  return std::mismatch(root.begin(), root.end(), p.begin(), p.end()).first == root.end();
}

// folder/rel after checking that no symbolic link on the way leads out of
// the folder.
Result<fs::path> Contained(const fs::path& folder, const fs::path& rel, std::string_view id) {
  fs::path root = fs::absolute(folder).lexically_normal();
  // The folder itself may be reached through a link, so both sides are resolved; comparing a
  // resolved item with an unresolved root would refuse valid items.
  auto real_root = ResolveLinks(root);
  if (!real_root) return std::unexpected(real_root.error());
  auto real = ResolveLinks(root / rel);
  if (!real) return std::unexpected(real.error());
  if (!IsWithin(*real, *real_root)) {
    return Fail("invalid saved query id \"" + std::string(id) +
                "\": it leads outside the workspace folder");
  }
  // The unresolved path is returned on purpose: deleting or renaming then acts on a link itself,
  // not on the file it leads to.
  return folder / rel;
}

// Gives "/" separators on every system, so ids built here match those the Walker joins by hand.
std::string Relative(const fs::path& rel) { return rel.generic_string(); }

Result<models::TimePoint> ModifiedAt(const fs::path& path) {
  std::error_code ec;
  auto ft = fs::last_write_time(path, ec);
  if (ec) return std::unexpected(helpers::FsError("stat", path, ec));
  return std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::file_clock::to_sys(ft));
}

// Falls back to the clock when the file's time cannot be read, so the item is still listed rather
// than dropped.
models::Timestamp ModTime(const fs::path& path, const SavedQueriesService::Clock& clock) {
  auto modified = ModifiedAt(path);
  return models::InLocalZone(modified ? *modified : clock());
}

// Lives for one listing only. It holds references to the service's clock and the caller's vector
// and a view of the workspace id, so it must not outlive that call. real_root must come from
// ResolveLinks, since LeadsInside compares against it. The fields are filled by position, so their
// order matters.
struct Walker {
  fs::path real_root;
  std::string_view workspace_id;
  const SavedQueriesService::Clock& clock;
  std::vector<SavedQuery>& out;
  bool with_content;

  void Walk(const fs::path& dir, const std::string& rel_dir) {
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    if (ec) return;  // an unreadable folder is skipped with its contents
    // The kind as the folder listing reports it (no lookup per entry):
    // links are not followed, so a linked folder is never walked into.
    std::vector<std::pair<std::string, fs::file_type>> entries;
    // Entries are gathered first and emitted after sorting. If reading the folder fails midway,
    // the names gathered so far are still listed.
    for (; it != fs::directory_iterator(); it.increment(ec)) {
      if (ec) break;
      std::string name = it->path().filename().string();
      // Must come before the skip of hidden names, as these temporaries start with "." themselves.
      if (IsLeftoverRewrite(name)) RemoveIfStale(it->path());
      if (name.empty() || name[0] == '.') continue;
      std::error_code kind_ec;
      // The link test comes first because is_directory and is_regular_file look through a link;
      // asked first, they would report a linked folder as a folder.
      fs::file_type type = it->is_symlink(kind_ec)        ? fs::file_type::symlink
                           : it->is_directory(kind_ec)    ? fs::file_type::directory
                           : it->is_regular_file(kind_ec) ? fs::file_type::regular
                                                          : fs::file_type::unknown;
      if (kind_ec) continue;
      entries.emplace_back(std::move(name), type);
    }
    // Names are unique within a folder, so the type never decides the order. Upper case sorts
    // before lower case: "Z.sql" comes before "a.sql".
    std::sort(entries.begin(), entries.end());  // byte order of names

    std::optional<std::string> parent;
    // Items at the top level keep an unset parent, not an empty string.
    if (!rel_dir.empty()) parent = rel_dir;
    for (const auto& [name, type] : entries) {
      std::string id = rel_dir.empty() ? name : rel_dir + "/" + name;
      fs::path path = dir / name;
      if (type == fs::file_type::directory) {
        Add(id, parent, name, kFolderType, "", ModTime(path, clock));
        Walk(path, id);
        continue;
      }
      if (!HasSqlExtension(name)) continue;
      // Only files are read: a pipe or device under a .sql name could
      // block the listing or never end.
      if (type == fs::file_type::symlink) {
        std::error_code target_ec;
        // is_regular_file follows the link, so links to folders and links whose target is gone are
        // left out here.
        if (!LeadsInside(path) || !fs::is_regular_file(path, target_ec)) continue;
      } else if (type != fs::file_type::regular) {
        continue;
      }
      if (!with_content) {
        Add(id, parent, name.substr(0, name.size() - 4), kQueryType, "", ModTime(path, clock));
        continue;
      }
      models::TimePoint modified;
      auto content = helpers::ReadFile(path, &modified);
      // A file whose read fails stays in the list with empty text, and its time is then looked up
      // separately.
      Add(id, parent, name.substr(0, name.size() - 4), kQueryType, content ? *content : "",
          content ? models::InLocalZone(modified) : ModTime(path, clock));
    }
  }

  // The hidden temporary of a rewrite of a saved query (".a.sql.1a2b3c4d.tmp").
  static bool IsLeftoverRewrite(std::string_view name) {
    // The 13 characters cut off are the length of ".1a2b3c4d.tmp": ".a.sql.1a2b3c4d.tmp" leaves
    // ".a.sql", which passes. Temporaries of files with another extension are left alone.
    return name.starts_with('.') && helpers::IsTemporaryName(name) &&
           name.substr(0, name.size() - 13).ends_with(".sql");
  }

  // A rewrite that was killed before its rename leaves its temporary; one
  // older than any write in progress goes.
  static void RemoveIfStale(const fs::path& path) {
    std::error_code ec;
    // The link itself is examined, so a symbolic link under such a name is not removed.
    if (!fs::is_regular_file(fs::symlink_status(path, ec))) return;
    auto changed = fs::last_write_time(path, ec);
    // A temporary written 30 seconds ago stays, as its write may still be running; one from two
    // minutes ago goes. A time in the future also keeps it. A failed removal is ignored, and the
    // next listing tries again.
    if (ec || changed > fs::file_time_type::clock::now() - std::chrono::minutes(1)) return;
    fs::remove(path, ec);
  }

  // A link is listed only when it stays in the folder, as every other call
  // refuses the ones that do not.
  bool LeadsInside(const fs::path& path) {
    // Prepared the same way as real_root, absolute and normalised first, so that the two can be
    // compared. A link that cannot be resolved, such as one in a cycle, counts as leading outside.
    auto real = ResolveLinks(fs::absolute(path).lexically_normal());
    return real && IsWithin(*real, real_root);
  }

  void Add(std::string id, const std::optional<std::string>& parent, std::string name,
           const char* type, std::string content, models::Timestamp modified) {
    SavedQuery q;
    q.id = std::move(id);
    q.workspace_id = std::string(workspace_id);
    q.parent_id = parent;
    q.name = std::move(name);
    q.item_type = type;
    q.content = std::move(content);
    // Only the modification time is read from disk, so it serves as the creation time too.
    q.created_at = modified;
    q.updated_at = modified;
    out.push_back(std::move(q));
  }
};

}  // namespace

std::unique_ptr<SavedQueriesService> SavedQueriesService::New(
    store::LocalDb db, const helpers::AppDataDirFn& app_data_dir) {
  if (!db) {
    auto opened = store::InitDatabase(app_data_dir);
    if (!opened) {
      log::Error("failed to initialize database for SavedQueriesService",
                 {{"error", opened.error().message}});
      return nullptr;
    }
    db = std::move(*opened);
  }
  // Shared ownership, because std::function needs a callable that can be copied; the store lives
  // as long as the lister that captured it.
  auto workspaces = std::make_shared<store::WorkspaceStore>(std::move(db));
  return std::make_unique<SavedQueriesService>([workspaces] { return workspaces->GetWorkspaces(); });
}

SavedQueriesService::SavedQueriesService(WorkspaceLister workspaces, Clock clock)
    : workspaces_(std::move(workspaces)), clock_(std::move(clock)) {}

models::TimePoint SavedQueriesService::SystemNow() {
  return std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
}

Result<fs::path> SavedQueriesService::WorkspaceFolder(std::string_view workspace_id) {
  auto all = workspaces_();
  if (!all) return std::unexpected(all.error());
  for (const models::Workspace& w : *all) {
    // An empty path is a success here. The callers differ on it: Walk answers an empty list,
    // RequireFolder an error.
    if (w.id == workspace_id) return fs::path(w.saved_queries_path);
  }
  return Fail("workspace not found");
}

Result<fs::path> SavedQueriesService::RequireFolder(std::string_view workspace_id) {
  auto folder = WorkspaceFolder(workspace_id);
  if (folder && folder->empty()) return Fail("saved queries path not set for workspace");
  return folder;
}

// Does not ask whether the item exists, since ResolveLinks accepts a missing tail. Callers that
// need an existing item must check for themselves.
Result<SavedQueriesService::ItemPlace> SavedQueriesService::Locate(std::string_view workspace_id,
                                                                   std::string_view id) {
  auto folder = RequireFolder(workspace_id);
  if (!folder) return std::unexpected(folder.error());
  auto rel = RelativePath(id, /*is_parent=*/false);
  if (!rel) return std::unexpected(rel.error());
  auto path = Contained(*folder, *rel, id);
  if (!path) return std::unexpected(path.error());
  return ItemPlace{*std::move(rel), *std::move(path)};
}

Result<std::vector<SavedQuery>> SavedQueriesService::GetSavedQueries(std::string_view workspace_id) {
  return Walk(workspace_id, /*with_content=*/true);
}

Result<std::vector<SavedQuery>> SavedQueriesService::ListSavedQueries(std::string_view workspace_id) {
  return Walk(workspace_id, /*with_content=*/false);
}

Result<std::vector<SavedQuery>> SavedQueriesService::Walk(std::string_view workspace_id, bool with_content) {
  auto folder = WorkspaceFolder(workspace_id);
  if (!folder) return std::unexpected(folder.error());
  std::vector<SavedQuery> items;
  if (folder->empty()) return items;
  // A folder that went away or cannot be read is told, not shown as an
  // empty one: the user has to choose it again or another.
  std::error_code ec;
  // The Walker passes silently over a folder it cannot open, so the top one is opened here just to
  // get its error.
  fs::directory_iterator probe(*folder, ec);
  if (ec) return std::unexpected(helpers::FsError("open", *folder, ec));
  auto real_root = ResolveLinks(fs::absolute(*folder).lexically_normal());
  if (!real_root) return items;
  Walker walker{*real_root, workspace_id, clock_, items, with_content};
  walker.Walk(*folder, "");
  return items;
}

Result<SavedQuery> SavedQueriesService::ReadSavedQuery(std::string_view workspace_id, std::string_view id) {
  auto item = Locate(workspace_id, id);
  if (!item) return std::unexpected(item.error());
  const fs::path& path = item->path;
  const fs::path& rel = item->rel;
  std::error_code ec;
  // Follows links, so a link to a regular file inside the folder can be read, just as it is
  // listed.
  fs::file_status st = fs::status(path, ec);
  if (ec) return std::unexpected(helpers::FsError("stat", path, ec));
  if (fs::is_directory(st)) return Fail("cannot read content of a directory");
  // A pipe or device under a .sql name could block the read.
  const std::string name = rel.filename().string();
  if (!fs::is_regular_file(st) || !HasSqlExtension(name)) {
    return Fail("invalid saved query id \"" + std::string(id) + "\": it names no saved query");
  }
  models::TimePoint modified;
  auto content = helpers::ReadFile(path, &modified);
  if (!content) return std::unexpected(content.error());

  SavedQuery q;
  q.id = Relative(rel);
  q.workspace_id = std::string(workspace_id);
  // For "a/b.sql" the parent is "a"; for "b.sql" it stays unset, as in a listing.
  if (rel.has_parent_path()) q.parent_id = Relative(rel.parent_path());
  q.name = name.substr(0, name.size() - 4);
  q.item_type = kQueryType;
  q.content = std::move(*content);
  q.created_at = models::InLocalZone(modified);
  q.updated_at = q.created_at;
  return q;
}

Result<SavedQuery> SavedQueriesService::CreateSavedQuery(
    std::string_view workspace_id, const std::optional<std::string>& parent_id, std::string_view name,
    std::string_view item_type, std::string_view content) {
  auto folder = RequireFolder(workspace_id);
  if (!folder) return std::unexpected(folder.error());
  const bool is_folder = item_type == kFolderType;
  auto clean = ItemName(name, is_folder);
  if (!clean) return std::unexpected(clean.error());
  // A query named "x.sql" becomes "x" here and gets its extension back below, so the file is x.sql
  // and not x.sql.sql.
  if (item_type == kQueryType && HasSqlExtension(*clean)) clean->resize(clean->size() - 4);
  auto parent = RelativePath(parent_id.value_or(""), /*is_parent=*/true);
  if (!parent) return std::unexpected(parent.error());

  // ItemName has replaced the slashes, so the name adds one component and cannot climb out of the
  // parent.
  fs::path rel = *parent / (is_folder ? *clean : *clean + ".sql");
  auto path = Contained(*folder, rel, Relative(rel));
  if (!path) return std::unexpected(path.error());
  if (is_folder) {
    if (auto made = helpers::MakeFolders(*path, 0755); !made) return std::unexpected(made.error());
  } else {
    if (auto written = helpers::WriteFileAtomic(*path, content, 0644, helpers::ExistingFile::kKeep);
        !written) {
      return std::unexpected(written.error());
    }
  }

  SavedQuery q;
  q.id = Relative(rel);
  q.workspace_id = std::string(workspace_id);
  q.parent_id = parent_id;
  q.name = *clean;
  q.item_type = std::string(item_type);
  q.content = std::string(content);
  q.created_at = models::InLocalZone(clock_());
  q.updated_at = q.created_at;
  return q;
}

Status SavedQueriesService::UpdateSavedQuery(std::string_view workspace_id, std::string_view id,
                                             const std::optional<std::string>& parent_id,
                                             std::string_view name, std::string_view content) {
  auto folder = RequireFolder(workspace_id);
  if (!folder) return std::unexpected(folder.error());
  auto old_rel = RelativePath(id, /*is_parent=*/false);
  if (!old_rel) return std::unexpected(old_rel.error());
  auto parent = RelativePath(parent_id.value_or(""), /*is_parent=*/true);
  if (!parent) return std::unexpected(parent.error());
  auto old_path = Contained(*folder, *old_rel, id);
  if (!old_path) return std::unexpected(old_path.error());

  std::error_code ec;
  // The caller passes no item type, so the disk decides. This must come before ItemName, whose
  // rules differ for folders.
  fs::file_status st = fs::status(*old_path, ec);
  if (ec) return std::unexpected(helpers::FsError("stat", *old_path, ec));
  const bool is_folder = fs::is_directory(st);
  auto clean = ItemName(name, is_folder);
  if (!clean) return std::unexpected(clean.error());
  if (!is_folder && HasSqlExtension(*clean)) clean->resize(clean->size() - 4);

  // With id "a/x.sql", parent "b" and name "y" the target is "b/y.sql"; without a parent it is
  // "y.sql".
  fs::path new_rel = *parent / (is_folder ? *clean : *clean + ".sql");
  auto new_path = Contained(*folder, new_rel, Relative(new_rel));
  if (!new_path) return std::unexpected(new_path.error());

  // When only the text changes, both paths are equal and the rename is skipped.
  if (new_path->lexically_normal() != old_path->lexically_normal()) {
    // A rename would silently replace another saved query; the same file
    // under another spelling (a case-only rename on some systems) is fine.
    if (fs::exists(fs::symlink_status(*new_path, ec)) && !fs::equivalent(*old_path, *new_path, ec)) {
      return Fail("an item named \"" + Relative(new_rel) + "\" already exists");
    }
    // No folders are created on the way, so a move into a parent that does not exist fails here.
    fs::rename(*old_path, *new_path, ec);
    if (ec) {
      return Fail("rename " + old_path->string() + " " + new_path->string() + ": " +
                  helpers::ErrorText(ec));
    }
  }
  // Written after the move, to the new path. If this write fails, the error is returned although
  // the item already bears its new name.
  if (!is_folder) return helpers::WriteFileAtomic(*new_path, content, 0644, helpers::ExistingFile::kKeep);
  return {};
}

Result<models::Timestamp> SavedQueriesService::UpdateSavedQueryContent(
    std::string_view workspace_id, std::string_view id, std::string_view content,
    const std::optional<std::string>& expected_modified) {
  auto item = Locate(workspace_id, id);
  if (!item) return std::unexpected(item.error());
  const fs::path& path = item->path;
  std::optional<models::Timestamp> expected;
  // An empty string means the same as no value: the file is written without a comparison. A value
  // that cannot be parsed is refused, since writing anyway would skip the check the caller asked
  // for.
  if (expected_modified && !expected_modified->empty()) {
    expected = models::ParseRfc3339(*expected_modified);
    if (!expected) return Fail("invalid modification time \"" + *expected_modified + "\"");
  }
  std::error_code ec;
  fs::file_status st = fs::status(path, ec);
  if (ec) return std::unexpected(helpers::FsError("stat", path, ec));
  if (fs::is_directory(st)) return Fail("cannot update content of a directory");
  if (expected) {
    auto modified = ModifiedAt(path);
    if (!modified) return std::unexpected(modified.error());
    // The times must be equal; a file with an older time, such as a restored copy, also counts as
    // changed.
    if (*modified != expected->time) return Fail(std::string(kChangedOnDisk));
  }
  // Through a temporary and a rename: killed halfway, the old text stays.
  if (auto written = helpers::WriteFileAtomic(path, content, 0644, helpers::ExistingFile::kKeep);
      !written) {
    return std::unexpected(written.error());
  }
  // Read again after the write, so the caller can pass the answer as expected_modified next time.
  // The text is already saved by now, so a failed lookup falls back to the clock instead of
  // reporting an error.
  auto modified = ModifiedAt(path);
  return models::InLocalZone(modified ? *modified : clock_());
}

Status SavedQueriesService::DeleteSavedQuery(std::string_view workspace_id, std::string_view id) {
  // Locate refuses ids that normalise to the folder itself, such as "", "." or "a/..". Without
  // that, remove_all below would delete the whole workspace folder.
  auto item = Locate(workspace_id, id);
  if (!item) return std::unexpected(item.error());
  const fs::path& path = item->path;
  std::error_code ec;
  fs::remove_all(path, ec);  // a symbolic link goes, not what it points to
  if (ec) return std::unexpected(helpers::FsError("remove", path, ec));
  return {};
}

}  // namespace morvane::services
