#pragma once

#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>

#include "base/result.hpp"
#include "core/model/db_config.hpp"
#include "core/pool/ssh_route.hpp"
#include "dbal/pool.hpp"
#include "ssh/tunnel_registry.hpp"

namespace morvane {

using PoolHandle = std::shared_ptr<db::Pool>;

struct PoolEntry {
  std::string key;
  PoolHandle handle;
};

// The registry of the engine's pools: pools keyed by data source, their
// registered configurations and usage counts. Every operation is safe from
// any thread. All maps are guarded by mx_, which is only ever held for map
// updates: GetDB opens and pings a new pool outside it, so a server that
// does not answer holds back only the callers that want its pool (they
// wait for that one attempt), never another pool's work.
class PoolManager {
 public:
  PoolManager();
  ~PoolManager();
  PoolManager(const PoolManager&) = delete;
  PoolManager& operator=(const PoolManager&) = delete;

  // Adds one holder to the pool under key (when the key is known).
  void Acquire(const std::string& key);
  // Closes every pool; configurations registered without a pool stay.
  Status CloseAll();
  std::optional<DBConfig> GetConfig(const std::string& key);
  // The pool of the configuration, opened and pinged when new.
  Result<PoolEntry> GetDB(const DBConfig& config);
  // "pool not found for key: <key>" when there is none.
  Result<PoolHandle> GetPool(const std::string& key);
  int GetUsage(const std::string& key);
  // Remembers the configuration under its key.
  std::string RegisterConfig(const DBConfig& config);
  // Takes one holder away; the last one closes the pool.
  void Release(const std::string& key);
  // Opens, pings and closes a separate pool; stores nothing. Through SSH,
  // its tunnel is shared with the pools of the same route and logins.
  Status TestConnection(const DBConfig& config);

  // Where SSH tunnels look up and remember host keys, find the agent, and
  // read the user's SSH config; the current user's by default.
  void SetSsh(ssh::Files files, SshEnvironment env);
  ssh::TunnelRegistry& tunnels() { return tunnels_; }

 private:
  // One attempt to open the pool of a key, which later callers for the
  // same key wait for.
  struct Opening;

  Result<PoolHandle> OpenPool(const DBConfig& c);

  SshEnvironment ssh_env_ = UserSshEnvironment();  // set before use, read-only after
  ssh::TunnelRegistry tunnels_;
  std::shared_mutex mx_;
  std::map<std::string, PoolHandle> pools_;  // guarded by mx_
  std::map<std::string, int> usage_;         // guarded by mx_
  std::map<std::string, DBConfig> configs_;  // guarded by mx_
  std::map<std::string, std::shared_ptr<Opening>> opening_;  // guarded by mx_
  uint64_t generation_ = 0;  // guarded by mx_; CloseAll moves it on
};

// The manager's named error for a key without a registered configuration.
inline constexpr const char* kPoolNotFound = "pool not found";

// "driver|user@host:port|db" (and "|tls" when it asks for TLS, with the
// mode when it verifies and the files it names; "|ssh:" and the SSH route
// when it goes through SSH), or
// "sqlite3|path" for SQLite (whichever name the configuration gives it);
// the driver is "mysql:ro", "postgres:ro" or "sqlite3:ro" for a read-only
// configuration.
std::string PoolKey(const DBConfig& config);

}  // namespace morvane
