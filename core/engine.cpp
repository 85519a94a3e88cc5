/*
 * Carries out requests that name a session or a pool. A session id leads to a session, its pool
 * key to a pool, and a script runs on the session's own connection, which UseConnection opens on
 * demand. Catalogue reading and administration go through Scoped instead, on a pool chosen by
 * configuration and database. Rows a session's query returns move into results_ under one shared
 * memory budget, and callers page, sort and search them by handle until the session's next run or
 * its end. A session holds one Acquire on its pool, which has to be moved or released along with
 * it. A background thread closes session connections left idle.
 */
#include "core/engine.hpp"

#include <algorithm>
#include <chrono>
#include <optional>

#include "core/pool/pool_manager.hpp"
#include "core/schema_script.hpp"
#include "core/script_runner.hpp"
#include "core/sql_quote.hpp"
#include "core/statement_checks.hpp"
#include "core/statement_splitter.hpp"
#include "core/value_normalizer.hpp"

namespace morvane {
namespace {

using SteadyClock = std::chrono::steady_clock;

// Measured on the steady clock, so a change of the system time cannot distort a duration.
int64_t MicrosSince(SteadyClock::time_point start) {
  return std::chrono::duration_cast<std::chrono::microseconds>(SteadyClock::now() - start).count();
}

// For SQLite the configuration's db is the file, the same for every
// database (schema) inside it.
bool ScopedByDatabase(const DBConfig& config) {
  // Where this is false, SetActiveDatabase and Scoped leave the configuration's db alone: putting
  // a schema name there would name another file.
  return config.driver.kind() != db::DriverKind::kSqlite;
}

// The kind's catalogue, DDL and administration, chosen by the pool.
const Metadata& MetadataOf(const db::Pool& pool) { return morvane::MetadataOf(pool.kind()); }

// Wraps a single statement in the list that Administer expects from its builder; an error passes
// through unchanged.
Result<std::vector<std::string>> One(Result<std::string> sql) {
  if (!sql) return std::unexpected(sql.error());
  return std::vector<std::string>{std::move(*sql)};
}

// Makes an error into a result, so that a failed statement can stand in the list beside those that
// succeeded. The position is kept because PlaceInScript later turns it into a script offset.
SQLResult Failed(const Error& e) {
  SQLResult r;
  r.error = e.message;
  r.error_code = e.code;
  r.error_sqlstate = e.sqlstate;
  r.error_position = e.position;
  return r;
}

// "Showing the first 1,234 rows: " and the reason.
std::string ShortNotice(size_t rows, std::string_view reason) {
  std::string digits = std::to_string(rows);
  std::string grouped;
  for (size_t i = 0; i < digits.size(); ++i) {
    // A comma goes in where a multiple of three digits remains: in "1234" that is at i = 1, giving
    // "1,234". The test of i keeps "123" from starting with a comma.
    if (i && (digits.size() - i) % 3 == 0) grouped += ',';
    grouped += digits[i];
  }
  std::string text = "Showing the first ";
  text += grouped;
  text += rows == 1 ? " row: " : " rows: ";
  text += reason;
  return text;
}

// On a read-only pool: the refusal of the first statement of sql that would
// make its connection writable.
Status CheckReadOnly(const db::Pool& pool, std::string_view sql) {
  if (!pool.read_only()) return {};
  // The whole text is checked before its caller runs any of it, so a refused statement at the end
  // also stops the ones before it.
  for (const std::string& statement : SplitStatements(sql, pool.kind())) {
    if (auto refusal = ReadOnlyRefusal(pool.kind(), statement)) return Fail(std::move(*refusal));
  }
  return {};
}

}  // namespace

// Reads one statement's rows into memory. Without a reservation there is no memory limit and a
// cancel is an error; with one, both the limit and a cancel after the first row give a partial
// result with a notice.
Result<SQLResult> queryCommand(const db::CancelToken& ctx, db::Conn& conn, std::string_view sql,
                               Reservation* reservation, std::span<const db::Param> params) {
  auto start = SteadyClock::now();
  // A fetch that may stop early runs under a token of its own, so that
  // stopping it ends the statement on the server without cancelling the
  // session; the session's cancel reaches it through the link.
  db::CancelSource own;
  // Declared after own on purpose: locals are destroyed in reverse order, so the link goes before
  // the source its callback points to.
  db::CancelHook link;
  db::CancelToken token = ctx;
  if (reservation) {
    link = ctx.OnCancel([&own] { own.Cancel(); });
    // Checked after the hook is set, so that no cancel falls in between: one that came before the
    // hook shows here, whatever the hook does with a token already cancelled.
    if (ctx.Cancelled()) own.Cancel();
    token = own.Token();
  }
  auto rows = conn.Query(token, sql, params);
  if (!rows) return std::unexpected(rows.error());
  SQLResult result;
  result.columns = rows->Columns();
  const size_t width = result.columns->size();
  bool full = false;
  while (rows->Next()) {
    result.rows.StartRow(width);
    for (size_t c = 0; c < width; ++c) NormalizeValue(rows->Get(c), result.rows);
    // The row is measured once it is stored, and the one that breaks the limit is taken out again.
    // If the very first row is too large, the result is empty and the notice speaks of the first 0
    // rows.
    if (reservation && !reservation->Cover(result.rows.memory_bytes())) {
      result.rows.PopRow();
      full = true;
      break;
    }
  }
  if (full) {
    // Only a reservation can set full, so the statement is running under own's token here and this
    // cancel stops it without touching ctx.
    own.Cancel();
    rows->Close();  // its cancellation error is ours, not the statement's
    result.notice = ShortNotice(result.rows.size(), "result larger than the memory limit");
    result.partial = Partial::kMemoryLimit;
  } else if (auto err = rows->Err()) {
    // The message alone is not enough: ctx must be cancelled too before the stop counts as the
    // user's. With no rows fetched yet there is nothing partial to show, and the cancel is
    // returned as an error.
    const bool cancelled = err->message == db::kCancelledMessage && ctx.Cancelled();
    if (!reservation || !cancelled || result.rows.empty()) return std::unexpected(*err);
    result.notice = ShortNotice(result.rows.size(), db::kCancelledMessage);
    result.partial = Partial::kCancelled;
  }
  rows->Close();
  result.execution_time = MicrosSince(start);
  return result;
}

// Runs a statement of any sort and tells its outcome only through report, failures included. A
// statement with several result sets reports several times, in order. The keeping options decide
// whether rows are dropped, limited by a reservation, or handed to hold before they are reported.
void RunCommand(const db::CancelToken& ctx, db::Conn& conn, std::string_view sql,
                const RowKeeping& keeping, const std::function<void(SQLResult&&)>& report) {
  auto start = SteadyClock::now();
  // As in queryCommand: a fetch the memory limit stops ends the statement
  // on the server without cancelling the session.
  db::CancelSource own;
  db::CancelHook link = ctx.OnCancel([&own] { own.Cancel(); });
  if (ctx.Cancelled()) own.Cancel();
  (void)conn.TakeWarnings();  // what an earlier statement left is not this one's
  auto rows = conn.Run(own.Token(), sql);
  if (!rows) return report(Failed(rows.error()));
  if (!rows->HasResultSet()) {
    SQLResult result;
    const db::ExecResult counts = rows->Counts();
    result.affected_rows = counts.affected_rows.value_or(0);
    result.last_insert_id = counts.last_insert_id.value_or(0);
    // The counts are already copied, but a failure reports a fresh result without them.
    if (auto err = rows->Err()) return report(Failed(*err));
    result.execution_time = MicrosSince(start);
    // The server's warning is shown, not made an error (a COMMIT with no
    // transaction open).
    result.notice = conn.TakeWarnings();
    return report(std::move(result));
  }
  // One result per result set; each is told once the next one (or the end)
  // shows whether it was the last, which carries the statement's counts.
  std::optional<SQLResult> pending;
  // Moves together with pending, so that each result reaches hold with the reservation that covers
  // its own rows.
  Reservation pending_reservation;
  auto tell = [&](SQLResult result, Reservation reservation) {
    // With hold, the reservation passes on with the rows. Without it, the reservation ends with
    // this call and the result is reported as it is.
    if (keeping.hold) return report(keeping.hold(std::move(result), std::move(reservation)));
    report(std::move(result));
  };
  for (;;) {
    SQLResult result;
    result.columns = rows->Columns();
    const size_t width = result.columns->size();
    Reservation reservation = keeping.reserve ? keeping.reserve() : Reservation();
    bool full = false;
    while (rows->Next()) {
      // Dropped rows are still read, because the loop has to get through this set before the next
      // one, a late error or the counts can be asked for. None of them is stored, so memory does
      // not grow with the set.
      if (keeping.drop) continue;
      result.rows.StartRow(width);
      for (size_t c = 0; c < width; ++c) NormalizeValue(rows->Get(c), result.rows);
      if (keeping.reserve && !reservation.Cover(result.rows.memory_bytes())) {
        result.rows.PopRow();
        full = true;
        break;
      }
    }
    if (full) {
      own.Cancel();
      rows->Close();  // its cancellation error is ours, not the statement's
      result.notice = ShortNotice(result.rows.size(), "result larger than the memory limit");
      result.partial = Partial::kMemoryLimit;
    } else if (auto err = rows->Err()) {
      const bool cancelled = err->message == db::kCancelledMessage && ctx.Cancelled();
      // The set before is complete and comes first, so that the reports keep the order of the
      // script's answers.
      if (pending) tell(std::move(*pending), std::move(pending_reservation));
      pending.reset();
      if (!cancelled || result.rows.empty() || keeping.drop) return report(Failed(*err));
      result.notice = ShortNotice(result.rows.size(), db::kCancelledMessage);
      result.partial = Partial::kCancelled;
      full = true;  // nothing more is read
    }
    result.execution_time = MicrosSince(start);
    // The clock restarts, so that the next set's time does not include the fetching of this one.
    start = SteadyClock::now();
    if (pending) tell(std::move(*pending), std::move(pending_reservation));
    pending.reset();
    // After a stop by the limit or a cancel no further set is read, and the counts, which come
    // only after the last one, stay unset.
    if (full) return tell(std::move(result), std::move(reservation));
    if (!rows->NextResultSet()) {
      // A false answer means either the end or a failure. On a failure the rows already fetched
      // are still told, followed by the error as a result of its own.
      if (auto err = rows->Err()) {
        tell(std::move(result), std::move(reservation));
        return report(Failed(*err));
      }
      const db::ExecResult counts = rows->Counts();
      result.affected_rows = counts.affected_rows.value_or(0);
      // A statement that returns rows passes on an insert id only when it also reports affected
      // rows, as INSERT ... RETURNING can; otherwise the id is 0.
      result.last_insert_id = counts.affected_rows.value_or(0) > 0 ? counts.last_insert_id.value_or(0) : 0;
      return tell(std::move(result), std::move(reservation));
    }
    // At most one result waits here: the earlier one was told and cleared above in this same
    // round.
    pending = std::move(result);
    pending_reservation = std::move(reservation);
  }
}

// For statements whose rows are of no interest. A count the driver does not give becomes 0.
Result<SQLResult> execCommand(const db::CancelToken& ctx, db::Conn& conn, std::string_view sql) {
  auto start = SteadyClock::now();
  auto done = conn.Exec(ctx, sql);
  if (!done) return std::unexpected(done.error());
  SQLResult result;
  result.affected_rows = done->affected_rows.value_or(0);
  result.last_insert_id = done->last_insert_id.value_or(0);
  result.execution_time = MicrosSince(start);
  return result;
}

// The thread starts running before the constructor is done. Members are built in the order the
// class declares them, not in the order of this list, so whatever the idle loop uses has to be
// declared before idle_thread_.
Engine::Engine()
    : results_(DefaultResultMemoryLimit()),
      idle_after_(kDefaultIdleConnectionTimeout),
      idle_thread_([this] { CloseIdleConnections(); }) {}

Engine::~Engine() {
  {
    std::lock_guard lock(idle_mu_);
    // Set under the mutex so that the loop cannot test the flag, miss the notification and then go
    // to sleep. The join keeps the members alive until the loop has left them.
    stopping_ = true;
  }
  idle_cv_.notify_all();
  idle_thread_.join();
}

void Engine::SetIdleConnectionTimeout(std::chrono::milliseconds after) {
  {
    std::lock_guard lock(idle_mu_);
    // Zero and negative values both become 0, which the loop takes as switched off. The
    // notification after it ends a wait that was measured by the old timeout.
    idle_after_ = after.count() > 0 ? after : std::chrono::milliseconds(0);
  }
  idle_cv_.notify_all();
}

void Engine::CloseIdleConnections() {
  using namespace std::chrono;
  std::unique_lock lock(idle_mu_);
  while (!stopping_) {
    // Decides how often the loop looks: a quarter of it, held between 10 ms and 30 s. A timeout of
    // 1 minute is checked every 15 s, one of 10 minutes every 30 s.
    const milliseconds after = idle_after_;
    if (after.count() == 0) {
      // Waits without a condition because any wake, even a spurious one, only goes round the loop,
      // which reads the flag and the timeout again.
      idle_cv_.wait(lock);
      continue;
    }
    // A connection goes at most a quarter of the timeout late.
    idle_cv_.wait_for(lock, std::clamp(after / 4, milliseconds(10), milliseconds(30000)));
    // A timeout changed during the wait must not be applied with its old value, so the round
    // starts over.
    if (stopping_ || idle_after_ != after) continue;
    // The mutex is free while connections are closed, so SetIdleConnectionTimeout does not have to
    // wait for them.
    lock.unlock();
    // Rounds to the nearest minute and never below 1: 80 s gives 1, 90 s gives 2, and 10 s still
    // gives 1.
    const int64_t in_minutes = std::max<int64_t>(1, duration_cast<minutes>(after + 30s).count());
    for (const std::string& id : sessions_.ListSessions()) {
      // The ids are a snapshot taken without stopping other threads, so a session may be gone by
      // now; it is then passed over.
      if (SessionPtr session = sessions_.Get(id)) {
        session->connection()->CloseIfIdle(after, in_minutes);
      }
    }
    lock.lock();
  }
}

// Registers the configuration first, since that yields the key, then prefers the pool already open
// under it. GetDB is reached only when there is none.
Result<PoolEntry> Engine::GetPoolByConfig(const DBConfig& config) {
  std::string key = pools_.RegisterConfig(config);
  if (auto handle = pools_.GetPool(key)) return PoolEntry{key, *handle};
  return pools_.GetDB(config);
}

void Engine::AcquirePool(const std::string& key) { pools_.Acquire(key); }
void Engine::ReleasePool(const std::string& key) { pools_.Release(key); }
Status Engine::TestConnection(const DBConfig& config) { return pools_.TestConnection(config); }

// Tests the configuration before registering it, so one that cannot connect leaves nothing behind.
// Besides the session it returns the databases, and the tables of the configured one.
Result<OpenedSession> Engine::Connect(const DBConfig& config) {
  if (auto ok = pools_.TestConnection(config); !ok) return std::unexpected(ok.error());
  pools_.RegisterConfig(config);
  auto entry = pools_.GetDB(config);
  if (!entry) return std::unexpected(entry.error());
  SessionPtr session = sessions_.Create(entry->key, config.db);
  pools_.Acquire(entry->key);
  // Takes back the session and its hold on the pool when a listing fails; the caller gets no
  // session id then and could not close it. Each error return after the Acquire has to go through
  // here.
  auto undo = [&](const Error& e) -> Result<OpenedSession> {
    (void)sessions_.Close(session->id());
    pools_.Release(entry->key);
    return std::unexpected(e);
  };

  OpenedSession result;
  auto databases = MetadataOf(*entry->handle).ListDatabases(*entry->handle);
  if (!databases) return undo(databases.error());
  result.databases = std::move(*databases);
  // Without a configured database there is no one list of tables to show, and the map stays empty.
  if (!config.db.empty()) {
    auto tables = MetadataOf(*entry->handle).ListTables(*entry->handle, config.db);
    if (!tables) return undo(tables.error());
    result.tables[config.db] = std::move(*tables);
  }
  result.session_id = session->id();
  result.pool_key = entry->key;
  result.database = session->active_db();
  return result;
}

// Unlike Connect, makes no separate connection test and lists nothing, so it has nothing to undo
// once the session exists.
Result<OpenedSession> Engine::CreateSession(const DBConfig& config) {
  auto entry = GetPoolByConfig(config);
  if (!entry) return std::unexpected(entry.error());
  SessionPtr session = sessions_.Create(entry->key, config.db);
  pools_.Acquire(entry->key);
  OpenedSession result;
  result.session_id = session->id();
  result.pool_key = entry->key;
  result.database = session->active_db();
  return result;
}

Result<OpenedSession> Engine::AddSession(const std::string& session_id) {
  SessionPtr existing = sessions_.Get(session_id);
  if (!existing) return Fail(kSessionNotFound);
  // The new session starts on the same pool and database but shares no connection state, so a
  // transaction open in the first one is not seen here. It takes a hold on the pool of its own,
  // because each session releases one when closed.
  SessionPtr session = sessions_.Create(existing->pool_key(), existing->active_db());
  pools_.Acquire(session->pool_key());
  OpenedSession result;
  result.session_id = session->id();
  result.pool_key = session->pool_key();
  result.database = session->active_db();
  return result;
}

// Moves the session to another database and returns the key of the pool it now uses. The pool for
// the new database is obtained first, so a database that cannot be opened leaves the session where
// it was.
Result<std::string> Engine::SetActiveDatabase(const std::string& session_id,
                                              const std::string& database) {
  SessionPtr session = sessions_.Get(session_id);
  if (!session) return Fail(kSessionNotFound);
  // A quick refusal that does not wait for the connection. It is repeated further down, because a
  // run still under way may open a transaction in the meantime.
  if (session->connection()->State(false).transaction != db::TxState::kNone) {
    return Fail(kChangeDatabaseInTransaction);
  }
  const std::string old_key = session->pool_key();
  auto config = pools_.GetConfig(old_key);
  if (!config) return Fail(kPoolNotFound);
  DBConfig copy = *config;
  if (ScopedByDatabase(copy)) copy.db = database;
  auto entry = pools_.GetDB(copy);
  if (!entry) return std::unexpected(entry.error());
  const auto kind = copy.driver.kind();
  if (kind != db::DriverKind::kSqlite && database != session->active_db()) {
    // The session's connection, when it has one, moves too (after a run
    // under way): MySQL switches it in place, PostgreSQL cannot and closes it.
    auto use = SessionConnection::Acquire(session->connection(), session->ctx(), nullptr);
    // The null opener means that no connection is made just to be moved. Having none is no error:
    // the session's next one comes from the new pool.
    if (!use && use.error().message != kNoConnection) return std::unexpected(use.error());
    if (use) {
      // Only now, with the connection held, is the answer final. Moving it at this point would
      // lose or misplace the open transaction's work.
      if (use->conn().Transaction() != db::TxState::kNone) {
        return Fail(kChangeDatabaseInTransaction);
      }
      if (kind == db::DriverKind::kMysql) {
        auto used = use->conn().Exec(session->ctx(),
                                     "USE " + QuoteIdentifier(db::DriverKind::kMysql, database));
        if (!used) return std::unexpected(used.error());
      } else {
        // Closed rather than kept, so that the next UseConnection takes one from the pool of the
        // new database.
        use->Close();
      }
    }
  }
  // The session's one hold moves from pool to pool. With an unchanged key, as for SQLite, there is
  // nothing to move.
  if (entry->key != old_key) {
    pools_.Release(old_key);
    pools_.Acquire(entry->key);
  }
  if (auto ok = sessions_.SetActiveDB(session_id, entry->key, database); !ok) {
    return std::unexpected(ok.error());
  }
  return entry->key;
}

namespace {

// Where a result's statement, and the fault the server found in it, stand
// in the script: byte offsets, which the editor maps onto its text.
void PlaceInScript(const RanStatement& ran, SQLResult& result) {
  result.statement_start = static_cast<int64_t>(ran.start);
  result.statement_end = static_cast<int64_t>(ran.stop);
  if (result.error_position <= 0) return;
  // The server counts characters of the text sent, from 1.
  size_t at = 0;
  // Steps over whole characters, a lead byte and then its continuation bytes. For position 3 in
  // "é=x" the first step goes to byte 2 and the second to byte 3, where the x stands.
  for (int64_t chars = 1; chars < result.error_position && at < ran.text.size(); ++chars) {
    do ++at;
    while (at < ran.text.size() && (static_cast<unsigned char>(ran.text[at]) & 0xC0) == 0x80);
  }
  // From its content on the text lies in the script as it came.
  const size_t past = at > ran.content ? at - ran.content : 0;
  // If content is 5 and the fault is at byte 8 of the text sent, it lies 3 bytes after the
  // statement's start. A fault before content lands on the start itself, and the minimum keeps it
  // from going past the end.
  result.error_offset = static_cast<int64_t>(std::min<uint64_t>(ran.start + past, ran.stop));
}

}  // namespace

// Runs a script on the session's connection and returns one entry per answer. An error from this
// method means that no statement was run; what happens to the statements themselves is told in the
// list.
Result<std::vector<SQLResult>> Engine::RunQuery(const std::string& session_id,
                                                const std::string& script) {
  if (script.empty()) return Fail("query is empty");
  SessionPtr session = sessions_.Get(session_id);
  if (!session) return Fail(kSessionNotFound);
  auto handle = pools_.GetPool(session->pool_key());
  if (!handle) return std::unexpected(handle.error());
  const db::DriverKind kind = (*handle)->kind();
  // Taken before BeginRun, so that when no connection can be had, the results of the earlier run
  // stay available.
  auto use = UseConnection(session, session->ctx());
  if (!use) return std::unexpected(use.error());

  // From here on this is the session's latest run: what the run before
  // held is released, and a run that started earlier holds nothing.
  const uint64_t run = results_.BeginRun(session_id);
  // One result per answer of each statement; the rows of row results are
  // held, and the answer carries their first page.
  struct Collect : ScriptObserver {
    std::vector<SQLResult> results;
    void Statement(const RanStatement& ran, SQLResult&& result) override {
      // The offsets are filled in here because only the observer sees the statement's place in the
      // script together with its result.
      PlaceInScript(ran, result);
      results.push_back(std::move(result));
    }
  } collect;
  ScriptOptions options;
  options.read_only = (*handle)->read_only();
  // All sessions draw on this one budget, so a large result held by one leaves less room for the
  // others.
  options.reserve = [this] { return Reservation(&results_.budget()); };
  // Captures by reference, which works because the options are used only within this call. The
  // kind is copied into the held result with the rows.
  options.hold = [&, kind](SQLResult result, Reservation reservation) {
    return HoldResult(run, session_id, kind, std::move(result), std::move(reservation));
  };
  TextReader reader(script);
  // Read anew for every statement: a cancel installs a fresh context, and
  // the statements after the cancelled one still run.
  auto ctx = [&] { return session->ctx(); };
  (void)morvane::RunScript(use->conn(), kind, reader, ctx, options, collect);
  // A script may contain USE, which changes the database behind the session's back. This has to
  // happen while the connection is still held, before another run can change it again.
  if (kind == db::DriverKind::kMysql) FollowDatabase(session, use->conn());
  // A session closed during the run leaves nothing held behind.
  if (!sessions_.Get(session_id)) results_.ReleaseSession(session_id);
  return std::move(collect.results);  // the connection is free again as use leaves scope
}

// Gives exclusive use of the session's connection for as long as the returned object lives. The
// callback makes a new one when the session has none; a failure inside it becomes the failure of
// this call.
Result<SessionConnection::Use> Engine::UseConnection(const SessionPtr& session,
                                                     const db::CancelToken& ctx) {
  return SessionConnection::Acquire(
      session->connection(), ctx, [&](const db::CancelToken& c) -> Result<db::Conn> {
        // Read when the connection is opened, not earlier, so that a database switched in the
        // meantime counts.
        const std::string key = session->pool_key();
        auto handle = pools_.GetPool(key);
        if (!handle) return std::unexpected(handle.error());
        auto conn = (*handle)->Take(c);
        if (!conn) return std::unexpected(conn.error());
        // The session's state stays on it, so it never goes back to the pool.
        conn->KeepFromPool();
        // A session whose database changed by USE while its pool could not
        // follow is put back on that database.
        const std::string database = session->active_db();
        auto config = pools_.GetConfig(key);
        // Only MySQL can change database on an open connection. An empty name means none is
        // selected, and a name equal to the configuration's needs no USE, since the pool connects
        // there already.
        if ((*handle)->kind() == db::DriverKind::kMysql && config && !database.empty() &&
            database != config->db) {
          auto used = conn->Exec(c, "USE " + QuoteIdentifier(db::DriverKind::kMysql, database));
          if (!used) return std::unexpected(used.error());
        }
        return conn;
      });
}

// Asks the server where the connection stands and moves the session's pool key and active database
// to match. It is done as well as possible: if the question fails, the session keeps what it had
// and the script's results are not affected.
void Engine::FollowDatabase(const SessionPtr& session, db::Conn& conn) {
  if (conn.Broken()) return;
  auto rows = conn.Query(session->ctx(), "SELECT DATABASE()");
  if (!rows) return;
  std::string database;
  if (rows->Next()) {
    db::Value v = rows->Get(0);
    // DATABASE() is NULL when no database is selected; the name then stays empty and the session
    // is recorded as having none.
    if (v.kind() == db::Value::Kind::kBytes) database = std::string(v.AsBytes());
  }
  rows->Close();
  if (database == session->active_db()) return;
  std::string key = session->pool_key();
  if (auto config = pools_.GetConfig(key)) {
    DBConfig copy = *config;
    copy.db = database;
    // If no pool can be opened for the new database, the key stays and only the name changes.
    // UseConnection then issues a USE whenever it opens a connection for this session.
    if (auto entry = pools_.GetDB(copy); entry && entry->key != key) {
      pools_.Acquire(entry->key);
      pools_.Release(key);
      key = entry->key;
    }
  }
  (void)sessions_.SetActiveDB(session->id(), key, database);
}

Result<SessionStatus> Engine::GetSessionStatus(const std::string& session_id, bool take_notice) {
  SessionPtr session = sessions_.Get(session_id);
  if (!session) return Fail(kSessionNotFound);
  return SessionStatus{session->pool_key(), session->active_db(),
                       session->connection()->State(take_notice)};
}

// Commits or rolls back on the connection that holds the transaction, then returns the status as
// it is afterwards.
Result<SessionStatus> Engine::EndTransaction(const std::string& session_id, bool commit) {
  SessionPtr session = sessions_.Get(session_id);
  if (!session) return Fail(kSessionNotFound);
  {
    // The inner block gives the connection back before the status is read. The null opener
    // matters: a new connection could not hold the transaction that is to be ended.
    auto use = SessionConnection::Acquire(session->connection(), session->ctx(), nullptr);
    if (!use) return std::unexpected(use.error());
    const db::TxState state = use->conn().Transaction();
    if (state == db::TxState::kNone) return Fail(kNoConnection);
    // PostgreSQL answers COMMIT in an aborted transaction with a rollback and no error, so the
    // commit is refused here instead of seeming to succeed.
    if (commit && state == db::TxState::kAborted) {
      return Fail("the transaction was aborted by a failed statement: only Roll back ends it");
    }
    auto done = use->conn().Exec(session->ctx(), commit ? "COMMIT" : "ROLLBACK");
    if (!done) return std::unexpected(done.error());
    use->TransactionEnded();
  }
  return GetSessionStatus(session_id, false);
}

// Parameters belong to one statement, so the text is split and must leave exactly one that is not
// blank. Its rows are held for paging just as RunQuery holds them.
Result<std::vector<SQLResult>> Engine::RunBoundQuery(const std::string& session_id,
                                                     const std::string& sql,
                                                     std::span<const db::Param> params) {
  SessionPtr session = sessions_.Get(session_id);
  if (!session) return Fail(kSessionNotFound);
  auto handle = pools_.GetPool(session->pool_key());
  if (!handle) return std::unexpected(handle.error());
  std::vector<std::string> pieces = SplitStatements(sql, (*handle)->kind());
  // Blank pieces do not count, so a trailing semicolon and newline do not make "SELECT 1;" two
  // statements.
  std::erase_if(pieces, [](const std::string& p) { return TrimSpace(p).empty(); });
  if (pieces.size() != 1) return Fail("a query with parameters must be exactly one statement");
  const db::CancelToken ctx = session->ctx();
  auto use = UseConnection(session, ctx);
  if (!use) return std::unexpected(use.error());

  const uint64_t run = results_.BeginRun(session_id);
  std::vector<SQLResult> results;
  // The refusal is returned as a failed result, as a server error would be. The run has begun by
  // then, so the results of the one before are already released.
  if (auto ok = CheckReadOnly(**handle, pieces[0]); !ok) {
    results.push_back(Failed(ok.error()));
    return results;
  }
  Reservation reservation(&results_.budget());
  // Passing the reservation is what allows a partial result here, when the limit is reached or the
  // session is cancelled.
  auto result = queryCommand(ctx, use->conn(), TrimSpace(pieces[0]), &reservation, params);
  if (result) {
    results.push_back(HoldResult(run, session_id, (*handle)->kind(), std::move(*result),
                                 std::move(reservation)));
  } else {
    results.push_back(Failed(result.error()));
  }
  // Closing the session releases its results, but one held after that would stay; this check
  // catches a close during the query.
  if (!sessions_.Get(session_id)) results_.ReleaseSession(session_id);
  return results;
}

// Runs the statements on a connection taken from the pool, not on the session's own. A transaction
// open in the session is left alone, and its uncommitted changes are not visible here. The
// session's cancel still applies.
Result<AppliedScript> Engine::RunTransaction(const std::string& session_id,
                                             const std::vector<TransactionStatement>& statements) {
  if (statements.empty()) return Fail("no statements to run");
  SessionPtr session = sessions_.Get(session_id);
  if (!session) return Fail(kSessionNotFound);
  auto handle = pools_.GetPool(session->pool_key());
  if (!handle) return std::unexpected(handle.error());
  // Every statement is checked before the first is sent, so a refusal never has to undo anything.
  for (const TransactionStatement& statement : statements) {
    if (auto ok = CheckReadOnly(**handle, statement.sql); !ok) return std::unexpected(ok.error());
  }
  const db::CancelToken ctx = session->ctx();
  auto conn = (*handle)->Take(ctx);
  if (!conn) return std::unexpected(conn.error());
  return RunInTransaction(std::move(*conn), ctx, statements,
                          (*handle)->kind() == db::DriverKind::kMysql);
}

// Splits a result in two: all rows go into a shared object kept by results_, and the answer keeps
// a copy of the first page, the total count and the handle for the rest.
SQLResult Engine::HoldResult(uint64_t run, const std::string& session_id, db::DriverKind kind,
                             SQLResult result, Reservation reservation) {
  auto held = std::make_shared<HeldResult>();
  held->session_id = session_id;
  held->kind = kind;
  // Copied, not moved, because the answer still needs its columns.
  held->columns = *result.columns;
  held->rows = std::move(result.rows);
  held->partial = result.partial;
  // Stays with the rows, so their memory remains accounted for as long as anyone keeps the held
  // result.
  held->reservation = std::move(reservation);
  result.row_count = static_cast<int64_t>(held->rows.size());
  // The rows were moved away above, so the answer gets a new set before the first page is copied
  // in.
  result.rows = RowSet();
  result.rows.AppendRows(held->rows, 0, PageEnd(held->rows, 0, kPageRows, kPageBytes));
  // Told by the first page, which is what the interface has before any other.
  result.column_kinds = ColumnKindsOf(result.rows, held->columns.size(), 0, result.rows.size());
  // Gives up held, so the count, the page and the column kinds have to be read before this line.
  result.handle = results_.Hold(run, std::move(held));
  return result;
}

Result<RowPage> Engine::FetchRows(const std::string& session_id, const std::string& handle,
                                  int64_t offset, int64_t count) {
  // Both limits are checked while the numbers are still signed: a negative one would turn into a
  // huge size in the casts below.
  if (offset < 0) return Fail("offset must not be negative: " + std::to_string(offset));
  if (count < 0 || count > kMaxFetchRows) {
    return Fail("count must be between 0 and " + std::to_string(kMaxFetchRows) + ": " +
                std::to_string(count));
  }
  auto view = results_.View(session_id, handle);
  if (!view) return std::unexpected(view.error());
  const RowSet& rows = view->result->rows;
  // An offset past the end is not an error but gives an empty page: with 100 rows, offset 250
  // becomes 100 and the end is 100 too.
  const size_t begin = std::min(static_cast<size_t>(offset), rows.size());
  const size_t end = PageEnd(rows, begin, static_cast<size_t>(count), kPageBytes, view->order_span());
  // The page shares ownership of the result, so its rows outlive a new run that releases the
  // handle. The bounds are worked out first because the view's pointers are moved here. In a
  // sorted view they are positions in the order, not row numbers.
  return RowPage{std::move(view->result), std::move(view->order), begin, end};
}

Result<HeldResultPtr> Engine::GetHeldResult(const std::string& session_id,
                                            const std::string& handle) {
  return results_.Get(session_id, handle);
}

Result<HeldView> Engine::GetHeldView(const std::string& session_id, const std::string& handle) {
  return results_.View(session_id, handle);
}

// Sets the order in which a held result is paged and searched; the rows themselves stay where they
// are. An empty key list stores a null order, which brings back the order of arrival.
Result<int64_t> Engine::SortResult(const std::string& session_id, const std::string& handle,
                                   const std::vector<SortKey>& keys, const SortOptions& options) {
  auto view = results_.View(session_id, handle);
  if (!view) return std::unexpected(view.error());
  const RowSet& rows = view->result->rows;
  for (const SortKey& key : keys) {
    // All keys are checked before sorting starts, so a bad one leaves the present order in place.
    if (key.column >= view->result->columns.size()) {
      return Fail("no column " + std::to_string(key.column) + " to sort by");
    }
  }
  RowOrderPtr order;
  if (!keys.empty()) {
    // The rows held now: rows that come later follow the sorted ones.
    auto sorted = SortRows(rows, keys, options);
    if (!sorted) return std::unexpected(sorted.error());
    order = std::make_shared<const RowOrder>(std::move(*sorted));
  }
  // Taken before SetOrder, which the order is moved into.
  const auto sorted_rows = static_cast<int64_t>(order ? order->size() : rows.size());
  if (auto set = results_.SetOrder(session_id, handle, std::move(order)); !set) {
    return std::unexpected(set.error());
  }
  return sorted_rows;
}

// Searches in the order now shown and stores the matches for FoundMatches. The count covers what
// was found, while at most kMaxKeptMatches are kept, so the summary gives both numbers.
Result<FoundSummary> Engine::FindInResult(const std::string& session_id, const std::string& handle,
                                          const std::string& text, const FindOptions& options) {
  auto view = results_.View(session_id, handle);
  if (!view) return std::unexpected(view.error());
  const RowSet& rows = view->result->rows;
  auto found = std::make_shared<FoundCells>(
      FindInRows(rows, view->order_span(), rows.size(), text, options, kMaxKeptMatches));
  FoundSummary summary{static_cast<int64_t>(found->count),
                       static_cast<int64_t>(found->matches.size())};
  // The order that was searched goes along with the matches, because a sort may have replaced it
  // while the search ran. The summary is made earlier, since found is moved here.
  if (auto kept = results_.SetFound(session_id, handle, view->order, std::move(found)); !kept) {
    return std::unexpected(kept.error());
  }
  return summary;
}

Result<std::vector<CellMatch>> Engine::FoundMatches(const std::string& session_id,
                                                    const std::string& handle, int64_t offset,
                                                    int64_t count) {
  if (offset < 0) return Fail("offset must not be negative: " + std::to_string(offset));
  if (count < 0 || count > kMaxFetchRows) {
    return Fail("count must be between 0 and " + std::to_string(kMaxFetchRows) + ": " +
                std::to_string(count));
  }
  auto view = results_.View(session_id, handle);
  if (!view) return std::unexpected(view.error());
  // No search is an error, whereas a search without a match returns an empty list.
  if (!view->found) return Fail("nothing was searched in this result since it was last sorted");
  const auto& matches = view->found->matches;
  const size_t begin = std::min(static_cast<size_t>(offset), matches.size());
  // The sum cannot overflow: begin is no larger than the number of matches and count was limited
  // above.
  const size_t end = std::min(matches.size(), begin + static_cast<size_t>(count));
  return std::vector<CellMatch>(matches.begin() + begin, matches.begin() + end);
}

void Engine::SetResultMemoryLimit(size_t bytes) {
  // Zero asks for the default limit, not for a budget of nothing.
  results_.budget().set_limit(bytes ? bytes : DefaultResultMemoryLimit());
}

// Runs a script from a reader and tells each answer to the observer. No rows are kept and results_
// is not touched, so the results of the session's last query remain available.
Status Engine::RunScript(const std::string& session_id, ScriptReader& reader,
                         const db::CancelToken& stop, ScriptObserver& observer) {
  SessionPtr session = sessions_.Get(session_id);
  if (!session) return Fail(kSessionNotFound);
  auto handle = pools_.GetPool(session->pool_key());
  if (!handle) return std::unexpected(handle.error());
  const db::DriverKind kind = (*handle)->kind();
  auto use = UseConnection(session, stop);
  if (!use) return std::unexpected(use.error());
  ScriptOptions options{.keep_rows = false, .strict_utf8 = true,
                        .read_only = (*handle)->read_only(), .stop = &stop};
  // Every statement gets the same token, so one stop ends the whole script. RunQuery instead reads
  // the session's context anew, where a cancel ends just the statement under way.
  Status ran = morvane::RunScript(use->conn(), kind, reader, [&] { return stop; }, options,
                                  observer);
  if (kind == db::DriverKind::kMysql) FollowDatabase(session, use->conn());
  return ran;
}

Status Engine::CancelQuery(const std::string& session_id) { return sessions_.Cancel(session_id); }

// The session is removed first: a query finishing at the same moment then finds it gone and
// releases whatever it has just held. The pool key is read from the session's final state, since
// its database may have changed since it was opened.
Status Engine::CloseSession(const std::string& session_id) {
  auto session = sessions_.Close(session_id);
  if (!session) return std::unexpected(session.error());
  results_.ReleaseSession(session_id);
  pools_.Release((*session)->pool_key());
  return {};
}

// Works only on a pool that is already open, unlike the methods using Scoped, which can open one
// from the registered configuration.
Result<std::vector<Database>> Engine::ListDatabases(const std::string& pool_key) {
  auto handle = pools_.GetPool(pool_key);
  if (!handle) return std::unexpected(handle.error());
  return MetadataOf(**handle).ListDatabases(**handle);
}

Result<ServerActivity> Engine::ListServerActivity(const std::string& pool_key) {
  auto handle = pools_.GetPool(pool_key);
  if (!handle) return std::unexpected(handle.error());
  return morvane::ListServerActivity(**handle);
}

Status Engine::SignalServerSession(const std::string& pool_key, int64_t id, bool terminate) {
  auto handle = pools_.GetPool(pool_key);
  if (!handle) return std::unexpected(handle.error());
  return morvane::SignalServerSession(**handle, id, terminate);
}

// Runs f on the pool for a database that may differ from the one pool_key was made for. The
// configuration is copied, given the other database, and turned into a pool. f has to report
// failure by its return value, because the Release follows it as a plain statement.
template <typename F>
auto Engine::Scoped(const std::string& pool_key, const std::string& database, bool swap_database,
                    F&& f) -> decltype(f(std::declval<db::Pool&>())) {
  auto config = pools_.GetConfig(pool_key);
  if (!config) return Fail(kPoolConfigNotFound);
  DBConfig copy = *config;
  // Callers that work on the server as a whole pass false and stay on the configuration's own
  // database.
  if (swap_database && ScopedByDatabase(copy)) copy.db = database;
  auto entry = pools_.GetDB(copy);
  if (!entry) return std::unexpected(entry.error());
  // Holds the pool while f uses it, so that another user's Release in the meantime is not the last
  // one.
  pools_.Acquire(entry->key);
  auto result = f(*entry->handle);
  pools_.Release(entry->key);
  return result;
}

Status Engine::WithConnection(const std::string& pool_key, const std::string& database,
                              const db::CancelToken& ctx,
                              const std::function<Status(db::Conn&, db::DriverKind)>& f) {
  return Scoped(pool_key, database, true, [&](db::Pool& p) -> Status {
    auto conn = p.Take(ctx);
    if (!conn) return std::unexpected(conn.error());
    // f may leave a transaction, settings or another database on the connection, so it is not put
    // back for others. It is destroyed before Scoped releases the pool.
    conn->KeepFromPool();
    return f(*conn, p.kind());
  });
}

// The database is used twice, to choose the pool and as an argument to the catalogue. For SQLite
// only the second has an effect. The listing methods that follow work the same way.
Result<std::vector<Table>> Engine::ListTables(const std::string& pool_key,
                                              const std::string& database) {
  return Scoped(pool_key, database, true,
                [&](db::Pool& p) { return MetadataOf(p).ListTables(p, database); });
}

Result<std::vector<Column>> Engine::ListColumns(const std::string& pool_key,
                                                const std::string& database,
                                                const std::string& table) {
  return Scoped(pool_key, database, true,
                [&](db::Pool& p) { return MetadataOf(p).ListColumns(p, database, table); });
}

Result<std::string> Engine::TableDDL(const std::string& pool_key, const std::string& database,
                                     const std::string& table) {
  return Scoped(pool_key, database, true,
                [&](db::Pool& p) { return MetadataOf(p).TableDDL(p, database, table); });
}

Result<std::vector<Index>> Engine::ListIndexes(const std::string& pool_key,
                                               const std::string& database,
                                               const std::string& table) {
  return Scoped(pool_key, database, true,
                [&](db::Pool& p) { return MetadataOf(p).ListIndexes(p, database, table); });
}

Result<std::vector<ForeignKey>> Engine::ListForeignKeys(const std::string& pool_key,
                                                        const std::string& database,
                                                        const std::string& table) {
  return Scoped(pool_key, database, true,
                [&](db::Pool& p) { return MetadataOf(p).ListForeignKeys(p, database, table); });
}

Result<bool> Engine::IsTableTransactional(const std::string& pool_key, const std::string& database,
                                          const std::string& table) {
  return Scoped(pool_key, database, true, [&](db::Pool& p) -> Result<bool> {
    // Tables in PostgreSQL and SQLite take part in transactions; in MySQL it depends on the
    // engine, InnoDB doing so and MyISAM not.
    if (p.kind() != db::DriverKind::kMysql) return true;
    const db::Param params[] = {database, table};
    auto rows = p.Query(db::CancelToken(),
                        "SELECT e.TRANSACTIONS FROM information_schema.TABLES t "
                        "JOIN information_schema.ENGINES e ON e.ENGINE = t.ENGINE "
                        "WHERE t.TABLE_SCHEMA = ? AND t.TABLE_NAME = ?",
                        params);
    if (!rows) return std::unexpected(rows.error());
    // The default for a name that yields no row, such as a view, which has no engine to join on.
    bool transactional = true;
    if (rows->Next()) transactional = rows->Get(0).AsBytes() != "NO";
    // Next is false both at the end and on a failure; without this check a broken query would
    // count as a transactional table.
    if (auto err = rows->Err()) return std::unexpected(*err);
    return transactional;
  });
}

Result<std::vector<std::string>> Engine::ListCollations(const std::string& pool_key) {
  return Scoped(pool_key, "", false, [&](db::Pool& p) { return MetadataOf(p).ListCollations(p); });
}

namespace {

// A column's collation goes into the DDL as a name: only one the server
// lists is taken (MySQL reads it bare, so anything else could be more SQL).
Status CheckCollations(db::Pool& pool, const TableSchemaDiff& diff) {
  if (pool.kind() == db::DriverKind::kSqlite) return {};
  std::vector<std::string> wanted;
  for (const Column& c : diff.added_columns) {
    if (!c.collation.empty()) wanted.push_back(c.collation);
  }
  for (const ModifiedColumn& m : diff.modified_columns) {
    if (!m.column.collation.empty()) wanted.push_back(m.column.collation);
  }
  // Most of the work is saved when no column names a collation: the server is not asked for its
  // list.
  if (wanted.empty()) return {};
  auto listed = MetadataOf(pool).ListCollations(pool);
  if (!listed) return std::unexpected(listed.error());
  for (const std::string& name : wanted) {
    // Compared exactly, letter case included, so a name must be written as the server lists it.
    if (std::find(listed->begin(), listed->end(), name) == listed->end()) {
      return Fail("unknown collation: " + name);
    }
  }
  return {};
}

}  // namespace

// Only writes the statement and runs nothing. The collations are checked first because they go
// into the text as they are.
Result<std::string> Engine::GenerateCreateTableSQL(const std::string& pool_key,
                                                   const std::string& database,
                                                   const TableSchemaDiff& diff) {
  return Scoped(pool_key, database, true, [&](db::Pool& p) -> Result<std::string> {
    if (auto ok = CheckCollations(p, diff); !ok) return std::unexpected(ok.error());
    return MetadataOf(p).GenerateCreateTableSQL(database, diff);
  });
}

Result<std::string> Engine::GenerateAlterTableSQL(const std::string& pool_key,
                                                  const std::string& database,
                                                  const TableSchemaDiff& diff) {
  return Scoped(pool_key, database, true, [&](db::Pool& p) -> Result<std::string> {
    if (auto ok = CheckCollations(p, diff); !ok) return std::unexpected(ok.error());
    return MetadataOf(p).GenerateAlterTableSQL(p, database, diff);
  });
}

// Runs the edited script statement by statement on one connection and opens no transaction itself.
// The first failure is added as the last result and ends the run; what was done before it is not
// undone here.
Result<std::vector<SQLResult>> Engine::ApplyTableChanges(const std::string& pool_key,
                                                         const std::string& database,
                                                         const std::string& sql) {
  return Scoped(pool_key, database, true,
                [&](db::Pool& p) -> Result<std::vector<SQLResult>> {
                  if (auto ok = CheckReadOnly(p, sql); !ok) return std::unexpected(ok.error());
                  std::vector<std::string> statements = SplitStatements(sql, p.kind());
                  // A token without a source, so cancelling a session does not interrupt a change
                  // to a table.
                  const db::CancelToken background;
                  auto conn = p.Take(background);
                  if (!conn) return std::unexpected(conn.error());
                  // The reviewed script is the user's to edit: whatever it
                  // leaves on the connection (a database, a transaction,
                  // session settings) goes with it.
                  conn->KeepFromPool();
                  std::vector<SQLResult> results;
                  for (const std::string& statement : statements) {
                    std::string_view text = TrimSpace(statement);
                    // Splitting can leave blank pieces, after a last semicolon for instance, and
                    // these must not be sent as statements.
                    if (text.empty()) continue;
                    auto result = execCommand(background, *conn, text);
                    if (!result) {
                      results.push_back(Failed(result.error()));
                      break;
                    }
                    results.push_back(std::move(*result));
                  }
                  return results;
                });
}

// Differs from ApplyTableChanges in handing the script over whole, so that ApplySchemaScript
// decides how its statements are run.
Result<AppliedScript> Engine::ApplyTableScript(const std::string& pool_key,
                                               const std::string& database,
                                               const std::string& sql) {
  return Scoped(pool_key, database, true,
                [&](db::Pool& p) -> Result<AppliedScript> {
                  if (auto ok = CheckReadOnly(p, sql); !ok) return std::unexpected(ok.error());
                  return ApplySchemaScript(p, sql);
                });
}

// Has build write the statements for the driver's kind, then runs them in order through Scoped.
// The first failure stops the rest, and earlier statements are not undone.
template <typename Build>
Status Engine::Administer(const std::string& pool_key, const std::string& database,
                          bool swap_database, Build&& build) {
  auto config = pools_.GetConfig(pool_key);
  if (!config) return Fail(kPoolConfigNotFound);
  // Refusals come before any connection is made.
  auto kind = config->driver.kind();
  // An unsupported driver has no kind, and without one there is no Metadata to write the
  // statements.
  if (!kind) return Fail("unsupported driver: " + config->driver.name());
  Result<std::vector<std::string>> statements = build(MetadataOf(*kind));
  if (!statements) return std::unexpected(statements.error());
  return Scoped(pool_key, database, swap_database, [&](db::Pool& p) -> Status {
    for (const std::string& sql : *statements) {
      if (auto r = p.Exec(db::CancelToken(), sql); !r) return std::unexpected(r.error());
    }
    return {};
  });
}

// Runs on the configuration's own database, since the one named here does not exist yet.
Status Engine::CreateDatabase(const std::string& pool_key, const std::string& name,
                              const std::string& collation) {
  return Administer(pool_key, "", false, [&](const Metadata& meta) {
    return One(meta.CreateDatabaseSQL(name, collation));
  });
}

// Must not run on a connection to the database being dropped, which PostgreSQL refuses, so the
// pool is not switched to it.
Status Engine::DropDatabase(const std::string& pool_key, const std::string& name) {
  return Administer(pool_key, "", false,
                    [&](const Metadata& meta) { return One(meta.DropDatabaseSQL(name)); });
}

Status Engine::EditDatabase(const std::string& pool_key, const std::string& name,
                            const std::string& new_name, const std::string& collation) {
  // The builder already returns a list, since a new name and a new collation can take a statement
  // each, so One is not needed.
  return Administer(pool_key, "", false, [&](const Metadata& meta) {
    return meta.EditDatabaseSQL(name, new_name, collation);
  });
}

// The statement is given the table name alone, so the right database comes from switching the pool
// to it. RenameTable relies on the same.
Status Engine::DropTable(const std::string& pool_key, const std::string& database,
                         const std::string& table) {
  return Administer(pool_key, database, true,
                    [&](const Metadata& meta) { return One(meta.DropTableSQL(table)); });
}

Status Engine::RenameTable(const std::string& pool_key, const std::string& database,
                           const std::string& table, const std::string& new_name) {
  return Administer(pool_key, database, true, [&](const Metadata& meta) {
    return One(meta.RenameTableSQL(table, new_name));
  });
}

Status Engine::CloseAll() {
  // Sessions go before the pools their connections came from, and held results follow once no
  // session is left to page through them. The status returned is that of closing the pools.
  sessions_.CloseAll();
  results_.ReleaseAll();
  return pools_.CloseAll();
}

std::vector<std::string> Engine::ListSessions() const { return sessions_.ListSessions(); }

// Null for an unknown or closed id, which callers have to check. The shared pointer keeps the
// session object alive even if it is closed meanwhile.
SessionPtr Engine::GetSession(const std::string& session_id) const {
  return sessions_.Get(session_id);
}

}  // namespace morvane
