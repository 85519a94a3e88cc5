// The backend side of the interface's editor tabs: opens a server session
// for each new tab, runs scripts on a tab's session, cancels and closes
// sessions. Holds no state of its own; sessions and pools belong to the
// Engine.
//
// Safe from any thread: a CancelQuery for a session runs while that
// session's RunQuery is still running, which is how a script is stopped.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "core/engine.hpp"
#include "models/connect_result.hpp"
#include "models/session_state.hpp"
#include "models/settings.hpp"
#include "services/connection_service.hpp"
#include "services/schema_service.hpp"

namespace morvane::services {

class SessionService {
 public:
  // connection and schema must outlive the service.
  SessionService(std::shared_ptr<Engine> engine, ConnectionService& connection,
                 SchemaService& schema)
      : engine_(std::move(engine)), connection_(connection), schema_(schema) {}

  // A new session beside an existing one: same pool, same database.
  Result<models::ConnectResult> NewTab(const std::string& session_id);
  // A new session on a connection's database, with that database's tables
  // (none listed when database is empty). For SQLite the database is a
  // schema of the connection's file. A failure leaves no session behind.
  Result<models::ConnectResult> NewQueryTab(const std::string& connection_id,
                                            const std::string& database);
  // One result per statement; a failing statement is a result, not an error.
  // With params, the script is one statement whose values are bound to its
  // placeholders (Engine::RunBoundQuery).
  Result<std::vector<SQLResult>> RunQuery(const std::string& session_id, const std::string& script,
                                          const std::optional<std::vector<db::Param>>& params =
                                              std::nullopt);
  // The statements in one transaction, all or nothing (Engine::RunTransaction).
  Result<AppliedScript> RunTransaction(const std::string& session_id,
                                       const std::vector<TransactionStatement>& statements);
  // Rows [offset, offset + count) of a result the session holds.
  Result<RowPage> FetchRows(const std::string& session_id, const std::string& handle,
                            int64_t offset, int64_t count);
  // Sorting and searching a held result (Engine::SortResult, FindInResult,
  // FoundMatches).
  Result<int64_t> SortResult(const std::string& session_id, const std::string& handle,
                             const std::vector<SortKey>& keys, const SortOptions& options);
  Result<FoundSummary> FindInResult(const std::string& session_id, const std::string& handle,
                                    const std::string& text, const FindOptions& options);
  Result<std::vector<CellMatch>> FoundMatches(const std::string& session_id,
                                              const std::string& handle, int64_t offset,
                                              int64_t count);
  // The memory limit of held results from the settings (0 or less: the
  // default).
  void ApplyResultSettings(const models::ResultSettings& settings);
  // How often idle tab connections close, from the settings (absent: the
  // default; 0 or less: never).
  void ApplySessionSettings(const models::SessionSettings& settings);
  // Where the session is (a USE may have moved it) and how its connection
  // stands; a notice is answered once.
  Result<models::SessionState> GetSessionState(const std::string& session_id);
  // COMMIT or ROLLBACK on the session's connection; answers the state after.
  Result<models::SessionState> CommitTransaction(const std::string& session_id);
  Result<models::SessionState> RollbackTransaction(const std::string& session_id);
  // Switches a session's database; answers the session's pool key.
  Result<std::string> SetActiveDatabase(const std::string& session_id,
                                        const std::string& database);
  Status CancelQuery(const std::string& session_id);
  Status CloseSession(const std::string& session_id);
  // Every session and every pool; for shutdown.
  Status CloseAll();

 private:
  const std::shared_ptr<Engine> engine_;
  ConnectionService& connection_;
  SchemaService& schema_;
};

}  // namespace morvane::services
