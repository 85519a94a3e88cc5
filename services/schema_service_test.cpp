// The schema calls addressed by connection id, on real servers and SQLite
// files: catalogue lists, schema changes and administration.
#include "services/schema_service.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "base/uuid.hpp"
#include "services/service_test_support.hpp"
#include "store/test_db.hpp"

namespace morvane::services {
namespace {

using models::Connection;
using models::ConnectionConfig;
using testing::Admin;
using testing::LogLines;
using testing::MysqlConfig;
using testing::Request;
using testing::SqliteConfig;

// Registering at namespace scope puts the check in place before main starts the tests: its SetUp
// installs the log sink ahead of the first test, and its TearDown scans the lines after the last
// one. GoogleTest owns the object, so it must not be deleted here.
const auto* const kNoPasswordInLogs =
    ::testing::AddGlobalTestEnvironment(new testing::NoPasswordInLogs);

class SchemaServiceTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    mysql_db_ = morvane::testing::UniqueName("schema");
    Admin("mysql", morvane::testing::MysqlParams(), "CREATE DATABASE " + mysql_db_);
  }
  static void TearDownTestSuite() {
    Admin("mysql", morvane::testing::MysqlParams(), "DROP DATABASE IF EXISTS " + mysql_db_);
  }

  void SetUp() override { LogLines::Get().Mark(); }
  // Runs before the members are destroyed, so the engine closes its sessions and pools while the
  // services and the store still exist.
  void TearDown() override { (void)engine_->CloseAll(); }

  // Checks with EXPECT because ASSERT needs a function that returns void. A failed connect
  // therefore does not stop the test: the caller goes on with an empty Connection.
  Connection ConnectOrDie(const ConnectionConfig& request) {
    auto r = service_->Connect(request);
    EXPECT_TRUE(r) << r.error().message;
    return r ? *r->connection : Connection{};
  }

  // A record stored through Save, without a server.
  Connection Saved(std::string name, std::string workspace = "default", int port = 3306) {
    Connection c;
    c.id = NewUuid();
    c.workspace_id = std::move(workspace);
    c.name = std::move(name);
    c.driver = "mysql";
    c.host = "127.0.0.1";
    c.port = port;
    c.user = "nobody";
    DBConfig config;
    config.driver = c.driver;
    config.host = c.host;
    config.port = c.port;
    config.user = c.user;
    service_->Save(c, config);
    return c;
  }

  // The order of these members matters: service_ is built from the store and the engine, and
  // schema_ keeps a reference to *service_. Destruction runs in reverse, so schema_ goes before
  // the service it refers to.
  store::TestDb store_;
  std::shared_ptr<Engine> engine_ = std::make_shared<Engine>();
  std::unique_ptr<ConnectionService> service_ =
      std::make_unique<ConnectionService>(engine_, store_.db, platform::NewCredentialStore());
  std::unique_ptr<SchemaService> schema_ = std::make_unique<SchemaService>(engine_, *service_);
  static inline std::string mysql_db_;
};

// The calls addressed by connection id, against a server that is down: each
// answers the pool manager's error, and logs the lookup failure only where
// the call is a listing or an administration.
TEST_F(SchemaServiceTest, CallsByIdReachTheConnectionsServerAndLogAsTheirKindSays) {
  const Connection down = Saved("down", "default", 1);  // nothing listens on port 1
  using Call = std::function<Status(const std::string&)>;
  // Drops the value of a successful result, so that calls with different value types fit the one
  // Call signature.
  auto status = [](auto r) -> Status {
    if (!r) return std::unexpected(r.error());
    return {};
  };
  SchemaService& s = *schema_;
  const TableSchemaDiff diff{.table_name = "t"};
  // logs_lookup is the expected answer of Logged in both halves of the loop: true demands the
  // line, false demands its absence.
  struct Case {
    const char* name;
    Call call;
    bool logs_lookup;
  };
  const Case cases[] = {
      {"ListTables", [&](auto& id) { return status(s.ListTables(id, "d")); }, true},
      {"ListColumns", [&](auto& id) { return status(s.ListColumns(id, "d", "t")); }, true},
      {"ListCollations", [&](auto& id) { return status(s.ListCollations(id)); }, true},
      {"ListIndexes", [&](auto& id) { return status(s.ListIndexes(id, "d", "t")); }, true},
      {"ListForeignKeys", [&](auto& id) { return status(s.ListForeignKeys(id, "d", "t")); }, true},
      {"PreviewTableChanges", [&](auto& id) { return status(s.PreviewTableChanges(id, "d", diff)); },
       false},
      {"PreviewCreateTable", [&](auto& id) { return status(s.PreviewCreateTable(id, "d", diff)); },
       false},
      {"ApplyTableChanges", [&](auto& id) { return status(s.ApplyTableChanges(id, "d", "SELECT 1")); },
       false},
      {"ApplyTableScript", [&](auto& id) { return status(s.ApplyTableScript(id, "d", "SELECT 1")); },
       false},
      {"DropTable", [&](auto& id) { return s.DropTable(id, "d", "t"); }, true},
      {"CreateDatabase", [&](auto& id) { return s.CreateDatabase(id, "d", ""); }, true},
      {"DropDatabase", [&](auto& id) { return s.DropDatabase(id, "d"); }, true},
      {"EditDatabase", [&](auto& id) { return s.EditDatabase(id, "d", "d", ""); }, true},
      {"RenameTable", [&](auto& id) { return s.RenameTable(id, "d", "t", "u"); }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Marked anew for each call; otherwise the line logged by ListTables would still be found when
    // PreviewTableChanges is checked for logging nothing.
    LogLines::Get().Mark();
    Status r = c.call(down.id);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().message.starts_with("failed to ping database: ")) << r.error().message;
    EXPECT_EQ(LogLines::Get().Logged("failed to get database connection"), c.logs_lookup);

    // The second half fails one step earlier: a fresh id has no stored record, so the
    // configuration lookup answers kNoRows and no pool is reached.
    LogLines::Get().Mark();
    r = c.call(NewUuid());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, kNoRows);
    EXPECT_EQ(LogLines::Get().Logged("failed to get connection config"), c.logs_lookup);
  }
}

TEST_F(SchemaServiceTest, SchemaCallsByIdOnASqliteFile) {
  const std::string file = store_.dir.File("data.db");
  const Connection c = ConnectOrDie(Request(SqliteConfig(file), false));
  const std::string key = "sqlite3|" + file;
  ASSERT_TRUE(schema_->ApplyTableChanges(c.id, "main", "CREATE TABLE t (id INTEGER, name TEXT)"));
  // Read once the connection is open and one call has finished, so it counts the holders that
  // stay. A listing that kept its hold would make the later reading higher.
  const int usage = engine_->pools().GetUsage(key);

  LogLines::Get().Mark();
  auto tables = schema_->ListTables(c.id, "main");
  ASSERT_TRUE(tables) << tables.error().message;
  ASSERT_EQ(tables->size(), 1u);
  EXPECT_EQ(LogLines::Get().Line("tables listed"),
            "tables listed connectionId=" + c.id + " database=main tableCount=1");
  auto columns = schema_->ListColumns(c.id, "main", "t");
  ASSERT_TRUE(columns);
  EXPECT_EQ(LogLines::Get().Line("columns listed"),
            "columns listed connectionId=" + c.id + " database=main table=t columnCount=2");
  EXPECT_EQ(engine_->pools().GetUsage(key), usage);  // held only during each call

  // A failing statement ends the script and is a result, not an error.
  auto applied = schema_->ApplyTableChanges(
      c.id, "main", "CREATE TABLE u (x); INSERT INTO nosuch VALUES (1); CREATE TABLE v (y)");
  ASSERT_TRUE(applied) << applied.error().message;
  // Three statements, two results: CREATE TABLE u succeeds, the INSERT fails for want of the table
  // nosuch, and CREATE TABLE v is not run.
  ASSERT_EQ(applied->size(), 2u);
  EXPECT_EQ((*applied)[0].error, "");
  EXPECT_NE((*applied)[1].error, "");

  auto refused = schema_->DropDatabase(c.id, "main");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "dropping database is not supported for SQLite");

  // The file now holds t and u. The rename turns t into t2 and the drop removes u, so one table is
  // left; had the failed script gone on to create v, the size below would be 2.
  ASSERT_TRUE(schema_->RenameTable(c.id, "main", "t", "t2"));
  ASSERT_TRUE(schema_->DropTable(c.id, "main", "u"));
  tables = schema_->ListTables(c.id, "main");
  ASSERT_TRUE(tables);
  ASSERT_EQ(tables->size(), 1u);
  EXPECT_EQ((*tables)[0].name, "t2");
}

TEST_F(SchemaServiceTest, DatabaseAdministrationByIdOnMariaDb) {
  const Connection c = ConnectOrDie(Request(MysqlConfig(mysql_db_), false));
  const std::string name = morvane::testing::UniqueName("created");
  // Asks the engine directly, so the check does not lean on the service under test. A failed
  // listing gives an empty list, which fails the first check below.
  auto database_names = [&] {
    std::vector<std::string> names;
    auto listed = engine_->ListDatabases(engine_->GetPoolByConfig(MysqlConfig(mysql_db_))->key);
    if (listed) {
      for (const Database& d : *listed) names.push_back(d.name);
    }
    return names;
  };
  ASSERT_TRUE(schema_->CreateDatabase(c.id, name, ""));
  auto before = database_names();
  // EXPECT rather than ASSERT: if the name is not found, the test still goes on to drop the
  // database it created.
  EXPECT_NE(std::ranges::find(before, name), before.end());
  ASSERT_TRUE(schema_->DropDatabase(c.id, name));
  auto after = database_names();
  EXPECT_EQ(std::ranges::find(after, name), after.end());
}

}  // namespace
}  // namespace morvane::services
