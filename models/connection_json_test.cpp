// JSON of the connection records and of the application's connect result.
#include <gtest/gtest.h>

#include "models/connect_result.hpp"
#include "models/connection.hpp"

namespace morvane::models {
namespace {

// Request keys and the connection's own settings sit side by side in one flat JSON object, yet the
// latter land in the nested config. The unknown key x is in the text to show that it is ignored.
TEST(ConnectionJsonTest, RequestReadsPresentKeysAndTellsAbsentOnesApart) {
  auto full = DecodeText<ConnectionConfig>(
      R"({"id":"c1","workspace_id":"global","name":"n","driver":"mysql","host":"h","port":3306,)"
      R"("user":"u","pass":"p w","db":"d","ssl":true,"ssl_mode":"verify-full","ssl_ca":"/ca.pem",)"
      R"("ssl_cert":"/c.pem","ssl_key":"/k.pem","opts":"o","save_password":false,"x":1})");
  ASSERT_TRUE(full) << full.error().message;
  EXPECT_EQ(full->id, "c1");
  EXPECT_EQ(full->workspace_id, "global");
  EXPECT_EQ(full->save_password, false);
  EXPECT_EQ(full->config.port, 3306);
  EXPECT_EQ(full->config.pass, "p w");
  EXPECT_TRUE(full->config.ssl);
  EXPECT_EQ(full->config.ssl_mode, "verify-full");
  EXPECT_EQ(full->config.ssl_ca, "/ca.pem");
  EXPECT_EQ(full->config.ssl_cert, "/c.pem");
  EXPECT_EQ(full->config.ssl_key, "/k.pem");
  EXPECT_EQ(full->config.opts, "o");

  // A key that is missing (id, workspace_id) and a key sent as null (name) must both end as an
  // empty field, while the text still decodes.
  auto bare = DecodeText<ConnectionConfig>(R"({"driver":"sqlite","db":"/f.db","name":null})");
  ASSERT_TRUE(bare);
  EXPECT_FALSE(bare->id);
  EXPECT_FALSE(bare->name);
  EXPECT_FALSE(bare->workspace_id);
  EXPECT_FALSE(bare->save_password);

  // Each text has one value of the wrong type, and none may be converted: "3306" is not taken for
  // a port, nor 1 for true. An array in place of the whole object fails too.
  const char* wrong[] = {R"({"save_password":"yes"})", R"({"port":"3306"})",
                         R"({"name":7})", R"([1])", R"({"ssl":1})", R"({"ssl_ca":false})"};
  for (const char* text : wrong) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(DecodeText<ConnectionConfig>(text));
  }
}

TEST(ConnectionJsonTest, RecordsWriteTheirKeysInOrder) {
  // A request is written sparsely. Settings left at their defaults, such as host, db, user and
  // ssl, do not appear, while the empty id and workspace_id are written as null.
  ConnectionConfig request;
  request.name = "n";
  request.config.driver = "postgres";
  request.config.port = 5432;
  request.save_password = true;
  EXPECT_EQ(Json(request).dump(),
            R"({"id":null,"workspace_id":null,"name":"n","driver":"postgres","port":5432,)"
            R"("save_password":true})");

  // Unlike the request, a stored connection writes its unset fields too: ssl_cert as "", ssh as
  // null, read_only as false. A field added to the record changes this exact text.
  Connection c{.id = "i", .workspace_id = "w", .name = "n", .driver = "mysql", .host = "h",
               .port = 1, .db = "d", .user = "u", .ssl = true, .ssl_mode = "verify-ca",
               .ssl_ca = "/ca.pem", .position = 3};
  EXPECT_EQ(Json(c).dump(),
            R"({"id":"i","workspace_id":"w","name":"n","driver":"mysql","host":"h","port":1,)"
            R"("db":"d","user":"u","ssl":true,"ssl_mode":"verify-ca","ssl_ca":"/ca.pem",)"
            R"("ssl_cert":"","ssl_key":"","ssh":null,"read_only":false,"environment":"",)"
            R"("save_password":false,"is_connected":false,)"
            R"("position":3})");
  auto back = Decode<Connection>(Json(c));
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, c);
}

TEST(ConnectionJsonTest, SshSettingsCrossWithTheRequestAndTheRecordWithoutSecrets) {
  // The second jump host gives only its host, so its port, user and auth show what the reader
  // fills in.
  auto request = DecodeText<ConnectionConfig>(
      R"({"driver":"postgres","ssh":{"enabled":true,"host":"bastion","port":2222,"user":"ops",)"
      R"("auth":"key","key_file":"~/.ssh/id_ed25519","passphrase":"p","use_config":true,)"
      R"("jump_hosts":[{"host":"j1","user":"a","auth":"password","password":"pw"},{"host":"j2"}]}})");
  ASSERT_TRUE(request) << request.error().message;
  // This is a reference into request, which has to stay alive and unchanged for as long as ssh is
  // used below.
  const SshSettings& ssh = request->config.ssh;
  EXPECT_TRUE(ssh.enabled && ssh.use_config);
  // The host, port and auth of the final server are flat keys of "ssh" in the JSON but are held in
  // ssh.hop. Joining them checks three fields in one comparison.
  EXPECT_EQ(ssh.hop.host + ":" + std::to_string(ssh.hop.port) + " " + ssh.hop.auth, "bastion:2222 key");
  EXPECT_EQ(ssh.hop.passphrase, "p");
  ASSERT_EQ(ssh.jump_hosts.size(), 2u);
  EXPECT_EQ(ssh.jump_hosts[0].password, "pw");
  EXPECT_EQ(ssh.jump_hosts[1].auth, "password");  // the default
  // Jump hosts come first, in list order, and the final server last. Port 22 stands in where none
  // was given, and a hop without a user keeps its bare @, as in @j2:22.
  EXPECT_EQ(SshRouteText(ssh), "a@j1:22,@j2:22,ops@bastion:2222(config)");

  Connection record{.id = "i", .driver = "postgres"};
  // Only the record's copy loses its secrets; ssh itself is const and still has them.
  record.ssh = ssh.WithoutSecrets();
  const std::string text = Json(record).dump();
  // The password is looked for by its quoted value. The passphrase "p" is too short for that, so
  // its key must be absent instead.
  EXPECT_EQ(text.find("\"pw\""), std::string::npos) << text;
  EXPECT_EQ(text.find("\"passphrase\""), std::string::npos) << text;
  // The comparison is with record.ssh and not with ssh, whose secrets were never written and so
  // cannot come back.
  auto back = Decode<Connection>(Json(record));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->ssh, record.ssh);

  // The wrong types sit at growing depth: ssh itself, a field in it, the jump host list, and an
  // item of that list. An error at any of these depths must fail the whole request.
  for (const char* text : {R"({"ssh":"on"})", R"({"ssh":{"port":"22"}})",
                           R"({"ssh":{"jump_hosts":{"host":"x"}}})", R"({"ssh":{"jump_hosts":[1]}})"}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(DecodeText<ConnectionConfig>(text));
  }
}

TEST(ConnectionJsonTest, ConnectResultAlwaysWritesTablesConnectionAndTab) {
  // With no databases, tables or connection set, their keys are still written, as null, so a
  // reader finds the same keys in every result.
  ConnectResult empty;
  empty.session.session_id = "s";
  empty.session.pool_key = "k";
  empty.tab = Tab{.id = "t", .title = "New Query", .type = "query"};
  EXPECT_EQ(Json(empty).dump(),
            R"({"session_id":"s","pool_key":"k","database":"","databases":null,"tables":null,)"
            R"("connection":null,"tab":{"id":"t","title":"New Query","type":"query",)"
            R"("payload":"","isDirty":false,"orientation":"","position":0}})");

  ConnectResult full;
  full.session.database = "d";
  full.session.databases = std::vector<Database>{{"d"}};
  full.session.tables["d"] = {{"t", "BASE TABLE"}};
  // A database whose table list is empty keeps its key and gets null as its value, so "e" is not
  // lost from the result.
  full.session.tables["e"] = {};
  full.connection = Connection{.id = "c"};
  Json j = full;
  EXPECT_EQ(j["tables"].dump(), R"({"d":[{"name":"t","type":"BASE TABLE"}],"e":null})");
  EXPECT_EQ(j["connection"]["id"], "c");
  EXPECT_TRUE(j["tab"].is_null());
  // Json is an ordered type, so items() walks the keys in the order they were written. The
  // session's fields come first, at the top level and not under a key of their own.
  std::vector<std::string> keys;
  for (auto& [key, value] : j.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"session_id", "pool_key", "database", "databases",
                                            "tables", "connection", "tab"}));
}

}  // namespace
}  // namespace morvane::models
