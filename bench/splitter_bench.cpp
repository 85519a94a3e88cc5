// Splitting speed: each script, repeated in memory to at least 100 MB, goes
// through the statement splitter in 1 MiB chunks, as a file run feeds it.
// The baseline, measured in the same run over the same bytes, is one pass
// that counts the semicolons: the least any splitter does. The splitter's
// rate is given by the wall clock and by the thread's CPU time, which a
// machine shared with other work disturbs far less.
//
//   splitter_bench [runs] [mysql|postgres|sqlite:FILE ...]
//
// Without files it uses the sample scripts in MORVANE_SAMPLE_DATA (default
// the repository's testing/data).

#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/statement_splitter.hpp"

namespace morvane {
namespace {

using Clock = std::chrono::steady_clock;
constexpr size_t kChunk = 1 << 20;
constexpr size_t kTarget = 100u << 20;

struct Script {
  db::DriverKind kind;
  std::string name;
  std::string text;
};

db::DriverKind KindOf(const std::string& name) {
  if (name == "mysql") return db::DriverKind::kMysql;
  if (name == "postgres") return db::DriverKind::kPostgres;
  return db::DriverKind::kSqlite;
}

bool Load(const std::string& kind, const std::string& path, std::vector<Script>& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "cannot read %s\n", path.c_str());
    return false;
  }
  std::ostringstream s;
  s << in.rdbuf();
  std::string one = s.str();
  if (one.empty() || one.back() != '\n') one += '\n';
  Script script{KindOf(kind), kind + ":" + path.substr(path.rfind('/') + 1), {}};
  script.text.reserve(kTarget + one.size());
  while (script.text.size() < kTarget) script.text += one;
  out.push_back(std::move(script));
  return true;
}

double Seconds(Clock::time_point since) {
  return std::chrono::duration<double>(Clock::now() - since).count();
}

double ThreadCpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// Pieces, so that the work cannot be optimised away.
size_t Split(const Script& s) {
  StatementSplitter splitter(s.kind);
  ScriptPiece piece;
  size_t pieces = 0;
  for (size_t at = 0; at < s.text.size(); at += kChunk) {
    splitter.Feed(std::string_view(s.text).substr(at, kChunk));
    while (splitter.Next(piece)) ++pieces;
  }
  splitter.Finish();
  while (splitter.Next(piece)) ++pieces;
  return pieces;
}

size_t CountSemicolons(const Script& s) {
  size_t n = 0;
  for (size_t at = 0; at < s.text.size(); at += kChunk) {
    std::string_view chunk = std::string_view(s.text).substr(at, kChunk);
    n += static_cast<size_t>(std::count(chunk.begin(), chunk.end(), ';'));
  }
  return n;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

}  // namespace
}  // namespace morvane

int main(int argc, char** argv) {
  using namespace morvane;
  int runs = argc > 1 ? std::atoi(argv[1]) : 7;
  if (runs < 1) runs = 7;
  std::vector<Script> scripts;
  if (argc > 2) {
    for (int i = 2; i < argc; ++i) {
      std::string arg = argv[i];
      size_t colon = arg.find(':');
      if (colon == std::string::npos || !Load(arg.substr(0, colon), arg.substr(colon + 1), scripts))
        return 2;
    }
  } else {
    const char* env = std::getenv("MORVANE_SAMPLE_DATA");
    std::string data = env && *env ? env : MORVANE_SOURCE_DIR "/testing/data";
    const std::pair<const char*, const char*> defaults[] = {
        {"mysql", "/sakila/mysql/sakila-data.sql"},
        {"mysql", "/sakila/mysql/sakila-schema.sql"},
        {"postgres", "/sakila/postgres/postgres-sakila-insert-data-using-copy.sql"},
        {"postgres", "/sakila/postgres/postgres-sakila-schema.sql"},
        {"sqlite", "/chinook/sqlite/Chinook_Sqlite.sql"},
        {"sqlite", "/sakila/sqlite/sqlite-sakila-schema.sql"},
    };
    for (auto [kind, path] : defaults) {
      if (!Load(kind, data + path, scripts)) return 2;
    }
  }

  std::printf("| script | MB | pieces | splitter MB/s | splitter MB/s of CPU time | baseline MB/s | ratio |\n");
  std::printf("| --- | --- | --- | --- | --- | --- | --- |\n");
  for (const Script& s : scripts) {
    std::vector<double> ours, ours_cpu, base;
    size_t pieces = 0, semicolons = 0;
    for (int r = 0; r < runs; ++r) {
      auto t0 = Clock::now();
      const double cpu0 = ThreadCpuSeconds();
      pieces = Split(s);
      ours_cpu.push_back(ThreadCpuSeconds() - cpu0);
      ours.push_back(Seconds(t0));
      t0 = Clock::now();
      semicolons += CountSemicolons(s);
      base.push_back(Seconds(t0));
    }
    const double mb = static_cast<double>(s.text.size()) / 1e6;
    const double ours_rate = mb / Median(ours), base_rate = mb / Median(base);
    std::printf("| %s | %.0f | %zu | %.0f | %.0f | %.0f | %.2f |\n", s.name.c_str(), mb, pieces,
                ours_rate, mb / Median(ours_cpu), base_rate, ours_rate / base_rate);
    if (semicolons == 0) std::fprintf(stderr, "(no semicolons in %s)\n", s.name.c_str());
  }
  return 0;
}
