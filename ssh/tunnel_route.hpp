// A Tunnel seen as a pool's Route to one destination: holds the tunnel
// open while the pool lives.
#pragma once

#include <memory>

#include "dbal/route.hpp"
#include "ssh/tunnel.hpp"

namespace morvane::ssh {

// Pairs Hold and Let over its own lifetime, so the chain is not closed as unused while a pool
// keeps this route.
class TunnelRoute : public db::Route {
 public:
  TunnelRoute(std::shared_ptr<Tunnel> tunnel, Destination dest)
      : tunnel_(std::move(tunnel)), dest_(std::move(dest)) {
    tunnel_->Hold();
  }
  // The body runs before tunnel_ is released, so the tunnel still exists for Let.
  ~TunnelRoute() override { tunnel_->Let(); }

  Result<uint64_t> Open(const db::CancelToken& ctx) override {
    auto endpoint = tunnel_->Open(ctx, dest_);
    if (!endpoint) return std::unexpected(endpoint.error());
    // The socket path is dropped because it is stable and known from SocketFolder; the generation
    // is what Down needs later.
    return endpoint->generation;
  }
  std::optional<Error> Down(uint64_t generation) const override {
    return tunnel_->Down(generation);
  }
  uint64_t ReachFailures() const override { return tunnel_->ReachFailures(); }
  std::optional<Error> LastReachFailure() const override { return tunnel_->LastReachFailure(); }

  const std::shared_ptr<Tunnel>& tunnel() const { return tunnel_; }
  const Destination& destination() const { return dest_; }

 private:
  std::shared_ptr<Tunnel> tunnel_;
  Destination dest_;
};

}  // namespace morvane::ssh
