#include "core/pool/pool_manager.hpp"

#include <cstdlib>
#include <mutex>

#include "base/log.hpp"
#include "core/pool/config_params.hpp"
#include "ssh/tunnel_route.hpp"

namespace morvane {
namespace {

void ApplyLimits(db::Pool& pool, const DBConfig& c) {
  if (c.max_open_conns > 0) pool.SetMaxOpenConns(c.max_open_conns);
  if (c.max_idle_conns > 0) pool.SetMaxIdleConns(c.max_idle_conns);
  if (c.conn_max_lifetime.count() > 0) pool.SetConnMaxLifetime(c.conn_max_lifetime);
  if (c.conn_max_idle_time.count() > 0) pool.SetConnMaxIdleTime(c.conn_max_idle_time);
}

Error Unsupported(const DBConfig& c) { return Error{"unsupported driver: " + c.driver.name()}; }

}  // namespace

// Checks the parameters and makes a handle: the steps GetDB and
// TestConnection share. Through SSH, the tunnel is opened here, so that its
// errors (which hop, which layer) come as they are, before any ping.
Result<PoolHandle> PoolManager::OpenPool(const DBConfig& c) {
  auto kind = c.driver.kind();
  if (!kind) return std::unexpected(Unsupported(c));
  auto params = ConnectParamsOf(*kind, c);
  if (!params) return Wrap("failed to build DSN", params.error());
  if (c.ssh.enabled && *kind != db::DriverKind::kSqlite) {
    const bool pg = *kind == db::DriverKind::kPostgres;
    // libpq speaks TLS only over TCP, and the tunnel's end is a socket: the
    // request would be dropped without a word.
    if (pg && c.ssl) return Fail("TLS through an SSH tunnel is not available for PostgreSQL");
    // The client checks the name against the socket's "localhost", never
    // the server's: a check that cannot pass.
    if (c.ssl && c.ssl_mode == "verify-full")
      return Fail("TLS verify full through an SSH tunnel is not available: choose verify CA");
    auto hops = HopsOf(c.ssh, ssh_env_);
    if (!hops) return std::unexpected(hops.error());
    ssh::Destination dest;
    dest.host = c.host.empty() ? "localhost" : c.host;
    dest.port = c.port > 0 ? c.port : (pg ? 5432 : 3306);
    dest.socket_name = pg ? ".s.PGSQL." + std::to_string(dest.port) : "mysql.sock";
    auto route = std::make_shared<ssh::TunnelRoute>(tunnels_.Get(*hops), dest);
    if (auto opened = route->Open(db::CancelToken()); !opened) return std::unexpected(opened.error());
    const auto folder = route->tunnel()->SocketFolder(dest);
    params->host = pg ? folder.string() : (folder / dest.socket_name).string();
    params->port = dest.port;
    params->route = std::move(route);
  }
  return db::Pool::Open(*kind, *params);
}

std::string PoolKey(const DBConfig& c) {
  auto kind = c.driver.kind();
  std::string driver = kind ? std::string(db::DriverName(*kind)) : c.driver.name();
  // A writable pool must never serve a read-only connection; the mark is
  // in the driver's part, where no path or name can put it.
  if (c.read_only) driver += ":ro";
  if (kind == db::DriverKind::kSqlite) return driver + "|" + c.db;
  std::string key = driver + "|" + c.user + "@" + c.host + ":" + std::to_string(c.port) + "|" + c.db;
  // A pool opened in the clear must never serve a configuration that asks
  // for TLS, nor one that checks less than another asks.
  if (c.ssl) {
    key += "|tls";
    if (!c.ssl_mode.empty() && c.ssl_mode != "require") key += "=" + c.ssl_mode;
    if (!c.ssl_ca.empty()) key += "|ca=" + c.ssl_ca;
    if (!c.ssl_cert.empty()) key += "|cert=" + c.ssl_cert;
    if (!c.ssl_key.empty()) key += "|key=" + c.ssl_key;
  }
  // The same database through two bastions is two pools.
  if (c.ssh.enabled) key += "|ssh:" + SshRouteText(c.ssh);
  return key;
}

namespace {

// The user's known_hosts and agent; no file of the program's own until the
// application names its folder.
ssh::Files UserSshFiles(const SshEnvironment& env) {
  ssh::Files files;
  files.known_hosts = {env.context.home / ".ssh" / "known_hosts"};
  files.home = env.context.home;
  if (const char* agent = std::getenv("SSH_AUTH_SOCK")) files.agent_socket = agent;
  return files;
}

}  // namespace

PoolManager::PoolManager() : tunnels_(UserSshFiles(ssh_env_)) {}

PoolManager::~PoolManager() { (void)CloseAll(); }

void PoolManager::SetSsh(ssh::Files files, SshEnvironment env) {
  tunnels_.SetFiles(std::move(files));
  ssh_env_ = std::move(env);
}

struct PoolManager::Opening {
  std::mutex mu;
  std::condition_variable done_cv;
  bool done = false;            // guarded by mu
  std::optional<Error> error;   // guarded by mu; the attempt's failure
};

Result<PoolEntry> PoolManager::GetDB(const DBConfig& c) {
  if (!c.driver.kind()) return std::unexpected(Unsupported(c));
  const std::string key = PoolKey(c);
  std::shared_ptr<Opening> opening;
  uint64_t generation = 0;
  for (;;) {
    bool mine = false;
    {
      std::unique_lock lock(mx_);
      if (auto it = pools_.find(key); it != pools_.end()) return PoolEntry{key, it->second};
      auto& slot = opening_[key];
      if (!slot) {
        slot = std::make_shared<Opening>();
        mine = true;
      }
      opening = slot;
      generation = generation_;
    }
    if (mine) break;
    // Another caller is opening this pool: its one attempt answers for us.
    std::unique_lock wait(opening->mu);
    opening->done_cv.wait(wait, [&] { return opening->done; });
    if (opening->error) return std::unexpected(*opening->error);
    // Opened: take it from the map (or open anew if it was closed since).
  }

  // Connect and ping without the lock: they can take until the connect
  // deadline when the server does not answer.
  Result<PoolHandle> handle = OpenPool(c);
  if (handle) {
    ApplyLimits(**handle, c);
    if (auto ping = (*handle)->Ping(db::CancelToken()); !ping) {
      (void)(*handle)->Close();
      handle = Wrap("failed to ping database", ping.error());
    }
  }
  {
    std::unique_lock lock(mx_);
    opening_.erase(key);
    if (handle && generation != generation_) {
      // CloseAll ran meanwhile: this pool is not wanted any more.
      (void)(*handle)->Close();
      handle = Fail(db::kPoolClosedMessage);
    }
    if (handle) {
      pools_[key] = *handle;
      usage_[key] = 0;
      configs_[key] = c;
    }
  }
  {
    std::lock_guard done(opening->mu);
    opening->done = true;
    if (!handle) opening->error = handle.error();
  }
  opening->done_cv.notify_all();
  if (!handle) return std::unexpected(handle.error());
  return PoolEntry{key, *handle};
}

Status PoolManager::TestConnection(const DBConfig& config) {
  auto handle = OpenPool(config);
  if (!handle) return std::unexpected(handle.error());
  auto ping = (*handle)->Ping(db::CancelToken());
  (void)(*handle)->Close();
  if (!ping) return Wrap("failed to ping database", ping.error());
  return {};
}

std::string PoolManager::RegisterConfig(const DBConfig& config) {
  std::string key = PoolKey(config);
  std::unique_lock lock(mx_);
  configs_[key] = config;
  return key;
}

void PoolManager::Acquire(const std::string& key) {
  std::unique_lock lock(mx_);
  if (!configs_.contains(key) && !pools_.contains(key)) return;
  int usage = ++usage_[key];
  log::Debug("pool acquired", {{"poolKey", key}, {"usage", usage}});
}

void PoolManager::Release(const std::string& key) {
  PoolHandle closing;  // closed after the lock is let go
  {
    std::unique_lock lock(mx_);
    auto u = usage_.find(key);
    auto p = pools_.find(key);
    if (u == usage_.end()) {
      if (p != pools_.end()) {
        log::Debug("pool release with no usage", {{"poolKey", key}});
        closing = std::move(p->second);
        pools_.erase(p);
        configs_.erase(key);
      }
    } else if (int n = u->second - 1; n > 0) {
      u->second = n;
      log::Debug("pool released", {{"poolKey", key}, {"usage", n}});
    } else {
      if (p != pools_.end()) {
        closing = std::move(p->second);
        pools_.erase(p);
        configs_.erase(key);
      }
      usage_.erase(u);
      log::Debug("pool released", {{"poolKey", key}, {"usage", 0}});
    }
  }
  if (closing) (void)closing->Close();
}

Status PoolManager::CloseAll() {
  std::map<std::string, PoolHandle> closing;
  {
    std::unique_lock lock(mx_);
    ++generation_;
    closing.swap(pools_);
    for (const auto& [key, handle] : closing) {
      usage_.erase(key);
      configs_.erase(key);
    }
  }
  for (auto& [key, handle] : closing) (void)handle->Close();
  tunnels_.CloseAll();
  log::Debug("all pools closed");
  return {};
}

Result<PoolHandle> PoolManager::GetPool(const std::string& key) {
  std::shared_lock lock(mx_);
  auto it = pools_.find(key);
  if (it == pools_.end()) return Fail("pool not found for key: " + key);
  return it->second;
}

std::optional<DBConfig> PoolManager::GetConfig(const std::string& key) {
  std::shared_lock lock(mx_);
  auto it = configs_.find(key);
  if (it == configs_.end()) return std::nullopt;
  return it->second;
}

int PoolManager::GetUsage(const std::string& key) {
  std::shared_lock lock(mx_);
  auto it = usage_.find(key);
  return it == usage_.end() ? 0 : it->second;
}

}  // namespace morvane
