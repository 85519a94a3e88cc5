// The connection service's two in-memory caches, keyed by connection id:
// the stored records (ConnectionCache) and the configurations they were
// last connected or updated with, password included (ConfigCache). They
// start empty at every start and are never written to disk.
//
// Safe from any thread: each map is guarded by its own reader/writer lock,
// held only for one map operation. Lookups answer copies.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>

#include "core/model/db_config.hpp"
#include "models/connection.hpp"

namespace morvane::store {

template <typename Record>
class IdCache {
 public:
  void Set(const std::string& id, const Record& record) {
    std::unique_lock lock(mu_);
    entries_.insert_or_assign(id, record);
  }
  std::optional<Record> Get(const std::string& id) const {
    std::shared_lock lock(mu_);
    auto it = entries_.find(id);
    if (it == entries_.end()) return std::nullopt;
    return it->second;
  }
  // No error when the id is absent.
  void Delete(const std::string& id) {
    std::unique_lock lock(mu_);
    entries_.erase(id);
  }
  // Changes the entry in place when there is one; answers whether there was.
  template <typename F>
  bool Update(const std::string& id, F&& change) {
    std::unique_lock lock(mu_);
    auto it = entries_.find(id);
    if (it == entries_.end()) return false;
    change(it->second);
    return true;
  }

 private:
  mutable std::shared_mutex mu_;
  std::map<std::string, Record> entries_;  // guarded by mu_
};

class ConnectionCache {
 public:
  void SetConnection(const std::string& id, const models::Connection& c) { cache_.Set(id, c); }
  std::optional<models::Connection> GetConnection(const std::string& id) const {
    return cache_.Get(id);
  }
  void DeleteConnection(const std::string& id) { cache_.Delete(id); }
  // Sets the cached record's position when the id is cached.
  void SetPosition(const std::string& id, int position) {
    cache_.Update(id, [&](models::Connection& c) { c.position = position; });
  }

 private:
  IdCache<models::Connection> cache_;
};

class ConfigCache {
 public:
  void SetConfig(const std::string& id, const DBConfig& c) { cache_.Set(id, c); }
  std::optional<DBConfig> GetConfig(const std::string& id) const { return cache_.Get(id); }
  void DeleteConfig(const std::string& id) { cache_.Delete(id); }

 private:
  IdCache<DBConfig> cache_;
};

}  // namespace morvane::store
