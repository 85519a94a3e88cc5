/*
 * Exercises the folder lock and the handover of paths with real lock files and sockets, in a
 * temporary folder of each test's own. `Received` collects what the listener's thread delivers and
 * lets the test thread wait for it. Requests go through SendToRunning, except the oversized one,
 * which is written to a raw socket because SendToRunning would refuse to send it.
 */
#include "desktop/single_instance.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <mutex>

#include "helpers/app_data_lock.hpp"
#include "testing/test_servers.hpp"

namespace morvane::desktop {
namespace {

namespace fs = std::filesystem;

// What a listener received, request by request.
class Received {
 public:
  // The callback keeps `this`, so a Received must outlive its server; the tests declare it first,
  // so it is destroyed last.
  InstanceServer::OnOpen Handler() {
    return [this](std::vector<std::string> paths) {
      std::lock_guard lock(mu_);
      requests_.push_back(std::move(paths));
      cv_.notify_all();
    };
  }
  // Returns a copy taken under the lock, after `n` requests or 10 seconds. On a timeout it holds
  // fewer, so callers check the size.
  std::vector<std::vector<std::string>> WaitFor(size_t n) {
    std::unique_lock lock(mu_);
    cv_.wait_for(lock, std::chrono::seconds(10), [&] { return requests_.size() >= n; });
    return requests_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::vector<std::string>> requests_;
};

TEST(AppDataLock, OneHolderAtATimeAndItSaysWhoHoldsIt) {
  morvane::testing::TempDir dir;
  {
    auto first = helpers::AppDataLock::Acquire(dir.path(), "morvane");
    ASSERT_TRUE(first) << first.error().message;
    EXPECT_TRUE(first->acquired());
    // Another open of the lock file (as another process makes) finds it held.
    auto second = helpers::AppDataLock::Acquire(dir.path(), "morvane-web");
    ASSERT_TRUE(second) << second.error().message;
    // A held lock is a successful Result with acquired() false; a failed Result is kept for errors
    // such as the absent folder below.
    ASSERT_FALSE(second->acquired());
    EXPECT_EQ(second->held_by()->program, "morvane");
    EXPECT_EQ(second->held_by()->pid, ::getpid());
    EXPECT_EQ(helpers::AppDataLock::InUseMessage(dir.path(), *second->held_by()),
              "the application-data folder " + dir.path().string() + " is in use by morvane (process " +
                  std::to_string(::getpid()) + ")");
  }
  // Released with its holder.
  auto again = helpers::AppDataLock::Acquire(dir.path(), "morvane-web");
  ASSERT_TRUE(again) << again.error().message;
  EXPECT_TRUE(again->acquired());

  auto nowhere = helpers::AppDataLock::Acquire(dir.path() / "absent", "morvane");
  ASSERT_FALSE(nowhere);
  // rfind with position 0 tests for a prefix, leaving the system's own error text after it open.
  EXPECT_EQ(nowhere.error().message.rfind("open " + (dir.path() / "absent" / "morvane.lock").string() + ": ", 0), 0u)
      << nowhere.error().message;
}

TEST(SingleInstance, ALaterStartHandsItsPathsOverExactly) {
  morvane::testing::TempDir dir;
  // A socket left by a killed program is replaced.
  { std::ofstream(dir.path() / "morvane.sock") << "stale"; }
  Received received;
  auto server = InstanceServer::Listen(dir.path(), received.Handler());
  ASSERT_TRUE(server) << server.error().message;
  EXPECT_EQ(InstanceSocketPath(dir.path()), dir.path() / "morvane.sock");

  // Only NUL separates paths on the wire, so spaces, line breaks and non-ASCII bytes must arrive
  // unchanged.
  const std::vector<std::string> odd = {"/data/a b.sqlite", "/data/line\nbreak.db", "/data/ünï.sqlite3"};
  ASSERT_TRUE(SendToRunning(dir.path(), odd));
  // Sends zero bytes, which still counts as a request and calls the handler with an empty list.
  ASSERT_TRUE(SendToRunning(dir.path(), {}));  // a start without files
  auto got = received.WaitFor(2);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0], odd);
  EXPECT_TRUE(got[1].empty());
}

TEST(SingleInstance, AnOversizedRequestIsRefusedAndTheNextOneServed) {
  morvane::testing::TempDir dir;
  Received received;
  auto server = InstanceServer::Listen(dir.path(), received.Handler());
  ASSERT_TRUE(server) << server.error().message;

  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string path = InstanceSocketPath(dir.path()).string();
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  const std::string chunk(64 * 1024, 'x');
  size_t sent = 0;
  // Sixteen full chunks of 64 KiB make exactly kMaxRequest, which is still allowed; the
  // seventeenth goes past it.
  while (sent <= kMaxRequest) {
    ssize_t n = ::send(fd, chunk.data(), chunk.size(), MSG_NOSIGNAL);
    if (n <= 0) break;  // the listener hung up
    sent += static_cast<size_t>(n);
  }
  ::shutdown(fd, SHUT_WR);
  char answer[64] = {};
  ::recv(fd, answer, sizeof answer - 1, 0);
  ::close(fd);
  // The listener may close with bytes unread, so the refusal text may not arrive; the test rules
  // out only "ok".
  EXPECT_NE(std::string(answer), "ok\n");

  ASSERT_TRUE(SendToRunning(dir.path(), {"/after.sqlite"}));
  auto got = received.WaitFor(1);
  ASSERT_EQ(got.size(), 1u);  // the refused request never reached the program
  EXPECT_EQ(got[0], std::vector<std::string>{"/after.sqlite"});
}

TEST(SingleInstance, AFolderTooDeepForASocketUsesTheRuntimeFolder) {
  morvane::testing::TempDir dir;
  // 120 characters are valid for a folder name but alone exceed a socket path's 108 bytes on
  // Linux, wherever the temporary folder lies.
  const fs::path deep = dir.path() / std::string(120, 'd');
  fs::create_directories(deep);
  const fs::path socket = InstanceSocketPath(deep);
  EXPECT_NE(socket.parent_path(), deep);
  EXPECT_EQ(socket.filename().string().rfind("morvane-" + std::to_string(::getuid()) + "-", 0), 0u);
  EXPECT_NE(InstanceSocketPath(dir.path() / std::string(120, 'e')), socket);  // one per folder

  Received received;
  auto server = InstanceServer::Listen(deep, received.Handler());
  ASSERT_TRUE(server) << server.error().message;
  ASSERT_TRUE(SendToRunning(deep, {"/deep.sqlite"}));
  EXPECT_EQ(received.WaitFor(1).size(), 1u);
  // Resets the unique_ptr inside the Result, which runs the server's destructor and so its unlink.
  server->reset();
  EXPECT_FALSE(fs::exists(socket));  // the listener removes its socket
}

// Takes about 5 seconds: the missing socket file is retried until SendToRunning gives up.
TEST(SingleInstance, NobodyListeningIsAnError) {
  morvane::testing::TempDir dir;
  auto sent = SendToRunning(dir.path(), {"/x.sqlite"});
  ASSERT_FALSE(sent);
  EXPECT_NE(sent.error().message.find("connect " + (dir.path() / "morvane.sock").string()), std::string::npos)
      << sent.error().message;
}

}  // namespace
}  // namespace morvane::desktop
