// One measured run through SSH, for bench/run_ssh_bench.sh (beside ssh -L
// and ssh -J with the kind's own client on the same routes):
//   --rows KIND     the million-row bench_t through one hop (the inner host),
//                   fetched and serialised as query_bench does
//   --connect KIND  a connect as the dialog makes it (test, pool, session,
//                   databases and tables) through two hops
// Both log in with the agent at SSH_AUTH_SOCK and check host keys against
// MORVANE_BENCH_KNOWN_HOSTS.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/engine.hpp"
#include "core/model/sql_result.hpp"

namespace morvane {
namespace {

std::string Env(const char* name, const char* fallback) {
  const char* v = std::getenv(name);
  return v && *v ? v : fallback;
}

SshHopSettings AgentHop(const char* port_variable, const char* default_port) {
  SshHopSettings h;
  h.host = "127.0.0.1";
  h.port = std::atoi(Env(port_variable, default_port).c_str());
  h.user = "morvane_sshkey";
  h.auth = "agent";
  return h;
}

DBConfig Config(std::string_view kind, bool two_hops) {
  const bool pg = kind == "postgres";
  DBConfig c;
  c.driver = std::string(kind);
  c.host = "127.0.0.1";
  c.port = std::atoi(Env(pg ? "MORVANE_TEST_PG_PORT" : "MORVANE_TEST_MYSQL_PORT", pg ? "5432" : "3306").c_str());
  c.user = Env("MORVANE_TEST_USER", "morvane_test");
  c.pass = Env("MORVANE_TEST_PASSWORD", "test pass 'q\"");
  c.db = "morvane_bench";
  c.ssh.enabled = true;
  c.ssh.hop = AgentHop("MORVANE_TEST_SSH_INNER_PORT", "2223");
  if (two_hops) c.ssh.jump_hosts = {AgentHop("MORVANE_TEST_SSH_PORT", "2222")};
  return c;
}

void UseBenchSsh(Engine& engine) {
  ssh::Files files;
  files.known_hosts = {Env("MORVANE_BENCH_KNOWN_HOSTS", "")};
  files.agent_socket = Env("SSH_AUTH_SOCK", "");
  engine.pools().SetSsh(files, UserSshEnvironment());
}

double Ms(std::chrono::steady_clock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

int Rows(std::string_view kind) {
  const auto start = std::chrono::steady_clock::now();
  Engine engine;
  UseBenchSsh(engine);
  auto session = engine.CreateSession(Config(kind, false));
  if (!session) {
    std::fprintf(stderr, "%s\n", session.error().message.c_str());
    return 1;
  }
  auto results = engine.RunQuery(session->session_id, "SELECT * FROM bench_t");
  if (!results || results->empty() || !(*results)[0].error.empty()) {
    std::fprintf(stderr, "%s\n", !results ? results.error().message.c_str() : "the query failed");
    return 1;
  }
  std::string json;
  AppendJson(json, *results);
  std::printf("kind=%.*s rows=%lld json_bytes=%zu total_ms=%.0f\n", static_cast<int>(kind.size()),
              kind.data(), static_cast<long long>((*results)[0].row_count), json.size(),
              Ms(std::chrono::steady_clock::now() - start));
  return 0;
}

int Connect(std::string_view kind) {
  const auto start = std::chrono::steady_clock::now();
  Engine engine;
  UseBenchSsh(engine);
  auto opened = engine.Connect(Config(kind, true));
  if (!opened) {
    std::fprintf(stderr, "%s\n", opened.error().message.c_str());
    return 1;
  }
  std::printf("kind=%.*s connect_ms=%.0f\n", static_cast<int>(kind.size()), kind.data(),
              Ms(std::chrono::steady_clock::now() - start));
  return 0;
}

}  // namespace
}  // namespace morvane

int main(int argc, char** argv) {
  if (argc == 3 && std::string_view(argv[1]) == "--rows") return morvane::Rows(argv[2]);
  if (argc == 3 && std::string_view(argv[1]) == "--connect") return morvane::Connect(argv[2]);
  std::fprintf(stderr, "usage: ssh_bench --rows|--connect mysql|postgres\n");
  return 2;
}
