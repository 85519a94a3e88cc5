/*
 * Carries out what an editor tab asks for by passing it to the Engine under the tab's session id,
 * logging failures under a fixed message and handing the error back. Opening a tab on a connection
 * takes more steps: the configuration comes from the connection service, the session from the
 * Engine and the table list from the schema service, and a failure after the session exists closes
 * it again. Calls that change a session or run SQL also log their success; reading, sorting and
 * searching a held result do not.
 */
#include "services/session_service.hpp"

#include "base/log.hpp"
#include "base/uuid.hpp"

namespace morvane::services {
namespace {

// The tab gets an id of its own, separate from the session's. The title is the caller's: a fixed
// text in NewTab, the database name in NewQueryTab.
models::Tab QueryTab(std::string title) {
  models::Tab tab;
  tab.id = NewUuid();
  tab.title = std::move(title);
  tab.type = "query";
  return tab;
}

}  // namespace

Result<models::ConnectResult> SessionService::NewTab(const std::string& session_id) {
  auto session = engine_->AddSession(session_id);
  if (!session) return Logged("failed to add session", session.error());
  models::ConnectResult result{std::move(*session), std::nullopt, QueryTab("New Query")};
  log::Info("new tab session created", {{result.session.session_id, result.session.pool_key}});
  return result;
}

Result<models::ConnectResult> SessionService::NewQueryTab(const std::string& connection_id,
                                                            const std::string& database) {
  auto config = connection_.GetConfig(connection_id);
  if (!config) return Logged("failed to get connection config", config.error());
  // A SQLite connection's db is its file; the database asked for is a
  // schema inside it, which becomes the session's active database below.
  const bool sqlite = config->driver.kind() == db::DriverKind::kSqlite;
  // Set before CreateSession, so that the session opens in the requested database rather than the
  // one stored with the connection.
  if (!sqlite) config->db = database;

  auto session = engine_->CreateSession(*config);
  if (!session) return Logged("failed to create session", session.error());
  // The session already lives in the Engine, and the caller has not yet learned its id, so
  // returning without closing would leave it open with nobody to close it. The result of the close
  // is dropped so that the caller gets the error of the step that failed. It reads session, so it
  // must not be used once session is moved from below.
  auto drop_session = [&](std::string_view message, const Error& err) {
    (void)engine_->CloseSession(session->session_id);
    return Logged(message, err);
  };
  if (sqlite) {
    auto key = engine_->SetActiveDatabase(session->session_id, database);
    if (!key) return drop_session("failed to create session", key.error());
    // CreateSession filled in the key and database before the switch, so both are brought up to
    // date here; the table listing below reads session->database.
    session->pool_key = std::move(*key);
    session->database = database;
  }

  if (!session->database.empty()) {
    auto tables = schema_.ListTables(connection_id, session->database);
    if (!tables) return drop_session("failed to list tables", tables.error());
    session->tables[session->database] = std::move(*tables);
  }

  // From here session is moved from, so the log line takes the id from result.
  models::ConnectResult result{std::move(*session), std::nullopt, QueryTab(database)};
  log::Info("new query tab session created",
            {{"sessionID", result.session.session_id}, {"database", database}});
  return result;
}

Result<std::vector<SQLResult>> SessionService::RunQuery(
    const std::string& session_id, const std::string& script,
    const std::optional<std::vector<db::Param>>& params) {
  // Presence decides, not content: an empty list of params still takes the bound path. A statement
  // that fails is reported inside the results, so the success line below is logged for such a
  // script too.
  auto results = params ? engine_->RunBoundQuery(session_id, script, *params)
                        : engine_->RunQuery(session_id, script);
  if (!results) return Logged("failed to run query", results.error());
  log::Info("query executed", {{"sessionID", session_id}});
  return results;
}

Result<AppliedScript> SessionService::RunTransaction(
    const std::string& session_id, const std::vector<TransactionStatement>& statements) {
  auto applied = engine_->RunTransaction(session_id, statements);
  if (!applied) return Logged("failed to run transaction", applied.error());
  // A rollback is still a successful call: the caller learns of it from rolled_back. The logged
  // error is that of the last entry, so statements must not be empty when the flag is set.
  if (applied->rolled_back) {
    log::Info("transaction rolled back",
              {{"sessionID", session_id}, {"error", applied->statements.back().error}});
  } else {
    log::Info("transaction committed", {{"sessionID", session_id}, {"count", statements.size()}});
  }
  return applied;
}

Result<RowPage> SessionService::FetchRows(const std::string& session_id,
                                            const std::string& handle, int64_t offset,
                                            int64_t count) {
  auto page = engine_->FetchRows(session_id, handle, offset, count);
  if (!page) return Logged("failed to fetch rows", page.error());
  return page;
}

Result<int64_t> SessionService::SortResult(const std::string& session_id,
                                           const std::string& handle,
                                           const std::vector<SortKey>& keys,
                                           const SortOptions& options) {
  auto sorted = engine_->SortResult(session_id, handle, keys, options);
  if (!sorted) return Logged("failed to sort result", sorted.error());
  return sorted;
}

Result<FoundSummary> SessionService::FindInResult(const std::string& session_id,
                                                  const std::string& handle,
                                                  const std::string& text,
                                                  const FindOptions& options) {
  auto found = engine_->FindInResult(session_id, handle, text, options);
  if (!found) return Logged("failed to search result", found.error());
  return found;
}

Result<std::vector<CellMatch>> SessionService::FoundMatches(const std::string& session_id,
                                                            const std::string& handle,
                                                            int64_t offset, int64_t count) {
  // Takes no search text, just the handle and a range, so it reads matches the Engine already has
  // for that result.
  auto matches = engine_->FoundMatches(session_id, handle, offset, count);
  if (!matches) return Logged("failed to read matches", matches.error());
  return matches;
}

void SessionService::ApplyResultSettings(const models::ResultSettings& settings) {
  const int64_t mb = settings.memory_limit_mb;
  // Megabytes to bytes: 64 becomes 64 << 20 = 67108864. The cast comes before the shift, so the
  // shift is done in size_t; zero and negative values are passed as 0.
  engine_->SetResultMemoryLimit(mb > 0 ? static_cast<size_t>(mb) << 20 : 0);
}

void SessionService::ApplySessionSettings(const models::SessionSettings& settings) {
  // Absent and 0 differ: an absent setting takes the default, while 0 or a negative value such as
  // -5 is passed as 0 minutes.
  const int64_t minutes =
      settings.close_idle_after_minutes.value_or(models::kDefaultCloseIdleMinutes);
  engine_->SetIdleConnectionTimeout(minutes > 0 ? std::chrono::minutes(minutes)
                                                : std::chrono::minutes(0));
}

Result<models::SessionState> SessionService::GetSessionState(const std::string& session_id) {
  // Taking the notice uses it up, so a caller that throws this state away loses the notice with
  // it.
  auto status = engine_->GetSessionStatus(session_id, /*take_notice=*/true);
  if (!status) return Logged("failed to get session state", status.error());
  return models::SessionState::From(*status);
}

Result<models::SessionState> SessionService::CommitTransaction(const std::string& session_id) {
  // Commit and rollback share EndTransaction and differ in the flag. The log message is the same
  // as in RunTransaction, which adds a statement count.
  auto status = engine_->EndTransaction(session_id, /*commit=*/true);
  if (!status) return Logged("failed to commit transaction", status.error());
  log::Info("transaction committed", {{"sessionID", session_id}});
  return models::SessionState::From(*status);
}

Result<models::SessionState> SessionService::RollbackTransaction(const std::string& session_id) {
  auto status = engine_->EndTransaction(session_id, /*commit=*/false);
  if (!status) return Logged("failed to roll back transaction", status.error());
  log::Info("transaction rolled back", {{"sessionID", session_id}});
  return models::SessionState::From(*status);
}

Result<std::string> SessionService::SetActiveDatabase(const std::string& session_id,
                                                     const std::string& database) {
  // The switch can change the session's pool key, so the caller should replace the key it kept
  // with this one.
  auto key = engine_->SetActiveDatabase(session_id, database);
  if (!key) return Logged("failed to set active database", key.error());
  log::Info("active database set", {{"sessionID", session_id}, {"database", database}});
  return key;
}

Status SessionService::CancelQuery(const std::string& session_id) {
  // Success covers the cancel request itself; what became of the script is answered by the
  // RunQuery call still running on another thread.
  if (auto ok = engine_->CancelQuery(session_id); !ok) {
    return Logged("failed to cancel query", ok.error());
  }
  log::Info("query cancelled", {{"sessionID", session_id}});
  return {};
}

Status SessionService::CloseSession(const std::string& session_id) {
  if (auto ok = engine_->CloseSession(session_id); !ok) {
    return Logged("failed to close session", ok.error());
  }
  log::Info("session closed", {{"sessionID", session_id}});
  return {};
}

Status SessionService::CloseAll() {
  if (auto ok = engine_->CloseAll(); !ok) return Logged("failed to close all pools", ok.error());
  log::Info("all sessions and pools closed");
  return {};
}

}  // namespace morvane::services
