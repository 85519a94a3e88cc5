// What runs on a server: its sessions as PostgreSQL's pg_stat_activity or
// MySQL's PROCESSLIST lists them, and the cancel and terminate of one.
// SQLite has no server and answers an error.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.hpp"
#include "dbal/pool.hpp"

namespace morvane {

// One server session. PostgreSQL fills every field but command; MySQL
// fills id, user, client (its host), database, command, state, query (its
// info) and seconds (its time), and never blocked_by.
struct ServerSession {
  int64_t id = 0;  // pid, or the connection id
  std::string user;
  std::string database;
  std::string application;
  std::string client;  // address (and port), or host
  std::string state;
  std::string wait_event;
  std::string command;
  std::string query;
  // How long it has been in its state: its statement's time while active.
  std::optional<double> seconds;
  std::vector<int64_t> blocked_by;  // the pids holding what it waits for
  bool own = false;  // one of this program's sessions
  bool idle = false;
};

struct ServerActivity {
  std::string kind;  // "postgres" or "mysql"
  std::vector<ServerSession> sessions;
  // Said beside the list when it is not the whole server's: a user without
  // the right to see others' sessions sees only their own.
  std::string note;
};

// Keys kind, sessions (id, user, database, application, client, state,
// wait_event, command, query, seconds (null when unknown), blocked_by,
// own, idle), note.
void to_json(nlohmann::ordered_json& j, const ServerActivity& a);

// The server's sessions, read on a connection of the pool.
Result<ServerActivity> ListServerActivity(db::Pool& pool);

// pg_cancel_backend / KILL QUERY (terminate false), pg_terminate_backend /
// KILL CONNECTION (terminate true). A session that is gone answers the
// server's message ("... is not a PostgreSQL server process" as a warning
// becomes "no session N: it has ended"; MySQL's "Unknown thread id: N").
Status SignalServerSession(db::Pool& pool, int64_t id, bool terminate);

}  // namespace morvane
