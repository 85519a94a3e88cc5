/*
 * Runs SavedQueriesService against real folders on disk and checks both its answers and what it
 * leaves in the files. The fixture feeds the service two workspaces, "ws" with a folder and "bare"
 * without one, plus a fixed clock. Tests arrange files with Spit, call the service, then compare
 * through List, Slurp or Snapshot. Refusals are checked by exact message where the wording
 * matters, and often by a snapshot taken before and after. The last test builds the service from a
 * database instead of from the fixture's callbacks.
 */
#include "services/saved_queries_service.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

#include "store/test_db.hpp"
#include "store/workspace_store.hpp"
#include "testing/test_servers.hpp"

namespace morvane::services {
namespace {

namespace fs = std::filesystem;
using models::SavedQuery;

// A file that cannot be opened gives an empty string, the same as an empty file. Tests that care
// about the difference therefore check fs::exists separately.
std::string Slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Makes missing parent folders and replaces earlier content. The stream is a temporary, so it is
// flushed and closed before the function returns and the service sees the full text at once.
void Spit(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

// Every path below root with its kind and, for files, content: what a test
// compares to see that nothing on disk changed.
std::map<std::string, std::string> Snapshot(const fs::path& root) {
  std::map<std::string, std::string> out;
  // The iterator does not descend into linked folders by default, so a link to the outside folder
  // adds one entry and a link loop cannot trap the walk.
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    std::string rel = it->path().lexically_relative(root).generic_string();
    // Links must be tested before folders, because is_directory() follows a link and would record
    // a linked folder as "dir", losing its target. Slurp would likewise read through a link to a
    // file.
    if (fs::is_symlink(it->symlink_status())) {
      out[rel] = "link:" + fs::read_symlink(it->path()).string();
    } else if (it->is_directory()) {
      out[rel] = "dir";
    } else {
      // Whatever is neither link nor folder is read as a file, so a tree holding a named pipe must
      // not be passed in: opening the pipe would block.
      out[rel] = Slurp(it->path());
    }
  }
  return out;
}

// The 250 ms keep the fraction of a second in play: a created item whose time was cut to whole
// seconds would no longer equal kNow.
const models::TimePoint kNow =
    models::TimePoint(std::chrono::seconds(1714558830) + std::chrono::milliseconds(250));

// Members are initialised in declaration order, not in the order of use: dir_ must stay ahead of
// folder_ and outside_, whose paths are built from it. The service's callback reads folder_
// through this, so the fixture must outlive each call to the service.
class SavedQueriesTest : public ::testing::Test {
 protected:
  SavedQueriesTest()
      : service_(
            [this]() -> Result<std::vector<models::Workspace>> {
              return std::vector<models::Workspace>{
                  {"ws", "Work", folder_.string(), ""},
                  {"bare", "No folder", "", ""},
              };
            },
            [] { return kNow; }) {
    // The two folders are siblings, so from inside the workspace "../outside/secret.sql" names a
    // real file. A path check that failed to stop it would find something to read, change or
    // delete.
    fs::create_directories(folder_);
    fs::create_directories(outside_);
    Spit(outside_ / "secret.sql", "outside");
  }

  // The part of a SavedQuery a test can write down in advance. Times are left out because they
  // come from the disk, and the defaulted comparison covers the remaining fields, including the
  // difference between no parent and an empty one.
  struct Item {
    std::string id;
    std::string type;
    std::optional<std::string> parent;
    std::string name;
    std::string content;
    bool operator==(const Item&) const = default;
  };

  std::vector<Item> List() {
    auto all = service_.GetSavedQueries("ws");
    // ASSERT_TRUE cannot be used here, as it returns without a value. The message is only
    // evaluated when the check fails, so error() is not called on a success; the early return
    // below then keeps a failure from being dereferenced.
    EXPECT_TRUE(all) << all.error().message;
    std::vector<Item> out;
    if (!all) return out;
    for (const SavedQuery& q : *all) {
      EXPECT_EQ(q.workspace_id, "ws");
      out.push_back({q.id, q.item_type, q.parent_id, q.name, q.content});
    }
    return out;
  }

  // folder_ is a plain path that stays the same when a test removes the folder or puts a file in
  // its place, which lets one service meet several states of the disk.
  morvane::testing::TempDir dir_;
  fs::path folder_ = dir_.path() / "queries";
  fs::path outside_ = dir_.path() / "outside";
  SavedQueriesService service_;
};

TEST_F(SavedQueriesTest, TheWalkListsFoldersAndSqlFilesDepthFirstInByteOrder) {
  Spit(folder_ / "a.sql", "SELECT 1");
  Spit(folder_ / "B.sql", "SELECT 2");  // upper case sorts first
  Spit(folder_ / "b.txt", "not a query");
  Spit(folder_ / "A.SQL", "extension is case sensitive");
  Spit(folder_ / ".hidden.sql", "hidden");
  Spit(folder_ / ".sql", "hidden too");
  Spit(folder_ / ".git" / "x.sql", "inside a hidden folder");
  Spit(folder_ / "sub" / "c.sql", "SELECT 3");
  Spit(folder_ / "sub" / "deeper" / "d.sql", "");
  // Shows that siblings are sorted folder by folder, not by whole path. As plain strings
  // "sub-z.sql" comes before "sub/c.sql", since '-' is 0x2D and '/' is 0x2F, yet here it must
  // follow everything under "sub".
  Spit(folder_ / "sub-z.sql", "after sub and its contents");
  fs::create_directories(folder_ / "empty");
  // The kind on disk decides, not the ending: this is listed as a folder and keeps its full name,
  // while a query's name loses ".sql".
  fs::create_directories(folder_ / "dir.sql");
  ASSERT_EQ(::mkfifo((folder_ / "pipe.sql").c_str(), 0644), 0);  // would block a read

  // Parents precede their contents, and parent_id is the id of the enclosing folder, absent at the
  // top. "B.sql" leads because 'B' is 0x42 and 'a' is 0x61. The hidden entries, the text file,
  // "A.SQL" and the pipe are absent.
  std::vector<Item> want = {
      {"B.sql", "query", std::nullopt, "B", "SELECT 2"},
      {"a.sql", "query", std::nullopt, "a", "SELECT 1"},
      {"dir.sql", "folder", std::nullopt, "dir.sql", ""},
      {"empty", "folder", std::nullopt, "empty", ""},
      {"sub", "folder", std::nullopt, "sub", ""},
      {"sub/c.sql", "query", "sub", "c", "SELECT 3"},
      {"sub/deeper", "folder", "sub", "deeper", ""},
      {"sub/deeper/d.sql", "query", "sub/deeper", "d", ""},
      {"sub-z.sql", "query", std::nullopt, "sub-z", "after sub and its contents"},
  };
  EXPECT_EQ(List(), want);
}

// The panel's listing is the same walk with no texts; a query's text is
// read when it is opened, as it is on disk then.
TEST_F(SavedQueriesTest, TheListingWithoutTextsAndOneQueryReadWhenOpened) {
  Spit(folder_ / "a.sql", "SELECT 1");
  Spit(folder_ / "sub" / "c d.sql", "SELECT 3");
  Spit(folder_ / "sub" / "notes.txt", "not a query");
  fs::create_directories(folder_ / "sub" / "dir.sql");
  ASSERT_EQ(::mkfifo((folder_ / "pipe.sql").c_str(), 0644), 0);
  fs::create_symlink(outside_ / "secret.sql", folder_ / "out.sql");

  auto full = service_.GetSavedQueries("ws");
  auto listed = service_.ListSavedQueries("ws");
  // Both results are dereferenced below, so the test has to stop here if either failed.
  ASSERT_TRUE(full && listed);
  ASSERT_EQ(listed->size(), full->size());
  for (size_t i = 0; i < full->size(); ++i) {
    SavedQuery without = (*full)[i];
    // Blanking the text and comparing whole objects means ids, kinds and times must agree as well,
    // in the same order.
    without.content = "";
    EXPECT_EQ((*listed)[i], without) << without.id;
  }

  Spit(folder_ / "sub" / "c d.sql", "SELECT 'changed since the listing'");
  // The id is normalised before use: "sub/./c d.sql" is answered as "sub/c d.sql", the form a
  // listing gives.
  auto read = service_.ReadSavedQuery("ws", "sub/./c d.sql");
  ASSERT_TRUE(read) << read.error().message;
  EXPECT_EQ(read->id, "sub/c d.sql");
  EXPECT_EQ(read->parent_id, "sub");
  EXPECT_EQ(read->name, "c d");
  EXPECT_EQ(read->item_type, "query");
  EXPECT_EQ(read->content, "SELECT 'changed since the listing'");
  auto stamp = std::chrono::time_point_cast<std::chrono::nanoseconds>(
      std::chrono::file_clock::to_sys(fs::last_write_time(folder_ / "sub" / "c d.sql")));
  EXPECT_EQ(read->updated_at, models::InLocalZone(stamp));
  auto top = service_.ReadSavedQuery("ws", "a.sql");
  ASSERT_TRUE(top);
  EXPECT_EQ(top->parent_id, std::nullopt);
  EXPECT_EQ(top->content, "SELECT 1");

  // Each row stops at a different check. A folder, a non-query and a path leading out get their
  // own wording, whereas "gone.sql" is a well-formed id that fails only when the file is looked
  // up. Workspace errors come from the last two rows.
  struct Refused {
    std::string workspace, id, error;
  } refused[] = {
      {"ws", "sub", "cannot read content of a directory"},
      {"ws", "sub/dir.sql", "cannot read content of a directory"},
      {"ws", "sub/notes.txt", "invalid saved query id \"sub/notes.txt\": it names no saved query"},
      {"ws", "pipe.sql", "invalid saved query id \"pipe.sql\": it names no saved query"},
      {"ws", "gone.sql", "stat " + (folder_ / "gone.sql").string() + ": no such file or directory"},
      {"ws", "../outside/secret.sql", "invalid saved query id \"../outside/secret.sql\": it leads outside the workspace folder"},
      {"ws", "out.sql", "invalid saved query id \"out.sql\": it leads outside the workspace folder"},
      {"ws", "", "invalid saved query id \"\": it must name an item inside the workspace folder"},
      {"bare", "a.sql", "saved queries path not set for workspace"},
      {"nope", "a.sql", "workspace not found"},
  };
  for (const auto& c : refused) {
    auto r = service_.ReadSavedQuery(c.workspace, c.id);
    ASSERT_FALSE(r) << c.id;
    EXPECT_EQ(r.error().message, c.error) << c.id;
  }
}

TEST_F(SavedQueriesTest, ItemTimesAreTheModificationTimesInLocalTime) {
  Spit(folder_ / "a.sql", "x");
  // 10:00:00.005 UTC on 1 May 2024. The 5 ms show that the listing keeps fractions of a second.
  auto stamp = std::chrono::file_clock::from_sys(std::chrono::sys_days(std::chrono::year(2024) / 5 / 1) +
                                                 std::chrono::hours(10) + std::chrono::milliseconds(5));
  fs::last_write_time(folder_ / "a.sql", stamp);
  auto all = service_.GetSavedQueries("ws");
  ASSERT_TRUE(all);
  ASSERT_EQ(all->size(), 1u);
  auto want = models::InLocalZone(std::chrono::time_point_cast<std::chrono::nanoseconds>(
      std::chrono::file_clock::to_sys(stamp)));
  // A listing has one time per file to go by, so both fields carry the modification time.
  EXPECT_EQ((*all)[0].created_at, want);
  EXPECT_EQ((*all)[0].updated_at, want);
}

// A folder deleted (or replaced) behind the program's back is an error the
// panel can show, not an empty folder.
TEST_F(SavedQueriesTest, WorkspacesWithoutAFolderListNothingAndAGoneFolderIsAnError) {
  auto bare = service_.GetSavedQueries("bare");
  ASSERT_TRUE(bare);
  EXPECT_TRUE(bare->empty());
  // The workspace still names this path, which is what separates the error below from the empty
  // list of a workspace that has no path at all.
  fs::remove_all(folder_);
  auto missing = service_.GetSavedQueries("ws");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "open " + folder_.string() + ": no such file or directory");
  // With the folder gone, its path is free for a regular file, so the same call now fails for a
  // different reason.
  Spit(folder_, "a file where the folder was");
  auto not_a_folder = service_.GetSavedQueries("ws");
  ASSERT_FALSE(not_a_folder);
  EXPECT_EQ(not_a_folder.error().message, "open " + folder_.string() + ": not a directory");
  auto unknown = service_.GetSavedQueries("nope");
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().message, "workspace not found");
}

TEST_F(SavedQueriesTest, OperationsNeedAWorkspaceWithAFolder) {
  // No "q.sql" exists in either case, yet the messages speak of the workspace: it is resolved
  // before the item is looked for.
  for (const char* ws : {"bare", "nope"}) {
    SCOPED_TRACE(ws);
    std::string want = std::string(ws) == "bare" ? "saved queries path not set for workspace"
                                                 : "workspace not found";
    auto created = service_.CreateSavedQuery(ws, std::nullopt, "q", "query", "x");
    ASSERT_FALSE(created);
    EXPECT_EQ(created.error().message, want);
    auto updated = service_.UpdateSavedQuery(ws, "q.sql", std::nullopt, "r", "x");
    ASSERT_FALSE(updated);
    EXPECT_EQ(updated.error().message, want);
    auto rewritten = service_.UpdateSavedQueryContent(ws, "q.sql", "x");
    ASSERT_FALSE(rewritten);
    EXPECT_EQ(rewritten.error().message, want);
    auto deleted = service_.DeleteSavedQuery(ws, "q.sql");
    ASSERT_FALSE(deleted);
    EXPECT_EQ(deleted.error().message, want);
  }
  EXPECT_TRUE(Snapshot(folder_).size() == 0);
}

TEST_F(SavedQueriesTest, CreateCleansNamesAndWritesFiles) {
  // The rows run in order in one folder. One exact ".sql" ending is dropped, slashes and
  // backslashes become '-', then ".sql" is added: "a\b.sql" goes to "a\b", "a-b" and the file
  // "a-b.sql". "Mixed Case.SQL" has no such ending, so it gains one.
  struct Case {
    std::string name;
    std::string file;
    std::string answered_name;
  } cases[] = {
      {"x.sql", "x.sql", "x"},
      {"x", "x.sql", "x"},  // replaces the file of the first case
      {"a/b", "a-b.sql", "a-b"},
      {"a\\b.sql", "a-b.sql", "a-b"},
      {"Mixed Case.SQL", "Mixed Case.SQL.sql", "Mixed Case.SQL"},
      {".sql", ".sql", ""},  // created, though hidden from listings
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The text is made from the uncleaned name, so rows that share a file, such as "x.sql" and
    // "x", still write different content and the later one can be told apart.
    auto q = service_.CreateSavedQuery("ws", std::nullopt, c.name, "query", "-- " + c.name);
    ASSERT_TRUE(q) << q.error().message;
    EXPECT_EQ(q->id, c.file);
    EXPECT_EQ(q->name, c.answered_name);
    EXPECT_EQ(q->parent_id, std::nullopt);
    EXPECT_EQ(q->item_type, "query");
    EXPECT_EQ(q->content, "-- " + c.name);
    // Creation answers with the injected clock's time, unlike a listing, which reads the file's
    // own.
    EXPECT_EQ(q->created_at, models::InLocalZone(kNow));
    EXPECT_EQ(q->updated_at, q->created_at);
    EXPECT_EQ(Slurp(folder_ / c.file), "-- " + c.name);
  }
  struct stat st {};
  ASSERT_EQ(::stat((folder_ / "x.sql").c_str(), &st), 0);
  // The mask can only be read by setting it, so it is set to 0 and put straight back. With a mask
  // of 022 the file is expected as 0644, with 077 as 0600.
  mode_t mask = ::umask(0);
  ::umask(mask);
  EXPECT_EQ(st.st_mode & 0777, 0644 & ~mask);
  // The second row replaced the first row's "-- x.sql". Creating a query overwrites an existing
  // one, whereas renaming onto one is refused.
  EXPECT_EQ(Slurp(folder_ / "x.sql"), "-- x");
  EXPECT_EQ(List().size(), 3u);  // x, a-b and Mixed Case.SQL; .sql is hidden
}

TEST_F(SavedQueriesTest, CreateFoldersAndItemsInsideThem) {
  auto folder = service_.CreateSavedQuery("ws", std::nullopt, "reports", "folder", "ignored");
  ASSERT_TRUE(folder) << folder.error().message;
  EXPECT_EQ(folder->id, "reports");
  EXPECT_EQ(folder->item_type, "folder");
  EXPECT_TRUE(fs::is_directory(folder_ / "reports"));
  EXPECT_TRUE(service_.CreateSavedQuery("ws", std::nullopt, "reports", "folder", ""));  // exists: fine

  // The parent's trailing slash vanishes from the id but not from parent_id, and the slash in the
  // name is cleaned, so one folder "2024-05" is made rather than two nested ones.
  auto nested = service_.CreateSavedQuery("ws", std::string("reports/"), "2024/05", "folder", "");
  ASSERT_TRUE(nested) << nested.error().message;
  EXPECT_EQ(nested->id, "reports/2024-05");
  EXPECT_EQ(nested->parent_id, "reports/");  // as given

  auto q = service_.CreateSavedQuery("ws", std::string("reports/2024-05"), "monthly.sql", "query", "SELECT");
  ASSERT_TRUE(q) << q.error().message;
  EXPECT_EQ(q->id, "reports/2024-05/monthly.sql");
  EXPECT_EQ(Slurp(folder_ / "reports" / "2024-05" / "monthly.sql"), "SELECT");

  // An empty parent places the item at the top like an absent one, but the answer still holds an
  // empty string, not nullopt.
  auto top = service_.CreateSavedQuery("ws", std::string(""), "top", "query", "");
  ASSERT_TRUE(top);
  EXPECT_EQ(top->id, "top.sql");
  EXPECT_EQ(top->parent_id, "");

  // Any type but "folder" is a file; its name keeps a ".sql" ending.
  auto other = service_.CreateSavedQuery("ws", std::nullopt, "odd.sql", "snippet", "");
  ASSERT_TRUE(other);
  // Only the type "query" has the ending removed first, so it appears twice here.
  EXPECT_EQ(other->id, "odd.sql.sql");

  // A file needs its folder; a folder is made with its parents.
  auto orphan = service_.CreateSavedQuery("ws", std::string("missing"), "q", "query", "");
  ASSERT_FALSE(orphan);
  EXPECT_EQ(orphan.error().message,
            "open " + (folder_ / "missing" / "q.sql").string() + ": no such file or directory");
  EXPECT_TRUE(service_.CreateSavedQuery("ws", std::string("p1/p2"), "f", "folder", ""));
  EXPECT_TRUE(fs::is_directory(folder_ / "p1" / "p2" / "f"));

  auto hidden = service_.CreateSavedQuery("ws", std::nullopt, ".private", "folder", "");
  ASSERT_TRUE(hidden);
  EXPECT_TRUE(fs::is_directory(folder_ / ".private"));
  for (const Item& item : List()) EXPECT_EQ(item.id.find(".private"), std::string::npos);

  // These names would point at the parent folder itself or the one above it. They are refused even
  // though "reports" exists and is a valid parent.
  for (const char* bad : {"", ".", ".."}) {
    SCOPED_TRACE(bad);
    auto r = service_.CreateSavedQuery("ws", std::string("reports"), bad, "folder", "");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, std::string("invalid folder name \"") + bad + "\"");
  }
}

TEST_F(SavedQueriesTest, UpdateRenamesMovesAndRewrites) {
  Spit(folder_ / "sub" / "c.sql", "old");
  ASSERT_TRUE(service_.UpdateSavedQuery("ws", "sub/c.sql", std::string("sub"), "d", "new"));
  EXPECT_FALSE(fs::exists(folder_ / "sub" / "c.sql"));
  EXPECT_EQ(Slurp(folder_ / "sub" / "d.sql"), "new");

  // An absent parent means the top level, not "leave it where it is": the file moves out of "sub".
  // A caller that only renames has to pass the current parent again, as the call above does.
  ASSERT_TRUE(service_.UpdateSavedQuery("ws", "sub/d.sql", std::nullopt, "d.sql", "top"));
  EXPECT_EQ(Slurp(folder_ / "d.sql"), "top");
  EXPECT_FALSE(fs::exists(folder_ / "sub" / "d.sql"));

  // The new path equals the old one. That must count as a plain rewrite, not as a clash with an
  // existing item.
  ASSERT_TRUE(service_.UpdateSavedQuery("ws", "d.sql", std::nullopt, "d", "same path"));
  EXPECT_EQ(Slurp(folder_ / "d.sql"), "same path");

  // A folder moves with its contents and no file is written.
  Spit(folder_ / "f" / "inner" / "q.sql", "kept");
  fs::create_directories(folder_ / "dest");
  // The name is cleaned as on creation, giving "g-h", but a folder gets no ".sql" and the content
  // argument is dropped.
  ASSERT_TRUE(service_.UpdateSavedQuery("ws", "f", std::string("dest"), "g/h", "ignored"));
  EXPECT_EQ(Slurp(folder_ / "dest" / "g-h" / "inner" / "q.sql"), "kept");
  EXPECT_FALSE(fs::exists(folder_ / "f"));
  EXPECT_FALSE(fs::exists(folder_ / "dest" / "g-h.sql"));

  auto gone = service_.UpdateSavedQuery("ws", "nothing.sql", std::nullopt, "x", "");
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().message, "stat " + (folder_ / "nothing.sql").string() + ": no such file or directory");

  // The target would be "dest/g-h/dest", inside the folder being moved. The move has to fail with
  // the tree intact.
  auto into_itself = service_.UpdateSavedQuery("ws", "dest", std::string("dest/g-h"), "dest", "");
  ASSERT_FALSE(into_itself);
  EXPECT_TRUE(fs::is_directory(folder_ / "dest" / "g-h"));
}

TEST_F(SavedQueriesTest, UpdateDoesNotReplaceAnotherItem) {
  Spit(folder_ / "a.sql", "A");
  Spit(folder_ / "b.sql", "B");
  Spit(folder_ / "sub" / "a.sql", "sub A");
  auto before = Snapshot(folder_);
  // The name "b" becomes "b.sql" before the check for an existing item, so the clash is found
  // although the names as typed differ.
  auto renamed = service_.UpdateSavedQuery("ws", "a.sql", std::nullopt, "b", "A2");
  ASSERT_FALSE(renamed);
  EXPECT_EQ(renamed.error().message, "an item named \"b.sql\" already exists");
  // Here the clash comes from the move: the name stays "a", but the top level already has an
  // "a.sql".
  auto moved = service_.UpdateSavedQuery("ws", "sub/a.sql", std::nullopt, "a", "x");
  ASSERT_FALSE(moved);
  // An equal snapshot proves that the new text was not written to the source before the rename was
  // refused.
  EXPECT_EQ(Snapshot(folder_), before);
}

TEST_F(SavedQueriesTest, RewriteAndDelete) {
  Spit(folder_ / "q.sql", "old");
  Spit(folder_ / "dir" / "deep" / "x.sql", "x");
  ASSERT_TRUE(service_.UpdateSavedQueryContent("ws", "q.sql", "new"));
  EXPECT_EQ(Slurp(folder_ / "q.sql"), "new");
  auto on_folder = service_.UpdateSavedQueryContent("ws", "dir", "x");
  ASSERT_FALSE(on_folder);
  EXPECT_EQ(on_folder.error().message, "cannot update content of a directory");
  // A rewrite needs an existing file; it never stands in for creation, as the next check confirms.
  EXPECT_FALSE(service_.UpdateSavedQueryContent("ws", "missing.sql", "x"));
  EXPECT_FALSE(fs::exists(folder_ / "missing.sql"));

  ASSERT_TRUE(service_.DeleteSavedQuery("ws", "dir"));
  EXPECT_FALSE(fs::exists(folder_ / "dir"));
  // Deleting an absent item succeeds, so repeating a delete is harmless to the caller.
  ASSERT_TRUE(service_.DeleteSavedQuery("ws", "dir"));  // already gone
  ASSERT_TRUE(service_.DeleteSavedQuery("ws", "q.sql"));
  EXPECT_TRUE(fs::is_empty(folder_));
}

// A rewrite killed at any moment leaves the old text or the new one, never
// a part; the file keeps its permissions; what a killed rewrite leaves
// behind goes with a later listing.
TEST_F(SavedQueriesTest, ARewriteKilledHalfwayLeavesTheOldOrTheNewText) {
  const fs::path file = folder_ / "q.sql";
  // 2 MiB and 3 MiB of different letters: large enough for a kill to land inside a write, and any
  // cut or mixed result differs from both texts.
  const std::string a(2 << 20, 'a');
  const std::string b(3 << 20, 'b');
  Spit(file, a);
  // Differs from the 0644 that new files ask for, so a rewrite that swapped in a file with default
  // permissions would show.
  ASSERT_EQ(::chmod(file.c_str(), 0640), 0);
  std::mt19937 random(17);
  for (int round = 0; round < 40; ++round) {
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // The child never leaves this loop and SIGKILL runs no destructors, so it cannot go on to
      // the rest of the test or tear down the fixture its parent is using.
      for (int i = 0;; ++i) (void)service_.UpdateSavedQueryContent("ws", "q.sql", i % 2 ? a : b);
    }
    // Between 2,000 and 31,999 microseconds. The fixed seed repeats the same delays on each run,
    // though where a kill lands still depends on scheduling.
    std::this_thread::sleep_for(std::chrono::microseconds(2000 + random() % 30000));
    kill(child, SIGKILL);
    // Waiting both reaps the child and makes sure it is gone before the file is read.
    waitpid(child, nullptr, 0);
    const std::string text = Slurp(file);
    // Only the size is printed, since the text runs to megabytes.
    ASSERT_TRUE(text == a || text == b) << "round " << round << ": " << text.size() << " bytes";
  }
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);

  // Temporaries of killed rewrites are hidden, and go once they are older
  // than any write in progress.
  std::vector<fs::path> leftovers;
  for (const auto& entry : fs::directory_iterator(folder_)) {
    if (entry.path().extension() == ".tmp") leftovers.push_back(entry.path());
  }
  // Named like a leftover of "q.sql" but just written, so only its age protects it from the
  // clean-up.
  const fs::path fresh = folder_ / ".q.sql.0123abcd.tmp";
  Spit(fresh, "a write in progress");
  // Made an hour old below, so only its name protects it: no ".sql" stands before the hex digits.
  const fs::path foreign = folder_ / ".notes.0123abcd.tmp";
  Spit(foreign, "not ours");
  for (const fs::path& p : leftovers) {
    fs::last_write_time(p, fs::file_time_type::clock::now() - std::chrono::hours(1));
  }
  fs::last_write_time(foreign, fs::file_time_type::clock::now() - std::chrono::hours(1));
  // This call does the clean-up as well as the listing, so the checks on the leftovers must come
  // after it.
  EXPECT_EQ(List(), (std::vector<Item>{{"q.sql", "query", std::nullopt, "q", Slurp(file)}}));
  for (const fs::path& p : leftovers) EXPECT_FALSE(fs::exists(p)) << p;
  EXPECT_TRUE(fs::exists(fresh));
  EXPECT_TRUE(fs::exists(foreign));
}

// Save from an open tab names the modification time it read the file with:
// a file that another program changed since is not replaced unless the
// caller writes without one.
TEST_F(SavedQueriesTest, RewriteLeavesAFileChangedSinceItWasRead) {
  const fs::path file = folder_ / "q.sql";
  Spit(file, "v1");
  // Formats the time as a caller would hold it, so the comparison also covers the trip through
  // text and back.
  auto stamp_of_listing = [&] {
    auto all = service_.GetSavedQueries("ws");
    EXPECT_TRUE(all && all->size() == 1);
    return all && !all->empty() ? models::FormatRfc3339(all->front().updated_at) : "";
  };
  const std::string read_at = stamp_of_listing();

  auto mine = service_.UpdateSavedQueryContent("ws", "q.sql", "mine", read_at);
  ASSERT_TRUE(mine) << mine.error().message;
  EXPECT_EQ(Slurp(file), "mine");
  // A successful rewrite answers with the file's new modification time, which a caller can pass to
  // its next save without listing again.
  const std::string written_at = models::FormatRfc3339(*mine);
  EXPECT_EQ(written_at, stamp_of_listing()) << "the answer is what the next listing reports";

  // Another program's edit, a second later.
  Spit(file, "theirs");
  // The time is moved by hand because two quick writes may get the same stamp on a coarse file
  // system, and the edit would then go unnoticed.
  fs::last_write_time(file, fs::last_write_time(file) + std::chrono::seconds(1));
  // Both the stamp from before our own save and the one from after it are out of date now.
  for (const std::string& stale : {read_at, written_at}) {
    auto refused = service_.UpdateSavedQueryContent("ws", "q.sql", "mine again", stale);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, SavedQueriesService::kChangedOnDisk);
  }
  EXPECT_EQ(Slurp(file), "theirs");

  // A stamp that cannot be parsed is an error, not a missing one; treating it as missing would
  // skip the check and replace the file.
  auto bad_stamp = service_.UpdateSavedQueryContent("ws", "q.sql", "x", std::string("yesterday"));
  ASSERT_FALSE(bad_stamp);
  EXPECT_EQ(bad_stamp.error().message, "invalid modification time \"yesterday\"");
  EXPECT_FALSE(service_.UpdateSavedQueryContent("ws", "gone.sql", "x", written_at));
  EXPECT_FALSE(fs::exists(folder_ / "gone.sql"));

  // The user chose to replace it; an empty stamp checks nothing either.
  ASSERT_TRUE(service_.UpdateSavedQueryContent("ws", "q.sql", "mine again", std::nullopt));
  EXPECT_EQ(Slurp(file), "mine again");
  ASSERT_TRUE(service_.UpdateSavedQueryContent("ws", "q.sql", "last", std::string()));
  EXPECT_EQ(Slurp(file), "last");
}

// Ids, parent ids and names that would reach outside the workspace folder
// are refused before anything on disk changes.
TEST_F(SavedQueriesTest, PathsLeadingOutOfTheFolderAreRefused) {
  Spit(folder_ / "a.sql", "A");
  Spit(folder_ / "sub" / "c.sql", "C");
  fs::create_directory_symlink(outside_, folder_ / "link");
  fs::create_symlink(outside_ / "secret.sql", folder_ / "escape.sql");
  // The target does not exist, so a write that followed this link would create a file outside. The
  // path is relative to the link's own folder.
  fs::create_symlink("../outside/new.sql", folder_ / "dangling.sql");
  fs::create_symlink("hop", folder_ / "hop");  // a loop
  const auto inside_before = Snapshot(folder_);
  const auto outside_before = Snapshot(outside_);

  // The last id needs its length of 14 given: built from the literal alone it would end at the
  // zero byte and become the valid id "a.sql".
  const std::string ids[] = {
      "", ".", "./", "../x.sql", "/etc/passwd", "a/../../b", "sub/../..", "sub/../../outside/secret.sql",
      "link/secret.sql", "link", "escape.sql", "dangling.sql", "hop", std::string("a.sql\0/../../x", 14),
  };
  for (const std::string& id : ids) {
    SCOPED_TRACE("id " + id);
    auto updated = service_.UpdateSavedQuery("ws", id, std::nullopt, "renamed", "changed");
    EXPECT_FALSE(updated);
    auto rewritten = service_.UpdateSavedQueryContent("ws", id, "changed");
    EXPECT_FALSE(rewritten);
    auto deleted = service_.DeleteSavedQuery("ws", id);
    EXPECT_FALSE(deleted);
    // EXPECT_FALSE lets the test go on after a failure, so error() is read only when there is one.
    if (!deleted) {
      EXPECT_NE(deleted.error().message, "") << "a clear error";
    }
  }
  // "a.sql" is a valid item in the update below, so what gets refused there is the parent alone.
  const std::string parents[] = {"..", "../outside", "/tmp", "sub/../..", "link", "link/deeper"};
  for (const std::string& parent : parents) {
    SCOPED_TRACE("parent " + parent);
    EXPECT_FALSE(service_.CreateSavedQuery("ws", parent, "new", "query", "changed"));
    EXPECT_FALSE(service_.CreateSavedQuery("ws", parent, "newdir", "folder", ""));
    EXPECT_FALSE(service_.UpdateSavedQuery("ws", "a.sql", parent, "a", "changed"));
  }
  // Names cannot climb either: slashes are cleaned, and these are refused.
  EXPECT_FALSE(service_.CreateSavedQuery("ws", std::string("sub"), "..", "folder", ""));
  EXPECT_FALSE(service_.UpdateSavedQuery("ws", "sub", std::nullopt, "..", ""));
  // The name turns into "dangling.sql", the link planted above, so creating it would write through
  // to the outside folder.
  EXPECT_FALSE(service_.CreateSavedQuery("ws", std::nullopt, "dangling", "query", "changed"));

  // One comparison after all the attempts catches a change made by any of them, even by a call
  // that reported failure.
  EXPECT_EQ(Snapshot(folder_), inside_before);
  EXPECT_EQ(Snapshot(outside_), outside_before);

  auto absolute = service_.DeleteSavedQuery("ws", "/etc/passwd");
  EXPECT_EQ(absolute.error().message, "invalid saved query id \"/etc/passwd\": absolute paths are not allowed");
  auto climbing = service_.DeleteSavedQuery("ws", "a/../../b");
  // The first ".." only cancels "a"; the second one climbs above the folder.
  EXPECT_EQ(climbing.error().message, "invalid saved query id \"a/../../b\": it leads outside the workspace folder");
  auto linked = service_.UpdateSavedQueryContent("ws", "escape.sql", "x");
  EXPECT_EQ(linked.error().message, "invalid saved query id \"escape.sql\": it leads outside the workspace folder");
}

TEST_F(SavedQueriesTest, LinksThatStayInsideWorkAndOnlyThoseAreListed) {
  Spit(folder_ / "real" / "q.sql", "inside");
  fs::create_directory_symlink("real", folder_ / "alias");
  fs::create_symlink("real/q.sql", folder_ / "shortcut.sql");
  fs::create_symlink(outside_ / "secret.sql", folder_ / "escape.sql");

  // The link to a file is listed as a query with its target's text. "alias" is left out, so the
  // contents of "real" do not appear twice, and "escape.sql" is left out because it leads outside.
  std::vector<Item> want = {
      {"real", "folder", std::nullopt, "real", ""},
      {"real/q.sql", "query", "real", "q", "inside"},
      {"shortcut.sql", "query", std::nullopt, "shortcut", "inside"},
  };
  EXPECT_EQ(List(), want);

  // Not being listed does not make a linked folder unusable: an id or parent that passes through
  // it works while the real path stays inside.
  ASSERT_TRUE(service_.UpdateSavedQueryContent("ws", "alias/q.sql", "via alias"));
  EXPECT_EQ(Slurp(folder_ / "real" / "q.sql"), "via alias");
  ASSERT_TRUE(service_.CreateSavedQuery("ws", std::string("alias"), "n", "query", "n"));
  EXPECT_EQ(Slurp(folder_ / "real" / "n.sql"), "n");
  // A workspace folder that is itself a link is the user's choice.
  fs::create_directory_symlink(folder_, dir_.path() / "folder-link");
  // The containment check has to compare against the resolved folder; measured against the link's
  // own path, each item would seem to lie outside.
  SavedQueriesService via_link([this]() -> Result<std::vector<models::Workspace>> {
    return std::vector<models::Workspace>{{"ws", "", (dir_.path() / "folder-link").string(), ""}};
  });
  EXPECT_TRUE(via_link.UpdateSavedQueryContent("ws", "real/q.sql", "through the folder link"));
  EXPECT_EQ(Slurp(folder_ / "real" / "q.sql"), "through the folder link");
}

TEST(SavedQueriesServiceNew, ReadsTheWorkspacesFromTheLocalStore) {
  store::TestDb t;
  store::WorkspaceStore workspaces(t.db);
  ASSERT_TRUE(workspaces.InitDefaultWorkspace());
  morvane::testing::TempDir folder;
  // The path is stored through WorkspaceStore and read back by the service, so the two meet only
  // in the database.
  ASSERT_TRUE(workspaces.UpdateWorkspaceSavedQueriesPath("default", folder.path().string()));
  auto service = SavedQueriesService::New(t.db);
  ASSERT_NE(service, nullptr);
  auto q = service->CreateSavedQuery("default", std::nullopt, "q", "query", "SELECT 1");
  ASSERT_TRUE(q) << q.error().message;
  auto all = service->GetSavedQueries("default");
  ASSERT_TRUE(all);
  ASSERT_EQ(all->size(), 1u);
  EXPECT_EQ((*all)[0].content, "SELECT 1");
  EXPECT_EQ(service->GetSavedQueries("other").error().message, "workspace not found");

  ::testing::internal::CaptureStderr();
  // With no database given, New has to find a location through the callback, whose failure turns
  // into a null result and a log line. Capturing starts before the call so that the line is
  // caught.
  auto none = SavedQueriesService::New(nullptr, []() -> Result<fs::path> { return Fail("no folder"); });
  std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(none, nullptr);
  EXPECT_NE(log.find("failed to initialize database for SavedQueriesService error=\"no folder\""),
            std::string::npos);
}

}  // namespace
}  // namespace morvane::services
