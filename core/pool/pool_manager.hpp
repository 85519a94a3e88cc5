#pragma once

#include <functional>
#include <map>
#include <shared_mutex>

#include "core/pool/dsn.hpp"
#include "core/pool/pool.hpp"

namespace morvane {

// Opens a pool handle for a driver name and data source.
using DBOpener = std::function<Result<PoolHandle>(const std::string& driver, const DataSource&)>;

// The access layer's opener: db::Pool::Open with the source's parameters.
DBOpener DefaultOpener();

// The one implementation of Pool. All maps are guarded by mx_; GetDB holds
// the write lock across opening and pinging a new pool.
class PoolManager : public Pool {
 public:
  explicit PoolManager(DBOpener open = DefaultOpener());
  ~PoolManager() override;

  void Acquire(const std::string& key) override;
  Status CloseAll() override;
  std::optional<DBConfig> GetConfig(const std::string& key) override;
  Result<PoolEntry> GetDB(const DBConfig& config) override;
  Result<PoolHandle> GetPool(const std::string& key) override;
  int GetUsage(const std::string& key) override;
  std::string RegisterConfig(const DBConfig& config) override;
  void Release(const std::string& key) override;
  Status TestConnection(const DBConfig& config) override;

 private:
  std::shared_mutex mx_;
  std::map<std::string, PoolHandle> pools_;  // guarded by mx_
  std::map<std::string, int> usage_;         // guarded by mx_
  std::map<std::string, DBConfig> configs_;  // guarded by mx_
  DBOpener open_;
};

}  // namespace morvane
