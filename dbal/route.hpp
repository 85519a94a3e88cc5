// A way to a server other than a direct connection (an SSH tunnel): the
// pool opens it before each new connection, and asks it why a connection
// that broke did, so that a statement fails with the route's error rather
// than the client library's "connection lost".
//
// Implementations are safe to call from any thread.
#pragma once

#include <cstdint>
#include <optional>

#include "base/result.hpp"
#include "dbal/cancel.hpp"

namespace morvane::db {

class Route {
 public:
  virtual ~Route() = default;
  // Makes sure the route is up, building it again when it went down, and
  // answers the number of the route's current life (its generation).
  virtual Result<uint64_t> Open(const CancelToken& ctx) = 0;
  // Why that generation of the route went down; none while it is up.
  virtual std::optional<Error> Down(uint64_t generation) const = 0;
  // How many times the route has failed to reach the server so far, and
  // why it failed last: a client library that connects only to hear the
  // connection closed is told why.
  virtual uint64_t ReachFailures() const = 0;
  virtual std::optional<Error> LastReachFailure() const = 0;
};

}  // namespace morvane::db
