// App: the one object the interface calls. Every method but the three
// dialog methods forwards its arguments unchanged to one service or store
// operation and answers that operation's result and error unchanged; App
// neither logs nor rewrites an error.
//
// App owns the services for the life of the process. Its methods are safe
// from any thread and run beside each other (the shells run every call on a
// thread of its own); App takes no lock of its own beyond the one around
// the recorded shell context.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/shell.hpp"
#include "base/result.hpp"
#include "core/engine.hpp"
#include "core/statement_checks.hpp"
#include "core/statement_ranges.hpp"
#include "helpers/app_data.hpp"
#include "models/connect_result.hpp"
#include "models/connection_import.hpp"
#include "models/connection.hpp"
#include "models/data_import.hpp"
#include "models/query_history.hpp"
#include "models/saved_query.hpp"
#include "models/saved_tab.hpp"
#include "models/session_state.hpp"
#include "models/settings.hpp"
#include "models/sql_file_run.hpp"
#include "models/workspace.hpp"
#include "services/connection_import_service.hpp"
#include "services/connection_service.hpp"
#include "services/data_import_service.hpp"
#include "services/export_service.hpp"
#include "services/open_files_service.hpp"
#include "services/query_history_service.hpp"
#include "services/saved_queries_service.hpp"
#include "services/schema_service.hpp"
#include "services/session_service.hpp"
#include "services/settings_service.hpp"
#include "services/sql_file_service.hpp"
#include "services/tab_service.hpp"
#include "services/workspace_service.hpp"

namespace morvane {

class App {
 public:
  // What App owns; every member is set.
  struct Services {
    std::unique_ptr<services::ConnectionService> connection;
    std::unique_ptr<services::SchemaService> schema;    // over `connection`
    std::unique_ptr<services::SessionService> session;  // over both
    std::unique_ptr<services::TabService> tab;
    std::unique_ptr<services::WorkspaceService> workspace;
    std::unique_ptr<services::QueryHistoryService> history;
    std::unique_ptr<services::SettingsService> settings;
    std::unique_ptr<services::SavedQueriesService> saved_queries;
    std::unique_ptr<services::ExportService> exports;
    std::unique_ptr<services::SqlFileService> sql_file;
    std::unique_ptr<services::OpenFilesService> open_files;  // over `connection`
    std::unique_ptr<services::ConnectionImportService> connection_import;  // over `connection`
    std::unique_ptr<services::DataImportService> data_import;  // over `connection`
  };

  explicit App(Services services);

  // Start-up hook: records the shell's context, then makes sure the default
  // workspace exists (a failure is logged; the program runs
  // on). The shell calls it once, on a thread of its own.
  void startup(const ShellContext& ctx);
  // Shutdown hook: closes every session and pool, then logs "Application
  // shutdown complete". Calls still running are not waited for.
  void shutdown(const ShellContext& ctx);

  // Files the program was asked to open (its command line, a later start):
  // kept until the interface takes them (TakeOpenFiles). Not a bridge
  // method.
  void QueueOpenFiles(std::vector<std::string> paths);

  // The bridge's methods, in the order of the interface's method table.
  Result<std::vector<SQLResult>> ApplyTableChanges(const std::string& connection_id,
                                                   const std::string& database,
                                                   const std::string& sql);
  Result<AppliedScript> ApplyTableScript(const std::string& connection_id,
                                         const std::string& database, const std::string& sql);
  Status CancelQuery(const std::string& session_id);
  Status ClearQueryHistory(const std::string& workspace_id);
  Status CloseSession(const std::string& session_id);
  // COMMIT on the session's connection; answers the session's state after.
  Result<models::SessionState> CommitTransaction(const std::string& session_id);
  Result<models::ConnectResult> Connect(const models::ConnectionConfig& config);
  Result<models::ConnectResult> ConnectByID(const std::string& connection_id);
  // The text of a copy of a held result ("sql", "markdown", "tsv", "json")
  // of the selected rows and cells; tableName names the INSERT's table.
  Result<std::string> CopyResult(const std::string& session_id, const std::string& handle,
                                 const std::string& format, const std::string& table_name,
                                 const formats::RowSelection& selection);
  Status CreateDatabase(const std::string& connection_id, const std::string& name,
                        const std::string& collation);
  Result<models::SavedQuery> CreateSavedQuery(const std::string& workspace_id,
                                              const std::optional<std::string>& parent_id,
                                              const std::string& name,
                                              const std::string& item_type,
                                              const std::string& content);
  Result<models::Workspace> CreateWorkspace(const std::string& name);
  Status DeleteConnection(const std::string& connection_id);
  Status DeleteQueryHistoryItem(const std::string& id);
  Status DeleteSavedQuery(const std::string& workspace_id, const std::string& id);
  Status DeleteSavedTab(const std::string& id);
  Status DeleteWorkspace(const std::string& id);
  Status DropDatabase(const std::string& connection_id, const std::string& name);
  Status DropTable(const std::string& connection_id, const std::string& database,
                   const std::string& table);
  Status EditDatabase(const std::string& connection_id, const std::string& name,
                      const std::string& new_name, const std::string& collation);
  // Asks for a path with the save dialog ("Save Export File", the suggested
  // name filled in), then writes the held result there as "csv", "json",
  // "sql" or "xlsx" and answers the path; "" when cancelled. An unknown
  // format or result fails before the dialog; a failed write leaves no file.
  // Asks for a path with the save dialog ("Export Connections",
  // "morvane-connections.json"), then writes the workspace's connections of
  // these ids there without passwords and answers the path; "" when
  // cancelled.
  Result<std::string> ExportConnections(const std::string& workspace_id,
                                        const std::vector<std::string>& connection_ids);
  Result<std::string> ExportResult(const std::string& session_id, const std::string& handle,
                                   const std::string& format, const std::string& table_name,
                                   const std::string& suggested_name);
  // Rows [offset, offset + count) of a result that RunQuery answered with a
  // handle.
  Result<RowPage> FetchRows(const std::string& session_id, const std::string& handle,
                            int64_t offset, int64_t count);
  // Searches every cell of a held result as the grid shows it; answers
  // {count, kept}, the matches kept for GetFoundCells.
  Result<FoundSummary> FindInResult(const std::string& session_id, const std::string& handle,
                                    const std::string& text, const FindOptions& options);
  Result<models::Connection> GetConnection(const std::string& connection_id);
  // Kept matches [offset, offset + count) of the latest FindInResult, each
  // [row as shown, column].
  Result<std::vector<CellMatch>> GetFoundCells(const std::string& session_id,
                                               const std::string& handle, int64_t offset,
                                               int64_t count);
  Result<std::vector<models::Connection>> GetConnections(const std::string& workspace_id);
  Result<std::vector<models::QueryHistory>> GetQueryHistory(const std::string& workspace_id,
                                                            int64_t limit);
  Result<std::vector<models::SavedQuery>> GetSavedQueries(const std::string& workspace_id);
  // The saved queries without their texts, for the panel's tree; a query's
  // text is read when it is opened (ReadSavedQuery).
  Result<std::vector<models::SavedQuery>> ListSavedQueries(const std::string& workspace_id);
  Result<models::SavedQuery> ReadSavedQuery(const std::string& workspace_id, const std::string& id);
  Result<std::vector<models::SavedTab>> GetSavedTabs(const std::string& workspace_id);
  // Where the session is and how its connection stands (transaction,
  // notice); read after each run.
  Result<models::SessionState> GetSessionState(const std::string& session_id);
  Result<models::SqlFileRun> GetSqlFileRun(const std::string& run_id);
  Result<models::Settings> GetSettings();
  // The statements that create the table as it is now, for the structure
  // tab's DDL.
  Result<std::string> GetTableDDL(const std::string& connection_id, const std::string& database,
                                  const std::string& table);
  Result<std::vector<models::Workspace>> GetWorkspaces();
  Result<models::ImportResult> ImportConnections(const std::string& source, const std::string& path,
                                                 const std::string& workspace_id,
                                                 const std::vector<std::string>& keys);
  // A data import's progress, or its summary once it ended.
  Result<models::ImportRun> GetImportRun(const std::string& run_id);
  Result<std::vector<std::string>> ListCollations(const std::string& connection_id);
  // The sessions of the connection's server, and the cancel of one's
  // statement or its end.
  Result<ServerActivity> GetServerActivity(const std::string& connection_id);
  Status CancelServerQuery(const std::string& connection_id, int64_t session);
  Status TerminateServerSession(const std::string& connection_id, int64_t session);
  Result<bool> IsTableTransactional(const std::string& connection_id, const std::string& database,
                                    const std::string& table);
  Result<std::vector<Column>> ListColumns(const std::string& connection_id,
                                          const std::string& database, const std::string& table);
  Result<std::vector<ForeignKey>> ListForeignKeys(const std::string& connection_id,
                                                  const std::string& database,
                                                  const std::string& table);
  Result<std::vector<Index>> ListIndexes(const std::string& connection_id,
                                         const std::string& database, const std::string& table);
  Result<std::vector<Table>> ListTables(const std::string& connection_id,
                                        const std::string& database);
  Result<models::ConnectResult> NewQueryTab(const std::string& connection_id,
                                            const std::string& database);
  Result<models::ConnectResult> NewTab(const std::string& session_id);
  // The shell's open-file dialog for an SQLite database: the chosen path,
  // "" when cancelled, or the dialog's error.
  Result<std::string> OpenFileDialog();
  // The open-file dialog for a TLS certificate or key: the chosen path or "".
  Result<std::string> OpenCertificateFileDialog();
  // The open-file dialog for a file to import connections from: the chosen
  // path or "".
  Result<std::string> OpenImportFileDialog();
  // The open-file dialog for a data file to import (CSV, TSV, JSON): the
  // chosen path or "".
  Result<std::string> OpenDataFileDialog();
  // The file picker for an SSH private key ("" when cancelled).
  Result<std::string> OpenSshKeyDialog();
  // The open-file dialog for a script to run: the chosen path or "".
  Result<std::string> OpenSqlFileDialog();
  // The stored SQLite connection of a database file, made on first use in
  // the workspace (OpenFilesService::OpenDatabaseFile).
  Result<models::Connection> OpenDatabaseFile(const std::string& path, const std::string& workspace_id);
  // Shows the log's folder in the system's file manager and answers it.
  Result<std::string> OpenLogFolder();
  // The size and first lines of a .sql file, before it runs.
  Result<models::SqlFilePreview> PreviewSqlFile(const std::string& path);
  // A data file's first rows and columns, with the types a new table on the
  // connection would give them.
  Result<models::DataFilePreview> PreviewDataFile(const std::string& connection_id,
                                                  const std::string& path,
                                                  const models::DataFileOptions& options);
  Result<std::string> PreviewCreateTable(const std::string& connection_id,
                                         const std::string& database, const TableSchemaDiff& diff);
  Result<std::string> PreviewTableChanges(const std::string& connection_id,
                                          const std::string& database,
                                          const TableSchemaDiff& diff);
  Status RenameTable(const std::string& connection_id, const std::string& database,
                     const std::string& table, const std::string& new_name);
  Status RenameWorkspace(const std::string& id, const std::string& name);
  Result<models::SessionState> RollbackTransaction(const std::string& session_id);
  // params (optional): values bound to the placeholders of a script of one
  // statement, instead of written into its text.
  Result<std::vector<SQLResult>> RunQuery(const std::string& session_id, const std::string& script,
                                          const std::optional<std::vector<db::Param>>& params);
  Result<AppliedScript> RunTransaction(const std::string& session_id,
                                       const std::vector<TransactionStatement>& statements);
  // Starts running a .sql file on the session; its progress and summary
  // are read with GetSqlFileRun.
  Result<models::SqlFileRun> RunSqlFile(const std::string& session_id, const std::string& path);
  // Asks for a path with the save dialog, then writes the decoded bytes
  // there (rw-r--r--), replacing a file. "" when cancelled; on a decoding
  // error the dialog was shown and nothing is written.
  Result<std::string> SaveExportedFile(const std::string& content_base64,
                                       const std::string& suggested_name);
  // Asks for a path with the save dialog ("Save Rejected Rows"), then writes
  // the import's rejected rows there as CSV; "" when cancelled.
  Result<std::string> SaveImportRejects(const std::string& run_id);
  Status SaveQueryHistory(const models::QueryHistory& entry);
  Result<models::ImportScan> ScanImportFile(const std::string& source, const std::string& path,
                                            const std::string& workspace_id);
  // Answers the record it was given, not a re-read of the file.
  Result<models::Settings> SaveSettings(const models::Settings& settings);
  Status SaveTabs(const std::string& workspace_id, const std::vector<models::SavedTab>& tabs);
  // The select-folder dialog; the chosen folder becomes the workspace's
  // saved-queries folder and is answered. "" when cancelled (nothing
  // changes).
  Result<std::string> SelectSavedQueriesFolder(const std::string& workspace_id);
  // Shows a held result sorted by the keys ({column, descending}, the first
  // first; none: as it came) from now on, for FetchRows, exports and
  // copies; answers the rows sorted.
  Result<int64_t> SortResult(const std::string& session_id, const std::string& handle,
                             const std::vector<SortKey>& keys, const SortOptions& options);
  // Answers the session's pool key afterwards.
  Result<std::string> SetActiveDatabase(const std::string& session_id, const std::string& database);
  // Where the statements of an editor's text are and their placeholders,
  // as the engine splits them for the kind named by driver.
  Result<std::vector<StatementRange>> StatementRanges(const std::string& driver,
                                                      const std::string& text);
  // Starts importing a data file into a table of the connection's database
  // (made first when the request names a new one); progress with
  // GetImportRun.
  Result<models::ImportRun> StartImport(const std::string& connection_id,
                                        const std::string& database,
                                        const models::ImportRequest& request);
  Status StopImport(const std::string& run_id);
  // The statements of an editor's text that delete or change many rows or
  // objects, as the engine will split them for the kind named by driver.
  Result<std::vector<DestructiveStatement>> DestructiveStatements(const std::string& driver,
                                                                  const std::string& text);
  Status StopSqlFile(const std::string& run_id);
  // The files queued to open, oldest first (each once).
  Result<std::vector<std::string>> TakeOpenFiles();
  Status TestConnect(const models::ConnectionConfig& config);
  // "Trust and connect": remembers the SSH host key just shown for the host
  // with that fingerprint.
  Status TrustSshHostKey(const std::string& host, const std::string& fingerprint);
  Result<models::Connection> UpdateConnection(const models::ConnectionConfig& config);
  Status UpdateConnectionOrders(const std::vector<std::string>& connection_ids);
  Status UpdateSavedQuery(const std::string& workspace_id, const std::string& id,
                          const std::optional<std::string>& parent_id, const std::string& name,
                          const std::string& content);
  // expected_updated_at: the updatedAt the file was read with, or null to
  // write whatever changed on disk. Answers the new updatedAt.
  Result<std::string> UpdateSavedQueryContent(const std::string& workspace_id,
                                              const std::string& id, const std::string& content,
                                              const std::optional<std::string>& expected_updated_at);

 private:
  // The recorded dialogs, or an error before the start-up hook has run.
  Result<Dialogs*> RecordedDialogs();

  std::mutex ctx_mu_;
  ShellContext ctx_;  // guarded by ctx_mu_; empty until startup
  std::unique_ptr<services::ConnectionService> connection_;
  std::unique_ptr<services::SchemaService> schema_;
  std::unique_ptr<services::SessionService> session_;
  std::unique_ptr<services::TabService> tab_;
  std::unique_ptr<services::WorkspaceService> workspace_;
  std::unique_ptr<services::QueryHistoryService> history_;
  std::unique_ptr<services::SettingsService> settings_;
  std::unique_ptr<services::SavedQueriesService> saved_queries_;
  std::unique_ptr<services::ExportService> exports_;
  std::unique_ptr<services::SqlFileService> sql_file_;
  std::unique_ptr<services::OpenFilesService> open_files_;
  std::unique_ptr<services::ConnectionImportService> connection_import_;
  std::unique_ptr<services::DataImportService> data_import_;
};

// The start sequence shared by both programs: builds the engine (nothing
// opened yet), opens the local store in the folder app_data_dir answers,
// then builds the services and App. Prints nothing; a failure to open the
// store answers its error, which the programs print after "Failed to
// initialize database: ".
Result<std::unique_ptr<App>> BuildApp(
    const helpers::AppDataDirFn& app_data_dir = helpers::GetAppDataDir);

}  // namespace morvane
