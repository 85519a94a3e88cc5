// Listing a saved-queries folder of 5,000 .sql files in 100 folders with
// GetSavedQueries, against a bare walk that reads the same files (the
// baseline of the same run). Prints medians.
#include <stdlib.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <vector>

#include "services/saved_queries_service.hpp"

#include "testing/test_servers.hpp"

using namespace morvane;
namespace fs = std::filesystem;

namespace {


// Builds a temporary tree of small SQL files, points a service with a single workspace at it, and
// passes two closures to the same timing helper: first the service's listing, then a recursive
// walk that reads the regular files. The closures hand back their counts through captured
// variables, which are printed beside the medians. The listing's count also decides the exit code,
// so a listing that fails or finds a different number of items makes the process fail.
constexpr int kRuns = 21;

double CpuMs() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

struct Timing {
  double wall_ms;  // median elapsed time
  double cpu_ms;   // median processor time of this process, less sensitive to a busy machine
};

template <typename F>
Timing Measure(F&& f) {
  std::vector<double> wall, cpu;
  for (int i = 0; i < kRuns; ++i) {
    // The processor clock is read outside the steady clock's interval, so the wall figure does not
    // include the cost of reading it.
    double cpu_start = CpuMs();
    auto start = std::chrono::steady_clock::now();
    f();
    wall.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    cpu.push_back(CpuMs() - cpu_start);
  }
  std::sort(wall.begin(), wall.end());
  std::sort(cpu.begin(), cpu.end());
  // Each list was sorted on its own, so the two medians may come from different runs. With 21
  // runs, index 10 has ten values on either side.
  return {wall[wall.size() / 2], cpu[cpu.size() / 2]};
}

}  // namespace

int main() {
  testing::TempDir dir;
  const fs::path root = dir.path() / "queries";
  for (int f = 0; f < 100; ++f) {
    fs::path folder = root / ("folder-" + std::to_string(f));
    fs::create_directories(folder);
    for (int q = 0; q < 50; ++q) {
      std::ofstream(folder / ("query-" + std::to_string(q) + ".sql"))
          << "SELECT o.id, o.total, c.name\nFROM orders o JOIN customers c ON c.id = o.customer_id\n"
          << "WHERE o.created_at > '2024-01-01' AND o.status = 'open' -- " << f << "/" << q << "\n";
    }
  }

  services::SavedQueriesService service([&]() -> Result<std::vector<models::Workspace>> {
    return std::vector<models::Workspace>{{"ws", "Bench", root.string(), ""}};
  });
  size_t items = 0;
  Timing listing = Measure([&] {
    auto all = service.GetSavedQueries("ws");
    items = all ? all->size() : 0;
  });
  size_t files = 0;
  Timing bare = Measure([&] {
    // Reset for every run; without it the count would add up over the runs, to 21 times the files
    // of one walk.
    files = 0;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
      if (!entry.is_regular_file()) continue;
      std::ifstream in(entry.path(), std::ios::binary);
      std::stringstream text;
      text << in.rdbuf();
      files += text.str().empty() ? 0 : 1;
    }
  });
  std::printf("GetSavedQueries over 100 folders of 50 files, median of %d runs (wall / cpu)\n", kRuns);
  std::printf("  GetSavedQueries (%zu items):  %8.2f ms / %8.2f ms\n", items, listing.wall_ms,
              listing.cpu_ms);
  std::printf("  bare walk reading %zu files:  %8.2f ms / %8.2f ms\n", files, bare.wall_ms, bare.cpu_ms);
  std::printf("  ratio:                        %8.2fx   / %8.2fx\n", listing.wall_ms / bare.wall_ms,
              listing.cpu_ms / bare.cpu_ms);
  // 100 folders of 50 files make 5,000 items, and one more for each folder makes 5,100. A failed
  // last listing leaves 0 here and so exits with 1.
  return items == 5100 ? 0 : 1;
}
