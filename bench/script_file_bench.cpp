// Runs one .sql file the way "Run SQL File..." does (a session, RunSqlFile,
// progress polled until the end) and prints its summary. One file per
// process, so that bench/run_file_bench.sh can measure time and peak memory
// from outside against the kind's own client loading the same file.
//
//   script_file_bench --kind mysql|postgres|sqlite --db NAME FILE
//
// NAME is the database (for SQLite the file). The servers are the test
// servers, found through the same MORVANE_TEST_* variables as the tests.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include "core/engine.hpp"
#include "services/sql_file_service.hpp"

namespace {

std::string Env(const char* name, const char* fallback) {
  const char* v = std::getenv(name);
  return v && *v ? v : fallback;
}

morvane::DBConfig Config(std::string_view kind, const std::string& db) {
  morvane::DBConfig c;
  c.driver = std::string(kind);
  c.db = db;
  if (kind == "sqlite") return c;
  const bool mysql = kind == "mysql";
  c.host = Env(mysql ? "MORVANE_TEST_MYSQL_HOST" : "MORVANE_TEST_PG_HOST", "127.0.0.1");
  c.port = std::atoi(
      Env(mysql ? "MORVANE_TEST_MYSQL_PORT" : "MORVANE_TEST_PG_PORT", mysql ? "3306" : "5432")
          .c_str());
  c.user = Env("MORVANE_TEST_USER", "morvane_test");
  c.pass = Env("MORVANE_TEST_PASSWORD", "test pass 'q\"");
  return c;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace morvane;
  std::string kind, db, file;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "--kind" && i + 1 < argc) {
      kind = argv[++i];
    } else if (arg == "--db" && i + 1 < argc) {
      db = argv[++i];
    } else {
      file = argv[i];
    }
  }
  if ((kind != "mysql" && kind != "postgres" && kind != "sqlite") || db.empty() || file.empty()) {
    std::fprintf(stderr, "usage: script_file_bench --kind mysql|postgres|sqlite --db NAME FILE\n");
    return 2;
  }

  auto engine = std::make_shared<Engine>();
  services::SqlFileService service(engine);
  auto session = engine->CreateSession(Config(kind, db));
  if (!session) {
    std::fprintf(stderr, "session: %s\n", session.error().message.c_str());
    return 1;
  }
  auto started = service.RunSqlFile(session->session_id, file);
  if (!started) {
    std::fprintf(stderr, "run: %s\n", started.error().message.c_str());
    return 1;
  }
  models::SqlFileRun run = *started;
  while (run.state == "running") {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    auto now = service.GetSqlFileRun(run.id);
    if (!now) {
      std::fprintf(stderr, "progress: %s\n", now.error().message.c_str());
      return 1;
    }
    run = *now;
  }
  std::printf("%s: %llu statements, %lld rows, %llu errors, %lld ms\n", run.state.c_str(),
              static_cast<unsigned long long>(run.statements),
              static_cast<long long>(run.rows_affected),
              static_cast<unsigned long long>(run.error_count),
              static_cast<long long>(run.elapsed_ms));
  for (const auto& e : run.errors) {
    std::printf("  line %llu: %s: %s\n", static_cast<unsigned long long>(e.line),
                e.statement.c_str(), e.error.c_str());
  }
  (void)engine->CloseAll();
  return run.state == "done" ? 0 : 1;
}
