/*
 * Tests the workspace store on a temporary database in which the default workspace has been made,
 * as after a start. The tests cover reopening the same file, the life of a created workspace from
 * naming to deletion, the order and time format of the listing, and how errors are returned and
 * logged. Direct SQL plants rows with chosen times or a NULL, and drops the table to make
 * statements fail.
 */
#include "store/workspace_store.hpp"

#include <gtest/gtest.h>

#include <regex>

#include "store/test_db.hpp"

namespace morvane::store {
namespace {

using models::Workspace;

class WorkspaceStoreTest : public ::testing::Test {
 protected:
  // gtest's ASSERT macros return from the function and cannot be used in a constructor, hence
  // EXPECT. t_ is declared first, so its handle is ready when store_ takes it.
  WorkspaceStoreTest() : store_(t_.db) { EXPECT_TRUE(store_.InitDefaultWorkspace()); }

  std::vector<std::string> Ids() {
    auto all = store_.GetWorkspaces();
    EXPECT_TRUE(all) << all.error().message;
    std::vector<std::string> ids;
    if (all) {
      for (const auto& w : *all) ids.push_back(w.id);
    }
    return ids;
  }

  TestDb t_;
  WorkspaceStore store_;
};

TEST_F(WorkspaceStoreTest, TheDefaultWorkspaceExistsAndKeepsItsRenameAcrossStarts) {
  auto all = store_.GetWorkspaces();
  ASSERT_TRUE(all) << all.error().message;
  ASSERT_EQ(all->size(), 1u);
  EXPECT_EQ((*all)[0].id, "default");
  EXPECT_EQ((*all)[0].name, "Default Workspace");
  EXPECT_EQ((*all)[0].saved_queries_path, "");
  EXPECT_TRUE(std::regex_match((*all)[0].created_at,
                               std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)")))
      << (*all)[0].created_at;

  ASSERT_TRUE(store_.RenameWorkspace("default", "Mine"));
  ASSERT_TRUE(store_.UpdateWorkspaceSavedQueriesPath("default", "/q"));
  t_.Open();
  // Open() put a new handle into t_.db, while store_ still holds the earlier one, so the reopened
  // file needs a store of its own.
  WorkspaceStore again(t_.db);
  // This second call finds the row "default" and must leave its new name and folder alone.
  ASSERT_TRUE(again.InitDefaultWorkspace());
  all = again.GetWorkspaces();
  ASSERT_TRUE(all);
  ASSERT_EQ(all->size(), 1u);
  EXPECT_EQ((*all)[0].name, "Mine");
  EXPECT_EQ((*all)[0].saved_queries_path, "/q");
}

TEST_F(WorkspaceStoreTest, CreateRenameMoveAndDelete) {
  auto made = store_.CreateWorkspace("");  // any name is accepted, also an empty one
  ASSERT_TRUE(made) << made.error().message;
  // The fixed 4 and the [89ab] are the version and variant digits of a random UUID.
  EXPECT_TRUE(std::regex_match(made->id, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")))
      << made->id;
  EXPECT_EQ(made->created_at, "");  // not read back
  // Names need not be unique; even that of the default workspace can be used again, as the id
  // tells them apart.
  auto twin = store_.CreateWorkspace("Default Workspace");
  ASSERT_TRUE(twin);
  EXPECT_NE(twin->id, made->id);

  ASSERT_TRUE(store_.RenameWorkspace(made->id, "it's \"quoted\""));
  ASSERT_TRUE(store_.UpdateWorkspaceSavedQueriesPath(made->id, "/tmp/x y"));
  auto all = store_.GetWorkspaces();
  ASSERT_TRUE(all);
  // The default workspace, made and twin.
  ASSERT_EQ(all->size(), 3u);
  // Looked up by id, so the check does not depend on its place in the listing.
  auto it = std::find_if(all->begin(), all->end(), [&](const Workspace& w) { return w.id == made->id; });
  ASSERT_NE(it, all->end());
  EXPECT_EQ(it->name, "it's \"quoted\"");
  EXPECT_EQ(it->saved_queries_path, "/tmp/x y");
  EXPECT_FALSE(it->created_at.empty());

  ASSERT_TRUE(store_.DeleteWorkspace(made->id));
  EXPECT_EQ(Ids(), (std::vector<std::string>{"default", twin->id}));
  // Deleting what is gone changes nothing; an update that finds no
  // workspace (deleted meanwhile) is an error, never a success that wrote
  // nothing.
  EXPECT_TRUE(store_.DeleteWorkspace("no such id"));
  ::testing::internal::CaptureStderr();
  // This id belonged to the workspace deleted above, whereas the next call uses one that never
  // existed; both must give the same error.
  auto renamed = store_.RenameWorkspace(made->id, "x");
  auto moved = store_.UpdateWorkspaceSavedQueriesPath("no such id", "/x");
  (void)::testing::internal::GetCapturedStderr();
  ASSERT_FALSE(renamed);
  EXPECT_EQ(renamed.error().message, "workspace not found");
  ASSERT_FALSE(moved);
  EXPECT_EQ(moved.error().message, "workspace not found");
}

TEST_F(WorkspaceStoreTest, TheDefaultWorkspaceCannotBeDeleted) {
  auto r = store_.DeleteWorkspace("default");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "cannot delete the default workspace");
  EXPECT_EQ(Ids(), std::vector<std::string>{"default"});
  // Passes the check for the default id and then deletes nothing, as no row has this spelling.
  EXPECT_TRUE(store_.DeleteWorkspace("Default"));  // only the exact id is protected
}

TEST_F(WorkspaceStoreTest, ListedOldestFirstWithTimesInUtc) {
  // These inserts name no saved_queries_path, so the column's default must be readable text for
  // the listing to succeed.
  t_.Exec("INSERT INTO workspaces (id, name, created_at) VALUES ('old', 'Old', '2024-05-01 10:20:30')");
  t_.Exec("INSERT INTO workspaces (id, name, created_at) VALUES ('new', 'New', '2999-01-01 00:00:00')");
  // The fixture made "default" at the current time, which falls between 2024 and 2999, so it is
  // listed in the middle although it was inserted first.
  EXPECT_EQ(Ids(), (std::vector<std::string>{"old", "default", "new"}));
  auto all = store_.GetWorkspaces();
  ASSERT_TRUE(all);
  // The stored text has a space and no zone; the listing puts a T in between and a Z at the end,
  // without shifting the hour.
  EXPECT_EQ((*all)[0].created_at, "2024-05-01T10:20:30Z");
}

TEST_F(WorkspaceStoreTest, ARowWithANullFailsTheListing) {
  // The default workspace is still readable, yet one bad row is enough to fail the whole listing
  // instead of being skipped.
  t_.Exec("INSERT INTO workspaces (id, name) VALUES ('broken', NULL)");
  ::testing::internal::CaptureStderr();
  auto all = store_.GetWorkspaces();
  std::string log = ::testing::internal::GetCapturedStderr();
  ASSERT_FALSE(all);
  EXPECT_NE(all.error().message.find("name"), std::string::npos) << all.error().message;
  EXPECT_NE(log.find("failed to scan workspace error="), std::string::npos) << log;
}

TEST_F(WorkspaceStoreTest, StoreErrorsAreLoggedAndAnswered) {
  // Without the table every statement fails in the database itself, so the rename takes the path
  // of a failed Exec and not that of "workspace not found".
  t_.Exec("DROP TABLE workspaces");
  ::testing::internal::CaptureStderr();
  auto all = store_.GetWorkspaces();
  auto made = store_.CreateWorkspace("x");
  auto renamed = store_.RenameWorkspace("x", "y");
  std::string log = ::testing::internal::GetCapturedStderr();
  ASSERT_FALSE(all);
  EXPECT_EQ(all.error().message, "no such table: workspaces");
  ASSERT_FALSE(made);
  ASSERT_FALSE(renamed);
  // The first line is checked with its full error text, the other two only up to "error=".
  for (const char* line : {"failed to query workspaces error=\"no such table: workspaces\"",
                           "failed to create workspace error=", "failed to rename workspace error="}) {
    EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
  }
}

}  // namespace
}  // namespace morvane::store
