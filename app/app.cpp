/*
 * Carries calls from the interface to the services behind it, and builds those services at start.
 * BuildApp wires one shared engine and the local store into a Services bundle, which the App
 * constructor takes over. A plain method passes its arguments to one service and returns the
 * answer as it came; the longer ones join steps, such as asking for a path before a write or
 * giving new settings to two services. Dialog methods need the context that startup records, the
 * only state App keeps besides the services, and one mutex guards it. Failures travel back as
 * values in Result or Status.
 */
#include "app/app.hpp"

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <utility>

#include "app/base64.hpp"
#include "base/log.hpp"
#include "helpers/files.hpp"
#include "store/database.hpp"

namespace morvane {

// Moving a unique_ptr changes its owner, not the address of the service it points to, so the
// references BuildApp passed between services stay valid here. The fields are declared with
// connection_ first, then schema_, then session_; C++ destroys them in reverse, so a service built
// over another one goes before it. Keep that declaration order when adding a service.
App::App(Services services)
    : connection_(std::move(services.connection)),
      schema_(std::move(services.schema)),
      session_(std::move(services.session)),
      tab_(std::move(services.tab)),
      workspace_(std::move(services.workspace)),
      history_(std::move(services.history)),
      settings_(std::move(services.settings)),
      saved_queries_(std::move(services.saved_queries)),
      exports_(std::move(services.exports)),
      sql_file_(std::move(services.sql_file)),
      open_files_(std::move(services.open_files)),
      connection_import_(std::move(services.connection_import)),
      data_import_(std::move(services.data_import)) {}

// Until this has run, each method that needs a dialog fails in RecordedDialogs, while the others
// already work because the constructor set their services.
void App::startup(const ShellContext& ctx) {
  {
    // The inner block ends the lock before the workspace call below, so a slow store does not hold
    // up a dialog method waiting for ctx_mu_ on another thread.
    std::lock_guard lock(ctx_mu_);
    ctx_ = ctx;
  }
  // The service logs a failure; the program runs on without the row.
  (void)workspace_->InitDefaultWorkspace();
}

// The context argument is ignored, and the recorded ctx_ is left as it is.
void App::shutdown(const ShellContext&) {
  // File runs and data imports are told to stop before the sessions are closed, so background work
  // is not left to start new statements while its connections go away.
  sql_file_->StopAll();
  data_import_->StopAll();
  (void)session_->CloseAll();
  // Written whether or not CloseAll succeeded, since its result is discarded above; the line shows
  // that shutdown got this far, not that each session closed without error.
  log::Info("Application shutdown complete");
}

// Takes the list by value and moves it on, so a caller that gives up its vector pays for no copy.
// The paths come out again through TakeOpenFiles.
void App::QueueOpenFiles(std::vector<std::string> paths) { open_files_->Queue(std::move(paths)); }

// Hands out the pointer and releases the lock on return, so a dialog that stays open for minutes
// blocks no other call. App does not own the dialogs: the shell must keep them alive while calls
// can still use them. Callers dereference twice, first the Result and then the pointer, which is
// never null in a success.
Result<Dialogs*> App::RecordedDialogs() {
  std::lock_guard lock(ctx_mu_);
  if (ctx_.dialogs == nullptr) return Fail("dialogs are not available before the window has started");
  return ctx_.dialogs;
}

Result<std::vector<SQLResult>> App::ApplyTableChanges(const std::string& connection_id,
                                                      const std::string& database,
                                                      const std::string& sql) {
  return schema_->ApplyTableChanges(connection_id, database, sql);
}

Result<AppliedScript> App::ApplyTableScript(const std::string& connection_id,
                                            const std::string& database,
                                            const std::string& sql) {
  return schema_->ApplyTableScript(connection_id, database, sql);
}

// RunQuery answers only with its results, so a cancel has to come in on another thread while that
// call is still going on. This works because App holds no lock around either call.
Status App::CancelQuery(const std::string& session_id) { return session_->CancelQuery(session_id); }

Status App::ClearQueryHistory(const std::string& workspace_id) {
  return history_->ClearHistory(workspace_id);
}

Status App::CloseSession(const std::string& session_id) { return session_->CloseSession(session_id); }

Result<models::SessionState> App::CommitTransaction(const std::string& session_id) {
  return session_->CommitTransaction(session_id);
}

// Takes the full configuration from the caller, whereas ConnectByID below needs just the id of a
// stored connection. Both answer the same type, as do NewQueryTab and NewTab.
Result<models::ConnectResult> App::Connect(const models::ConnectionConfig& config) {
  return connection_->Connect(config);
}

Result<models::ConnectResult> App::ConnectByID(const std::string& connection_id) {
  return connection_->ConnectByID(connection_id);
}

// Returns the text to the caller and touches neither dialog nor file. An empty table_name is
// passed on as it is; the fallback to a file name exists only in ExportResult, where a file has
// been chosen.
Result<std::string> App::CopyResult(const std::string& session_id, const std::string& handle,
                                    const std::string& format, const std::string& table_name,
                                    const formats::RowSelection& selection) {
  return exports_->Copy(session_id, handle, format, table_name, selection);
}

Status App::CreateDatabase(const std::string& connection_id, const std::string& name,
                           const std::string& collation) {
  return schema_->CreateDatabase(connection_id, name, collation);
}

Result<models::SavedQuery> App::CreateSavedQuery(const std::string& workspace_id,
                                                 const std::optional<std::string>& parent_id,
                                                 const std::string& name,
                                                 const std::string& item_type,
                                                 const std::string& content) {
  return saved_queries_->CreateSavedQuery(workspace_id, parent_id, name, item_type, content);
}

Result<models::Workspace> App::CreateWorkspace(const std::string& name) {
  return workspace_->CreateWorkspace(name);
}

Status App::DeleteConnection(const std::string& connection_id) {
  return connection_->DeleteConnection(connection_id);
}

Status App::DeleteQueryHistoryItem(const std::string& id) { return history_->DeleteHistoryItem(id); }

Status App::DeleteSavedQuery(const std::string& workspace_id, const std::string& id) {
  return saved_queries_->DeleteSavedQuery(workspace_id, id);
}

Status App::DeleteSavedTab(const std::string& id) { return tab_->DeleteSavedTab(id); }

Status App::DeleteWorkspace(const std::string& id) { return workspace_->DeleteWorkspace(id); }

Status App::DropDatabase(const std::string& connection_id, const std::string& name) {
  return schema_->DropDatabase(connection_id, name);
}

Status App::DropTable(const std::string& connection_id, const std::string& database,
                      const std::string& table) {
  return schema_->DropTable(connection_id, database, table);
}

Status App::EditDatabase(const std::string& connection_id, const std::string& name,
                         const std::string& new_name, const std::string& collation) {
  return schema_->EditDatabase(connection_id, name, new_name, collation);
}

// Works in three steps: Prepare looks up the result, the dialog gives a path, and Write puts the
// prepared result there. What Prepare returned is kept in held across the dialog, so Write does
// not look the handle up a second time.
Result<std::string> App::ExportResult(const std::string& session_id, const std::string& handle,
                                      const std::string& format, const std::string& table_name,
                                      const std::string& suggested_name) {
  // Checked first, so a bad call never opens the dialog.
  auto held = exports_->Prepare(session_id, handle, format);
  if (!held) return std::unexpected(held.error());
  auto dialogs = RecordedDialogs();
  if (!dialogs) return std::unexpected(dialogs.error());
  auto path = (*dialogs)->SaveFile("Save Export File", suggested_name);
  // Covers two outcomes with one return: a dialog error goes back as an error, and a cancelled
  // dialog as a successful empty string. Callers must therefore test for "" before treating the
  // answer as a written file.
  if (!path || path->empty()) return path;
  // Without a table name the INSERTs name the file chosen, made an
  // identifier: "report.sql" writes INSERT INTO "report".
  std::string table = table_name;
  if (table.empty()) {
    // stem() drops the folder and only the last extension: "/tmp/my data.v2.sql" gives "my
    // data.v2", which the loop below turns into "my_data_v2".
    table = std::filesystem::path(*path).stem().string();
    for (char& c : table) {
      // The cast matters because std::isalnum is undefined for negative values, which a plain char
      // can hold for bytes above 127. The loop works on bytes, not characters: in the default C
      // locale a two-byte UTF-8 letter such as "é" becomes two underscores.
      if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_') c = '_';
    }
  }
  if (auto written = exports_->Write(*held, format, table, *path); !written) {
    return std::unexpected(written.error());
  }
  return path;
}

Result<RowPage> App::FetchRows(const std::string& session_id, const std::string& handle,
                               int64_t offset, int64_t count) {
  return session_->FetchRows(session_id, handle, offset, count);
}

Result<FoundSummary> App::FindInResult(const std::string& session_id, const std::string& handle,
                                       const std::string& text, const FindOptions& options) {
  return session_->FindInResult(session_id, handle, text, options);
}

Result<std::vector<CellMatch>> App::GetFoundCells(const std::string& session_id,
                                                  const std::string& handle, int64_t offset,
                                                  int64_t count) {
  return session_->FoundMatches(session_id, handle, offset, count);
}

Result<models::Connection> App::GetConnection(const std::string& connection_id) {
  return connection_->GetConnection(connection_id);
}

Result<std::vector<models::Connection>> App::GetConnections(const std::string& workspace_id) {
  return connection_->GetAll(workspace_id);
}

Result<std::vector<models::QueryHistory>> App::GetQueryHistory(const std::string& workspace_id,
                                                               int64_t limit) {
  return history_->GetHistory(workspace_id, limit);
}

Result<std::vector<models::SavedQuery>> App::GetSavedQueries(const std::string& workspace_id) {
  return saved_queries_->GetSavedQueries(workspace_id);
}

Result<std::vector<models::SavedQuery>> App::ListSavedQueries(const std::string& workspace_id) {
  return saved_queries_->ListSavedQueries(workspace_id);
}

Result<models::SavedQuery> App::ReadSavedQuery(const std::string& workspace_id, const std::string& id) {
  return saved_queries_->ReadSavedQuery(workspace_id, id);
}

Result<std::vector<models::SavedTab>> App::GetSavedTabs(const std::string& workspace_id) {
  return tab_->GetSavedTabs(workspace_id);
}

Result<models::SessionState> App::GetSessionState(const std::string& session_id) {
  return session_->GetSessionState(session_id);
}

Result<models::SqlFileRun> App::GetSqlFileRun(const std::string& run_id) {
  return sql_file_->GetSqlFileRun(run_id);
}

// A read with a side effect: a successful load also puts the loaded limits into force. If the load
// fails, the services keep the limits they had and the caller gets the error.
Result<models::Settings> App::GetSettings() {
  auto settings = settings_->LoadSettings();
  // The file may have been edited by hand: its limits apply from now on.
  if (settings) {
    // The results part goes to both the session service and the export service, so the two work
    // with the same limits. SaveSettings makes the same three calls; a new setting that must take
    // effect at once belongs in both places.
    session_->ApplyResultSettings(settings->results);
    session_->ApplySessionSettings(settings->sessions);
    exports_->ApplySettings(settings->results);
  }
  return settings;
}

Result<std::vector<models::Workspace>> App::GetWorkspaces() { return workspace_->GetWorkspaces(); }

Result<ServerActivity> App::GetServerActivity(const std::string& connection_id) {
  return schema_->GetServerActivity(connection_id);
}

// The number here is the server's own id for one of its sessions, as listed by GetServerActivity.
// It is not the session_id string that RunQuery or CancelQuery take, and it may belong to another
// program's session.
Status App::CancelServerQuery(const std::string& connection_id, int64_t session) {
  return schema_->CancelServerQuery(connection_id, session);
}

Status App::TerminateServerSession(const std::string& connection_id, int64_t session) {
  return schema_->TerminateServerSession(connection_id, session);
}

Result<std::vector<std::string>> App::ListCollations(const std::string& connection_id) {
  return schema_->ListCollations(connection_id);
}

Result<bool> App::IsTableTransactional(const std::string& connection_id,
                                       const std::string& database, const std::string& table) {
  return schema_->IsTableTransactional(connection_id, database, table);
}

Result<std::vector<Column>> App::ListColumns(const std::string& connection_id,
                                             const std::string& database,
                                             const std::string& table) {
  return schema_->ListColumns(connection_id, database, table);
}

Result<std::vector<ForeignKey>> App::ListForeignKeys(const std::string& connection_id,
                                                     const std::string& database,
                                                     const std::string& table) {
  return schema_->ListForeignKeys(connection_id, database, table);
}

Result<std::string> App::GetTableDDL(const std::string& connection_id,
                                     const std::string& database, const std::string& table) {
  return schema_->GetTableDDL(connection_id, database, table);
}

Result<std::vector<Index>> App::ListIndexes(const std::string& connection_id,
                                            const std::string& database,
                                            const std::string& table) {
  return schema_->ListIndexes(connection_id, database, table);
}

Result<std::vector<Table>> App::ListTables(const std::string& connection_id,
                                           const std::string& database) {
  return schema_->ListTables(connection_id, database);
}

// Starts from a connection and a database, so it needs no open tab, while NewTab below starts from
// an existing session.
Result<models::ConnectResult> App::NewQueryTab(const std::string& connection_id,
                                               const std::string& database) {
  return session_->NewQueryTab(connection_id, database);
}

Result<models::ConnectResult> App::NewTab(const std::string& session_id) {
  return session_->NewTab(session_id);
}

Result<std::string> App::OpenFileDialog() {
  auto dialogs = RecordedDialogs();
  if (!dialogs) return std::unexpected(dialogs.error());
  // Each filter is a label and its patterns, joined by semicolons. The filter only helps the user
  // choose: with "All Files" any path can come back, so the type of the file is not settled here.
  return (*dialogs)->OpenFile("Select SQLite Database",
                              {{"SQLite Databases", "*.sqlite;*.db;*.sqlite3"},
                               {"All Files", "*.*"}});
}

Result<std::string> App::OpenCertificateFileDialog() {
  auto dialogs = RecordedDialogs();
  if (!dialogs) return std::unexpected(dialogs.error());
  return (*dialogs)->OpenFile("Select Certificate File",
                              {{"Certificates and Keys", "*.pem;*.crt;*.cer;*.key"},
                               {"All Files", "*.*"}});
}

Result<std::string> App::OpenImportFileDialog() {
  auto dialogs = RecordedDialogs();
  if (!dialogs) return std::unexpected(dialogs.error());
  // ".pgpass" stands without a wildcard because PostgreSQL's password file has exactly that name,
  // with no base name before the dot.
  return (*dialogs)->OpenFile("Select File to Import",
                              {{"Connection Files", "*.json;*.conf;*.cnf;.pgpass"},
                               {"All Files", "*.*"}});
}

Result<std::string> App::OpenSshKeyDialog() {
  auto dialogs = RecordedDialogs();
  if (!dialogs) return std::unexpected(dialogs.error());
  // Private keys have no extension of their own (id_ed25519, *.pem, *.key).
  return (*dialogs)->OpenFile("Select SSH Private Key", {{"All Files", "*"}});
}

Result<std::string> App::OpenSqlFileDialog() {
  auto dialogs = RecordedDialogs();
  if (!dialogs) return std::unexpected(dialogs.error());
  return (*dialogs)->OpenFile("Select SQL File", {{"SQL Files", "*.sql"}, {"All Files", "*.*"}});
}

Result<std::string> App::OpenDataFileDialog() {
  auto dialogs = RecordedDialogs();
  if (!dialogs) return std::unexpected(dialogs.error());
  // The first entry joins the patterns of the CSV, TSV and JSON entries that follow. An extension
  // added to one of those has to be added here too, or the combined view will not show it.
  return (*dialogs)->OpenFile("Select Data File", {{"Data Files", "*.csv;*.tsv;*.txt;*.json;*.jsonl;*.ndjson"},
                                                   {"CSV Files", "*.csv"},
                                                   {"TSV Files", "*.tsv;*.txt"},
                                                   {"JSON Files", "*.json;*.jsonl;*.ndjson"},
                                                   {"All Files", "*"}});
}

Result<models::DataFilePreview> App::PreviewDataFile(const std::string& connection_id,
                                                     const std::string& path,
                                                     const models::DataFileOptions& options) {
  return data_import_->PreviewDataFile(connection_id, path, options);
}

// Answers with the run's first state instead of waiting for the end. GetImportRun, StopImport and
// SaveImportRejects then refer to the run by its id.
Result<models::ImportRun> App::StartImport(const std::string& connection_id,
                                           const std::string& database,
                                           const models::ImportRequest& request) {
  return data_import_->StartImport(connection_id, database, request);
}

Result<models::ImportRun> App::GetImportRun(const std::string& run_id) {
  return data_import_->GetImportRun(run_id);
}

Status App::StopImport(const std::string& run_id) { return data_import_->StopImport(run_id); }

// The CSV text is made before the dialog opens and written after it closes, so the file shows the
// rejected rows as they stood when the call began.
Result<std::string> App::SaveImportRejects(const std::string& run_id) {
  // Checked first, so a run with nothing to save never opens the dialog.
  auto csv = data_import_->RejectsCsv(run_id);
  if (!csv) return std::unexpected(csv.error());
  auto dialogs = RecordedDialogs();
  if (!dialogs) return std::unexpected(dialogs.error());
  auto path = (*dialogs)->SaveFile("Save Rejected Rows", "rejected-rows.csv");
  if (!path || path->empty()) return path;
  // No mode is given, so the helper's default permissions apply, unlike SaveExportedFile, which
  // passes 0644. An existing file at the path is replaced only once the new content is complete.
  if (auto written = helpers::WriteFileAtomic(*path, *csv); !written) {
    return std::unexpected(written.error());
  }
  return path;
}

Result<models::Connection> App::OpenDatabaseFile(const std::string& path,
                                                 const std::string& workspace_id) {
  return open_files_->OpenDatabaseFile(path, workspace_id);
}

// The folder's path is answered only after the file manager call succeeded; if that fails, the
// caller gets its error and not the path.
Result<std::string> App::OpenLogFolder() {
  auto dialogs = RecordedDialogs();
  if (!dialogs) return std::unexpected(dialogs.error());
  auto dir = helpers::GetLogDir();
  if (!dir) return std::unexpected(dir.error());
  if (auto shown = (*dialogs)->OpenFolder(dir->string()); !shown) return std::unexpected(shown.error());
  return dir->string();
}

Result<std::string> App::PreviewCreateTable(const std::string& connection_id,
                                            const std::string& database,
                                            const TableSchemaDiff& diff) {
  return schema_->PreviewCreateTable(connection_id, database, diff);
}

Result<std::string> App::PreviewTableChanges(const std::string& connection_id,
                                             const std::string& database,
                                             const TableSchemaDiff& diff) {
  return schema_->PreviewTableChanges(connection_id, database, diff);
}

Status App::RenameTable(const std::string& connection_id, const std::string& database,
                        const std::string& table, const std::string& new_name) {
  return schema_->RenameTable(connection_id, database, table, new_name);
}

Status App::RenameWorkspace(const std::string& id, const std::string& name) {
  return workspace_->RenameWorkspace(id, name);
}

Result<models::SessionState> App::RollbackTransaction(const std::string& session_id) {
  return session_->RollbackTransaction(session_id);
}

Result<std::vector<SQLResult>> App::RunQuery(const std::string& session_id,
                                             const std::string& script,
                                             const std::optional<std::vector<db::Param>>& params) {
  return session_->RunQuery(session_id, script, params);
}

Result<AppliedScript> App::RunTransaction(const std::string& session_id,
                                          const std::vector<TransactionStatement>& statements) {
  return session_->RunTransaction(session_id, statements);
}

Result<int64_t> App::SortResult(const std::string& session_id, const std::string& handle,
                                const std::vector<SortKey>& keys, const SortOptions& options) {
  return session_->SortResult(session_id, handle, keys, options);
}

Result<models::SqlFilePreview> App::PreviewSqlFile(const std::string& path) {
  return sql_file_->PreviewSqlFile(path);
}

Result<models::SqlFileRun> App::RunSqlFile(const std::string& session_id,
                                           const std::string& path) {
  return sql_file_->RunSqlFile(session_id, path);
}

// For content the caller has already built, where ExportResult writes a result held by the engine.
// The bytes travel as Base64 because the argument is text, and binary formats would not survive as
// a plain string.
Result<std::string> App::SaveExportedFile(const std::string& content_base64,
                                          const std::string& suggested_name) {
  auto dialogs = RecordedDialogs();
  if (!dialogs) return std::unexpected(dialogs.error());
  auto path = (*dialogs)->SaveFile("Save Export File", suggested_name);
  if (!path || path->empty()) return path;
  // Decoded only now, after the dialog, and in full before anything is
  // written, so bad input never leaves a partial file.
  auto bytes = DecodeBase64(content_base64);
  if (!bytes) return std::unexpected(bytes.error());
  // Through a temporary beside it and a rename: a failed write (a full
  // disk) leaves the file that was there as it was.
  if (auto written = helpers::WriteFileAtomic(*path, *bytes, 0644); !written) {
    return std::unexpected(written.error());
  }
  return path;
}

Result<models::ImportScan> App::ScanImportFile(const std::string& source,
                                               const std::string& path,
                                               const std::string& workspace_id) {
  return connection_import_->ScanImportFile(source, path, workspace_id);
}

// App keeps nothing between a scan and an import, so source, path and workspace_id have to be
// given again, together with the keys.
Result<models::ImportResult> App::ImportConnections(const std::string& source,
                                                    const std::string& path,
                                                    const std::string& workspace_id,
                                                    const std::vector<std::string>& keys) {
  return connection_import_->ImportConnections(source, path, workspace_id, keys);
}

// The service writes the file itself, so App only supplies the path. Nothing about the ids is
// checked before the dialog, unlike in ExportResult, so an error over them reaches the user after
// a path was chosen.
Result<std::string> App::ExportConnections(const std::string& workspace_id,
                                           const std::vector<std::string>& connection_ids) {
  auto dialogs = RecordedDialogs();
  if (!dialogs) return std::unexpected(dialogs.error());
  auto path = (*dialogs)->SaveFile("Export Connections", "morvane-connections.json");
  if (!path || path->empty()) return path;
  if (auto written = connection_import_->ExportConnections(workspace_id, connection_ids, *path);
      !written) {
    return std::unexpected(written.error());
  }
  return path;
}

Status App::SaveQueryHistory(const models::QueryHistory& entry) { return history_->SaveQuery(entry); }

Result<models::Settings> App::SaveSettings(const models::Settings& settings) {
  // Saved first and applied after: when the write fails, the function leaves here and the running
  // limits stay as they were, in step with the file rather than ahead of it.
  if (auto saved = settings_->SaveSettings(settings); !saved) return std::unexpected(saved.error());
  session_->ApplyResultSettings(settings.results);
  session_->ApplySessionSettings(settings.sessions);
  exports_->ApplySettings(settings.results);
  return settings;
}

Status App::SaveTabs(const std::string& workspace_id, const std::vector<models::SavedTab>& tabs) {
  return tab_->SaveTabs(workspace_id, tabs);
}

Result<std::string> App::SelectSavedQueriesFolder(const std::string& workspace_id) {
  auto dialogs = RecordedDialogs();
  if (!dialogs) return std::unexpected(dialogs.error());
  auto folder = (*dialogs)->SelectFolder("Select Folder for Saved Queries");
  // This return also keeps an empty path from being stored as the workspace's folder when the
  // dialog is cancelled.
  if (!folder || folder->empty()) return folder;
  if (auto updated = workspace_->SetSavedQueriesPath(workspace_id, *folder); !updated) {
    return std::unexpected(updated.error());
  }
  return folder;
}

Result<std::string> App::SetActiveDatabase(const std::string& session_id,
                                           const std::string& database) {
  return session_->SetActiveDatabase(session_id, database);
}

Result<std::vector<StatementRange>> App::StatementRanges(const std::string& driver,
                                                         const std::string& text) {
  // The namespace is required. Inside a member function the plain name finds App::StatementRanges
  // first, so the call would go back to this method without end. The same holds for
  // DestructiveStatements below.
  return morvane::StatementRanges(driver, text);
}

Result<std::vector<DestructiveStatement>> App::DestructiveStatements(const std::string& driver,
                                                                     const std::string& text) {
  // The free function takes a driver kind, not a name, so the name is resolved here, and an
  // unknown one becomes an error that repeats it.
  auto kind = db::DriverKindNamed(driver);
  if (!kind) return Fail("unsupported driver: " + driver);
  return morvane::DestructiveStatements(*kind, text);
}

Status App::StopSqlFile(const std::string& run_id) { return sql_file_->StopSqlFile(run_id); }

// Taking hands the queue over, so a caller must act on the paths it gets; asking again is not a
// way to see them a second time.
Result<std::vector<std::string>> App::TakeOpenFiles() { return open_files_->Take(); }

Status App::TestConnect(const models::ConnectionConfig& config) {
  return connection_->TestConnect(config);
}

Status App::TrustSshHostKey(const std::string& host, const std::string& fingerprint) {
  return connection_->TrustSshHostKey(host, fingerprint);
}

Result<models::Connection> App::UpdateConnection(const models::ConnectionConfig& config) {
  return connection_->UpdateConnection(config);
}

Status App::UpdateConnectionOrders(const std::vector<std::string>& connection_ids) {
  return connection_->UpdateConnectionOrders(connection_ids);
}

Status App::UpdateSavedQuery(const std::string& workspace_id, const std::string& id,
                             const std::optional<std::string>& parent_id, const std::string& name,
                             const std::string& content) {
  return saved_queries_->UpdateSavedQuery(workspace_id, id, parent_id, name, content);
}

Result<std::string> App::UpdateSavedQueryContent(
    const std::string& workspace_id, const std::string& id, const std::string& content,
    const std::optional<std::string>& expected_updated_at) {
  // The service answers a point in time and the interface works with text, hence the conversion at
  // the end. The caller can pass that text as expected_updated_at in its next save, so that its
  // own write is not mistaken for a change made by someone else.
  auto written = saved_queries_->UpdateSavedQueryContent(workspace_id, id, content, expected_updated_at);
  if (!written) return std::unexpected(written.error());
  return models::FormatRfc3339(*written);
}

// The order follows the dependencies: engine, store, settings, then the services that need them.
// Each failure returns at once, and the smart pointers release what was built so far, so no
// cleanup code is needed. The engine is shared because several services use it; it lives until the
// last holder is gone.
Result<std::unique_ptr<App>> BuildApp(const helpers::AppDataDirFn& app_data_dir) {
  // The engine first: it opens nothing until a call needs a server.
  auto engine = std::make_shared<Engine>();
  // SSH host keys: the user's known_hosts, then the program's own beside
  // morvane.db, where "Trust and connect" writes.
  if (auto dir = app_data_dir()) {
    SshEnvironment env = UserSshEnvironment();
    ssh::Files files;
    // Reads env, as does the line for files.home, so both must stay above the SetSsh call, which
    // moves env away.
    files.known_hosts = {env.context.home / ".ssh" / "known_hosts"};
    files.remember_in = *dir / "known_hosts";
    files.home = env.context.home;
    // getenv returns null for an unset variable, and building a string from null is undefined, so
    // the field then keeps its default.
    if (const char* agent = std::getenv("SSH_AUTH_SOCK")) files.agent_socket = agent;
    // Done before any service receives the engine, so the first SSH connection already finds the
    // host key files and the agent in place.
    engine->pools().SetSsh(std::move(files), std::move(env));
  }

  auto db = store::InitDatabase(app_data_dir);
  if (!db) return std::unexpected(db.error());

  // New signals failure with a null pointer and carries no reason, which is why the message below
  // is written here, while the store's own error is passed through above.
  auto settings = services::SettingsService::New(app_data_dir);
  // The store has just opened a file in this folder, so only a folder that
  // vanished in between gets here.
  if (!settings) return Fail("failed to get app data directory for SettingsService");

  App::Services s;
  s.connection = services::ConnectionService::New(engine, *db, nullptr, app_data_dir);
  s.tab = services::TabService::New(*db, app_data_dir);
  s.workspace = std::make_unique<services::WorkspaceService>(*db);
  s.history = std::make_unique<services::QueryHistoryService>(*db);
  s.settings = std::move(settings);
  s.saved_queries = services::SavedQueriesService::New(*db, app_data_dir);
  s.exports = std::make_unique<services::ExportService>(engine);
  s.sql_file = std::make_unique<services::SqlFileService>(engine);
  // Given the store handle, the services open nothing of their own.
  if (!s.connection || !s.tab || !s.saved_queries) return Fail("failed to build the services");
  s.schema = std::make_unique<services::SchemaService>(engine, *s.connection);
  s.open_files = std::make_unique<services::OpenFilesService>(*s.connection);
  // Needs the schema service as well as the connection service, so it has to come after s.schema
  // is set; a dereference any earlier would hit a null pointer.
  s.session = std::make_unique<services::SessionService>(engine, *s.connection, *s.schema);
  s.connection_import = std::make_unique<services::ConnectionImportService>(*s.connection);
  s.data_import = std::make_unique<services::DataImportService>(engine, *s.connection);
  // From here App is the sole owner of the services. A member of Services left unset would go
  // unnoticed until the first method that uses it, because the constructor does not check for
  // null.
  return std::make_unique<App>(std::move(s));
}

}  // namespace morvane
