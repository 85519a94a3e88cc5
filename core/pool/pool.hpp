#pragma once

#include <memory>
#include <optional>
#include <string>

#include "base/result.hpp"
#include "core/model/db_config.hpp"
#include "dbal/pool.hpp"

namespace morvane {

using PoolHandle = std::shared_ptr<db::Pool>;

struct PoolEntry {
  std::string key;
  PoolHandle handle;
};

// Pools keyed by data source, their registered configurations and usage
// counts. Every operation is safe from any thread.
class Pool {
 public:
  virtual ~Pool() = default;
  // Adds one holder to the pool under key (when the key is known).
  virtual void Acquire(const std::string& key) = 0;
  // Closes every pool; configurations registered without a pool stay.
  virtual Status CloseAll() = 0;
  virtual std::optional<DBConfig> GetConfig(const std::string& key) = 0;
  // The pool of the configuration, opened and pinged when new.
  virtual Result<PoolEntry> GetDB(const DBConfig& config) = 0;
  // "pool not found for key: <key>" when there is none.
  virtual Result<PoolHandle> GetPool(const std::string& key) = 0;
  virtual int GetUsage(const std::string& key) = 0;
  // Remembers the configuration under its key (driver name as given).
  virtual std::string RegisterConfig(const DBConfig& config) = 0;
  // Takes one holder away; the last one closes the pool.
  virtual void Release(const std::string& key) = 0;
  // Opens, pings and closes a separate pool; stores nothing.
  virtual Status TestConnection(const DBConfig& config) = 0;
};

// The manager's named error for a key without a registered configuration.
inline constexpr const char* kPoolNotFound = "pool not found";

// "driver|user@host:port|db", or "sqlite3|path" for SQLite.
std::string PoolKey(const DBConfig& config);

}  // namespace morvane
