#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "base/result.hpp"
#include "core/metadata/metadata.hpp"
#include "core/model/applied_script.hpp"
#include "core/model/db_config.hpp"
#include "core/model/opened_session.hpp"
#include "core/model/sql_result.hpp"
#include "core/pool/pool_manager.hpp"
#include "core/result_store.hpp"
#include "core/server_activity.hpp"
#include "core/session/session_manager.hpp"

namespace morvane {

class ScriptObserver;
class ScriptReader;

// A session as the interface shows it: the pool and database it is on, and
// how its connection stands (transaction, notice).
struct SessionStatus {
  std::string pool_key;
  std::string database;
  ConnectionState connection;
};

// What a search of a held result found: every match counted, the first
// `kept` of them listed for stepping through.
struct FoundSummary {
  int64_t count = 0;
  int64_t kept = 0;
};

// The one object through which the application touches users' database
// servers. Owns the pool manager and the session registry; what differs by
// database kind it asks of the pool's Metadata (core/metadata/metadata.hpp).
// Every operation is safe from any thread and runs beside the others: a
// running RunQuery does not hold back a listing or a CancelQuery.
//
// Each session runs on a connection of its own, taken at its first run and
// kept until it closes (core/session/session_connection.hpp): a
// transaction, a database chosen with USE, variables and temporary tables
// last from one run to the next and reach no other session. Two runs of
// one session never interleave: the second waits for the first. Catalogue,
// administration and schema calls use pooled connections, which carry no
// user state: a connection given back inside a transaction is rolled back
// (or closed), and one that ran a user's script is closed.
class Engine {
 public:
  Engine();
  ~Engine();
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  // Registers the configuration and reuses its pool or opens it.
  Result<PoolEntry> GetPoolByConfig(const DBConfig& config);
  void AcquirePool(const std::string& key);
  void ReleasePool(const std::string& key);
  Status TestConnection(const DBConfig& config);

  // Tests the configuration, opens or reuses its pool, opens a session and
  // lists the databases and the tables of the configuration's database.
  Result<OpenedSession> Connect(const DBConfig& config);
  Result<OpenedSession> CreateSession(const DBConfig& config);
  // A second session on the same pool and database as an existing one.
  Result<OpenedSession> AddSession(const std::string& session_id);
  // Moves the session to the pool of another database; answers the new key.
  // The session's connection follows: on MySQL it runs USE, on PostgreSQL
  // it is closed and the next run opens one on the new database. Refused
  // (kChangeDatabaseInTransaction) while a transaction is open.
  Result<std::string> SetActiveDatabase(const std::string& session_id,
                                        const std::string& database);
  // Splits the script and runs each statement on the session's connection
  // under the session's context; one result per statement, failures
  // included. Fails only when the script is empty or the session, its pool
  // or its connection cannot be had (kTransactionLost when the server
  // closed it with a transaction open). Afterwards the session's database
  // is the one the server says the connection is on (a USE moves it).
  //
  // The session then holds the rows of each row result, under the result's
  // handle, until it runs again or closes; a result answers only its first
  // page (kPageRows rows). Held results together stay within the memory
  // limit: a result that reaches it stops there, its statement is stopped
  // on the server and its notice says so. A cancel during the fetch keeps
  // the rows read so far, with a notice, when there are any.
  Result<std::vector<SQLResult>> RunQuery(const std::string& session_id, const std::string& script);
  // Runs one statement with its values bound to the kind's placeholders,
  // on the row path, and holds its rows as RunQuery does (the session's
  // earlier results are released). Answers one result, failed or not;
  // fails as RunQuery does, and when the text is not one statement.
  Result<std::vector<SQLResult>> RunBoundQuery(const std::string& session_id,
                                               const std::string& sql,
                                               std::span<const db::Param> params);
  // Runs the statements in one transaction on a connection of the session,
  // under its context, stopping at the first failure, which rolls back all
  // of them (RunInTransaction, core/schema_script.hpp). Fails when the list
  // is empty or the session, its pool, a connection or the transaction
  // cannot be had; a failing statement is an answer, not an error.
  Result<AppliedScript> RunTransaction(const std::string& session_id,
                                       const std::vector<TransactionStatement>& statements);
  // Rows [offset, offset + count) of a held result of the session: fewer
  // past the end (none at all from the end on), or when their JSON would
  // pass kPageBytes.
  Result<RowPage> FetchRows(const std::string& session_id, const std::string& handle,
                            int64_t offset, int64_t count);
  // A held result of the session.
  Result<HeldResultPtr> GetHeldResult(const std::string& session_id, const std::string& handle);
  // The same as the grid shows it (sorted, searched), for exports and copies.
  Result<HeldView> GetHeldView(const std::string& session_id, const std::string& handle);
  // Shows a held result sorted by the keys from now on (FetchRows, exports
  // and copies read it so); no keys: in the order it came. Sorts the rows
  // held when it starts and answers how many; what a search found is
  // forgotten. Fails for an unknown result or column.
  Result<int64_t> SortResult(const std::string& session_id, const std::string& handle,
                             const std::vector<SortKey>& keys, const SortOptions& options);
  // Searches every cell of a held result as shown (FindInRows) and keeps
  // the first kMaxKeptMatches matches for FoundMatches; answers how many
  // matched and how many are kept.
  Result<FoundSummary> FindInResult(const std::string& session_id, const std::string& handle,
                                    const std::string& text, const FindOptions& options);
  // Kept matches [offset, offset + count) of the latest search, by the row
  // shown and the column. Fails when nothing was searched since the result
  // was last sorted.
  Result<std::vector<CellMatch>> FoundMatches(const std::string& session_id,
                                              const std::string& handle, int64_t offset,
                                              int64_t count);
  // What held results may take together, in bytes; 0 for the default (a
  // quarter of the machine's memory). Applies from the next row fetched.
  void SetResultMemoryLimit(size_t bytes);
  size_t ResultMemoryLimit() { return results_.budget().limit(); }
  // What held results take now, in bytes.
  size_t ResultMemoryUsed() { return results_.budget().used(); }
  // Runs a script read chunk by chunk (a .sql file) on one dedicated
  // connection of the session's pool, each statement under `stop`; the run
  // ends before the next statement once `stop` is cancelled. Each statement
  // is told to `observer` as it ends and nothing is kept: rows are read and
  // dropped, a statement that is not UTF-8 fails naming its bytes. Fails
  // when the session, its pool or a connection cannot be had, or the
  // reader fails.
  Status RunScript(const std::string& session_id, ScriptReader& reader,
                   const db::CancelToken& stop, ScriptObserver& observer);
  Status CancelQuery(const std::string& session_id);
  // Closes the session and its connection (a transaction still open there
  // is rolled back by the server) and releases its held results.
  Status CloseSession(const std::string& session_id);
  // The session's pool, database and connection state; with take_notice its
  // notice is answered this once.
  Result<SessionStatus> GetSessionStatus(const std::string& session_id, bool take_notice);
  // Sends COMMIT (or ROLLBACK) on the session's connection and answers the
  // status afterwards. Fails when no transaction is open, and for a commit
  // of a PostgreSQL transaction that a failed statement aborted (the server
  // would roll it back and call that a commit).
  Result<SessionStatus> EndTransaction(const std::string& session_id, bool commit);
  // Session connections unused for this long, without a transaction, are
  // closed (the next run reopens one and says so); zero never closes them.
  void SetIdleConnectionTimeout(std::chrono::milliseconds after);

  Result<std::vector<Database>> ListDatabases(const std::string& pool_key);
  // The server's sessions, and the cancel (terminate false) or terminate
  // of one (core/server_activity.hpp), on the pool registered under the key.
  Result<ServerActivity> ListServerActivity(const std::string& pool_key);
  Status SignalServerSession(const std::string& pool_key, int64_t id, bool terminate);
  Result<std::vector<Table>> ListTables(const std::string& pool_key, const std::string& database);
  Result<std::vector<Column>> ListColumns(const std::string& pool_key, const std::string& database,
                                          const std::string& table);
  // The statements that create the table as it is now (Metadata::TableDDL).
  Result<std::string> TableDDL(const std::string& pool_key, const std::string& database,
                               const std::string& table);
  Result<std::vector<Index>> ListIndexes(const std::string& pool_key, const std::string& database,
                                         const std::string& table);
  Result<std::vector<ForeignKey>> ListForeignKeys(const std::string& pool_key,
                                                  const std::string& database,
                                                  const std::string& table);
  Result<std::vector<std::string>> ListCollations(const std::string& pool_key);
  // False for a table whose engine has no transactions (MySQL's MyISAM,
  // MEMORY...): a failed save of it cannot be rolled back. True otherwise,
  // and on every other kind.
  Result<bool> IsTableTransactional(const std::string& pool_key, const std::string& database,
                                    const std::string& table);

  Result<std::string> GenerateCreateTableSQL(const std::string& pool_key,
                                             const std::string& database,
                                             const TableSchemaDiff& diff);
  Result<std::string> GenerateAlterTableSQL(const std::string& pool_key,
                                            const std::string& database,
                                            const TableSchemaDiff& diff);
  // Runs a reviewed script statement by statement on one connection, all on
  // the affected-rows path, stopping after the first failure. No
  // transaction is wrapped around it.
  Result<std::vector<SQLResult>> ApplyTableChanges(const std::string& pool_key,
                                                   const std::string& database,
                                                   const std::string& sql);
  // Runs a reviewed script as ApplySchemaScript does (core/schema_script.hpp):
  // in one transaction where the kind's DDL is transactional.
  Result<AppliedScript> ApplyTableScript(const std::string& pool_key, const std::string& database,
                                         const std::string& sql);

  // Runs f with one connection of the pool of `database` on the server
  // registered under pool_key, taken under ctx, the pool held for the call;
  // the connection is closed afterwards rather than given back (a long job
  // such as an import leaves its own state on it). Answers f's status, or
  // why no connection could be had.
  Status WithConnection(const std::string& pool_key, const std::string& database,
                        const db::CancelToken& ctx,
                        const std::function<Status(db::Conn&, db::DriverKind)>& f);

  // Administration: one or two fixed statements on a pool handle, outside
  // any session. The database operations run on the connection's own pool
  // and are refused for SQLite; the table operations run on the pool of the
  // given database.
  Status CreateDatabase(const std::string& pool_key, const std::string& name,
                        const std::string& collation);
  Status DropDatabase(const std::string& pool_key, const std::string& name);
  Status EditDatabase(const std::string& pool_key, const std::string& name,
                      const std::string& new_name, const std::string& collation);
  Status DropTable(const std::string& pool_key, const std::string& database,
                   const std::string& table);
  Status RenameTable(const std::string& pool_key, const std::string& database,
                     const std::string& table, const std::string& new_name);

  Status CloseAll();
  std::vector<std::string> ListSessions() const;
  SessionPtr GetSession(const std::string& session_id) const;

  PoolManager& pools() { return pools_; }

 private:
  // The database-scoped call: reach the pool of `database` on the server
  // registered under `pool_key`, hold it for the call, release it.
  template <typename F>
  auto Scoped(const std::string& pool_key, const std::string& database, bool swap_database, F&& f)
      -> decltype(f(std::declval<db::Pool&>()));

  // Builds statements with the registered driver's Metadata, then runs them
  // in order on the database-scoped pool; the first error is the answer.
  template <typename Build>
  Status Administer(const std::string& pool_key, const std::string& database, bool swap_database,
                    Build&& build);

  // Holds the rows of a row result and answers it with its first page.
  SQLResult HoldResult(uint64_t run, const std::string& session_id, db::DriverKind kind,
                       SQLResult result, Reservation reservation);

  // The session's connection for one use, opened from the session's pool
  // when it has none.
  Result<SessionConnection::Use> UseConnection(const SessionPtr& session,
                                               const db::CancelToken& ctx);
  // After a run on MySQL: the database the server says the connection is
  // on becomes the session's, on that database's pool.
  void FollowDatabase(const SessionPtr& session, db::Conn& conn);
  // Closes idle session connections now and then, as SetIdleConnectionTimeout says.
  void CloseIdleConnections();

  PoolManager pools_;
  SessionManager sessions_;
  ResultStore results_;

  std::mutex idle_mu_;
  std::condition_variable idle_cv_;
  std::chrono::milliseconds idle_after_;  // guarded by idle_mu_; zero: never
  bool stopping_ = false;                 // guarded by idle_mu_
  std::thread idle_thread_;               // last: it uses the members above
};

inline constexpr const char* kChangeDatabaseInTransaction =
    "Commit or roll back the open transaction before changing database";
// What tab connections may stay unused before they are closed, unless the
// settings say otherwise.
inline constexpr std::chrono::minutes kDefaultIdleConnectionTimeout{30};

inline constexpr const char* kPoolConfigNotFound = "pool config not found";

// Matches of a search kept for stepping through them: enough for any
// search a person steps through, small beside the rows searched.
inline constexpr size_t kMaxKeptMatches = 1000000;

// Rows in the first page of a held result, and the most FetchRows answers.
inline constexpr size_t kPageRows = 1000;
inline constexpr int64_t kMaxFetchRows = 100000;
// Above this much JSON a page holds fewer rows than asked (always one): a
// page must stay far below the longest text the interface's script engine
// can take.
inline constexpr size_t kPageBytes = size_t{64} << 20;

// Runs one statement on the row-returning path / the affected-rows path.
// Exposed for the administration and schema-change calls. With a
// reservation, the rows read must fit in it: when it cannot grow, the fetch
// stops, the statement is stopped on the server and the result keeps the
// rows so far with a notice; a cancel after some rows keeps them the same
// way.
Result<SQLResult> queryCommand(const db::CancelToken& ctx, db::Conn& conn, std::string_view sql,
                               Reservation* reservation = nullptr,
                               std::span<const db::Param> params = {});
Result<SQLResult> execCommand(const db::CancelToken& ctx, db::Conn& conn, std::string_view sql);

// How a script's statement keeps what it returns.
struct RowKeeping {
  // Rows are read and dropped (a .sql file's run) rather than kept.
  bool drop = false;
  // When set, each row result's rows are held within a reservation made by
  // `reserve`, and `hold` answers what to report of the result (the
  // editor's runs, whose sessions hold their rows).
  std::function<Reservation()> reserve;
  std::function<SQLResult(SQLResult, Reservation)> hold;
};

// Runs one statement of a script, whatever its words, and reports each
// answer the server sent back as a result: a result set (columns, even with
// no rows) as a row result that keeps the count of rows it changed (a
// RETURNING clause), anything else as a count of changed rows, each result
// set of a procedure as a result of its own. A failure is a result with its
// error; a cut or cancelled fetch keeps its rows, with a notice, and ends
// the statement.
void RunCommand(const db::CancelToken& ctx, db::Conn& conn, std::string_view sql,
                const RowKeeping& keeping, const std::function<void(SQLResult&&)>& report);

}  // namespace morvane
