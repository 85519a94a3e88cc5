// A local user without the token floods web mode with connections that
// send nothing, as fast as it can, while a token holder makes real calls,
// each on a fresh connection, as the page does. Prints how many of those
// calls were answered within 1 s, their latencies, and the most
// descriptors the server held. Loopback only, bounded in time and count.
//
//   web_flood_probe [--web PATH] [--seconds N] [--calls N] [--flooders N]
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <httplib.h>

// Start launches the server with its own config home and takes the port and token from the first
// line it prints. main then runs three things at once: flooder threads that open and hold idle
// connections, a sampler that watches the server's descriptor count, and the timed calls on the
// main thread. They share atomics and values that are fixed before the threads start. The stop
// flag ends the threads, which are joined before the server is killed and the figures are printed.
extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

struct Web {
  pid_t pid = -1;
  int port = 0;
  std::string token;
};

Web Start(const std::string& binary, const fs::path& home) {
  Web web;
  int out[2];
  if (pipe(out) != 0) return web;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    // The inherited setting is dropped, not just followed by a second one, since a lookup that
    // stops at the first match would use the real user's config.
    if (!std::string_view(*e).starts_with("XDG_CONFIG_HOME=")) env.emplace_back(*e);
  }
  env.push_back("XDG_CONFIG_HOME=" + home.string());
  std::vector<char*> envp;
  // The pointers lead into the strings of env, so env must not change from here until the spawn is
  // done.
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string b = binary, p = "--port", z = "0";
  char* argv[] = {b.data(), p.data(), z.data(), nullptr};
  if (posix_spawn(&web.pid, binary.c_str(), &actions, nullptr, argv, envp.data()) != 0) web.pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  // The parent must drop its write end: if the server exits without printing a line, read then
  // returns 0 instead of blocking for good. A failed spawn ends the same way, with an empty line
  // and port 0.
  close(out[1]);
  std::string line;
  char c;
  while (read(out[0], &c, 1) == 1 && c != '\n') line += c;
  close(out[0]);
  std::smatch m;
  static const std::regex kLine(R"(http://127\.0\.0\.1:(\d+)/#token=([0-9a-f]+))");
  if (std::regex_search(line, m, kLine)) {
    web.port = std::stoi(m[1]);
    web.token = m[2];
  }
  return web;
}

int Descriptors(pid_t pid) {
  std::error_code ec;
  int n = 0;
  // With the error code a process that has gone away does not throw; the count reached so far is
  // returned.
  for (auto it = fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec);
       !ec && it != fs::directory_iterator(); it.increment(ec)) {
    ++n;
  }
  return n;
}

// Takes a copy, so sorting leaves the caller's order alone. The index is rounded to the nearest:
// for 40 values, p 0.9 gives 0.9 * 39 + 0.5 = 35.6, so index 35, and p 1.0 gives index 39, the
// largest.
double Percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<size_t>(p * (v.size() - 1) + 0.5))];
}

}  // namespace

int main(int argc, char** argv) {
  std::string binary = MORVANE_WEB_BINARY;
  int seconds = 30, calls = 40, flooders = 4;
  // Options are read in pairs: an unknown one is skipped with its value, and a last one without a
  // value is ignored.
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string a = argv[i];
    if (a == "--web") binary = argv[i + 1];
    if (a == "--seconds") seconds = std::atoi(argv[i + 1]);
    if (a == "--calls") calls = std::atoi(argv[i + 1]);
    if (a == "--flooders") flooders = std::atoi(argv[i + 1]);
  }
  signal(SIGPIPE, SIG_IGN);
  rlimit lim{};
  getrlimit(RLIMIT_NOFILE, &lim);
  // Raised before Start because a child inherits the limit, so the server runs with the higher one
  // too.
  lim.rlim_cur = lim.rlim_max;
  setrlimit(RLIMIT_NOFILE, &lim);
  // Each flooder holds at most this many sockets; the oldest go first.
  const size_t per_flooder = std::min<size_t>(lim.rlim_cur / (flooders + 1), 8000);

  const fs::path home = fs::temp_directory_path() / ("morvane-flood-" + std::to_string(getpid()));
  fs::create_directories(home);
  Web web = Start(binary, home);
  if (web.port == 0) {
    std::fprintf(stderr, "web mode did not start: %s\n", binary.c_str());
    return 1;
  }

  std::atomic<bool> stop{false};
  std::atomic<long> opened{0};
  std::vector<std::thread> flood;
  for (int f = 0; f < flooders; ++f) {
    flood.emplace_back([&] {
      std::deque<int> held;
      sockaddr_in addr{};
      addr.sin_family = AF_INET;
      addr.sin_port = htons(static_cast<uint16_t>(web.port));
      addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      while (!stop) {
        int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // The short sleep keeps the thread from spinning when, for instance, no descriptor is
        // free.
        if (fd < 0) {
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
          continue;
        }
        if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
          close(fd);
          continue;
        }
        ++opened;
        held.push_back(fd);
        // With a limit of 1024 and 4 flooders the cap is 1024 / 5 = 204 sockets each, which leaves
        // one share for the calls and the sampler.
        if (held.size() > per_flooder) {
          close(held.front());
          held.pop_front();
        }
      }
      for (int fd : held) close(fd);
    });
  }

  std::atomic<int> most_fds{0};
  std::thread sampler([&] {
    while (!stop) {
      // Only this thread writes most_fds, so a separate load and store lose no update.
      most_fds = std::max(most_fds.load(), Descriptors(web.pid));
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  });

  std::this_thread::sleep_for(std::chrono::seconds(2));  // the flood is under way
  std::vector<double> latencies;
  int within = 0, failed = 0;
  const auto end = Clock::now() + std::chrono::seconds(seconds);
  // 30 s and 40 calls give one call every 750 ms; the inner maximum avoids a division by zero.
  const auto gap = std::chrono::milliseconds(std::max(1, seconds * 1000 / std::max(calls, 1)));
  for (int i = 0; i < calls && Clock::now() < end; ++i) {
    // Taken before the client exists, so the time to connect is part of the latency.
    const auto sent = Clock::now();
    httplib::Client client("127.0.0.1", web.port);
    // A call not answered in 10 s counts as failed (the page would wait longer).
    client.set_connection_timeout(10, 0);
    client.set_read_timeout(10, 0);
    auto res = client.Post("/bridge/GetSettings", {{"X-Morvane-Token", web.token}}, "[]",
                           "application/json");
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - sent).count();
    if (res && res->status == 200) {
      latencies.push_back(ms);
      if (ms <= 1000) ++within;
    } else {
      ++failed;
      // The time of a failed call is kept too, so timeouts show in the percentiles and the size of
      // latencies is the number of calls made.
      latencies.push_back(ms);
    }
    // After a call slower than the gap the next one starts at once. In a slow run the end time can
    // stop the loop before all calls are made.
    std::this_thread::sleep_until(sent + gap);
  }
  stop = true;
  for (auto& t : flood) t.join();
  // The sampler must end before waitpid reaps the server, because the pid could then pass to
  // another process.
  sampler.join();
  kill(web.pid, SIGTERM);
  waitpid(web.pid, nullptr, 0);
  fs::remove_all(home);

  std::printf("flood: %d flooders, %ld connections opened in the run\n", flooders, opened.load());
  std::printf("calls answered within 1 s: %d of %zu (failed or timed out: %d)\n", within,
              latencies.size(), failed);
  std::printf("latency ms: median %.1f, p90 %.1f, max %.1f\n", Percentile(latencies, 0.5),
              Percentile(latencies, 0.9), Percentile(latencies, 1.0));
  std::printf("descriptors held by the server, most: %d\n", most_fds.load());
  return 0;
}
