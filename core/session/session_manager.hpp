#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "core/session/session_connection.hpp"
#include "dbal/cancel.hpp"

namespace morvane {

// One server session: the pool it runs on, its active database, the
// cancellable context its statements run under and the one connection it
// keeps (opened from that pool at its first use). Records are shared: a
// holder sees a later database switch or cancel at its next read. Fields
// change only through the SessionManager, under its lock; the accessors take
// that lock for reading and answer a copy. The connection has its own lock
// (core/session/session_connection.hpp), never taken under the manager's.
class Session {
 public:
  const std::string& id() const { return id_; }
  std::chrono::system_clock::time_point created_at() const { return created_at_; }
  std::string pool_key() const;
  std::string active_db() const;
  db::CancelToken ctx() const;
  const std::shared_ptr<SessionConnection>& connection() const { return connection_; }

 private:
  friend class SessionManager;
  Session(std::shared_ptr<std::shared_mutex> mx, std::string id, std::string pool_key,
          std::string active_db);

  std::shared_ptr<std::shared_mutex> mx_;  // the manager's lock
  std::string id_;
  std::string pool_key_;          // guarded by *mx_
  std::string active_db_;         // guarded by *mx_
  db::CancelSource cancel_;       // guarded by *mx_; replaced after each cancel
  std::chrono::system_clock::time_point created_at_;
  const std::shared_ptr<SessionConnection> connection_ = SessionConnection::Make();
};

using SessionPtr = std::shared_ptr<Session>;

// The registry of sessions. Safe from any thread.
class SessionManager {
 public:
  SessionManager();

  // A new session under a fresh random id.
  SessionPtr Create(const std::string& pool_key, const std::string& active_db);
  SessionPtr Get(const std::string& id) const;
  Status SetActiveDB(const std::string& id, const std::string& pool_key,
                     const std::string& database);
  // Cancels what runs on the session and gives it a fresh context.
  Status Cancel(const std::string& id);
  // Cancels and removes the session and closes its connection (at once, or
  // when the use under way ends); answers the removed record.
  Result<SessionPtr> Close(const std::string& id);
  // Cancels and removes every session, closing their connections.
  void CloseAll();
  std::vector<std::string> ListSessions() const;

 private:
  std::shared_ptr<std::shared_mutex> mx_;
  std::map<std::string, SessionPtr> sessions_;  // guarded by *mx_
};

inline constexpr const char* kSessionNotFound = "session not found";

}  // namespace morvane
