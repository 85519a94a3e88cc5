// The program's tunnels: one per chain of hops and credentials, shared by
// every pool and test that goes that way, and the host keys waiting for the
// user to trust them. Safe from any thread.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "ssh/tunnel.hpp"

namespace morvane::ssh {

class TunnelRegistry {
 public:
  explicit TunnelRegistry(Files files = {},
                          std::chrono::milliseconds linger = std::chrono::seconds(30));

  // The tunnel of these hops with these credentials (a changed password
  // is another tunnel, so a test of it really logs in).
  std::shared_ptr<Tunnel> Get(const std::vector<Hop>& hops);
  // Writes the key last seen for the hop (its label, "host" or
  // "host:port") into the program's known_hosts, when it still has that
  // fingerprint. Fails when no such key waits.
  Status TrustHostKey(const std::string& label, const std::string& fingerprint);
  // Closes every tunnel's chain.
  void CloseAll();

  void SetFiles(Files files);
  Files files() const;

 private:
  mutable std::mutex mu_;
  Files files_;                                              // guarded by mu_
  std::map<std::string, std::shared_ptr<Tunnel>> tunnels_;  // guarded by mu_
  const std::shared_ptr<PendingHostKeys> pending_ = std::make_shared<PendingHostKeys>();
  const std::chrono::milliseconds linger_;
};

}  // namespace morvane::ssh
