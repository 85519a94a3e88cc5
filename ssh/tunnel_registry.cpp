/*
 * Maps a chain of hops plus its credentials to one shared Tunnel, so callers passing equal hops
 * get the same chain. Get builds the key, sweeps idle entries and makes the tunnel on a miss; the
 * tunnels share one PendingHostKeys, from which TrustHostKey takes the key it writes to
 * known_hosts. A tunnel keeps the Files it was made with, so SetFiles reaches only those made
 * later.
 */
#include "ssh/tunnel_registry.hpp"

#include <openssl/evp.h>

#include <cstdio>

namespace morvane::ssh {
namespace {

// The hops with a digest of what they authenticate with: secrets never
// stand in a key in the clear.
std::string KeyOf(const std::vector<Hop>& hops) {
  std::string material;
  for (const auto& hop : hops) {
    // The NUL after each field keeps neighbours apart: "ab" then "c" differs from "a" then "bc".
    material += std::to_string(static_cast<int>(hop.auth)) + '\0' + hop.secret + '\0';
    for (const auto& f : hop.key_files) material += f + '\0';
    material += '\1';
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(material.data(), material.size(), digest, &len, EVP_sha256(), nullptr);
  std::string hex;
  char byte[3];
  for (unsigned i = 0; i < len; ++i) {
    std::snprintf(byte, sizeof byte, "%02x", digest[i]);
    hex += byte;
  }
  return RouteText(hops) + "|" + hex;
}

}  // namespace

TunnelRegistry::TunnelRegistry(Files files, std::chrono::milliseconds linger)
    : files_(std::move(files)), linger_(linger) {}

void TunnelRegistry::SetFiles(Files files) {
  std::lock_guard lock(mu_);
  files_ = std::move(files);
}

Files TunnelRegistry::files() const {
  std::lock_guard lock(mu_);
  return files_;
}

std::shared_ptr<Tunnel> TunnelRegistry::Get(const std::vector<Hop>& hops) {
  const std::string key = KeyOf(hops);
  std::lock_guard lock(mu_);
  // Tunnels nobody uses and whose chain is down are let go.
  std::erase_if(tunnels_, [&](const auto& entry) {
    // A count of 1 means the map is the sole owner, and holding mu_ keeps Get from handing out
    // another reference.
    return entry.first != key && entry.second.use_count() == 1 && !entry.second->up();
  });
  auto& slot = tunnels_[key];
  if (!slot) slot = std::make_shared<Tunnel>(hops, files_, pending_, linger_);
  return slot;
}

Status TunnelRegistry::TrustHostKey(const std::string& label, const std::string& fingerprint) {
  Files files = this->files();
  // Checked before Take, so a missing path does not use up the waiting key.
  if (files.remember_in.empty()) return Fail("no file to remember host keys in");
  auto entry = pending_->Take(label, fingerprint);
  if (!entry) return Fail("no host key of " + label + " with fingerprint " + fingerprint + " waits to be trusted");
  return RememberHostKey(files.remember_in, entry->host, entry->port, entry->key);
}

void TunnelRegistry::CloseAll() {
  std::map<std::string, std::shared_ptr<Tunnel>> closing;
  {
    // Only the swap needs mu_; the closing then holds up no other registry call.
    std::lock_guard lock(mu_);
    closing.swap(tunnels_);
  }
  for (auto& [key, tunnel] : closing) tunnel->Close("SSH tunnel closed");
}

}  // namespace morvane::ssh
