// The log file of a real session with the test servers, through the
// bridge as the interface calls it: connections with right and wrong
// passwords, statements that carry passwords, failing ones among them.
// None of the secrets reaches the file.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "app/app.hpp"
#include "app/bridge.hpp"
#include "base/log.hpp"
#include "testing/test_servers.hpp"

namespace morvane {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

std::string Read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

Json Request(const char* driver, const db::ConnectParams& p, const std::string& password) {
  return {{"workspace_id", "default"}, {"name", "probe"}, {"save_password", false},
          {"driver", driver}, {"host", p.host}, {"port", p.port}, {"user", p.user},
          {"pass", password}, {"db", p.database}};
}

TEST(LogSecrets, NoPasswordOrSecretStatementReachesTheLogFile) {
  morvane::testing::TempDir dir;
  const fs::path file = dir.path() / "morvane.log";
  ASSERT_TRUE(log::OpenFile(file));
  auto app = BuildApp([&]() -> Result<fs::path> { return dir.path(); });
  ASSERT_TRUE(app) << app.error().message;
  Bridge bridge(**app);
  auto call = [&](const char* method, const Json& args) { return bridge.Call(method, args.dump()); };

  const std::string right = morvane::testing::MysqlParams().password;
  const std::string wrong = "Wrong-Pa55-probe";
  const std::string statement_secret = "Probe-Secret-1";

  auto mysql = call("Connect", Json::array({Request("mysql", morvane::testing::MysqlParams(), right)}));
  ASSERT_EQ(mysql.status, BridgeAnswer::Status::kResult) << mysql.body;
  const std::string session = Json::parse(mysql.body)["session_id"];
  EXPECT_EQ(call("TestConnect", Json::array({Request("mysql", morvane::testing::MysqlParams(), wrong)})).status,
            BridgeAnswer::Status::kError);
  EXPECT_EQ(call("Connect", Json::array({Request("postgres", morvane::testing::PostgresParams(), wrong)})).status,
            BridgeAnswer::Status::kError);
  // The server quotes the statement back in its syntax error.
  auto run = call("RunQuery", Json::array({session, "CREATE USER 'probe_nobody'@'%' oops IDENTIFIED BY '" +
                                                        statement_secret + "'"}));
  ASSERT_EQ(run.status, BridgeAnswer::Status::kResult) << run.body;
  EXPECT_NE(run.body.find(statement_secret), std::string::npos) << run.body;  // the user's own answer
  auto tx = call("RunTransaction",
                 Json::array({session, Json::array({{{"sql", "SET PASSWORD FOR 'probe_nobody'@'%' = PASSWORD('" +
                                                                 statement_secret + "')"}}})}));
  EXPECT_EQ(tx.status, BridgeAnswer::Status::kResult) << tx.body;
  EXPECT_EQ(call("CloseSession", Json::array({session})).status, BridgeAnswer::Status::kResult);

  const std::string text = Read(file);
  // The failures were logged, so the check below looks at real lines.
  EXPECT_NE(text.find("failed to test connect"), std::string::npos) << text;
  EXPECT_NE(text.find("failed to connect"), std::string::npos) << text;
  for (const std::string& secret : {right, wrong, statement_secret}) {
    EXPECT_EQ(text.find(secret), std::string::npos) << "\"" << secret << "\" in the log:\n" << text;
  }
}

}  // namespace
}  // namespace morvane
