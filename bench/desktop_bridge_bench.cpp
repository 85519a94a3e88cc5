// Round trip of a trivial bridge call (GetSettings) in the desktop program's
// shell: the real GTK window and web view, the injected bridge object, one
// thread per call and the reply on the main thread, with a page of the
// benchmark's own making N calls one after the other.
// Baselines from the same run: the same call on the Bridge in this process
// (no web view), and a no-op call answered by the shell's call function
// without App (the transport alone).
//
//   desktop_bridge_bench [calls]     (default 1000; needs a display)
//
// The application-data folder is the usual one under XDG_CONFIG_HOME:
// bench/run_desktop_bench.sh points it at a temporary folder.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "app/app.hpp"
#include "app/bridge.hpp"
#include "base/log.hpp"
#include "desktop/shell.hpp"

namespace {

using Clock = std::chrono::steady_clock;

struct Stats {
  double median_us, p90_us, min_us;
};

Stats Summarise(std::vector<double> us) {
  std::sort(us.begin(), us.end());
  return {us[us.size() / 2], us[us.size() * 9 / 10], us.front()};
}

void Print(const char* what, const Stats& s) {
  std::printf("%-44s median %8.1f us   p90 %8.1f us   min %8.1f us\n", what, s.median_us, s.p90_us,
              s.min_us);
}

// performance.now() in the web view counts whole milliseconds, too coarse
// for one call. So the page makes the calls one after the other and the
// benchmark takes the time between the arrivals of consecutive calls here:
// one full round trip each (answer back to the page, the page's next call
// back to the shell). The page's own mean over all calls is a cross-check.
std::string Page(int calls) {
  return R"(<!doctype html><meta charset="utf-8"><title>bench</title><p>bridge benchmark</p>
<script>
const calls = )" +
         std::to_string(calls) +
         R"(;
async function meanUs(fn) {
  for (let i = 0; i < 20; i++) await fn();
  const start = performance.now();
  for (let i = 0; i < calls; i++) await fn();
  return (performance.now() - start) * 1000 / calls;
}
(async () => {
  const bridge = window.morvane;
  try {
    const settings = await meanUs(() => bridge.call('GetSettings', []));
    const noop = await meanUs(() => bridge.call('BenchNoop', []));
    await bridge.call('BenchReport', [settings, noop]);
  } catch (e) {
    await bridge.call('BenchReport', [String(e && e.message || e)]);
  }
  bridge.window.Quit();
})();
</script>
)";
}

// The arrival times of one method's calls.
class Arrivals {
 public:
  void Add() {
    std::lock_guard lock(mu_);
    times_.push_back(Clock::now());
  }
  // The gaps between consecutive arrivals after the first `skip` calls.
  std::vector<double> GapsUs(size_t skip) {
    std::lock_guard lock(mu_);
    std::vector<double> us;
    for (size_t i = skip + 1; i < times_.size(); ++i) {
      us.push_back(std::chrono::duration<double, std::micro>(times_[i] - times_[i - 1]).count());
    }
    return us;
  }

 private:
  std::mutex mu_;
  std::vector<Clock::time_point> times_;
};

}  // namespace

int main(int argc, char** argv) {
  using namespace morvane;
  const int calls = argc > 1 ? std::atoi(argv[1]) : 1000;
  if (calls < 10) {
    std::fprintf(stderr, "usage: desktop_bridge_bench [calls >= 10]\n");
    return 2;
  }
  log::SetLevel(log::Level::kError);  // the settings service logs each load

  auto app = BuildApp();
  if (!app) {
    std::fprintf(stderr, "Failed to initialize database: %s\n", app.error().message.c_str());
    return 1;
  }
  Bridge bridge(**app);

  std::vector<double> in_process;
  for (int i = 0; i < 20 + calls; ++i) {
    auto start = Clock::now();
    if (bridge.Call("GetSettings", "[]").status != BridgeAnswer::Status::kResult) {
      std::fprintf(stderr, "GetSettings failed in process\n");
      return 1;
    }
    if (i >= 20) {
      in_process.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    }
  }

  const std::string page = Page(calls);
  bool reported = false;
  desktop::ShellOptions options;
  options.find_asset = [&page](std::string_view path) -> std::optional<ui::Asset> {
    if (path != "index.html") return std::nullopt;
    return ui::Asset{"index.html", "text/html; charset=utf-8", page};
  };
  Arrivals settings_arrivals, noop_arrivals;
  options.call = [&](std::string_view method, std::string_view args) -> BridgeAnswer {
    if (method == "GetSettings") settings_arrivals.Add();
    if (method == "BenchNoop") {
      noop_arrivals.Add();
      return {BridgeAnswer::Status::kResult, "null"};
    }
    if (method != "BenchReport") return bridge.Call(method, args);
    auto report = nlohmann::json::parse(args, nullptr, false);
    if (report.is_array() && report.size() == 2 && report[0].is_number()) {
      std::printf("%d calls each\n", calls);
      Print("GetSettings, Bridge in process", Summarise(in_process));
      Print("GetSettings, desktop web view round trip", Summarise(settings_arrivals.GapsUs(20)));
      Print("no-op call (the transport alone)", Summarise(noop_arrivals.GapsUs(20)));
      std::printf("page's own means: GetSettings %.1f us, no-op %.1f us\n", report[0].get<double>(),
                  report[1].get<double>());
      reported = true;
    } else {
      std::fprintf(stderr, "the page failed: %s\n", std::string(args).c_str());
    }
    std::fflush(stdout);
    return {BridgeAnswer::Status::kResult, "null"};
  };
  options.on_startup = [&app = **app](const ShellContext& ctx) { app.startup(ctx); };
  options.on_shutdown = [&app = **app](const ShellContext& ctx) { app.shutdown(ctx); };

  std::unique_ptr<desktop::Shell> shell = desktop::NewPlatformShell();
  Status run = shell->Run(options);
  if (!run) std::fprintf(stderr, "Error: %s\n", run.error().message.c_str());
  std::fflush(stdout);
  std::_Exit(reported ? 0 : 1);
}
