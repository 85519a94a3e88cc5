/*
 * Lists the sessions of a PostgreSQL or MySQL server, or signals one of them, over a connection
 * taken from the pool; SQLite is refused before one is taken. A listing asks two things in turn on
 * the same connection: whether the user may see everyone's sessions, then the sessions themselves.
 * The first answer decides whether the result carries a note that the list is partial. Small
 * converters turn column values into text and numbers whichever form they arrive in. A failed
 * query gives an error, not a shortened list.
 */
#include "core/server_activity.hpp"

#include <algorithm>
#include <charconv>
#include <cstdlib>

namespace morvane {
namespace {

// A kind not listed here reads as empty text, so callers cannot tell it from an empty string.
std::string Text(const db::Value& v) {
  switch (v.kind()) {
    case db::Value::Kind::kBytes:
      return std::string(v.AsBytes());
    case db::Value::Kind::kInt:
      return std::to_string(v.AsInt());
    case db::Value::Kind::kDouble:
      return std::to_string(v.AsDouble());
    case db::Value::Kind::kBool:
      return v.AsBool() ? "true" : "false";
    default:
      return "";
  }
}

// Text must be a number from end to end: "12" gives 12, while "", " 12", "12a" and a value too
// large for int64_t give nothing.
std::optional<int64_t> Integer(const db::Value& v) {
  if (v.kind() == db::Value::Kind::kInt) return v.AsInt();
  if (v.kind() != db::Value::Kind::kBytes) return std::nullopt;
  std::string_view s = v.AsBytes();
  int64_t out = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return out;
}

std::optional<double> Seconds(const db::Value& v) {
  if (v.kind() == db::Value::Kind::kDouble) return v.AsDouble();
  if (v.kind() == db::Value::Kind::kInt) return static_cast<double>(v.AsInt());
  if (v.kind() != db::Value::Kind::kBytes) return std::nullopt;
  const std::string s(v.AsBytes());
  char* end = nullptr;
  const double d = std::strtod(s.c_str(), &end);
  // strtod on empty text stops where it began, which is also the end of the string, so without the
  // test for empty it would pass as 0 seconds.
  if (s.empty() || end != s.c_str() + s.size()) return std::nullopt;
  return d;
}

// PostgreSQL writes a boolean as "t" in text form. Whatever is not recognised counts as false, so
// an unclear answer about rights leaves the user with the narrower view.
bool True(const db::Value& v) {
  if (v.kind() == db::Value::Kind::kBool) return v.AsBool();
  if (v.kind() == db::Value::Kind::kInt) return v.AsInt() != 0;
  const std::string t = Text(v);
  return t == "t" || t == "true" || t == "1";
}

// Whether the user may see other users' sessions: a superuser or a member
// of pg_read_all_stats.
constexpr const char* kPostgresRights =
    "SELECT (SELECT rolsuper FROM pg_roles WHERE rolname = current_user) "
    "OR pg_has_role(current_user, 'pg_read_all_stats', 'MEMBER')";

// Client backends only (not the server's own workers). The pids blocking a
// session are asked only of one that waits for a lock: pg_blocking_pids
// takes the lock manager's locks.
constexpr const char* kPostgresSessions =
    "SELECT pid, coalesce(usename::text, ''), coalesce(datname::text, ''), "
    "coalesce(application_name, ''), "
    "CASE WHEN client_addr IS NOT NULL THEN host(client_addr) || ':' || client_port "
    "WHEN client_port = -1 THEN 'local socket' ELSE '' END, "
    "coalesce(state, ''), coalesce(wait_event_type || ': ' || wait_event, ''), "
    "coalesce(query, ''), "
    "extract(epoch FROM clock_timestamp() - CASE WHEN state = 'active' THEN query_start "
    "ELSE state_change END)::float8, "
    "CASE WHEN wait_event_type = 'Lock' THEN array_to_string(pg_blocking_pids(pid), ',') "
    "ELSE '' END "
    "FROM pg_stat_activity WHERE backend_type = 'client backend' ORDER BY pid";

// GRANTEE holds the account with both parts quoted, so CURRENT_USER() is split at its @ and
// rebuilt: app@localhost becomes 'app'@'localhost'. Four quotes in a row are an SQL string of one
// quote.
constexpr const char* kMysqlRights =
    "SELECT COUNT(*) FROM information_schema.USER_PRIVILEGES WHERE PRIVILEGE_TYPE IN "
    "('PROCESS', 'SUPER') AND GRANTEE = CONCAT('''', SUBSTRING_INDEX(CURRENT_USER(), '@', 1), "
    "'''@''', SUBSTRING_INDEX(CURRENT_USER(), '@', -1), '''')";

// Mysql() reads these columns by position, so the order here and the indexes there must change
// together.
constexpr const char* kMysqlSessions =
    "SELECT ID, USER, HOST, DB, COMMAND, TIME, STATE, INFO FROM information_schema.PROCESSLIST "
    "ORDER BY ID";

// "12,40" gives 12 and 40, and an empty list gives none. An item that is not wholly a number is
// dropped without failing the rest.
std::vector<int64_t> Pids(std::string_view list) {
  std::vector<int64_t> out;
  while (!list.empty()) {
    const size_t comma = list.find(',');
    std::string_view item = list.substr(0, comma);
    int64_t pid = 0;
    auto [end, ec] = std::from_chars(item.data(), item.data() + item.size(), pid);
    if (ec == std::errc() && end == item.data() + item.size()) out.push_back(pid);
    // The last item has no comma after it. Going on would add 1 to npos, which wraps to 0, so
    // nothing would be removed and the loop would not end.
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  return out;
}

Result<ServerActivity> Postgres(db::Conn& conn) {
  const db::CancelToken ctx;
  ServerActivity out;
  out.kind = "postgres";
  bool everyone = false;
  {
    // The block lets go of this result before the sessions query uses the same connection.
    auto rows = conn.Query(ctx, kPostgresRights);
    if (!rows) return std::unexpected(rows.error());
    if (rows->Next()) everyone = True(rows->Get(0));
  }
  auto rows = conn.Query(ctx, kPostgresSessions);
  if (!rows) return std::unexpected(rows.error());
  while (rows->Next()) {
    ServerSession s;
    s.id = Integer(rows->Get(0)).value_or(0);
    s.user = Text(rows->Get(1));
    s.database = Text(rows->Get(2));
    s.application = Text(rows->Get(3));
    s.client = Text(rows->Get(4));
    s.state = Text(rows->Get(5));
    s.wait_event = Text(rows->Get(6));
    s.query = Text(rows->Get(7));
    // Another user's session, of which this user may see nothing.
    if (!everyone && s.query == "<insufficient privilege>") continue;
    s.seconds = Seconds(rows->Get(8));
    s.blocked_by = Pids(Text(rows->Get(9)));
    // Own sessions are told by application name here, where Mysql() compares connection ids.
    s.own = s.application == db::kApplicationName;
    // Only the exact state counts: "idle in transaction" is not idle, as it still holds its
    // transaction open.
    s.idle = s.state == "idle";
    out.sessions.push_back(std::move(s));
  }
  // Next() also ends the loop on a failure, so this check tells a broken listing from a complete
  // one.
  if (auto err = rows->Err()) return std::unexpected(*err);
  if (!everyone) {
    out.note =
        "Only your own sessions are listed: seeing other users' sessions needs the "
        "pg_read_all_stats role";
  }
  return out;
}

// The pool is needed for its session ids. The fields application, wait_event and blocked_by keep
// their defaults, since the process list query has no columns for them.
Result<ServerActivity> Mysql(db::Pool& pool, db::Conn& conn) {
  const db::CancelToken ctx;
  ServerActivity out;
  out.kind = "mysql";
  bool everyone = false;
  {
    auto rows = conn.Query(ctx, kMysqlRights);
    if (!rows) return std::unexpected(rows.error());
    if (rows->Next()) everyone = Integer(rows->Get(0)).value_or(0) > 0;
  }
  // Read after the rights, so that the listing's own connection is among them.
  const std::vector<int64_t> own = pool.OwnSessionIds();
  auto rows = conn.Query(ctx, kMysqlSessions);
  if (!rows) return std::unexpected(rows.error());
  while (rows->Next()) {
    ServerSession s;
    s.id = Integer(rows->Get(0)).value_or(0);
    s.user = Text(rows->Get(1));
    s.client = Text(rows->Get(2));
    s.database = Text(rows->Get(3));
    s.command = Text(rows->Get(4));
    s.seconds = Seconds(rows->Get(5));
    s.state = Text(rows->Get(6));
    s.query = Text(rows->Get(7));
    s.own = std::find(own.begin(), own.end(), s.id) != own.end();
    s.idle = s.command == "Sleep";
    out.sessions.push_back(std::move(s));
  }
  if (auto err = rows->Err()) return std::unexpected(*err);
  if (!everyone) {
    out.note = "Only your own sessions are listed: seeing other users' sessions needs the PROCESS privilege";
  }
  return out;
}

}  // namespace

void to_json(nlohmann::ordered_json& j, const ServerActivity& a) {
  j = nlohmann::ordered_json::object();
  j["kind"] = a.kind;
  // The reference points into j, whose keys are stored in a vector: adding another key can move
  // them. The note is therefore added only after the loop has finished with the list.
  auto& list = j["sessions"] = nlohmann::ordered_json::array();
  for (const ServerSession& s : a.sessions) {
    nlohmann::ordered_json e;
    e["id"] = s.id;
    e["user"] = s.user;
    e["database"] = s.database;
    e["application"] = s.application;
    e["client"] = s.client;
    e["state"] = s.state;
    e["wait_event"] = s.wait_event;
    e["command"] = s.command;
    e["query"] = s.query;
    // An unknown duration is written as null, so that it does not read as 0 seconds.
    e["seconds"] = s.seconds ? nlohmann::ordered_json(*s.seconds) : nlohmann::ordered_json(nullptr);
    e["blocked_by"] = s.blocked_by;
    e["own"] = s.own;
    e["idle"] = s.idle;
    list.push_back(std::move(e));
  }
  j["note"] = a.note;
}

Result<ServerActivity> ListServerActivity(db::Pool& pool) {
  if (pool.kind() == db::DriverKind::kSqlite) return Fail("SQLite has no server sessions");
  auto conn = pool.Take(db::CancelToken());
  if (!conn) return std::unexpected(conn.error());
  if (pool.kind() == db::DriverKind::kPostgres) return Postgres(*conn);
  return Mysql(pool, *conn);
}

// With terminate the whole session is ended; without it only its running statement is cancelled
// and the session stays.
Status SignalServerSession(db::Pool& pool, int64_t id, bool terminate) {
  if (pool.kind() == db::DriverKind::kSqlite) return Fail("SQLite has no server sessions");
  const db::CancelToken ctx;
  auto conn = pool.Take(ctx);
  if (!conn) return std::unexpected(conn.error());
  if (pool.kind() == db::DriverKind::kMysql) {
    // The id is a number, written by us: nothing of the caller's text.
    const std::string sql = std::string(terminate ? "KILL CONNECTION " : "KILL QUERY ") +
                            std::to_string(id);
    if (auto done = conn->Exec(ctx, sql); !done) return std::unexpected(done.error());
    return {};
  }
  const db::Param pid{id};
  auto rows = conn->Query(ctx,
                          terminate ? "SELECT pg_terminate_backend($1::int)"
                                    : "SELECT pg_cancel_backend($1::int)",
                          {&pid, 1});
  if (!rows) return std::unexpected(rows.error());
  // The function answers false when it could not send the signal, so a query that succeeds is not
  // enough; a missing row counts as false too.
  const bool signalled = rows->Next() && True(rows->Get(0));
  // The result is closed before the same connection is asked for its warnings.
  rows->Close();
  if (signalled) return {};
  // The server says why as a warning: "PID N is not a PostgreSQL backend
  // process" for one that has ended.
  std::string why = conn->TakeWarnings();
  while (!why.empty() && (why.back() == '\n' || why.back() == ' ')) why.pop_back();
  // The prefix is 8 characters long, so the search for the text starts there: "WARNING:  PID 7 is"
  // becomes "PID 7 is". A bare prefix is erased whole and the next line supplies a message.
  if (why.starts_with("WARNING:")) why.erase(0, why.find_first_not_of(' ', 8));
  if (why.empty()) why = "session " + std::to_string(id) + " was not signalled";
  return Fail(why);
}

}  // namespace morvane
