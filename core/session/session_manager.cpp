/*
 * Keeps the sessions in a map by id, with one shared mutex for the map and for the changing fields
 * of each session. The sessions hold that mutex by shared_ptr, so a record still in someone's
 * hands can be read after the manager is gone. Cancelling and closing connections can take a round
 * trip, so Cancel, Close and CloseAll collect what they need under the lock and act after letting
 * it go.
 */
#include "core/session/session_manager.hpp"

#include <mutex>
#include <utility>

#include "base/uuid.hpp"

namespace morvane {

Session::Session(std::shared_ptr<std::shared_mutex> mx, std::string id, std::string pool_key,
                 std::string active_db)
    : mx_(std::move(mx)),
      id_(std::move(id)),
      pool_key_(std::move(pool_key)),
      active_db_(std::move(active_db)),
      created_at_(std::chrono::system_clock::now()) {}

std::string Session::pool_key() const {
  std::shared_lock lock(*mx_);
  return pool_key_;
}

std::string Session::active_db() const {
  std::shared_lock lock(*mx_);
  return active_db_;
}

// The token belongs to the current source. One taken before a Cancel stays with the cancelled
// context, so a new statement must ask again.
db::CancelToken Session::ctx() const {
  std::shared_lock lock(*mx_);
  return cancel_.Token();
}

SessionManager::SessionManager() : mx_(std::make_shared<std::shared_mutex>()) {}

SessionPtr SessionManager::Create(const std::string& pool_key, const std::string& active_db) {
  // The constructor is private and open to this class as a friend, which std::make_shared is not.
  SessionPtr s(new Session(mx_, NewUuid(), pool_key, active_db));
  std::unique_lock lock(*mx_);
  sessions_[s->id()] = s;
  return s;
}

SessionPtr SessionManager::Get(const std::string& id) const {
  std::shared_lock lock(*mx_);
  auto it = sessions_.find(id);
  return it == sessions_.end() ? nullptr : it->second;
}

Status SessionManager::SetActiveDB(const std::string& id, const std::string& pool_key,
                                   const std::string& database) {
  std::unique_lock lock(*mx_);
  auto it = sessions_.find(id);
  if (it == sessions_.end()) return Fail(kSessionNotFound);
  // Both change under one exclusive lock, so no reader gets in between the two writes.
  it->second->pool_key_ = pool_key;
  it->second->active_db_ = database;
  return {};
}

// Cancelling may talk to the server (a KILL on a second connection), so it
// happens after the lock is let go; the fresh context is in place before.
Status SessionManager::Cancel(const std::string& id) {
  db::CancelSource old;
  {
    std::unique_lock lock(*mx_);
    auto it = sessions_.find(id);
    if (it == sessions_.end()) return Fail(kSessionNotFound);
    old = std::exchange(it->second->cancel_, db::CancelSource());
  }
  old.Cancel();
  return {};
}

Result<SessionPtr> SessionManager::Close(const std::string& id) {
  std::unique_lock lock(*mx_);
  auto it = sessions_.find(id);
  if (it == sessions_.end()) return Fail(kSessionNotFound);
  SessionPtr s = std::move(it->second);
  sessions_.erase(it);
  db::CancelSource source = s->cancel_;
  lock.unlock();
  // Cancelled before the shutdown, so that a statement still running ends early and its use can
  // give the connection up.
  source.Cancel();
  s->connection_->Shutdown();
  return s;
}

void SessionManager::CloseAll() {
  std::vector<SessionPtr> closed;
  std::vector<db::CancelSource> sources;
  {
    std::unique_lock lock(*mx_);
    for (auto& [id, s] : sessions_) {
      sources.push_back(s->cancel_);
      closed.push_back(s);
    }
    // With the map emptied first, Get finds none of these sessions while they are being cancelled
    // and closed.
    sessions_.clear();
  }
  for (auto& source : sources) source.Cancel();
  for (auto& s : closed) s->connection_->Shutdown();
}

std::vector<std::string> SessionManager::ListSessions() const {
  std::shared_lock lock(*mx_);
  std::vector<std::string> ids;
  ids.reserve(sessions_.size());
  for (const auto& [id, s] : sessions_) ids.push_back(id);
  return ids;
}

}  // namespace morvane
