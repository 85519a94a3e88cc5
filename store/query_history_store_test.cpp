/*
 * Runs the query history store against a new temporary database for each test. Entries go in
 * through SaveQuery and come back through GetHistory. Where a case needs a row the store would not
 * write by itself, such as one with a chosen time, a NULL or a malformed time, the test alters it
 * with direct SQL on the same handle.
 */
#include "store/query_history_store.hpp"

#include <gtest/gtest.h>

#include <regex>

#include "store/test_db.hpp"

namespace morvane::store {
namespace {

using models::QueryHistory;

// Fields not set here keep the defaults of QueryHistory, so a test changes just those it is about.
// An empty id passes through unchanged and makes SaveQuery choose one.
QueryHistory Entry(std::string id, std::string workspace = "w", std::string query = "SELECT 1") {
  QueryHistory h;
  h.id = std::move(id);
  h.workspace_id = std::move(workspace);
  h.connection_id = "conn";
  h.database = "db";
  h.query = std::move(query);
  return h;
}

class QueryHistoryStoreTest : public ::testing::Test {
 protected:
  std::vector<std::string> Ids(std::string_view workspace, int64_t limit) {
    auto list = store_.GetHistory(workspace, limit);
    // A failed EXPECT does not leave the function, so the list is tested again before it is
    // dereferenced. The message is evaluated only on failure, when error() is there to read.
    EXPECT_TRUE(list) << list.error().message;
    std::vector<std::string> ids;
    if (list) {
      for (const auto& h : *list) ids.push_back(h.id);
    }
    return ids;
  }

  // Stores entry and then pins its time, since the store's clock has whole
  // seconds only.
  void SaveAt(const QueryHistory& entry, const std::string& time) {
    ASSERT_TRUE(store_.SaveQuery(entry));
    // The row is found by entry.id, so the entry must bring its own id; one made by the store
    // would not match.
    t_.Exec("UPDATE query_history SET created_at = ? WHERE id = ?", {time, entry.id});
  }

  // Must stay above store_, whose initialiser reads t_.db: members are built in the order they are
  // declared.
  TestDb t_;
  QueryHistoryStore store_{t_.db};
};

TEST_F(QueryHistoryStoreTest, NewestFirstAtMostLimitPerWorkspace) {
  // Times rise with i: e0 gets 2024-05-01 and e6 gets 2024-05-07, so newest first means highest
  // number first.
  for (int i = 0; i < 7; ++i) {
    SaveAt(Entry("e" + std::to_string(i)), "2024-05-0" + std::to_string(i + 1) + " 10:20:30");
  }
  SaveAt(Entry("other", "w2"), "2030-01-01 00:00:00");
  // Five of the seven: the two oldest, e1 and e0, fall away. The entry of w2 has the latest time
  // of all and still must not appear.
  EXPECT_EQ(Ids("w", 5), (std::vector<std::string>{"e6", "e5", "e4", "e3", "e2"}));
  EXPECT_EQ(Ids("w", -1).size(), 7u);
  EXPECT_EQ(Ids("w2", 0), std::vector<std::string>{"other"});
  EXPECT_TRUE(Ids("nobody", 10).empty());

  auto list = store_.GetHistory("w", 1);
  ASSERT_TRUE(list);
  QueryHistory want = Entry("e6");
  want.created_at = *models::ParseRfc3339("2024-05-07T10:20:30Z");
  EXPECT_EQ((*list)[0], want);
}

TEST_F(QueryHistoryStoreTest, ALimitOfZeroOrLessMeansAHundred) {
  // The recursion adds i + 1 while i < 105, so it yields 1 to 105, five more than the default
  // limit. No created_at is given; the column's default supplies it.
  t_.Exec(
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 105) "
      "INSERT INTO query_history (id, workspace_id, connection_id, database, query) "
      "SELECT 'h' || i, 'w', 'c', 'd', 'q' FROM n");
  EXPECT_EQ(Ids("w", 0).size(), 100u);
  EXPECT_EQ(Ids("w", -5).size(), 100u);
  // A positive limit is taken as it is, also above a hundred.
  EXPECT_EQ(Ids("w", 1000).size(), 105u);
}

TEST_F(QueryHistoryStoreTest, SaveQueryMakesAnIdAndTakesTheStoresTime) {
  QueryHistory e = Entry("");
  e.created_at = *models::ParseRfc3339("2001-02-03T04:05:06.789Z");  // ignored
  e.query = "SELECT 'it''s'; -- twice";
  ASSERT_TRUE(store_.SaveQuery(e));
  // The first call leaves e with its empty id, so the second makes another one.
  ASSERT_TRUE(store_.SaveQuery(e));  // the same text twice is two entries
  auto list = store_.GetHistory("w", 10);
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 2u);
  EXPECT_NE((*list)[0].id, (*list)[1].id);
  EXPECT_TRUE(std::regex_match((*list)[0].id, std::regex("[0-9a-f-]{36}")));
  EXPECT_EQ((*list)[0].query, e.query);
  // The absolute value accepts a difference in either direction, and a minute leaves room for a
  // slow run, while the time from 2001 would miss by decades.
  auto age = std::chrono::system_clock::now() - (*list)[0].created_at.time;
  EXPECT_LT(std::chrono::abs(age), std::chrono::minutes(1));
  // A remainder of zero shows that the time carries no fraction of a second.
  EXPECT_EQ((*list)[0].created_at.time.time_since_epoch() % std::chrono::seconds(1),
            std::chrono::nanoseconds(0));
}

// How a run went comes back as stored; an entry of before (no duration)
// reads as none.
TEST_F(QueryHistoryStoreTest, TheRunsOutcomeIsKept) {
  QueryHistory failed = Entry("f");
  failed.connection_name = "Shop 'main'";
  failed.failed = true;
  failed.error = "relation \"nowhere\" does not exist";
  failed.duration_us = 1520;
  SaveAt(failed, "2024-05-02 10:00:00");
  SaveAt(Entry("old"), "2024-05-01 10:00:00");
  // Forces the NULL, whatever SaveQuery wrote for an entry without a duration.
  t_.Exec("UPDATE query_history SET duration_us = NULL WHERE id = 'old'");
  auto list = store_.GetHistory("w", 10);
  ASSERT_TRUE(list) << list.error().message;
  ASSERT_EQ(list->size(), 2u);
  failed.created_at = *models::ParseRfc3339("2024-05-02T10:00:00Z");
  EXPECT_EQ((*list)[0], failed);
  EXPECT_EQ((*list)[1].duration_us, std::nullopt);
  EXPECT_FALSE((*list)[1].failed);
  EXPECT_EQ((*list)[1].connection_name, "");
}

TEST_F(QueryHistoryStoreTest, AnExistingIdFailsOnThePrimaryKey) {
  ASSERT_TRUE(store_.SaveQuery(Entry("same")));
  auto r = store_.SaveQuery(Entry("same", "w", "other text"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "UNIQUE constraint failed: query_history.id");
  EXPECT_EQ(Ids("w", 10), std::vector<std::string>{"same"});
}

TEST_F(QueryHistoryStoreTest, ClearAndDeleteItem) {
  ASSERT_TRUE(store_.SaveQuery(Entry("a")));
  ASSERT_TRUE(store_.SaveQuery(Entry("b")));
  ASSERT_TRUE(store_.SaveQuery(Entry("c", "w2")));
  ASSERT_TRUE(store_.DeleteHistoryItem("a"));
  EXPECT_EQ(Ids("w", 10), std::vector<std::string>{"b"});
  ASSERT_TRUE(store_.ClearHistory("w"));
  EXPECT_TRUE(Ids("w", 10).empty());
  EXPECT_EQ(Ids("w2", 10), std::vector<std::string>{"c"});
  EXPECT_TRUE(store_.DeleteHistoryItem("missing"));
}

TEST_F(QueryHistoryStoreTest, EveryColumnMustBeReadable) {
  for (const char* column : {"database", "created_at"}) {
    SCOPED_TRACE(column);
    // The row of the round before must go: its id would collide with the new one.
    t_.Exec("DELETE FROM query_history");
    ASSERT_TRUE(store_.SaveQuery(Entry("x")));
    t_.Exec(std::string("UPDATE query_history SET ") + column + " = NULL");
    auto list = store_.GetHistory("w", 10);
    ASSERT_FALSE(list);
    EXPECT_NE(list.error().message.find(column), std::string::npos) << list.error().message;
  }
  // The row of the last round is still there. A text that is no time gets a different message from
  // a NULL.
  t_.Exec("UPDATE query_history SET created_at = 'yesterday'");
  auto list = store_.GetHistory("w", 10);
  ASSERT_FALSE(list);
  EXPECT_EQ(list.error().message, "column created_at does not hold a time");
}

}  // namespace
}  // namespace morvane::store
