// An SSH tunnel: a chain of SSH connections (jump hosts, as ProxyJump
// chains them, then the SSH host), each host key verified and each hop
// authenticated, over which database connections reach their server on
// direct-tcpip channels opened at the end of the chain.
//
// The client libraries connect to a Unix-domain socket per destination, in
// a private folder (rwx------) of the tunnel's own; a connection from any
// other process is refused. One thread of the tunnel's own moves the bytes
// and owns every SSH session once it is built; building runs on the
// caller's thread, one build at a time. The chain is built on first use,
// rebuilt on the next use after it went down, and closed when nothing has
// held it for a while. Safe from any thread.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/result.hpp"
#include "dbal/cancel.hpp"
#include "ssh/known_hosts.hpp"

namespace morvane::ssh {

enum class Auth { kPassword, kKey, kAgent };

// One SSH connection of a chain.
struct Hop {
  std::string host;
  int port = 22;
  std::string user;
  Auth auth = Auth::kPassword;
  // kKey: the private key files to offer, in order; kAgent: keys offered
  // after the agent's (those the SSH config names).
  std::vector<std::string> key_files;
  // The password (kPassword) or the keys' passphrase; never logged or shown.
  std::string secret;

  // How messages name the hop: "host", or "host:port" off port 22.
  std::string Label() const;
};

// "user@host:port" of each hop in order, joined by ","; no secrets.
std::string RouteText(const std::vector<Hop>& hops);

// Where host keys are looked up and remembered, and the user's agent.
struct Files {
  std::vector<std::filesystem::path> known_hosts;  // in order; the first that knows a host decides
  std::filesystem::path remember_in;               // the program's own known_hosts
  std::filesystem::path home;                      // key files under it are shown with "~"
  std::string agent_socket;                        // SSH_AUTH_SOCK; empty when there is none
};

// Host keys seen but not known, kept until the user trusts or forgets them.
class PendingHostKeys {
 public:
  struct Entry {
    std::string host;
    int port = 22;
    HostKey key;
  };
  void Put(const std::string& label, Entry entry);
  std::optional<Entry> Take(const std::string& label, const std::string& fingerprint);

 private:
  std::mutex mu_;
  std::map<std::string, Entry> entries_;  // guarded by mu_; by hop label
};

// Where a database connection goes at the end of the chain, and the name
// its client library looks for in a socket folder.
struct Destination {
  std::string host;
  int port = 0;
  std::string socket_name;  // ".s.PGSQL.5432" for PostgreSQL, "mysql.sock" for MySQL

  auto operator<=>(const Destination&) const = default;
};

// The texts of the errors that a caller may act on.
inline constexpr const char* kHostKeyUnknownPrefix = "SSH host key for ";

class Tunnel {
 public:
  // Builds nothing yet. `pending` receives unknown host keys; `linger` is
  // how long the chain stays up once nothing holds it.
  Tunnel(std::vector<Hop> hops, Files files, std::shared_ptr<PendingHostKeys> pending,
         std::chrono::milliseconds linger = std::chrono::seconds(30));
  ~Tunnel();
  Tunnel(const Tunnel&) = delete;
  Tunnel& operator=(const Tunnel&) = delete;

  struct Endpoint {
    uint64_t generation = 0;  // the chain's life that serves the socket
    std::string socket_path;  // the listener's path (stable across rebuilds)
  };
  // Brings the chain up when it is down (verifying and authenticating every
  // hop in order) and makes sure the destination has its listener. Errors
  // name the hop and the layer: "SSH connection to H:P failed: ...",
  // "SSH host key for H ...", "SSH authentication to H failed (tried: ...)".
  Result<Endpoint> Open(const db::CancelToken& ctx, const Destination& dest);
  // The socket folder of a destination (made when first asked for).
  std::filesystem::path SocketFolder(const Destination& dest);

  // Why that life of the chain ended; none while it is up.
  std::optional<Error> Down(uint64_t generation) const;
  // Channels to a destination that could not be opened so far, and why
  // the last one was not.
  uint64_t ReachFailures() const;
  std::optional<Error> LastReachFailure() const;

  // A holder keeps the chain from being closed as unused.
  void Hold();
  void Let();

  bool up() const;
  const std::vector<Hop>& hops() const { return hops_; }
  const std::filesystem::path& folder() const { return folder_; }
  // Ends the chain now, as a failure would (for tests and shutdown).
  void Close(const std::string& why);

 private:
  struct Loop;
  struct Session;

  Result<Endpoint> Build(const db::CancelToken& ctx);
  Status Listen(const Destination& dest, uint64_t generation);

  const std::vector<Hop> hops_;
  const Files files_;
  const std::shared_ptr<PendingHostKeys> pending_;
  const std::chrono::milliseconds linger_;
  std::filesystem::path folder_;  // rwx------, removed with the tunnel

  std::mutex build_mu_;  // one build at a time
  mutable std::mutex mu_;
  bool up_ = false;                          // guarded by mu_
  uint64_t generation_ = 0;                  // guarded by mu_
  std::map<uint64_t, Error> down_;           // guarded by mu_; the last lives' ends
  std::map<Destination, int> destinations_;  // guarded by mu_; folder number of each
  uint64_t reach_failures_ = 0;              // guarded by mu_
  std::optional<Error> last_reach_failure_;  // guarded by mu_
  std::atomic<int> holders_{0};
  std::atomic<int64_t> let_at_ms_{0};  // steady clock, when the last holder let go

  std::unique_ptr<Loop> loop_;
};

}  // namespace morvane::ssh
