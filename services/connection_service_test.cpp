// The connection service on real servers, real local store files and a
// real keyring (run through scripts/with-keyring.sh; the tests that need
// the keyring skip without it). A restart is a new engine and service over
// the same store file.
#include "services/connection_service.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>

#include "base/uuid.hpp"
#include "services/service_test_support.hpp"
#include "store/test_db.hpp"
#include "testing/ssh_servers.hpp"

namespace morvane::services {
namespace {

namespace fs = std::filesystem;
using models::Connection;
using models::ConnectionConfig;
using testing::Admin;
using testing::LogLines;
using testing::MysqlConfig;
using testing::PostgresConfig;
using testing::Request;
using testing::SqliteConfig;
using testing::TestPassword;

// The pointer exists only so that registration runs during static initialization, before main
// starts the tests. GoogleTest takes ownership of the environment and deletes it, so it has to
// come from new and must not be deleted here.
const auto* const kNoPasswordInLogs =
    ::testing::AddGlobalTestEnvironment(new testing::NoPasswordInLogs);

// A macro and not a function, because GTEST_SKIP returns from the function it stands in; inside a
// helper it would leave only the helper and the test would run on.
#define REQUIRE_KEYRING() \
  if (!testing::KeyringRunning()) GTEST_SKIP() << "needs scripts/with-keyring.sh"

// Each test gets its own store file, engine and service, while the two server databases are
// created once and shared by the suite. Tests therefore count rows in the local table freely, but
// must not expect the servers' databases to be fresh.
class ConnectionServiceTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Unique names keep runs against the same servers from colliding over one database.
    mysql_db_ = morvane::testing::UniqueName("conn");
    pg_db_ = morvane::testing::UniqueName("conn");
    Admin("mysql", morvane::testing::MysqlParams(), "CREATE DATABASE " + mysql_db_);
    Admin("postgres", morvane::testing::PostgresParams(), "CREATE DATABASE " + pg_db_);
  }
  static void TearDownTestSuite() {
    Admin("mysql", morvane::testing::MysqlParams(), "DROP DATABASE IF EXISTS " + mysql_db_);
    // PostgreSQL refuses to drop a database that still has sessions; FORCE ends them first, so a
    // session left over from a test cannot make the cleanup fail.
    Admin("postgres", morvane::testing::PostgresParams(),
          "DROP DATABASE IF EXISTS " + pg_db_ + " WITH (FORCE)");
  }

  void SetUp() override {
    // Marked before the service is built, so that the log checks in a test look at that test's own
    // lines.
    LogLines::Get().Mark();
    Start();
  }
  // Closes sessions that a test left open, while the engine and the store are still there.
  void TearDown() override { (void)engine_->CloseAll(); }

  // The engine is shared with the service, so a test can look at the sessions the service opened
  // and close them. A new service also means empty caches, which is what the restart tests rely
  // on.
  void Start() {
    engine_ = std::make_shared<Engine>();
    service_ = std::make_unique<ConnectionService>(engine_, store_.db, credentials_);
  }
  // A new process on the same application-data folder and keyring.
  void Restart() {
    (void)engine_->CloseAll();
    // The service holds the old database handle, so it goes before the store file is opened again.
    // The credential store object stays, as a keyring outlives the process.
    service_.reset();
    store_.Open();
    Start();
  }

  // Returns a value, so it cannot use ASSERT macros, which need a void function. A failed connect
  // is recorded as a failure and gives an empty record; the test then carries on and may fail
  // again further down.
  Connection ConnectOrDie(const ConnectionConfig& request) {
    auto r = service_->Connect(request);
    EXPECT_TRUE(r) << r.error().message;
    // A keyring takes the password: nothing to tell.
    if (r && testing::KeyringRunning()) {
      EXPECT_FALSE(r->warning) << *r->warning;
    }
    return r ? *r->connection : Connection{};
  }

  // A record stored through Save, without a server.
  Connection Saved(std::string name, std::string workspace = "default", int port = 3306) {
    // save_password stays at its default of false, so no credential entry is written and tests
    // built on this helper need no keyring.
    Connection c;
    c.id = NewUuid();
    c.workspace_id = std::move(workspace);
    c.name = std::move(name);
    c.driver = "mysql";
    c.host = "127.0.0.1";
    c.port = port;
    c.user = "nobody";
    // Save caches the configuration as well as the record, so both are filled with the same
    // values; otherwise GetConfig would answer something other than the row describes.
    DBConfig config;
    config.driver = c.driver;
    config.host = c.host;
    config.port = c.port;
    config.user = c.user;
    service_->Save(c, config);
    return c;
  }

  // Reads the table directly, past the service and its caches, so a check through it shows what
  // was really stored.
  std::vector<std::string> Column(const std::string& sql) { return store_.Column(sql); }

  // Declared first and so destroyed last: the service and the engine are gone before the store and
  // its folder are removed.
  store::TestDb store_;
  std::shared_ptr<platform::CredentialStore> credentials_ = platform::NewCredentialStore();
  std::shared_ptr<Engine> engine_;
  std::unique_ptr<ConnectionService> service_;
  static inline std::string mysql_db_;
  static inline std::string pg_db_;
};

// Uses no fixture, because here New must build the engine and open the store by itself.
TEST(NewConnectionServiceTest, OpensTheLocalStoreItselfOrYieldsNoService) {
  LogLines::Get().Mark();
  // The folder function fails with a text of its own, so the log line proves that the cause
  // reaches the log and not just that something went wrong.
  auto failing = ConnectionService::New(nullptr, nullptr, platform::NewCredentialStore(),
                                        []() -> Result<fs::path> { return Fail("no folder"); });
  EXPECT_EQ(failing, nullptr);
  EXPECT_EQ(LogLines::Get().Line("failed to initialize database"),
            "failed to initialize database error=\"no folder\"");

  // Declared before the service, which is therefore destroyed first and closes its database before
  // the folder is removed.
  morvane::testing::TempDir dir;
  auto own = ConnectionService::New(nullptr, nullptr, platform::NewCredentialStore(),
                                    [&]() -> Result<fs::path> { return dir.path(); });
  ASSERT_NE(own, nullptr);
  // SQLite needs no server, so this part tests only the store that New opened.
  auto connected = own->Connect(Request(SqliteConfig(dir.File("data.db")), false));
  ASSERT_TRUE(connected) << connected.error().message;
  // A failed listing turns into an empty one here, so it shows up as a wrong count instead of a
  // read of a missing value.
  EXPECT_EQ(own->GetAll("default").value_or(std::vector<Connection>{}).size(), 1u);
  EXPECT_TRUE(fs::exists(dir.path() / "morvane.db"));  // its engine closes with it
}

TEST_F(ConnectionServiceTest, ConnectStoresANewConnectionWhateverIdTheRequestCarries) {
  ConnectionConfig request = Request(MysqlConfig(mysql_db_), false, "global");
  // An id of valid form, so that it is ignored because Connect makes its own and not because it
  // could not be used.
  request.id = "11111111-1111-4111-8111-111111111111";
  request.name = "main server";
  auto r = service_->Connect(request);
  ASSERT_TRUE(r) << r.error().message;

  ASSERT_TRUE(r->connection);
  const Connection& c = *r->connection;
  EXPECT_NE(c.id, *request.id);
  // The text form of a UUID: 32 hexadecimal digits and 4 hyphens.
  EXPECT_EQ(c.id.size(), 36u);
  // Compares the whole record against one with only the expected fields set, so a field that is
  // filled by mistake fails the test too.
  EXPECT_EQ(c, (Connection{.id = c.id, .workspace_id = "global", .name = "main server",
                           .driver = "mysql", .host = request.config.host,
                           .port = request.config.port, .db = mysql_db_,
                           .user = request.config.user, .is_connected = true}));
  EXPECT_FALSE(r->tab);
  EXPECT_EQ(r->session.database, mysql_db_);
  EXPECT_TRUE(engine_->GetSession(r->session.session_id));
  EXPECT_EQ(LogLines::Get().Line("connection successful"),
            "connection successful " + r->session.session_id + "=" + r->session.pool_key);

  // Stored without its password, listed in every workspace.
  EXPECT_EQ(Column("SELECT id || ' ' || name || ' ' || username || ' ' || save_password FROM "
                   "connections"),
            std::vector<std::string>{c.id + " main server " + c.user + " 0"});
  // The connection was stored under "global", so a listing for an unrelated workspace has to
  // contain it.
  auto listed = service_->GetAll("another");
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->size(), 1u);
  // The mark belongs to the answer and the cache; a record read back from the table does not carry
  // it.
  EXPECT_FALSE((*listed)[0].is_connected);
}

// The password typed at connect time lives in this run's cache; only a
// saved one survives a restart. The servers require passwords.
TEST_F(ConnectionServiceTest, OnlyASavedPasswordSurvivesARestart) {
  REQUIRE_KEYRING();
  struct Case {
    DBConfig config;
    bool save_password;
  };
  // Each server is tried with and without saving, since either one might otherwise let an empty
  // password in and hide a lost secret.
  const Case cases[] = {
      {MysqlConfig(mysql_db_), false},
      {MysqlConfig(mysql_db_), true},
      {PostgresConfig(pg_db_), false},
      {PostgresConfig(pg_db_), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.config.driver.name() + (c.save_password ? " saved" : " not saved"));
    const Connection stored = ConnectOrDie(Request(c.config, c.save_password));
    // The first reconnect takes the password from the configuration cache, so it works in all four
    // cases, saved or not.
    auto same_run = service_->ConnectByID(stored.id);
    ASSERT_TRUE(same_run) << same_run.error().message;
    EXPECT_TRUE(same_run->connection->is_connected);

    Restart();
    // The reconnect before the restart logged the same success line; without a new mark, that
    // older line would satisfy the check below.
    LogLines::Get().Mark();
    auto after_restart = service_->ConnectByID(stored.id);
    auto secret = credentials_->Get(kCredentialService, stored.id);
    if (c.save_password) {
      ASSERT_TRUE(after_restart) << after_restart.error().message;
      EXPECT_EQ(secret.value_or(""), TestPassword());
      EXPECT_TRUE(LogLines::Get().Logged("connection successful in ConnectByID"));
    } else {
      ASSERT_FALSE(after_restart);
      EXPECT_NE(after_restart.error().message, "");
      // The refusal comes from a real server and its text is passed on to the user, so it is
      // searched for the password as well.
      EXPECT_EQ(after_restart.error().message.find(TestPassword()), std::string::npos);
      EXPECT_TRUE(LogLines::Get().Logged("failed to connect in ConnectByID"));
      EXPECT_FALSE(secret);
    }
  }

  // Neither the store file nor anything beside it holds a password.
  for (const auto& entry : fs::recursive_directory_iterator(store_.dir.path())) {
    // The walk also covers files that the database keeps next to its main one, where a password
    // could linger after it had left the table.
    if (!entry.is_regular_file()) continue;
    // Opened in binary mode so that the bytes searched are exactly those on disk.
    std::ifstream in(entry.path(), std::ios::binary);
    // The extra parentheses round the first argument keep the compiler from reading this line as a
    // function declaration.
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(bytes.find(TestPassword()), std::string::npos) << entry.path();
  }
}

// With no Secret Service a saved password is simply not kept: the connect
// and this run's reconnect work, the next start asks the server without one.
TEST_F(ConnectionServiceTest, WithoutASecretServiceNothingFailsButNothingIsSaved) {
  const char* mode = std::getenv("MORVANE_TEST_KEYRING");
  // The null check comes first because building a std::string from a null pointer is undefined.
  // Any other mode has a keyring that would take the password, which defeats the test.
  if (!mode || std::string(mode) != "none") GTEST_SKIP() << "needs scripts/with-keyring.sh --none";
  // The connect answer says so, once, and the log says why without the
  // password (checked for every line by NoPasswordInLogs).
  auto connected = service_->Connect(Request(MysqlConfig(mysql_db_), true));
  ASSERT_TRUE(connected) << connected.error().message;
  ASSERT_TRUE(connected->warning);
  EXPECT_TRUE(connected->warning->starts_with("password not saved: ")) << *connected->warning;
  // The user interface gets the JSON form, so the warning must be there word for word; further
  // down, the key must be absent altogether when there is nothing to tell.
  EXPECT_EQ(models::Json(*connected)["warning"], *connected->warning);
  EXPECT_TRUE(LogLines::Get().Logged("failed to save password"));
  const Connection stored = *connected->connection;
  auto again = service_->ConnectByID(stored.id);
  ASSERT_TRUE(again);
  // Reconnecting writes no secret, so the refused save is not reported a second time.
  EXPECT_FALSE(again->warning);
  // Nothing to tell when no password was to be saved.
  auto unsaved = service_->Connect(Request(MysqlConfig(mysql_db_), false));
  ASSERT_TRUE(unsaved);
  EXPECT_FALSE(unsaved->warning);
  EXPECT_FALSE(models::Json(*unsaved).contains("warning"));
  // Removed so that the restart below concerns only the connection whose password should have been
  // saved.
  EXPECT_TRUE(service_->DeleteConnection(unsaved->connection->id));
  Restart();
  auto after_restart = service_->ConnectByID(stored.id);
  // The row still says that the password is saved, but the credential store has none, so the
  // server is asked without one and refuses.
  ASSERT_FALSE(after_restart);
  EXPECT_TRUE(LogLines::Get().Logged("failed to connect in ConnectByID"));
  EXPECT_TRUE(service_->DeleteConnection(stored.id));
}

TEST_F(ConnectionServiceTest, UnknownIdsAnswerNoRows) {
  const std::string unknown = NewUuid();
  auto by_id = service_->ConnectByID(unknown);
  ASSERT_FALSE(by_id);
  // The text comes through without a prefix, so callers can compare it with kNoRows directly.
  EXPECT_EQ(by_id.error().message, kNoRows);
  EXPECT_TRUE(LogLines::Get().Logged("failed to get connection for ConnectByID"));

  // GetConfig finds its record through GetConnection, so an unknown id has to give the same text
  // on this path too.
  auto config = service_->GetConfig(unknown);
  ASSERT_FALSE(config);
  EXPECT_EQ(config.error().message, kNoRows);
}

TEST_F(ConnectionServiceTest, UpdateWithSavedPasswordAndEmptyFieldKeepsTheSavedPassword) {
  REQUIRE_KEYRING();
  // Exists only to take position 0, which puts the edited connection at 1. A position that the
  // update reset to 0 in the table would otherwise go unnoticed.
  const Connection first = Saved("first");
  const Connection stored = ConnectOrDie(Request(MysqlConfig(mysql_db_), true));
  ASSERT_TRUE(service_->UpdateConnectionOrders({first.id, stored.id}));
  Restart();  // nothing cached: the password comes from the keyring

  ConnectionConfig edit = Request(MysqlConfig(mysql_db_), true);
  edit.id = stored.id;
  edit.name = "renamed";
  // The helper's configuration carries the real password, so it is blanked to stand for a field
  // the user left empty.
  edit.config.pass = "";
  auto updated = service_->UpdateConnection(edit);
  ASSERT_TRUE(updated) << updated.error().message;
  EXPECT_EQ(updated->name, "renamed");
  // The answer says 0 while the row keeps its place; the listing at the end of the test shows the
  // 1 that is really stored.
  EXPECT_EQ(updated->position, 0);
  EXPECT_TRUE(LogLines::Get().Logged("connection updated"));

  EXPECT_EQ(credentials_->Get(kCredentialService, stored.id).value_or(""), TestPassword());
  // The update cached this configuration, so this checks that the kept password was merged in
  // before caching, not just that the keyring still has it.
  EXPECT_EQ(service_->GetConfig(stored.id).value_or(DBConfig{}).pass, TestPassword());
  EXPECT_TRUE(service_->ConnectByID(stored.id));

  auto listed = service_->GetAll("default");
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->size(), 2u);
  EXPECT_EQ((*listed)[1].id, stored.id);
  EXPECT_EQ((*listed)[1].name, "renamed");
  EXPECT_EQ((*listed)[1].position, 1);  // the stored position stays
}

TEST_F(ConnectionServiceTest, UpdateWithoutSavingDropsTheSavedPasswordButUsesTheTypedOneThisRun) {
  REQUIRE_KEYRING();
  const Connection stored = ConnectOrDie(Request(PostgresConfig(pg_db_), true));
  ASSERT_TRUE(credentials_->Get(kCredentialService, stored.id));

  // This request still carries the typed password, so the connect after the update succeeds from
  // the cache although the keyring entry is gone.
  ConnectionConfig edit = Request(PostgresConfig(pg_db_), false);
  edit.id = stored.id;
  ASSERT_TRUE(service_->UpdateConnection(edit));
  EXPECT_FALSE(credentials_->Get(kCredentialService, stored.id));
  EXPECT_EQ(Column("SELECT save_password FROM connections"), std::vector<std::string>{"0"});
  ASSERT_TRUE(service_->ConnectByID(stored.id));

  Restart();
  // The new service has no cached configuration and the row no longer asks for a saved password,
  // so none is left to send.
  EXPECT_FALSE(service_->ConnectByID(stored.id));
}

// A blank password field keeps the password in force, also when it is not
// (or no longer) saved: the next connect still gets in.
TEST_F(ConnectionServiceTest, UpdateWithABlankPasswordKeepsTheCurrentOneWhateverSaving) {
  // This half saves nothing and therefore runs without a keyring: the blank field can be filled
  // only from this run's cached configuration.
  const Connection unsaved = ConnectOrDie(Request(MysqlConfig(mysql_db_), false));
  ConnectionConfig edit = Request(MysqlConfig(mysql_db_), false);
  edit.id = unsaved.id;
  edit.name = "renamed";
  edit.config.pass = "";
  ASSERT_TRUE(service_->UpdateConnection(edit));
  auto again = service_->ConnectByID(unsaved.id);
  EXPECT_TRUE(again) << again.error().message;

  // A plain return and not a skip, so the half that has already run still counts as a pass.
  if (!testing::KeyringRunning()) return;
  // Saved, then saving turned off with the field blank after a restart
  // (nothing cached): the secret goes, the password stays for this run.
  const Connection saved = ConnectOrDie(Request(PostgresConfig(pg_db_), true));
  Restart();
  ConnectionConfig off = Request(PostgresConfig(pg_db_), false);
  off.id = saved.id;
  off.config.pass = "";
  // With empty caches, the password can come only from the keyring entry that this same call
  // deletes. If the deletion came before the read, the connect below would be refused.
  ASSERT_TRUE(service_->UpdateConnection(off));
  EXPECT_FALSE(credentials_->Get(kCredentialService, saved.id));
  auto connected = service_->ConnectByID(saved.id);
  EXPECT_TRUE(connected) << connected.error().message;
}

TEST_F(ConnectionServiceTest, UpdateRefusals) {
  // No server is contacted in this test, so the empty database name does not matter; the requests
  // are complete apart from the id.
  ConnectionConfig no_id = Request(MysqlConfig(""), false);
  ConnectionConfig empty_id = no_id;
  empty_id.id = "";
  ConnectionConfig unknown = no_id;
  unknown.id = NewUuid();
  struct Case {
    const char* what;
    // A reference is enough, since the requests are locals that outlive the table of cases.
    const ConnectionConfig& request;
    std::string error;
  };
  const Case cases[] = {
      {"no id", no_id, "connection ID is required for update"},
      {"empty id", empty_id, "connection ID is required for update"},
      {"unknown id", unknown, "connection not found: sql: no rows in result set"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto r = service_->UpdateConnection(c.request);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, c.error);
  }
  EXPECT_TRUE(LogLines::Get().Logged("failed to find connection for update"));
  // A refused update must not turn into an insert, so the table stays empty even for the
  // well-formed unknown id.
  EXPECT_EQ(Column("SELECT count(*) FROM connections"), std::vector<std::string>{"0"});
}

// A connection whose row went (deleted by another program on the folder)
// is not updated in passing: the update is an error, and nothing is stored.
TEST_F(ConnectionServiceTest, UpdatingAConnectionWhoseRowIsGoneIsAnError) {
  auto made = service_->Connect(Request(MysqlConfig(mysql_db_), false));
  ASSERT_TRUE(made) << made.error().message;
  const std::string id = made->connection->id;
  // Deletes the row behind the service's back. The cached record still answers the lookup at the
  // start of the update, so only the store's own update can notice the loss.
  store_.Exec("DELETE FROM connections WHERE id = ?", {id});
  ConnectionConfig edit = Request(MysqlConfig(mysql_db_), false);
  edit.id = id;
  edit.name = "renamed";
  auto r = service_->UpdateConnection(edit);
  ASSERT_FALSE(r) << "the update answered success";
  // Ends in the id, unlike the text for an id that was never known, which ends in the store's
  // no-rows message. This shows that the refusal came from the update step and not from the
  // lookup.
  EXPECT_EQ(r.error().message, "connection not found: " + id);
  EXPECT_EQ(Column("SELECT count(*) FROM connections"), std::vector<std::string>{"0"});
}

// A request without name, workspace_id or save_password is refused before
// anything is opened or stored.
TEST_F(ConnectionServiceTest, RequestsLackingRequiredFieldsAreRefused) {
  // A real target for the update half of each case; with an unknown id the check could not show
  // that the row was left alone.
  const Connection existing = Saved("kept");
  using Drop = std::function<void(ConnectionConfig&)>;
  // Each case drops one field from an otherwise complete request, so the message must name that
  // key and no other.
  const std::pair<const char*, Drop> cases[] = {
      {"name", [](ConnectionConfig& r) { r.name.reset(); }},
      {"workspace_id", [](ConnectionConfig& r) { r.workspace_id.reset(); }},
      {"save_password", [](ConnectionConfig& r) { r.save_password.reset(); }},
  };
  for (const auto& [key, drop] : cases) {
    SCOPED_TRACE(key);
    ConnectionConfig request = Request(MysqlConfig(mysql_db_), false);
    drop(request);
    auto connected = service_->Connect(request);
    ASSERT_FALSE(connected);
    EXPECT_EQ(connected.error().message, std::string("invalid connection request: missing ") + key);

    // The same incomplete request now becomes an update. Both calls share one check, so the texts
    // must agree.
    request.id = existing.id;
    auto updated = service_->UpdateConnection(request);
    ASSERT_FALSE(updated);
    EXPECT_EQ(updated.error().message, connected.error().message);
  }
  // The server details were valid, so a session would exist here if the check came after the
  // connect.
  EXPECT_TRUE(engine_->ListSessions().empty());
  EXPECT_EQ(Column("SELECT id || ' ' || name FROM connections"),
            std::vector<std::string>{existing.id + " kept"});
}

TEST_F(ConnectionServiceTest, OrdersChangeTogetherOrNotAtAll) {
  const Connection a = Saved("a");
  const Connection b = Saved("b");
  const Connection c = Saved("c");
  // The third id belongs to no row and is passed over without an error. Connection c is not in the
  // list and keeps its position, 0.
  ASSERT_TRUE(service_->UpdateConnectionOrders({b.id, a.id, NewUuid()}));
  auto positions = [&] {
    return Column("SELECT name || '=' || position FROM connections ORDER BY name");
  };
  EXPECT_EQ(positions(), (std::vector<std::string>{"a=1", "b=0", "c=0"}));
  // Saved put these records in the cache, so this reads the cached positions, which have to follow
  // the table.
  EXPECT_EQ(service_->GetConnection(a.id)->position, 1);
  EXPECT_EQ(service_->GetConnection(b.id)->position, 0);

  // The second update fails: the first is rolled back with it, in the
  // table and in the cached records.
  store_.Exec(
      "CREATE TRIGGER refuse_c BEFORE UPDATE OF position ON connections WHEN NEW.name = 'c' "
      "BEGIN SELECT RAISE(ABORT, 'refused by test'); END");
  // The accepted a comes first: it would move from 1 to 0 before c is refused. Finding 1 in the
  // table and in the cache afterwards proves the rollback.
  auto refused = service_->UpdateConnectionOrders({a.id, c.id});
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().message.find("refused by test"), std::string::npos);
  EXPECT_EQ(positions(), (std::vector<std::string>{"a=1", "b=0", "c=0"}));
  EXPECT_EQ(service_->GetConnection(a.id)->position, 1);
  // The store's one connection is free again.
  EXPECT_TRUE(service_->UpdateConnectionOrders({a.id}));
}

TEST_F(ConnectionServiceTest, GetAllListsTheWorkspaceAndGlobalByPositionThenAge) {
  // Inserted by hand because the service offers no way to choose creation times. The row of w2
  // must not be listed, and w1-last is the oldest of all, so age alone would put it first.
  store_.Exec(
      "INSERT INTO connections (id, workspace_id, name, driver, host, port, database, username, "
      "ssl, save_password, position, created_at) VALUES "
      "('w1-late', 'w1', 'n', 'mysql', 'h', 1, 'd', 'u', 0, 0, 0, '2024-01-03 00:00:00'),"
      "('global-early', 'global', 'n', 'postgres', 'h', 2, 'd', 'u', 1, 1, 0, "
      "'2024-01-01 00:00:00'),"
      "('w1-first', 'w1', 'n', 'sqlite', 'h', 3, 'd', 'u', 0, 0, -1, '2024-01-05 00:00:00'),"
      "('w2', 'w2', 'n', 'mysql', 'h', 4, 'd', 'u', 0, 0, 0, '2024-01-02 00:00:00'),"
      "('w1-last', 'w1', 'n', 'mysql', 'h', 5, 'd', 'u', 0, 0, 2, '2023-01-01 00:00:00')");
  auto listed = service_->GetAll("w1");
  ASSERT_TRUE(listed) << listed.error().message;
  std::vector<std::string> ids;
  for (const Connection& c : *listed) ids.push_back(c.id);
  // Position decides first: -1, then the two zeros, then 2. Between the zeros age decides, and the
  // global row of 1 January comes before the workspace's own of 3 January.
  EXPECT_EQ(ids, (std::vector<std::string>{"w1-first", "global-early", "w1-late", "w1-last"}));
  EXPECT_TRUE((*listed)[1].ssl);
  EXPECT_TRUE((*listed)[1].save_password);
  EXPECT_EQ((*listed)[1].port, 2);

  // One row that cannot be read makes the whole listing an error instead of a shorter list, so a
  // connection does not vanish unseen. Fetching that row alone fails as well.
  store_.Exec(
      "INSERT INTO connections (id, workspace_id, driver, host, port, database, username, ssl, "
      "save_password) VALUES ('nameless', 'w1', 'mysql', 'h', 1, 'd', 'u', 0, 0)");
  auto broken = service_->GetAll("w1");
  ASSERT_FALSE(broken);
  EXPECT_TRUE(LogLines::Get().Logged("failed to scan connection"));
  EXPECT_FALSE(service_->GetConnection("nameless"));
}

// The TLS checks and files are stored with the connection (never a
// secret) and are what a stored connection connects with.
// Read-only and the environment mark are kept with the connection: after a
// restart the stored connection still opens read-only sessions, and an
// edit that clears read-only gets a writable pool, not the read-only one.
TEST_F(ConnectionServiceTest, ReadOnlyAndEnvironmentAreStoredAndUsed) {
  REQUIRE_KEYRING();
  DBConfig config = PostgresConfig(pg_db_);
  config.read_only = true;
  ConnectionConfig request = Request(config, true);
  request.environment = "production";
  const Connection stored = ConnectOrDie(request);
  EXPECT_TRUE(stored.read_only);
  EXPECT_EQ(Column("SELECT read_only || ' ' || environment FROM connections WHERE id = '" +
                   stored.id + "'"),
            std::vector<std::string>{"1 production"});

  // Empties the caches, so the read-only setting and the environment must come from the table.
  Restart();
  auto listed = service_->GetAll("default");
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_EQ((*listed)[0].environment, "production");
  auto connected = service_->ConnectByID(stored.id);
  ASSERT_TRUE(connected) << connected.error().message;
  // Asks the server itself, so this checks what the session really runs with and not what the
  // record claims.
  auto shown = engine_->RunQuery(connected->session.session_id, "SHOW default_transaction_read_only");
  ASSERT_TRUE(shown);
  EXPECT_EQ(shown->at(0).rows.At(0, 0).text, "on");

  ConnectionConfig update = Request(config, true);
  update.id = stored.id;
  // The configuration reused for this request still has read_only set, so it is cleared on the
  // request alone.
  update.config.read_only = false;
  update.environment = "development";
  ASSERT_TRUE(service_->UpdateConnection(update));
  auto writable = service_->ConnectByID(stored.id);
  ASSERT_TRUE(writable);
  // If the key did not differ, the new session could be served from the pool whose sessions are
  // read-only.
  EXPECT_NE(writable->session.pool_key, connected->session.pool_key);
  shown = engine_->RunQuery(writable->session.session_id, "SHOW default_transaction_read_only");
  ASSERT_TRUE(shown);
  EXPECT_EQ(shown->at(0).rows.At(0, 0).text, "off");

  // A likely shortening that is still not one of the accepted words; the row must keep
  // "development" from the update before.
  update.environment = "prod";
  auto refused = service_->UpdateConnection(update);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message,
            "unknown environment: prod (production, staging, development, testing or none)");
  EXPECT_EQ(Column("SELECT environment FROM connections WHERE id = '" + stored.id + "'"),
            std::vector<std::string>{"development"});
}

TEST_F(ConnectionServiceTest, TlsSettingsAreStoredAndUsed) {
  for (const char* driver : {"mysql", "postgres"}) {
    SCOPED_TRACE(driver);
    const bool pg = std::string(driver) == "postgres";
    DBConfig config = testing::ServerConfig(
        driver, pg ? morvane::testing::TlsPostgresParams() : morvane::testing::TlsMysqlParams(),
        pg ? "postgres" : "");
    config.ssl = true;
    config.ssl_mode = "verify-full";
    // The server's own certificate serves as the CA here, so full verification can succeed against
    // the test server.
    config.ssl_ca = morvane::testing::TlsFile("server.crt");
    const Connection stored = ConnectOrDie(Request(config, false));
    EXPECT_EQ(stored.ssl_mode, "verify-full");
    // The brackets make empty values visible: certificate and key paths that were not given show
    // up as "[]".
    EXPECT_EQ(Column("SELECT ssl || ' ' || ssl_mode || ' ' || ssl_ca || ' [' || ssl_cert || "
                     "ssl_key || ']' FROM connections WHERE id = '" + stored.id + "'"),
              std::vector<std::string>{"1 verify-full " + config.ssl_ca + " []"});

    Restart();
    // After the restart this configuration is built from the row, so a TLS field missing from the
    // copy in GetConfig would show here.
    auto read = service_->GetConfig(stored.id);
    ASSERT_TRUE(read) << read.error().message;
    EXPECT_EQ(read->ssl_mode + " " + read->ssl_ca, "verify-full " + config.ssl_ca);

    // Checked against a CA that did not issue the server's certificate, the
    // stored connection is refused with the library's reason.
    ConnectionConfig update = Request(config, false);
    update.id = stored.id;
    update.config.ssl_ca = morvane::testing::TlsFile("other-ca.crt");
    // An update does not contact the server, so settings that cannot work are stored without
    // complaint; only the connect that follows reports them.
    ASSERT_TRUE(service_->UpdateConnection(update));
    auto refused = service_->ConnectByID(stored.id);
    ASSERT_FALSE(refused);
    // The two client libraries word the same refusal differently, so each driver has its own text
    // to look for.
    EXPECT_NE(refused.error().message.find(pg ? "certificate verify failed" : "self-signed"),
              std::string::npos)
        << refused.error().message;
    EXPECT_EQ(Column("SELECT ssl_ca FROM connections WHERE id = '" + stored.id + "'"),
              std::vector<std::string>{update.config.ssl_ca});
  }
}

TEST_F(ConnectionServiceTest, SshSettingsAreStoredWithoutSecretsWhichTheKeyringKeeps) {
  REQUIRE_KEYRING();
  const auto servers = morvane::testing::SshServers();
  morvane::testing::TempDir home;
  // These settings belong to the engine's pools, and every restart makes a new engine, so this has
  // to be called again after each one.
  auto use_test_ssh = [&] {
    SshEnvironment env;
    env.context = {home.path(), "nobody"};
    env.config_file = home.path() / "no-config";
    engine_->pools().SetSsh(morvane::testing::SshFiles(home), env);
  };
  use_test_ssh();
  DBConfig config = MysqlConfig(mysql_db_);
  config.ssh.enabled = true;
  // The final hop logs in with a key and its passphrase, the jump host with a password, so both
  // kinds of secret pass through the row, the keyring and the edit.
  config.ssh.hop = {"127.0.0.1", servers.inner_port, servers.key_user, "key",
                    servers.Key("id_ed25519"), "", servers.passphrase};
  config.ssh.jump_hosts = {{"127.0.0.1", servers.bastion_port, servers.password_user, "password", "",
                            servers.password, ""}};
  const Connection stored = ConnectOrDie(Request(config, true));
  ASSERT_TRUE(stored.ssh.enabled);
  EXPECT_EQ(stored.ssh, config.ssh.WithoutSecrets());
  const std::string row = Column("SELECT ssh FROM connections WHERE id = '" + stored.id + "'").at(0);
  // The path of the key file is a setting and belongs in the row; the password and the passphrase
  // checked next do not.
  EXPECT_NE(row.find(servers.Key("id_ed25519")), std::string::npos) << row;
  EXPECT_EQ(row.find(servers.password), std::string::npos) << row;
  EXPECT_EQ(row.find(servers.passphrase), std::string::npos) << row;
  auto secret = credentials_->Get(kCredentialService, stored.id + ":ssh");
  ASSERT_TRUE(secret);
  // The entry is one JSON text for all hops, so the passphrase is looked for inside it, by its
  // first eight characters, rather than compared with the whole.
  EXPECT_NE(secret->find(servers.passphrase.substr(0, 8)), std::string::npos);

  // Another run: the route and its secrets come back from the store and
  // the keyring.
  Restart();
  use_test_ssh();
  auto again = service_->ConnectByID(stored.id);
  ASSERT_TRUE(again) << again.error().message;
  // The key names the SSH route, so the connection went through the tunnel and did not reach the
  // database directly.
  EXPECT_NE(again->session.pool_key.find("|ssh:"), std::string::npos);

  // An edit that leaves the secret fields blank keeps them; one that stops
  // saving passwords drops them, and the next run cannot log in.
  ConnectionConfig edit = Request(config, true);
  edit.id = stored.id;
  // The same hops with their secrets blanked, as an edit form sends them when the user types
  // nothing there.
  edit.config.ssh = config.ssh.WithoutSecrets();
  ASSERT_TRUE(service_->UpdateConnection(edit));
  // Without this restart the next connect could use the secrets in the cache, and a keyring entry
  // lost in the edit would go unnoticed.
  Restart();
  use_test_ssh();
  ASSERT_TRUE(service_->ConnectByID(stored.id));
  edit.save_password = false;
  ASSERT_TRUE(service_->UpdateConnection(edit));
  EXPECT_FALSE(credentials_->Get(kCredentialService, stored.id + ":ssh"));
  Restart();
  use_test_ssh();
  auto refused = service_->ConnectByID(stored.id);
  ASSERT_FALSE(refused);
  // The failure is at the bastion because the jump host is reached first, and its password is no
  // longer kept anywhere.
  EXPECT_EQ(refused.error().message, "SSH authentication to 127.0.0.1:" +
                                         std::to_string(servers.bastion_port) +
                                         " failed (tried: password)");

  ASSERT_TRUE(service_->DeleteConnection(stored.id));
  // Searched at the very end, so that the lines of the failed login and of the deletion are
  // covered too.
  for (const std::string& line : LogLines::Get().All()) {
    EXPECT_EQ(line.find(servers.password), std::string::npos) << line;
    EXPECT_EQ(line.find(servers.passphrase), std::string::npos) << line;
  }
}

TEST_F(ConnectionServiceTest, DeleteRemovesRowPasswordAndCachesButLeavesSessionsOpen) {
  REQUIRE_KEYRING();
  // Saved with its password, so that there is a keyring entry for the deletion to remove.
  auto connected = service_->Connect(Request(MysqlConfig(mysql_db_), true));
  ASSERT_TRUE(connected);
  const std::string id = connected->connection->id;

  ASSERT_TRUE(service_->DeleteConnection(id));
  EXPECT_EQ(LogLines::Get().Line("connection deleted"), "connection deleted connectionId=" + id);
  // The connect had cached this record, so the no-rows answer proves that the cache entry went
  // along with the row.
  auto gone = service_->GetConnection(id);
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().message, kNoRows);
  EXPECT_FALSE(credentials_->Get(kCredentialService, id));
  // Deleting a stored connection must not cut off work that is still running on it.
  EXPECT_TRUE(engine_->GetSession(connected->session.session_id));

  // Deleting what is not stored is not an error.
  EXPECT_TRUE(service_->DeleteConnection(NewUuid()));
}

TEST_F(ConnectionServiceTest, TestConnectUsesTheKnownPasswordOfAnEditedConnection) {
  // The password is not saved, so the test below can get it only from this run's cache, and no
  // keyring is needed.
  const Connection stored = ConnectOrDie(Request(MysqlConfig(mysql_db_), false));
  const size_t sessions = engine_->ListSessions().size();

  ConnectionConfig edited = Request(MysqlConfig(mysql_db_), false);
  edited.id = stored.id;
  edited.config.pass = "";
  EXPECT_TRUE(service_->TestConnect(edited));

  ConnectionConfig fresh = edited;
  // The same blank password without an id has nothing to fall back on. The refusal also shows that
  // the server does not accept an empty password, so the success above came from the known one.
  fresh.id.reset();
  auto refused = service_->TestConnect(fresh);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(LogLines::Get().Logged("failed to test connect"));

  ConnectionConfig wrong = fresh;
  // The wrong password contains the real one, so an error text that repeated what was typed would
  // be caught by the search below.
  wrong.config.pass = TestPassword() + "x";
  auto wrong_result = service_->TestConnect(wrong);
  ASSERT_FALSE(wrong_result);
  EXPECT_EQ(wrong_result.error().message.find(TestPassword()), std::string::npos);
  // Neither the successful test nor the refused ones may leave a session behind.
  EXPECT_EQ(engine_->ListSessions().size(), sessions);
}



}  // namespace
}  // namespace morvane::services
