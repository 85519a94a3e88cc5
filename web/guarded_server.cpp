#include "web/guarded_server.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <limits>
#include <condition_variable>
#include <deque>
#include <functional>
#include <list>
#include <mutex>
#include <thread>
#include <vector>

#include "base/log.hpp"

namespace morvane::web {

using Clock = std::chrono::steady_clock;

namespace {

// One accepted socket, owned by the worker that serves it.
struct Connection {
  int fd = -1;
  UnprovenConnections* unproven = nullptr;
  // Set by the request's own thread.
  bool proven = false;
  bool reading_head = true;  // reads are held to head_deadline and the head size
  Clock::time_point head_deadline;
  size_t head_bytes = 0;
  size_t body_bytes = 0;
  bool end_after_answer = false;
  bool answer_failed = false;
  std::string answer_error;
  std::string what;
  // Set by another connection's thread, under UnprovenConnections' lock.
  std::atomic<bool> evicted{false};
  bool listed = false;
  std::list<Connection*>::iterator position;
  Clock::time_point listed_at;
};

thread_local Connection* current_connection = nullptr;

std::string Seconds(std::chrono::milliseconds d) {
  return std::to_string(d.count() / 1000) + " s";
}

}  // namespace

// The unproven connections, oldest first. While a connection is listed its
// socket is open, so dropping it here cannot reach a reused descriptor.
class UnprovenConnections {
 public:
  UnprovenConnections(size_t cap, std::chrono::milliseconds grace)
      : cap_(std::max<size_t>(cap, 1)), grace_(grace) {}

  // Lists the connection as the newest; beyond the cap, drops the oldest
  // that are past their grace.
  void Enter(Connection& c) {
    std::lock_guard lock(mu_);
    if (c.listed) list_.erase(c.position);
    c.position = list_.insert(list_.end(), &c);
    c.listed = true;
    c.listed_at = Clock::now();
    if (list_.size() > cap_) DropLocked(list_.size() - cap_);
  }

  void Leave(Connection& c) {
    std::lock_guard lock(mu_);
    if (!c.listed) return;
    list_.erase(c.position);
    c.listed = false;
  }

  // Drops up to n connections past their grace, oldest first, so that
  // connections waiting for a worker get one.
  void MakeRoom(size_t n) {
    std::lock_guard lock(mu_);
    DropLocked(n);
  }

 private:
  void DropLocked(size_t n) {
    const auto now = Clock::now();
    while (n > 0 && !list_.empty() && list_.front()->listed_at + grace_ <= now) {
      Connection* oldest = list_.front();
      list_.pop_front();
      oldest->listed = false;
      oldest->evicted = true;
      // Wakes its worker out of any wait; the worker closes it.
      ::shutdown(oldest->fd, SHUT_RDWR);
      --n;
    }
  }

  const size_t cap_;
  const std::chrono::milliseconds grace_;
  std::mutex mu_;
  std::list<Connection*> list_;  // guarded by mu_, as are each entry's listed, position and listed_at
};

namespace {

// The workers, and a watcher that, while connections wait with every
// worker busy, asks for room: an unproven connection past its grace gives
// its worker up.
class WorkerPool : public httplib::TaskQueue {
 public:
  WorkerPool(size_t workers, std::function<void(size_t)> make_room, std::function<void()> on_shutdown)
      : make_room_(std::move(make_room)), on_shutdown_(std::move(on_shutdown)) {
    for (size_t i = 0; i < std::max<size_t>(workers, 1); ++i) threads_.emplace_back([this] { Work(); });
    watcher_ = std::thread([this] { Watch(); });
  }
  ~WorkerPool() override { shutdown(); }

  void enqueue(std::function<void()> fn) override {
    {
      std::lock_guard lock(mu_);
      jobs_.push_back(std::move(fn));
    }
    work_.notify_one();
    watch_.notify_one();
  }

  // Ahead of everything queued: a connection whose peer has spoken.
  void EnqueueFirst(std::function<void()> fn) {
    {
      std::lock_guard lock(mu_);
      jobs_.push_front(std::move(fn));
    }
    work_.notify_one();
    watch_.notify_one();
  }

  // Serves what was queued, then ends the threads.
  void shutdown() override {
    if (on_shutdown_) on_shutdown_();
    {
      std::lock_guard lock(mu_);
      if (stopping_) return;
      stopping_ = true;
    }
    work_.notify_all();
    watch_.notify_all();
    for (auto& t : threads_) t.join();
    watcher_.join();
  }

 private:
  void Work() {
    for (;;) {
      std::function<void()> job;
      {
        std::unique_lock lock(mu_);
        ++idle_;
        work_.wait(lock, [&] { return stopping_ || !jobs_.empty(); });
        --idle_;
        if (jobs_.empty()) return;
        job = std::move(jobs_.front());
        jobs_.pop_front();
      }
      job();
    }
  }

  void Watch() {
    std::unique_lock lock(mu_);
    while (!stopping_) {
      watch_.wait_for(lock, std::chrono::milliseconds(100));
      const size_t waiting = jobs_.size() > idle_ ? jobs_.size() - idle_ : 0;
      if (waiting == 0 || stopping_) continue;
      lock.unlock();
      make_room_(waiting);
      lock.lock();
    }
  }

  const std::function<void(size_t)> make_room_;
  const std::function<void()> on_shutdown_;
  std::mutex mu_;
  std::condition_variable work_;
  std::condition_variable watch_;
  std::deque<std::function<void()>> jobs_;  // guarded by mu_
  size_t idle_ = 0;                         // guarded by mu_
  bool stopping_ = false;                   // guarded by mu_
  std::vector<std::thread> threads_;
  std::thread watcher_;
};

}  // namespace

namespace {

// The library's view of one connection: buffered reads held to the head's
// deadline and size while a head is read, and writes that wait for a
// paused reader as long as the request's stall limit allows.
class ConnectionStream : public httplib::Stream {
 public:
  ConnectionStream(Connection& c, const ConnectionLimits& limits) : c_(c), limits_(limits) {}

  bool is_readable() const override { return pos_ < end_ || Wait(POLLIN, ReadDeadline()); }
  bool is_writable() const override { return Wait(POLLOUT, Clock::now() + Stall()); }

  ssize_t read(char* ptr, size_t size) override {
    if (pos_ == end_) {
      if (!c_.reading_head && size >= sizeof buffer_) {
        ssize_t n = Receive(ptr, size);
        return n > 0 && !CountBody(static_cast<size_t>(n)) ? -1 : n;
      }
      ssize_t n = Receive(buffer_, sizeof buffer_);
      if (n <= 0) return n;
      pos_ = 0;
      end_ = static_cast<size_t>(n);
    }
    size_t n = std::min(size, end_ - pos_);
    if (c_.reading_head) {
      c_.head_bytes += n;
      if (c_.head_bytes > limits_.max_head_bytes) return -1;
    } else if (!CountBody(n)) {
      return -1;
    }
    std::memcpy(ptr, buffer_ + pos_, n);
    pos_ += n;
    return static_cast<ssize_t>(n);
  }

  // Writes all of it, or fails when the reader takes nothing for the stall
  // limit or has gone.
  ssize_t write(const char* ptr, size_t size) override {
    size_t done = 0;
    while (done < size) {
      ssize_t n = ::send(c_.fd, ptr + done, size - done, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n > 0) {
        done += static_cast<size_t>(n);
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        if (Wait(POLLOUT, Clock::now() + Stall())) continue;
        if (!c_.evicted) c_.answer_error = "the reader took nothing for " + Seconds(Stall());
      } else {
        c_.answer_error = std::strerror(errno);
      }
      c_.answer_failed = true;
      return -1;
    }
    return static_cast<ssize_t>(size);
  }

  void get_remote_ip_and_port(std::string& ip, int& port) const override {
    Address(::getpeername, ip, port);
  }
  void get_local_ip_and_port(std::string& ip, int& port) const override {
    Address(::getsockname, ip, port);
  }
  socket_t socket() const override { return c_.fd; }

  bool Buffered() const { return pos_ < end_; }

  // Waits until the socket has something to read (or was closed); false
  // at the deadline.
  bool WaitReadable(Clock::time_point deadline) const { return Buffered() || Wait(POLLIN, deadline); }

 private:
  std::chrono::milliseconds Stall() const {
    return c_.proven ? limits_.proven_stall : limits_.unproven_stall;
  }
  Clock::time_point ReadDeadline() const {
    return c_.reading_head ? c_.head_deadline : Clock::now() + Stall();
  }

  bool CountBody(size_t n) {
    c_.body_bytes += n;
    return c_.body_bytes <= limits_.max_body_bytes;
  }

  ssize_t Receive(char* into, size_t size) {
    for (;;) {
      if (!Wait(POLLIN, ReadDeadline())) return -1;
      ssize_t n = ::recv(c_.fd, into, size, MSG_DONTWAIT);
      if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
      return n;
    }
  }

  // True when the socket is ready for `events` (or has failed, which the
  // next call then reports) before the deadline.
  bool Wait(short events, Clock::time_point deadline) const {
    for (;;) {
      auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) return false;
      pollfd p{c_.fd, events, 0};
      int r = ::poll(&p, 1, static_cast<int>(std::min<long long>(left, std::numeric_limits<int>::max())));
      if (r > 0) return true;
      if (r < 0 && errno != EINTR) return true;
    }
  }

  template <typename Name>
  void Address(Name name, std::string& ip, int& port) const {
    sockaddr_storage addr{};
    socklen_t len = sizeof addr;
    ip.clear();
    port = 0;
    if (name(c_.fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) return;
    char text[INET6_ADDRSTRLEN] = {};
    if (addr.ss_family == AF_INET) {
      auto* in = reinterpret_cast<sockaddr_in*>(&addr);
      inet_ntop(AF_INET, &in->sin_addr, text, sizeof text);
      port = ntohs(in->sin_port);
    } else if (addr.ss_family == AF_INET6) {
      auto* in = reinterpret_cast<sockaddr_in6*>(&addr);
      inet_ntop(AF_INET6, &in->sin6_addr, text, sizeof text);
      port = ntohs(in->sin6_port);
    }
    ip = text;
  }

  Connection& c_;
  const ConnectionLimits& limits_;
  char buffer_[16 * 1024];
  size_t pos_ = 0;
  size_t end_ = 0;
};

// After an answer to a request whose body was not read: stop sending, then
// take in what the peer still sends for a moment before closing, so that a
// close with unread data (which resets the connection) does not destroy the
// answer before the peer has read it.
void DrainBeforeClose(int fd) {
  ::shutdown(fd, SHUT_WR);
  const auto deadline = Clock::now() + std::chrono::seconds(2);
  size_t taken = 0;
  char sink[16 * 1024];
  while (taken < 8 * 1024 * 1024) {
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return;
    pollfd p{fd, POLLIN, 0};
    int r = ::poll(&p, 1, static_cast<int>(left));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return;
    ssize_t n = ::recv(fd, sink, sizeof sink, MSG_DONTWAIT);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) return;
    taken += static_cast<size_t>(n);
  }
}

}  // namespace

// Accepted sockets with nothing to read yet wait here, off the workers, for
// their first bytes: a peer that connects and sends nothing holds one
// descriptor and no worker, at most `cap` of them at once (the oldest go
// first) and none past its head deadline. A socket that becomes readable
// (or hung up) is handed to `ready`, which serves it ahead of the queue.
class WaitingRoom {
 public:
  using Ready = std::function<void(int fd, Clock::time_point accepted)>;

  WaitingRoom(size_t cap, std::chrono::milliseconds deadline)
      : cap_(std::max<size_t>(cap, 1)), deadline_(deadline) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) == 0) {
      wake_read_ = fds[0];
      wake_write_ = fds[1];
    }
  }
  ~WaitingRoom() {
    Stop();
    if (wake_read_ >= 0) ::close(wake_read_);
    if (wake_write_ >= 0) ::close(wake_write_);
  }

  void Start(Ready ready) {
    ready_ = std::move(ready);
    thread_ = std::thread([this] { Run(); });
  }

  // Takes the socket: it is served, dropped or closed at the stop.
  void Add(int fd, Clock::time_point accepted) {
    {
      std::lock_guard lock(mu_);
      if (stopped_) {
        ::close(fd);
        return;
      }
      if (waiting_.size() >= cap_) {
        ::close(waiting_.front().fd);
        waiting_.pop_front();
      }
      waiting_.push_back({fd, accepted});
    }
    Wake();
  }

  // Ends the thread and closes what still waits; idempotent.
  void Stop() {
    {
      std::lock_guard lock(mu_);
      if (stopped_) return;
      stopped_ = true;
    }
    Wake();
    if (thread_.joinable()) thread_.join();
    std::lock_guard lock(mu_);
    for (const Waiting& w : waiting_) ::close(w.fd);
    waiting_.clear();
  }

 private:
  struct Waiting {
    int fd;
    Clock::time_point accepted;
  };

  void Wake() {
    const char b = 1;
    if (wake_write_ >= 0) (void)!::write(wake_write_, &b, 1);
  }

  void Run() {
    std::vector<pollfd> polled;
    std::vector<Waiting> ready;
    for (;;) {
      polled.clear();
      polled.push_back({wake_read_, POLLIN, 0});
      {
        std::lock_guard lock(mu_);
        if (stopped_) return;
        const auto now = Clock::now();
        // Past the deadline: dropped without a word, as a silent peer is.
        while (!waiting_.empty() && waiting_.front().accepted + deadline_ <= now) {
          ::close(waiting_.front().fd);
          waiting_.pop_front();
        }
        for (const Waiting& w : waiting_) polled.push_back({w.fd, POLLIN, 0});
      }
      (void)::poll(polled.data(), polled.size(), 100);
      if (polled[0].revents & POLLIN) {
        char sink[256];
        while (::read(wake_read_, sink, sizeof sink) > 0) {
        }
      }
      ready.clear();
      {
        std::lock_guard lock(mu_);
        if (stopped_) return;
        for (size_t i = 1; i < polled.size(); ++i) {
          if (polled[i].revents == 0) continue;
          // Still waiting (not dropped meanwhile to make room)?
          auto it = std::find_if(waiting_.begin(), waiting_.end(),
                                 [&](const Waiting& w) { return w.fd == polled[i].fd; });
          if (it == waiting_.end()) continue;
          ready.push_back(*it);
          waiting_.erase(it);
        }
      }
      for (const Waiting& w : ready) ready_(w.fd, w.accepted);
    }
  }

  const size_t cap_;
  const std::chrono::milliseconds deadline_;
  Ready ready_;
  int wake_read_ = -1;
  int wake_write_ = -1;
  std::mutex mu_;
  std::deque<Waiting> waiting_;  // guarded by mu_, oldest first
  bool stopped_ = false;         // guarded by mu_
  std::thread thread_;
};

GuardedServer::GuardedServer(ConnectionLimits limits)
    : limits_(limits),
      unproven_(std::make_unique<UnprovenConnections>(limits.max_unproven, limits.grace)),
      waiting_(std::make_unique<WaitingRoom>(limits.max_waiting, limits.head_deadline)) {
  new_task_queue = [this] {
    auto* pool = new WorkerPool(
        limits_.workers, [this](size_t n) { unproven_->MakeRoom(n); }, [this] { waiting_->Stop(); });
    waiting_->Start([this, pool](int fd, Clock::time_point accepted) {
      pool->EnqueueFirst([this, fd, accepted] { Serve(fd, accepted); });
    });
    return pool;
  };
}

GuardedServer::~GuardedServer() { waiting_->Stop(); }

bool GuardedServer::WidenListenQueue() {
  return ::listen(svr_sock_, std::numeric_limits<int>::max()) == 0;
}

void GuardedServer::Proven(const std::string& what) {
  Connection* c = current_connection;
  if (c == nullptr) return;
  c->unproven->Leave(*c);
  c->proven = true;
  c->reading_head = false;
  c->what = what;
}

void GuardedServer::EndAfterAnswer() {
  if (current_connection != nullptr) current_connection->end_after_answer = true;
}

bool GuardedServer::process_and_close_socket(socket_t sock) {
  // A socket with nothing to read yet waits without a worker.
  pollfd p{sock, POLLIN, 0};
  if (::poll(&p, 1, 0) == 0) {
    waiting_->Add(sock, Clock::now());
    return true;
  }
  return Serve(sock, Clock::now());
}

bool GuardedServer::Serve(int sock, std::chrono::steady_clock::time_point accepted) {
  Connection c;
  c.fd = sock;
  c.unproven = unproven_.get();
  ConnectionStream stream(c, limits_);
  current_connection = &c;

  bool ok = false;
  const auto first_deadline = accepted + limits_.head_deadline;
  for (size_t served = 0; served < keep_alive_max_count_ && svr_sock_ != INVALID_SOCKET; ++served) {
    unproven_->Enter(c);
    c.proven = false;
    c.reading_head = true;
    c.head_bytes = 0;
    c.body_bytes = 0;
    c.what.clear();
    const auto idle_until = served == 0 ? first_deadline : Clock::now() + limits_.keep_alive;
    if (c.evicted || !stream.WaitReadable(idle_until)) break;
    c.head_deadline = served == 0 ? first_deadline : Clock::now() + limits_.head_deadline;
    bool closed = false;
    ok = process_request(stream, served + 1 == keep_alive_max_count_, closed, nullptr);
    if (!ok || closed || c.end_after_answer || c.answer_failed || c.evicted) break;
  }
  current_connection = nullptr;

  if (c.answer_failed && c.proven) {
    log::Error("failed to send answer", {{"path", c.what}, {"error", c.answer_error}});
  }
  if (c.answer_failed) {
    // A reset, not an orderly close: the reader must not take a cut answer
    // for a whole one.
    linger reset{1, 0};
    ::setsockopt(sock, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
  } else if (c.end_after_answer && !c.evicted) {
    // Counted while it drains, so refused bodies cannot hold the workers.
    unproven_->Enter(c);
    DrainBeforeClose(sock);
  }
  unproven_->Leave(c);
  ::close(sock);
  return ok;
}

}  // namespace morvane::web
