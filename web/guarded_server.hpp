// The HTTP transport of web mode: the library's request parsing and routing,
// with connection handling of our own so that peers who never show the
// token cannot hold the workers, and a reader that pauses still gets its
// whole answer.
//
// A new connection that has sent nothing yet waits off the workers, in a
// bounded waiting room, until its first bytes come (or it is dropped at its
// head deadline, or when newer ones need its place).
//
// Every connection is "unproven" while it waits for a request, reads a
// request's head, or is answered without having shown the token (the
// page's files, refusals), and a head must arrive whole within a short
// deadline. An unproven connection has a moment of grace to send its head;
// past it, it is dropped, oldest first, when unproven connections pass
// their cap or when a new connection finds every worker busy. A request
// whose handler calls Proven() (from the pre-routing or expect handler, on
// the request's own worker thread) is no longer counted, and its body and
// answer may pause for much longer before the connection is given up; when
// an answer cannot be delivered, the connection is reset (never closed as
// if the answer were complete) and the failure logged.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>

#include <httplib.h>

namespace morvane::web {

class UnprovenConnections;
class WaitingRoom;

struct ConnectionLimits {
  // A request's head, counted from its first byte; a new connection's
  // first head, from the accept.
  std::chrono::milliseconds head_deadline{5000};
  // Idle between two requests of one connection.
  std::chrono::milliseconds keep_alive{5000};
  // No progress on a body or an answer, before and after the token.
  std::chrono::milliseconds unproven_stall{5000};
  std::chrono::milliseconds proven_stall{60000};
  // Workers: each serves one connection at a time.
  size_t workers = 64;
  // Unproven connections past their grace at once; below `workers`, so
  // that the rest stay for connections that show the token.
  size_t max_unproven = 32;
  // Connections that have sent nothing yet, waiting off the workers; past
  // this many the oldest is dropped.
  size_t max_waiting = 48;
  // Time an unproven connection is never dropped to make room.
  std::chrono::milliseconds grace{1000};
  // A head larger than this is refused, and so is a body larger than
  // max_body_bytes however it is sent.
  size_t max_head_bytes = 64 * 1024;
  size_t max_body_bytes = size_t{512} << 20;
};

class GuardedServer : public httplib::Server {
 public:
  explicit GuardedServer(ConnectionLimits limits);
  ~GuardedServer() override;

  // Listens again on the bound socket with the system's largest queue (the
  // library's own is 5, compiled into it): a burst of clients waits in the
  // queue instead of being reset.
  bool WidenListenQueue();

  // The current request showed the token: it leaves the unproven count.
  // `what` names it in the log should its answer fail. Call only from a
  // handler, on the request's thread.
  static void Proven(const std::string& what);
  // The current request's body stays unread: the connection ends after
  // the answer. Call only from a handler, on the request's thread.
  static void EndAfterAnswer();


 private:
  // The library calls this on a worker for each accepted socket; one that
  // has sent nothing yet goes to the waiting room instead.
  bool process_and_close_socket(socket_t sock) override;
  // Serves the connection's requests, then closes it.
  bool Serve(int sock, std::chrono::steady_clock::time_point accepted);

  const ConnectionLimits limits_;
  std::unique_ptr<UnprovenConnections> unproven_;
  std::unique_ptr<WaitingRoom> waiting_;
};

}  // namespace morvane::web
