#pragma once

#include <memory>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "core/metadata/metadata.hpp"
#include "core/model/applied_script.hpp"
#include "core/model/db_config.hpp"
#include "core/model/opened_session.hpp"
#include "core/model/sql_result.hpp"
#include "core/pool/pool_manager.hpp"
#include "core/session/session_manager.hpp"

namespace morvane {

// The one object through which the application touches users' database
// servers. Owns the pool manager, the session registry and the catalogue.
// Every operation is safe from any thread and runs beside the others: a
// running RunQuery does not hold back a listing or a CancelQuery.
class Engine {
 public:
  Engine();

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
  Result<std::string> SetActiveDatabase(const std::string& session_id,
                                        const std::string& database);
  // Splits the script and runs each statement on one dedicated connection
  // under the session's context; one result per statement, failures
  // included. Fails only when the script is empty or the session, its pool
  // or a connection cannot be had.
  Result<std::vector<SQLResult>> RunQuery(const std::string& session_id, const std::string& script);
  // Runs the statements in one transaction on a connection of the session,
  // under its context, stopping at the first failure, which rolls back all
  // of them (RunInTransaction, core/schema_script.hpp). Fails when the list
  // is empty or the session, its pool, a connection or the transaction
  // cannot be had; a failing statement is an answer, not an error.
  Result<AppliedScript> RunTransaction(const std::string& session_id,
                                       const std::vector<TransactionStatement>& statements);
  Status CancelQuery(const std::string& session_id);
  Status CloseSession(const std::string& session_id);

  Result<std::vector<Database>> ListDatabases(const std::string& pool_key);
  Result<std::vector<Table>> ListTables(const std::string& pool_key, const std::string& database);
  Result<std::vector<Column>> ListColumns(const std::string& pool_key, const std::string& database,
                                          const std::string& table);
  Result<std::vector<Index>> ListIndexes(const std::string& pool_key, const std::string& database,
                                         const std::string& table);
  Result<std::vector<ForeignKey>> ListForeignKeys(const std::string& pool_key,
                                                  const std::string& database,
                                                  const std::string& table);
  Result<std::vector<std::string>> ListCollations(const std::string& pool_key);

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

  // Builds statements from the registered driver's kind, then runs them in
  // order on the database-scoped pool; the first error is the answer.
  template <typename Build>
  Status Administer(const std::string& pool_key, const std::string& database, bool swap_database,
                    Build&& build);

  PoolManager pools_;
  SessionManager sessions_;
  Catalog meta_;
};

inline constexpr const char* kPoolConfigNotFound = "pool config not found";

// Runs one statement on the row-returning path / the affected-rows path.
// Exposed for the administration and schema-change calls.
Result<SQLResult> queryCommand(const db::CancelToken& ctx, db::Conn& conn, std::string_view sql);
Result<SQLResult> execCommand(const db::CancelToken& ctx, db::Conn& conn, std::string_view sql);

}  // namespace morvane
