/*
 * Tests the tab store on a new temporary database, then TabService on top of it. Most checks save
 * sets of tabs and compare what GetAllTabs returns; raw SQL is used to see the stored values
 * themselves, or to plant rows that SaveTabs would not write. The rollback of failed saves and a
 * reader running beside a writer are covered as well. Workspaces have to exist before tabs are
 * saved under them, so rows for them are made first.
 */
#include "store/tab_store.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "services/tab_service.hpp"
#include "store/test_db.hpp"

namespace morvane::store {
namespace {

using models::SavedTab;

// The position also decides the flags: 0 gives a dirty, inactive tab, 1 a clean, active one, and 2
// a dirty, inactive one. An empty workspace leaves it to SaveTabs to fill in its own.
SavedTab Tab(std::string id, int position, std::string workspace = "") {
  SavedTab t;
  t.id = std::move(id);
  t.workspace_id = std::move(workspace);
  t.connection_id = "conn-1";
  t.database = "db";
  t.query = "SELECT 'x'";
  t.title = "Query " + t.id;
  t.tab_type = "query";
  t.orientation = "horizontal";
  t.position = position;
  t.is_dirty = position % 2 == 0;
  t.is_active = position == 1;
  t.saved_query_path = "reports/a.sql";
  return t;
}

// The workspaces that tabs are saved under.
void MakeWorkspaces(TestDb& t, std::initializer_list<const char*> ids) {
  // The id serves as the name too, since no test here looks at the name.
  for (const char* id : ids) {
    t.Exec("INSERT INTO workspaces (id, name, saved_queries_path) VALUES (?, ?, '')",
           {std::string(id), std::string(id)});
  }
}

class TabStoreTest : public ::testing::Test {
 protected:
  // SaveTabs refuses a workspace without a row, so those used by the tests are made here. t_ is
  // already open when this body runs.
  TabStoreTest() { MakeWorkspaces(t_, {"w1", "w2", "w", "other"}); }

  std::vector<std::string> Ids(std::string_view workspace) {
    auto tabs = store_.GetAllTabs(workspace);
    EXPECT_TRUE(tabs) << tabs.error().message;
    std::vector<std::string> ids;
    if (tabs) {
      for (const auto& t : *tabs) ids.push_back(t.id);
    }
    return ids;
  }

  TestDb t_;
  TabStore store_{t_.db};
};

TEST_F(TabStoreTest, SaveTabsReplacesTheWorkspacesSetAndReadsBackByPosition) {
  ASSERT_TRUE(store_.SaveTabs("w1", {Tab("a", 0), Tab("b", 1), Tab("c", 2)}));
  ASSERT_TRUE(store_.SaveTabs("w2", {Tab("z", 0)}));
  // Drops a and b, moves c from position 2 to 1 and adds d at 0. As c is passed first but d is
  // expected first, the result shows the order of position and not of insertion.
  ASSERT_TRUE(store_.SaveTabs("w1", {Tab("c", 1), Tab("d", 0)}));
  EXPECT_EQ(Ids("w1"), (std::vector<std::string>{"d", "c"}));
  EXPECT_EQ(Ids("w2"), std::vector<std::string>{"z"});

  auto tabs = store_.GetAllTabs("w1");
  ASSERT_TRUE(tabs);
  SavedTab want = Tab("c", 1);
  // The tab was passed without a workspace, and the store filled in that of the call.
  want.workspace_id = "w1";
  EXPECT_EQ((*tabs)[1], want);
  // In SQLite || joins texts, so "01" means is_dirty 0 and is_active 1. The raw columns are read
  // because ReadTab would turn any other number into false unnoticed.
  EXPECT_EQ(t_.Column("SELECT is_dirty || is_active FROM workspace_tabs WHERE id = 'c'"),
            std::vector<std::string>{"01"});

  // An empty list is a valid set: it clears the workspace and leaves others alone.
  ASSERT_TRUE(store_.SaveTabs("w1", {}));
  EXPECT_TRUE(Ids("w1").empty());
  EXPECT_EQ(Ids("w2"), std::vector<std::string>{"z"});
}

TEST_F(TabStoreTest, EmptyTextsAreStoredAsGivenNotAsColumnDefaults) {
  SavedTab bare;
  bare.id = "bare";
  ASSERT_TRUE(store_.SaveTabs("w", {bare}));
  // Two empty texts around the bar and a 0 give "||0" in full. Had either text been stored as
  // NULL, the whole expression would be NULL.
  EXPECT_EQ(t_.Column("SELECT tab_type || '|' || orientation || '|' || is_dirty FROM workspace_tabs"),
            std::vector<std::string>{"||0"});
}

TEST_F(TabStoreTest, ATabNamingAnotherWorkspaceIsStoredThere) {
  ASSERT_TRUE(store_.SaveTabs("other", {Tab("o1", 0)}));
  // Only the rows of w are deleted by this call, so o1 stays, and o2 joins it at position 1.
  ASSERT_TRUE(store_.SaveTabs("w", {Tab("a", 0), Tab("o2", 1, "other")}));
  EXPECT_EQ(Ids("w"), std::vector<std::string>{"a"});
  EXPECT_EQ(Ids("other"), (std::vector<std::string>{"o1", "o2"}));
}

TEST_F(TabStoreTest, AFailedSaveKeepsThePreviousTabs) {
  ASSERT_TRUE(store_.SaveTabs("w", {Tab("a", 0), Tab("b", 1)}));
  ASSERT_TRUE(store_.SaveTabs("other", {Tab("taken", 0)}));
  // In both cases the first tab is fine and the second fails, so the error comes after the delete
  // and one insert, and both have to be undone. Ids are unique over the whole table, not per
  // workspace.
  struct Case {
    const char* what;
    std::vector<SavedTab> tabs;
  } cases[] = {
      {"two tabs of one id", {Tab("n1", 0), Tab("n1", 1)}},
      {"an id stored under another workspace", {Tab("n2", 0), Tab("taken", 1)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto r = store_.SaveTabs("w", c.tabs);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "UNIQUE constraint failed: workspace_tabs.id");
    EXPECT_EQ(Ids("w"), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(Ids("other"), std::vector<std::string>{"taken"});
  }
  // The store is usable afterwards: nothing was left open.
  ASSERT_TRUE(store_.SaveTabs("w", {Tab("c", 0)}));
  EXPECT_EQ(Ids("w"), std::vector<std::string>{"c"});
}

TEST_F(TabStoreTest, NullColumnsReadAsTheirFallbacksOrFailTheRead) {
  t_.Exec("INSERT INTO workspace_tabs (id, workspace_id, connection_id, query, title, database, "
          "tab_type, orientation, position, is_dirty, is_active, saved_query_path) "
          "VALUES ('n', 'w', '', NULL, NULL, NULL, NULL, NULL, NULL, 1, 0, NULL)");
  auto tabs = store_.GetAllTabs("w");
  ASSERT_TRUE(tabs) << tabs.error().message;
  ASSERT_EQ(tabs->size(), 1u);
  // Fields not set here keep the defaults of SavedTab, which the fallbacks for NULL must equal.
  SavedTab want;
  want.id = "n";
  want.workspace_id = "w";
  want.tab_type = "query";
  want.orientation = "vertical";
  want.is_dirty = true;
  EXPECT_EQ((*tabs)[0], want);

  // A NULL workspace_id cannot be tried this way: the WHERE of GetAllTabs would not match the row.
  for (const char* column : {"connection_id", "is_dirty", "is_active"}) {
    SCOPED_TRACE(column);
    t_.Exec(std::string("UPDATE workspace_tabs SET ") + column + " = NULL");
    ::testing::internal::CaptureStderr();
    auto failed = store_.GetAllTabs("w");
    std::string log = ::testing::internal::GetCapturedStderr();
    ASSERT_FALSE(failed);
    EXPECT_NE(failed.error().message.find(column), std::string::npos) << failed.error().message;
    EXPECT_NE(log.find("failed to scan workspace_tab error="), std::string::npos) << log;
    // Repairs the row, so that the next round has one NULL only; otherwise the read would stop at
    // connection_id and name that column again.
    t_.Exec("UPDATE workspace_tabs SET connection_id = '', is_dirty = 1, is_active = 0");
  }
}

TEST_F(TabStoreTest, OnlyTheStoredIntegerOneIsTrue) {
  // 2 shows that the flag is compared with 1 and not merely tested for being nonzero.
  t_.Exec("INSERT INTO workspace_tabs (id, workspace_id, connection_id, is_dirty, is_active) "
          "VALUES ('x', 'w', '', 2, 1)");
  auto tabs = store_.GetAllTabs("w");
  ASSERT_TRUE(tabs);
  EXPECT_FALSE((*tabs)[0].is_dirty);
  EXPECT_TRUE((*tabs)[0].is_active);
}

TEST_F(TabStoreTest, AReaderSeesTheOldOrTheNewSetNeverAMixture) {
  // The first letter of an id tells which set a tab belongs to, and both sets have 20 tabs.
  std::vector<SavedTab> set_a, set_b;
  for (int i = 0; i < 20; ++i) {
    set_a.push_back(Tab("a" + std::to_string(i), i));
    set_b.push_back(Tab("b" + std::to_string(i), i));
  }
  ASSERT_TRUE(store_.SaveTabs("w", set_a));
  std::atomic<bool> done{false};
  std::thread writer([&] {
    // Set a is stored already, so the even rounds, beginning with 0, write set b. Each save thus
    // really changes the contents.
    for (int i = 0; i < 30; ++i) EXPECT_TRUE(store_.SaveTabs("w", i % 2 ? set_a : set_b));
    done = true;
  });
  bool mixed = false;
  while (!done && !mixed) {
    auto tabs = store_.GetAllTabs("w");
    ASSERT_TRUE(tabs) << tabs.error().message;
    mixed = tabs->size() != 20;
    // An empty result does not enter this loop, so (*tabs)[0] is not touched; the size check has
    // already marked it as mixed.
    for (const auto& t : *tabs) mixed = mixed || t.id[0] != (*tabs)[0].id[0];
  }
  // A std::thread must be joined before it is destroyed, also when the loop ended early on a
  // mixture.
  writer.join();
  EXPECT_FALSE(mixed);
}

// A workspace deleted meanwhile (by another window, say) takes no tabs: the
// save is an error and leaves no rows that nothing would list.
TEST_F(TabStoreTest, TabsOfAWorkspaceThatIsGoneAreRefused) {
  t_.Exec("DELETE FROM workspaces WHERE id = 'w2'");
  // One workspace was deleted and the other never existed; the store answers both alike.
  for (const char* gone : {"w2", "never"}) {
    auto r = store_.SaveTabs(gone, {Tab("a", 0)});
    ASSERT_FALSE(r) << gone;
    EXPECT_EQ(r.error().message, std::string("workspace not found: ") + gone);
  }
  EXPECT_EQ(t_.Column("SELECT count(*) FROM workspace_tabs"), std::vector<std::string>{"0"});
  // The default workspace is never deleted, and takes tabs even before its
  // row is made at start.
  EXPECT_TRUE(store_.SaveTabs("default", {Tab("d", 0)}));
}

TEST(TabServiceTest, ForwardsToTheStoreWithItsLogs) {
  TestDb t;
  MakeWorkspaces(t, {"w"});
  auto service = services::TabService::New(t.db);
  ASSERT_NE(service, nullptr);
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(service->SaveTabs("w", {Tab("a", 0), Tab("b", 1)}));
  auto tabs = service->GetSavedTabs("w");
  ASSERT_TRUE(service->DeleteSavedTab("a"));
  auto after = service->GetSavedTabs("w");
  // Two tabs of one id make this save fail, which puts the error line into the captured log.
  auto failed = service->SaveTabs("w", {Tab("c", 0), Tab("c", 1)});
  std::string log = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(tabs);
  EXPECT_EQ(tabs->size(), 2u);
  ASSERT_TRUE(after);
  ASSERT_EQ(after->size(), 1u);
  EXPECT_EQ((*after)[0].id, "b");
  EXPECT_FALSE(failed);
  // The count drops from 2 to 1 between the two loads because the deletion lies between them.
  for (const char* line : {"tabs saved successfully count=2", "loaded saved tabs count=2",
                           "saved tab deleted id=a", "loaded saved tabs count=1",
                           "failed to save tabs error=\"UNIQUE constraint failed: workspace_tabs.id\""}) {
    EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
  }
}

TEST(TabServiceTest, WithoutAHandleOpensTheStoreItselfOrYieldsNone) {
  morvane::testing::TempDir dir;
  // With no handle, the service asks this function for the folder and opens a database file there.
  auto own = services::TabService::New(nullptr, [&]() -> Result<std::filesystem::path> { return dir.path(); });
  ASSERT_NE(own, nullptr);
  EXPECT_TRUE(own->SaveTabs("default", {Tab("a", 0)}));
  EXPECT_TRUE(std::filesystem::exists(dir.path() / "morvane.db"));

  ::testing::internal::CaptureStderr();
  // A failing folder function must give a null service and a log line.
  auto none = services::TabService::New(nullptr, []() -> Result<std::filesystem::path> { return Fail("no folder"); });
  std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(none, nullptr);
  EXPECT_NE(log.find("failed to initialize database for TabService error=\"no folder\""), std::string::npos) << log;
}

}  // namespace
}  // namespace morvane::store
