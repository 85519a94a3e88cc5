// Round trip of a trivial bridge call (GetSettings) in web mode: the real
// morvane-web program, one kept-alive connection, N calls one after the
// other. Baselines from the same run: the same call on the Bridge in this
// process (no HTTP), and a window call over HTTP that never reaches App
// (the transport alone).
//
//   web_bridge_bench [calls]     (default 1000)
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include <httplib.h>

#include "app/app.hpp"
#include "app/bridge.hpp"
#include "base/log.hpp"

// Times three closures with one helper: a call on a Bridge built in this process, then a window
// call and the same settings call posted to a spawned server process. The child writes a line to a
// pipe, from which main takes the port and the token that the requests carry. This fixes the
// order: spawn, read the line, connect, measure, then stop the child and remove the temporary
// folder that held both configurations. The closing figures compare the medians.
extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

struct Stats {
  double median_us, p90_us, min_us;
};

// calls must be positive, since the statistics index into the list. Warm-up results are ignored,
// but a failure in the timed loop ends the process, so the figures cover successful calls only.
// For 1,000 calls the median is index 500 of the sorted times and the 90th percentile index 900.
Stats Measure(int calls, const std::function<bool()>& call) {
  for (int i = 0; i < 20; ++i) call();  // warm-up: files cached, connection open
  std::vector<double> us;
  us.reserve(calls);
  for (int i = 0; i < calls; ++i) {
    auto start = Clock::now();
    if (!call()) {
      std::fprintf(stderr, "call %d failed\n", i);
      std::exit(1);
    }
    us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
  }
  std::sort(us.begin(), us.end());
  return {us[us.size() / 2], us[us.size() * 9 / 10], us.front()};
}

void Print(const char* what, const Stats& s) {
  std::printf("%-44s median %8.1f us   p90 %8.1f us   min %8.1f us\n", what, s.median_us, s.p90_us,
              s.min_us);
}

}  // namespace

int main(int argc, char** argv) {
  const int calls = argc > 1 ? std::atoi(argv[1]) : 1000;
  if (calls <= 0) {
    std::fprintf(stderr, "usage: web_bridge_bench [calls]\n");
    return 2;
  }
  morvane::log::SetLevel(morvane::log::Level::kError);
  char tmpl[] = "/tmp/morvane-web-bench-XXXXXX";
  if (mkdtemp(tmpl) == nullptr) return 1;
  const fs::path dir = tmpl;

  // In process: the bridge alone.
  Stats direct;
  {
    fs::create_directories(dir / "direct");
    auto app = morvane::BuildApp([&]() -> morvane::Result<fs::path> { return dir / "direct"; });
    if (!app) {
      std::fprintf(stderr, "BuildApp: %s\n", app.error().message.c_str());
      return 1;
    }
    morvane::Bridge bridge(**app);
    direct = Measure(calls, [&] {
      return bridge.Call("GetSettings", "[]").status == morvane::BridgeAnswer::Status::kResult;
    });
  }

  // The real program.
  std::string env_home = "XDG_CONFIG_HOME=" + (dir / "web").string();
  std::vector<char*> envp;
  for (char** e = environ; *e != nullptr; ++e) {
    // An inherited value is left out so that the child's environment holds a single entry for the
    // name, the one added below.
    if (std::string_view(*e).starts_with("XDG_CONFIG_HOME=")) continue;
    envp.push_back(*e);
  }
  // envp stores bare pointers, so env_home must stay alive and unchanged until the spawn. The null
  // pointer after it marks the end of the list.
  envp.push_back(env_home.data());
  envp.push_back(nullptr);
  std::string binary = MORVANE_WEB_BINARY, port_arg = "--port", zero = "0";
  char* args[] = {binary.data(), port_arg.data(), zero.data(), nullptr};
  int out[2];
  if (pipe(out) != 0) return 1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid;
  if (posix_spawn(&pid, binary.c_str(), &actions, nullptr, args, envp.data()) != 0) return 1;
  // With the parent's write end closed, a child that exits without printing a line ends the read
  // loop below; otherwise read would wait forever.
  close(out[1]);
  std::string line;
  char c;
  while (read(out[0], &c, 1) == 1 && c != '\n') line += c;
  std::smatch m;
  // The whole line must match; group 1 is the port and group 2 the token. m points into line, so
  // line must not change while the groups are in use.
  if (!std::regex_match(line, m, std::regex(R"(.*127\.0\.0\.1:(\d+)/#token=(\w+))"))) {
    std::fprintf(stderr, "no URL line from %s\n", binary.c_str());
    kill(pid, SIGTERM);
    return 1;
  }
  const int port = std::stoi(m[1]);
  const httplib::Headers auth = {{"X-Morvane-Token", m[2]}};

  httplib::Client client("127.0.0.1", port);
  client.set_keep_alive(true);
  // Turns off Nagle's algorithm, which could hold back small writes and add its delay to the round
  // trips.
  client.set_tcp_nodelay(true);
  auto post = [&](const char* path) {
    auto res = client.Post(path, auth, "[]", "application/json");
    return res && res->status == 200;
  };
  Stats window = Measure(calls, [&] { return post("/window/WindowIsFullscreen"); });
  Stats web = Measure(calls, [&] { return post("/bridge/GetSettings"); });

  kill(pid, SIGTERM);
  // Waiting for the child to end keeps it from still using its folder while that is being removed.
  waitpid(pid, nullptr, 0);
  std::error_code ec;
  // The error_code form does not throw on a failed removal, so the results are still printed.
  fs::remove_all(dir, ec);

  std::printf("%d calls each, one kept-alive connection\n", calls);
  Print("GetSettings, Bridge in process", direct);
  Print("WindowIsFullscreen over HTTP (transport)", window);
  Print("GetSettings over HTTP (web mode)", web);
  // With medians of 10 us in process, 120 us for the transport and 150 us for web mode, this
  // prints 15.00 and 30.0 us.
  std::printf("web mode / in process: %.2f   web mode - transport: %.1f us\n",
              web.median_us / direct.median_us, web.median_us - window.median_us);
  return 0;
}
