#include "services/query_history_service.hpp"

#include <gtest/gtest.h>

#include <set>

#include "store/test_db.hpp"

namespace morvane::services {
namespace {

constexpr std::string_view kWorkspace = "w";

models::QueryHistory Failed(std::string query, std::string error) {
  return {.workspace_id = std::string(kWorkspace),
          .query = std::move(query),
          .failed = true,
          .error = std::move(error),
          .duration_us = 900};
}

// A server's error can quote the statement back: for a run that set a
// password only the failure is kept, never the message; others keep theirs.
TEST(QueryHistoryServiceTest, TheErrorOfARunThatSetAPasswordIsNotKept) {
  store::TestDb t;
  QueryHistoryService service(t.db);
  ASSERT_TRUE(service.SaveQuery(Failed(
      "CREATE USER ann IDENTIFIED BY 'hunter2'",
      "You have an error in your SQL syntax; check the manual near 'IDENTIFIED BY 'hunter2'' at line 1")));
  ASSERT_TRUE(service.SaveQuery(Failed("SELECT * FROM nowhere", "no such table: nowhere")));
  auto list = service.GetHistory("w", 10);
  ASSERT_TRUE(list) << list.error().message;
  ASSERT_EQ(list->size(), 2u);
  for (const auto& h : *list) {
    EXPECT_TRUE(h.failed);
    EXPECT_EQ(h.query.find("hunter2"), std::string::npos);
    EXPECT_EQ(h.error.find("hunter2"), std::string::npos);
  }
  std::set<std::string> errors;
  for (const auto& h : *list) errors.insert(h.error);
  EXPECT_EQ(errors, (std::set<std::string>{"", "no such table: nowhere"}));
}

}  // namespace
}  // namespace morvane::services
