/*
 * Passes file paths from a later start to the running program over a Unix stream socket. Both
 * sides derive the same socket path from the folder and check the peer's user before they read or
 * write. The sender writes its paths, shuts down its writing half and waits; the listener reads to
 * that end, runs the callback and only then answers, so "ok" means the callback has returned. One
 * thread serves connections in turn until the destructor wakes it through a pipe.
 */
#include "desktop/single_instance.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <system_error>

#include "base/log.hpp"
#include "helpers/fd.hpp"

namespace morvane::desktop {
namespace {

// Bounds a blocked send or receive, and the connect retries too: 5 * 10 pauses of 100 ms, about 5
// seconds.
constexpr int kTimeoutSeconds = 5;
constexpr std::string_view kOk = "ok\n";

// Lowers the first letter so the text reads on after a prefix such as "bind PATH: ".
std::string SystemText(int err) {
  std::string text = std::generic_category().message(err);
  if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  return text;
}

Result<sockaddr_un> AddressOf(const std::filesystem::path& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string text = path.string();
  // The copy below includes the ending NUL, so a path as long as the array is refused: with
  // Linux's 108 bytes, 107 fit.
  if (text.size() >= sizeof addr.sun_path) return Fail("socket path too long: " + text);
  std::memcpy(addr.sun_path, text.c_str(), text.size() + 1);
  return addr;
}

// Whether the process at the other end runs as this user.
bool SameUser(int fd) {
  ucred cred{};
  socklen_t size = sizeof cred;
  // The kernel supplies these credentials, not the peer. A failed lookup counts as another user.
  return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &size) == 0 && cred.uid == ::getuid();
}

// An expired timeout makes the blocked call fail, which ReadAll and WriteAll report as false.
// Without it a silent peer would hold up the only listener thread.
void SetTimeouts(int fd) {
  timeval tv{kTimeoutSeconds, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

bool WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    // MSG_NOSIGNAL turns a closed peer into an error instead of a SIGPIPE that would end the
    // program. A send may take only part of the data, hence the loop.
    ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// Reads to the end of the stream; false past `limit` bytes or on an error
// (a timeout among them).
bool ReadAll(int fd, std::string& out, size_t limit) {
  char buf[4096];
  for (;;) {
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return true;
    // Checked before appending, so `out` never outgrows `limit`; exactly `limit` bytes still pass.
    if (out.size() + static_cast<size_t>(n) > limit) return false;
    out.append(buf, static_cast<size_t>(n));
  }
}

}  // namespace

// The hash is over the folder's text as given, so both programs must pass the same spelling to
// meet at one socket. The strict `<` leaves room for the NUL, matching AddressOf.
std::filesystem::path InstanceSocketPath(const std::filesystem::path& app_data_dir) {
  std::filesystem::path beside = app_data_dir / "morvane.sock";
  if (beside.string().size() < sizeof(sockaddr_un{}.sun_path)) return beside;
  // The folder's own name is too long for a socket: one name per user and
  // folder in the user's runtime folder.
  uint64_t hash = 1469598103934665603ull;  // FNV-1a
  for (unsigned char c : app_data_dir.string()) hash = (hash ^ c) * 1099511628211ull;
  char name[64];
  std::snprintf(name, sizeof name, "morvane-%u-%016llx.sock", static_cast<unsigned>(::getuid()),
                static_cast<unsigned long long>(hash));
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  // A relative XDG_RUNTIME_DIR is passed over, since it would depend on where each program was
  // started.
  std::filesystem::path base = runtime != nullptr && runtime[0] == '/' ? runtime : "/tmp";
  return base / name;
}

Result<std::unique_ptr<InstanceServer>> InstanceServer::Listen(const std::filesystem::path& app_data_dir,
                                                               OnOpen on_open) {
  const std::filesystem::path path = InstanceSocketPath(app_data_dir);
  auto addr = AddressOf(path);
  if (!addr) return std::unexpected(addr.error());
  helpers::Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (fd.get() < 0) return Fail("socket: " + SystemText(errno));
  ::unlink(path.c_str());  // left by a program that was killed; the lock is ours
  if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&*addr), sizeof *addr) != 0) {
    return Fail("bind " + path.string() + ": " + SystemText(errno));
  }
  ::chmod(path.c_str(), 0600);
  if (::listen(fd.get(), 8) != 0) return Fail("listen " + path.string() + ": " + SystemText(errno));
  // From here the object owns the socket. If pipe2 then fails, its destructor closes the socket
  // and removes the path, with no thread to join. The thread starts last because Serve polls the
  // pipe.
  auto server = std::unique_ptr<InstanceServer>(new InstanceServer(fd.release(), path, std::move(on_open)));
  if (::pipe2(server->wake_, O_CLOEXEC) != 0) return Fail("pipe: " + SystemText(errno));
  server->thread_ = std::thread([s = server.get()] { s->Serve(); });
  return server;
}

InstanceServer::InstanceServer(int fd, std::filesystem::path path, OnOpen on_open)
    : fd_(fd), path_(std::move(path)), on_open_(std::move(on_open)) {}

// Joins before closing, since Serve still polls these descriptors. The join waits for a running
// callback, so the callback must not destroy the server: a thread cannot join itself.
InstanceServer::~InstanceServer() {
  if (thread_.joinable()) {
    (void)!::write(wake_[1], "x", 1);
    thread_.join();
  }
  for (int fd : wake_) {
    if (fd >= 0) ::close(fd);
  }
  ::close(fd_);
  ::unlink(path_.c_str());
}

void InstanceServer::Serve() {
  for (;;) {
    pollfd fds[2] = {{fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      log::Error("the single-instance listener stopped", {{"error", SystemText(errno)}});
      return;
    }
    // Tested before the listening socket, so ending wins over a connection that is waiting.
    if (fds[1].revents != 0) return;
    if ((fds[0].revents & POLLIN) == 0) continue;
    helpers::Fd conn(::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC));
    if (conn.get() < 0) continue;
    if (!SameUser(conn.get())) {
      log::Error("refused a start request from another user");
      continue;
    }
    SetTimeouts(conn.get());
    std::string request;
    if (!ReadAll(conn.get(), request, kMaxRequest)) {
      log::Error("refused a start request", {{"error", "too large, or not sent in time"}});
      WriteAll(conn.get(), "error: request refused\n");
      continue;
    }
    std::vector<std::string> paths;
    size_t start = 0;
    // "/a\0/b\0" gives "/a" from 0 to 2, then "/b" from 3 to 5, and start 6 ends the loop. Empty
    // pieces are dropped, and a last path without its NUL is still taken.
    while (start < request.size()) {
      size_t end = request.find('\0', start);
      if (end == std::string::npos) end = request.size();
      if (end > start) paths.emplace_back(request, start, end - start);
      start = end + 1;
    }
    log::Info("a later start handed over its files", {{"count", paths.size()}});
    on_open_(std::move(paths));
    WriteAll(conn.get(), kOk);
  }
}

Status SendToRunning(const std::filesystem::path& app_data_dir, const std::vector<std::string>& paths) {
  const std::filesystem::path path = InstanceSocketPath(app_data_dir);
  auto addr = AddressOf(path);
  if (!addr) return std::unexpected(addr.error());
  // The running program may hold the lock a moment before it listens.
  int raw = -1;
  // Only a missing socket file or one nobody listens on is retried; other errors end at once. Each
  // attempt uses a new socket.
  for (int attempt = 0;; ++attempt) {
    raw = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (raw < 0) return Fail("socket: " + SystemText(errno));
    if (::connect(raw, reinterpret_cast<const sockaddr*>(&*addr), sizeof *addr) == 0) break;
    // Saved because close may overwrite errno.
    const int err = errno;
    ::close(raw);
    if ((err != ENOENT && err != ECONNREFUSED) || attempt >= kTimeoutSeconds * 10) {
      return Fail("connect " + path.string() + ": " + SystemText(err));
    }
    ::usleep(100 * 1000);
  }
  helpers::Fd fd(raw);
  if (!SameUser(fd.get())) return Fail(path.string() + " belongs to another user");
  SetTimeouts(fd.get());
  std::string request;
  for (const std::string& p : paths) {
    request += p;
    request += '\0';
  }
  if (request.size() > kMaxRequest) return Fail("too many files at once");
  if (!WriteAll(fd.get(), request)) return Fail("send: " + SystemText(errno));
  ::shutdown(fd.get(), SHUT_WR);
  std::string answer;
  // Ends when the listener closes the connection. The shutdown above matters: without it the
  // listener would keep reading until its timeout and refuse the request.
  if (!ReadAll(fd.get(), answer, 4096)) return Fail("no answer: " + SystemText(errno));
  if (answer != kOk) return Fail(answer.empty() ? "no answer" : "refused: " + answer);
  return {};
}

}  // namespace morvane::desktop
