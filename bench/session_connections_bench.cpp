// How many server connections a workspace of query tabs holds, counted by
// the server itself: 20 tabs reconnected as the interface reconnects
// restored tabs (one connect each), then each run once, then after the idle
// timeout. On a MariaDB and a PostgreSQL server of this program's own, so
// nobody else's connections are counted.
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "core/engine.hpp"
#include "testing/private_server.hpp"

using namespace morvane;
using namespace std::chrono_literals;

namespace {

constexpr int kTabs = 20;

// Client connections on the server, the counting one left out.
int64_t ServerConnections(db::DriverKind kind, const DBConfig& config) {
  db::ConnectParams p{.host = config.host, .port = config.port, .user = config.user,
                      .database = config.db};
  auto pool = db::Pool::Open(kind, p);
  const char* sql =
      kind == db::DriverKind::kMysql
          ? "SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE ID <> CONNECTION_ID() "
            "AND USER = 'root'"
          : "SELECT count(*) FROM pg_stat_activity WHERE backend_type = 'client backend' "
            "AND pid <> pg_backend_pid()";
  auto rows = pool->Query(db::CancelToken(), sql);
  if (!rows || !rows->Next()) {
    std::fprintf(stderr, "counting failed\n");
    std::exit(1);
  }
  int64_t n = rows->Get(0).kind() == db::Value::Kind::kInt ? rows->Get(0).AsInt()
                                                           : std::stoll(std::string(rows->Get(0).AsBytes()));
  rows->Close();
  (void)pool->Close();
  return n;
}

void Measure(db::DriverKind kind, const char* name) {
  auto server = testing::PrivateServer::Start(kind);
  if (!server) {
    std::fprintf(stderr, "%s: could not start a private server\n", name);
    std::exit(1);
  }
  const DBConfig config = server->Config();
  Engine engine;
  engine.SetIdleConnectionTimeout(std::chrono::milliseconds(500));
  std::vector<std::string> tabs;
  for (int i = 0; i < kTabs; ++i) {
    auto opened = engine.Connect(config);
    if (!opened) {
      std::fprintf(stderr, "%s: connect failed: %s\n", name, opened.error().message.c_str());
      std::exit(1);
    }
    tabs.push_back(opened->session_id);
  }
  const int64_t idle = ServerConnections(kind, config);
  for (const std::string& tab : tabs) {
    auto ran = engine.RunQuery(tab, "SELECT 1");
    if (!ran || ran->at(0).error != "") {
      std::fprintf(stderr, "%s: run failed\n", name);
      std::exit(1);
    }
  }
  const int64_t after_runs = ServerConnections(kind, config);
  // One tab keeps a transaction open: its connection stays.
  (void)engine.RunQuery(tabs[0], "BEGIN");
  std::this_thread::sleep_for(1500ms);
  const int64_t after_idle = ServerConnections(kind, config);
  std::printf("| %s | %d | %lld | %lld | %lld |\n", name, kTabs, static_cast<long long>(idle),
              static_cast<long long>(after_runs), static_cast<long long>(after_idle));
  (void)engine.CloseAll();
}

}  // namespace

int main() {
  std::printf("| kind | tabs | connections at idle | after one run each | after the idle timeout, one tab in a transaction |\n");
  std::printf("| --- | --- | --- | --- | --- |\n");
  Measure(db::DriverKind::kMysql, "mysql");
  Measure(db::DriverKind::kPostgres, "postgres");
  return 0;
}
