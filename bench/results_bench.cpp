// A large result through web mode: the real morvane-web program with a fresh
// application-data folder, the million-row bench_t table of query_bench
// (run `query_bench --setup` first). One run per process, so that the
// script around it (bench/run_results_bench.sh) can set it beside the
// command-line clients.
//
//   results_bench --kind mysql|postgres|sqlite [--times N]
//
// Prints one line of figures, tab-separated:
//   first_ms    RunQuery of SELECT * FROM bench_t (N times over: a cross
//               join with N rows) sent to its answer (the first page)
//               received over HTTP
//   rows        the rows held
//   peak_mib    morvane-web's peak resident memory after the run
//   page_ms     median of 200 FetchRows of 1,000 rows at random offsets,
//               over HTTP
//   page_be_us  the same pages' median in the backend alone (in this
//               process: the engine's FetchRows and the page's JSON)
//   csv_s, csv_mib, xlsx_s, xlsx_mib
//               ExportResult of the whole result to CSV and to XLSX (through
//               the fake save dialog): time, and the program's peak memory
//               above what it held before the export
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "core/engine.hpp"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
using Json = nlohmann::json;
namespace fs = std::filesystem;

std::string Env(const char* name, const char* fallback) {
  const char* v = std::getenv(name);
  return v && *v ? v : fallback;
}

[[noreturn]] void Die(const std::string& message) {
  std::fprintf(stderr, "results_bench: %s\n", message.c_str());
  std::exit(1);
}

double Since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// VmHWM or VmRSS of a process, in KiB.
long StatusKib(pid_t pid, const char* key) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.starts_with(key)) return std::atol(line.c_str() + std::strlen(key) + 1);
  }
  return 0;
}

// Starts the peak anew at the current resident size.
void ResetPeak(pid_t pid) {
  std::ofstream("/proc/" + std::to_string(pid) + "/clear_refs") << "5";
}

Json ConfigOf(const std::string& kind) {
  Json c = {{"name", "bench"}, {"workspace_id", "default"}, {"save_password", false}};
  if (kind == "sqlite") {
    c["driver"] = "sqlite";
    c["db"] = Env("MORVANE_BENCH_SQLITE", "/tmp/morvane-bench/bench.db");
    return c;
  }
  const bool mysql = kind == "mysql";
  c["driver"] = kind;
  c["host"] = Env(mysql ? "MORVANE_TEST_MYSQL_HOST" : "MORVANE_TEST_PG_HOST", "127.0.0.1");
  c["port"] = std::atoi(Env(mysql ? "MORVANE_TEST_MYSQL_PORT" : "MORVANE_TEST_PG_PORT",
                            mysql ? "3306" : "5432").c_str());
  c["user"] = Env("MORVANE_TEST_USER", "morvane_test");
  c["pass"] = Env("MORVANE_TEST_PASSWORD", "test pass 'q\"");
  c["db"] = "morvane_bench";
  return c;
}

std::string QueryOf(const std::string& kind, int times) {
  if (times <= 1) return "SELECT * FROM bench_t";
  const std::string n = std::to_string(times);
  if (kind == "postgres") return "SELECT b.*, s FROM bench_t b, generate_series(1, " + n + ") s";
  if (kind == "mysql") return "SELECT b.*, s.seq FROM bench_t b, seq_1_to_" + n + " s";
  return "WITH RECURSIVE s(k) AS (SELECT 1 UNION ALL SELECT k + 1 FROM s WHERE k < " + n +
         ") SELECT b.*, s.k FROM bench_t b, s";
}

struct Web {
  pid_t pid = -1;
  int port = 0;
  httplib::Headers auth;

  Json Call(httplib::Client& client, const std::string& method, const Json& args) {
    auto res = client.Post("/bridge/" + method, auth, args.dump(), "application/json");
    if (!res || res->status != 200) Die(method + " failed over HTTP");
    Json body = Json::parse(res->body, nullptr, false);
    if (!body.contains("result")) Die(method + ": " + res->body.substr(0, 300));
    return body["result"];
  }
};

Web Start(const fs::path& home) {
  std::string env_home = "XDG_CONFIG_HOME=" + home.string();
  std::vector<char*> envp;
  for (char** e = environ; *e != nullptr; ++e) {
    if (std::string_view(*e).starts_with("XDG_CONFIG_HOME=")) continue;
    envp.push_back(*e);
  }
  envp.push_back(env_home.data());
  envp.push_back(nullptr);
  std::string binary = MORVANE_WEB_BINARY, port_arg = "--port", zero = "0", fake = "--fake-dialogs";
  char* args[] = {binary.data(), port_arg.data(), zero.data(), fake.data(), nullptr};
  int out[2];
  if (pipe(out) != 0) Die("pipe");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  Web web;
  if (posix_spawn(&web.pid, binary.c_str(), &actions, nullptr, args, envp.data()) != 0) Die("spawn");
  close(out[1]);
  std::string line;
  char c;
  while (read(out[0], &c, 1) == 1 && c != '\n') line += c;
  std::smatch m;
  if (!std::regex_match(line, m, std::regex(R"(.*127\.0\.0\.1:(\d+)/#token=(\w+))"))) {
    Die("no URL line from " + binary);
  }
  web.port = std::stoi(m[1]);
  web.auth = {{"X-Morvane-Token", m[2]}};
  return web;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// The backend alone: the engine's FetchRows and the page's JSON, in process.
double BackendPageMicros(const std::string& kind, const std::string& query) {
  using namespace morvane;
  Json c = ConfigOf(kind);
  DBConfig config;
  config.driver = c["driver"].get<std::string>();
  config.db = c["db"].get<std::string>();
  if (kind != "sqlite") {
    config.host = c["host"].get<std::string>();
    config.port = c["port"].get<int>();
    config.user = c["user"].get<std::string>();
    config.pass = c["pass"].get<std::string>();
  }
  Engine engine;
  auto session = engine.CreateSession(config);
  if (!session) Die(session.error().message);
  auto results = engine.RunQuery(session->session_id, query);
  if (!results || results->empty() || (*results)[0].handle.empty()) Die("in-process run failed");
  const SQLResult& r = (*results)[0];
  std::mt19937_64 random(7);
  std::vector<double> us;
  for (int i = 0; i < 200; ++i) {
    const int64_t offset = static_cast<int64_t>(random() % static_cast<uint64_t>(r.row_count));
    auto start = Clock::now();
    auto page = engine.FetchRows(session->session_id, r.handle, offset, 1000);
    if (!page) Die(page.error().message);
    std::string json;
    AppendRowsJson(json, page->result->rows, page->begin, page->end);
    us.push_back(Since(start) * 1e6);
  }
  (void)engine.CloseAll();
  return Median(us);
}

}  // namespace

int main(int argc, char** argv) {
  std::string kind;
  int times = 1;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "--kind" && i + 1 < argc) {
      kind = argv[++i];
    } else if (arg == "--times" && i + 1 < argc) {
      times = std::atoi(argv[++i]);
    } else {
      Die("usage: results_bench --kind mysql|postgres|sqlite [--times N]");
    }
  }
  if (kind != "mysql" && kind != "postgres" && kind != "sqlite") Die("unknown kind: " + kind);
  const std::string query = QueryOf(kind, times);

  char tmpl[] = "/tmp/morvane-results-bench-XXXXXX";
  if (mkdtemp(tmpl) == nullptr) Die("mkdtemp");
  const fs::path dir = tmpl;
  Web web = Start(dir / "config");
  httplib::Client client("127.0.0.1", web.port);
  client.set_keep_alive(true);
  client.set_read_timeout(600, 0);
  client.set_tcp_nodelay(true);

  Json connected = web.Call(client, "Connect", Json::array({ConfigOf(kind)}));
  const std::string session = connected["session_id"];

  auto start = Clock::now();
  Json results = web.Call(client, "RunQuery", Json::array({session, query}));
  const double first_ms = Since(start) * 1e3;
  const Json& r = results[0];
  if (!r.contains("handle")) Die("no handle: " + r.dump().substr(0, 300));
  const std::string handle = r["handle"];
  const int64_t rows = r["row_count"];
  const double peak_mib = StatusKib(web.pid, "VmHWM:") / 1024.0;

  std::mt19937_64 random(7);
  std::vector<double> page_ms;
  for (int i = 0; i < 200; ++i) {
    const int64_t offset = static_cast<int64_t>(random() % static_cast<uint64_t>(rows));
    auto t = Clock::now();
    Json page = web.Call(client, "FetchRows", Json::array({session, handle, offset, 1000}));
    page_ms.push_back(Since(t) * 1e3);
    if (page.empty()) Die("empty page");
  }

  auto export_to = [&](const std::string& format, double& seconds, double& growth_mib) {
    const fs::path path = dir / ("out." + format);
    auto res = client.Post("/test/dialogs", web.auth, Json{{"save_file", path.string()}}.dump(),
                           "application/json");
    if (!res || res->status != 200) Die("fake dialog");
    const long before = StatusKib(web.pid, "VmRSS:");
    ResetPeak(web.pid);
    auto t = Clock::now();
    Json saved = web.Call(client, "ExportResult", Json::array({session, handle, format, "bench_t", "out"}));
    seconds = Since(t);
    growth_mib = (StatusKib(web.pid, "VmHWM:") - before) / 1024.0;
    if (saved != path.string()) Die("export answered " + saved.dump());
  };
  double csv_s = 0, csv_mib = 0, xlsx_s = 0, xlsx_mib = 0;
  export_to("csv", csv_s, csv_mib);
  if (rows < 5000000) export_to("xlsx", xlsx_s, xlsx_mib);

  kill(web.pid, SIGTERM);
  waitpid(web.pid, nullptr, 0);
  std::error_code ec;
  fs::remove_all(dir, ec);

  const double backend_us = times <= 1 ? BackendPageMicros(kind, query) : 0;
  std::printf("%.1f\t%lld\t%.1f\t%.2f\t%.1f\t%.2f\t%.1f\t%.2f\t%.1f\n", first_ms,
              static_cast<long long>(rows), peak_mib, Median(page_ms), backend_us, csv_s, csv_mib,
              xlsx_s, xlsx_mib);
  if (r.contains("notice")) std::fprintf(stderr, "notice: %s\n", r["notice"].get<std::string>().c_str());
  return 0;
}
