// The one way to the backend: one function per App method, arguments in the
// method's order. Each resolves with the decoded result or rejects with an
// Error whose message is the backend's error text, unchanged.
//
// Two transports carry the calls: the desktop program injects
// `window.morvane`; in web mode the page posts to the server it came from,
// with the token that the server put into the address's fragment.
import type {
  AppliedScript,
  CellValue,
  Column,
  ConnectionConfig,
  ConnectResult,
  Connection,
  CopyFormat,
  CopySelection,
  SortKey,
  SortOptions,
  EnvironmentInfo,
  ExportFormat,
  FindOptions,
  ForeignKey,
  FoundSummary,
  ImportResult,
  ImportScan,
  ImportSource,
  Index,
  QueryHistory,
  SavedQuery,
  SavedQueryEntry,
  SavedTab,
  SessionState,
  Settings,
  SqlFilePreview,
  SqlFileRun,
  DataFileOptions,
  DataFilePreview,
  ImportRequest,
  ImportRun,
  SQLResult,
  StatementRange,
  DestructiveStatement,
  Table,
  TableSchemaDiff,
  TransactionStatement,
  Workspace,
} from "./types";
import type { BoundParam } from "./sql/quote";

export type WindowCall =
  | "Environment"
  | "WindowIsFullscreen"
  | "WindowMinimise"
  | "WindowToggleMaximise"
  | "Quit";

export interface Transport {
  call(method: string, args: unknown[]): Promise<unknown>;
  window(name: WindowCall): Promise<unknown>;
}

interface DesktopBridge {
  call(method: string, args: unknown[]): Promise<unknown>;
  window: Record<WindowCall, () => Promise<unknown>>;
}

declare global {
  interface Window {
    morvane?: DesktopBridge;
  }
}

// The message of a rejection, whatever was thrown.
export function errorText(e: unknown): string {
  if (e instanceof Error) return e.message;
  if (typeof e === "string") return e;
  return String(e);
}

function asError(e: unknown): Error {
  return e instanceof Error ? e : new Error(errorText(e));
}

const desktopTransport = (bridge: DesktopBridge): Transport => ({
  call: (method, args) =>
    bridge.call(method, args).catch((e) => {
      throw asError(e);
    }),
  window: (name) =>
    bridge.window[name]().catch((e) => {
      throw asError(e);
    }),
});

// The token arrives once, in the fragment of the first address. Once read
// it leaves the address bar (and so the history, bookmarks and whatever
// shows the address) and is kept for this tab only, so that a reload still
// works; a later change of the fragment does not lose it.
let webToken: string | null = null;
const tokenKey = "morvane.token";

function tokenFromLocation(): string {
  if (webToken !== null) return webToken;
  if (typeof location === "undefined") return (webToken = "");
  const hash = new URLSearchParams(location.hash.replace(/^#/, ""));
  const given = hash.get("token");
  if (given !== null) {
    webToken = given;
    try {
      sessionStorage.setItem(tokenKey, given);
    } catch {
      // Without storage a reload needs the address again; nothing else is lost.
    }
    hash.delete("token");
    const rest = hash.toString();
    if (typeof history !== "undefined") {
      history.replaceState(history.state, "", `${location.pathname}${location.search}${rest ? `#${rest}` : ""}`);
    }
  } else {
    let kept: string | null = null;
    try {
      kept = sessionStorage.getItem(tokenKey);
    } catch {
      kept = null;
    }
    webToken = kept ?? "";
  }
  return webToken;
}

// Web mode reads the token as the page starts, before anything could show
// or keep the address.
if (typeof window !== "undefined" && !window.morvane) tokenFromLocation();

// Every answer is one JSON object with "result" or "error". Anything else,
// an empty or unreadable body included (a text too long for the script
// engine reads as empty), rejects: a failed call never passes for a result.
async function post(path: string, args: unknown[]): Promise<unknown> {
  let response: Response;
  try {
    response = await fetch(path, {
      method: "POST",
      headers: { "Content-Type": "application/json", "X-Morvane-Token": tokenFromLocation() },
      body: JSON.stringify(args),
    });
  } catch (e) {
    throw new Error(`bridge unreachable: ${errorText(e)}`);
  }
  const status = response.status;
  let text: string;
  try {
    text = await response.text();
  } catch (e) {
    throw new Error(`bridge answer unreadable (status ${status}): ${errorText(e)}`);
  }
  if (text === "") throw new Error(`bridge answer empty (status ${status})`);
  let body: unknown;
  try {
    body = JSON.parse(text);
  } catch (e) {
    // A whole answer is always JSON: a 200 that is not was cut short (the
    // connection broke while it came) and must not pass for a result.
    throw new Error(status === 200 ? `bridge answer incomplete: ${errorText(e)}` : `bridge call failed with status ${status}`);
  }
  const record = (typeof body === "object" && body !== null ? body : {}) as { result?: unknown; error?: unknown };
  if (typeof record.error === "string") throw new Error(record.error);
  if (status !== 200) throw new Error(`bridge call failed with status ${status}`);
  if (!("result" in record)) throw new Error("bridge answer incomplete: no result");
  return record.result;
}

const webTransport: Transport = {
  call: (method, args) => post(`/bridge/${method}`, args),
  window: (name) => post(`/window/${name}`, []),
};

let override: Transport | null = null;

// Replaces the transport (tests); null goes back to finding it on the page.
export function setTransport(transport: Transport | null): void {
  override = transport;
}

function transport(): Transport {
  if (override) return override;
  if (typeof window !== "undefined" && window.morvane) return desktopTransport(window.morvane);
  return webTransport;
}

function call<T>(method: string, ...args: unknown[]): Promise<T> {
  return transport().call(method, args) as Promise<T>;
}

// The backend's methods, in the order of its method table.
export const ApplyTableChanges = (connectionId: string, database: string, script: string) =>
  call<SQLResult[] | null>("ApplyTableChanges", connectionId, database, script);
export const ApplyTableScript = (connectionId: string, database: string, script: string) =>
  call<AppliedScript>("ApplyTableScript", connectionId, database, script);
export const CancelQuery = (sessionId: string) => call<void>("CancelQuery", sessionId);
export const CommitTransaction = (sessionId: string) => call<SessionState>("CommitTransaction", sessionId);
export const ClearQueryHistory = (workspaceId: string) => call<void>("ClearQueryHistory", workspaceId);
export const CloseSession = (sessionId: string) => call<void>("CloseSession", sessionId);
export const Connect = (config: ConnectionConfig) => call<ConnectResult>("Connect", config);
export const ConnectByID = (connectionId: string) => call<ConnectResult>("ConnectByID", connectionId);
export const CopyResult = (
  sessionId: string,
  handle: string,
  format: CopyFormat,
  tableName: string,
  selection: CopySelection,
) => call<string>("CopyResult", sessionId, handle, format, tableName, selection);
export const CreateDatabase = (connectionId: string, name: string, collation: string) =>
  call<void>("CreateDatabase", connectionId, name, collation);
export const CreateSavedQuery = (
  workspaceId: string,
  parentId: string | null,
  name: string,
  itemType: string,
  content: string,
) => call<SavedQuery>("CreateSavedQuery", workspaceId, parentId, name, itemType, content);
export const CreateWorkspace = (name: string) => call<Workspace>("CreateWorkspace", name);
export const DeleteConnection = (connectionId: string) => call<void>("DeleteConnection", connectionId);
export const DeleteQueryHistoryItem = (id: string) => call<void>("DeleteQueryHistoryItem", id);
export const DeleteSavedQuery = (workspaceId: string, itemId: string) =>
  call<void>("DeleteSavedQuery", workspaceId, itemId);
export const DeleteSavedTab = (tabId: string) => call<void>("DeleteSavedTab", tabId);
export const DeleteWorkspace = (workspaceId: string) => call<void>("DeleteWorkspace", workspaceId);
export const DropDatabase = (connectionId: string, name: string) =>
  call<void>("DropDatabase", connectionId, name);
export const DropTable = (connectionId: string, database: string, table: string) =>
  call<void>("DropTable", connectionId, database, table);
export const EditDatabase = (connectionId: string, name: string, newName: string, collation: string) =>
  call<void>("EditDatabase", connectionId, name, newName, collation);
export const ExportResult = (
  sessionId: string,
  handle: string,
  format: ExportFormat,
  tableName: string,
  suggestedName: string,
) => call<string>("ExportResult", sessionId, handle, format, tableName, suggestedName);
// Rows [offset, offset + count) of a held result; fewer at the end, or when
// they are very large (past 64 MiB of JSON): ask again from offset + the
// rows received.
export const FetchRows = (sessionId: string, handle: string, offset: number, count: number) =>
  call<CellValue[][]>("FetchRows", sessionId, handle, offset, count);
// Searches every cell of a held result as the grid shows it (sorted or
// not); the first `kept` matches are read with GetFoundCells.
export const FindInResult = (sessionId: string, handle: string, text: string, options: FindOptions) =>
  call<FoundSummary>("FindInResult", sessionId, handle, text, options);
// Kept matches [offset, offset + count) of the latest search: [row as shown, column].
export const GetFoundCells = (sessionId: string, handle: string, offset: number, count: number) =>
  call<[number, number][] | null>("GetFoundCells", sessionId, handle, offset, count);
// Shows a held result sorted by the keys (none: as it came) for FetchRows,
// exports and copies from now on; answers the rows sorted.
export const SortResult = (sessionId: string, handle: string, keys: readonly SortKey[], options: SortOptions) =>
  call<number>("SortResult", sessionId, handle, keys, options);
export const GetConnection = (connectionId: string) => call<Connection>("GetConnection", connectionId);
export const GetConnections = (workspaceId: string) =>
  call<Connection[] | null>("GetConnections", workspaceId);
export const GetQueryHistory = (workspaceId: string, limit: number) =>
  call<QueryHistory[] | null>("GetQueryHistory", workspaceId, limit);
export const GetSavedQueries = (workspaceId: string) =>
  call<SavedQuery[] | null>("GetSavedQueries", workspaceId);
// The listing without the files' texts; ReadSavedQuery reads one.
export const ListSavedQueries = (workspaceId: string) =>
  call<SavedQueryEntry[] | null>("ListSavedQueries", workspaceId);
export const ReadSavedQuery = (workspaceId: string, itemId: string) =>
  call<SavedQuery>("ReadSavedQuery", workspaceId, itemId);
export const GetSavedTabs = (workspaceId: string) => call<SavedTab[] | null>("GetSavedTabs", workspaceId);
export const GetSettings = () => call<Settings>("GetSettings");
export const GetSqlFileRun = (runId: string) => call<SqlFileRun>("GetSqlFileRun", runId);
export const GetImportRun = (runId: string) => call<ImportRun>("GetImportRun", runId);
export const GetSessionState = (sessionId: string) => call<SessionState>("GetSessionState", sessionId);
// The statements that create the table as the server has it now.
export const GetTableDDL = (connectionId: string, database: string, table: string) =>
  call<string>("GetTableDDL", connectionId, database, table);
export const GetWorkspaces = () => call<Workspace[] | null>("GetWorkspaces");
// False for a table whose failed save cannot be rolled back (MySQL's MyISAM).
export const IsTableTransactional = (connectionId: string, database: string, table: string) =>
  call<boolean>("IsTableTransactional", connectionId, database, table);
export const ListCollations = (connectionId: string) => call<string[] | null>("ListCollations", connectionId);
export const ListColumns = (connectionId: string, database: string, table: string) =>
  call<Column[] | null>("ListColumns", connectionId, database, table);
export const ListForeignKeys = (connectionId: string, database: string, table: string) =>
  call<ForeignKey[] | null>("ListForeignKeys", connectionId, database, table);
export const ListIndexes = (connectionId: string, database: string, table: string) =>
  call<Index[] | null>("ListIndexes", connectionId, database, table);
export const ListTables = (connectionId: string, database: string) =>
  call<Table[] | null>("ListTables", connectionId, database);
export const NewQueryTab = (connectionId: string, database: string) =>
  call<ConnectResult>("NewQueryTab", connectionId, database);
export const NewTab = (sessionId: string) => call<ConnectResult>("NewTab", sessionId);
export const OpenFileDialog = () => call<string>("OpenFileDialog");
export const OpenImportFileDialog = () => call<string>("OpenImportFileDialog");
export const OpenCertificateFileDialog = () => call<string>("OpenCertificateFileDialog");
export const OpenSqlFileDialog = () => call<string>("OpenSqlFileDialog");
// The stored connection of an SQLite file (made in the workspace on first use).
export const OpenDatabaseFile = (path: string, workspaceId: string) =>
  call<Connection>("OpenDatabaseFile", path, workspaceId);
// Shows the log's folder in the file manager; answers its path.
export const OpenLogFolder = () => call<string>("OpenLogFolder");
export const OpenSshKeyDialog = () => call<string>("OpenSshKeyDialog");
export const PreviewCreateTable = (connectionId: string, database: string, diff: TableSchemaDiff) =>
  call<string>("PreviewCreateTable", connectionId, database, diff);
export const PreviewTableChanges = (connectionId: string, database: string, diff: TableSchemaDiff) =>
  call<string>("PreviewTableChanges", connectionId, database, diff);
export const RenameTable = (connectionId: string, database: string, table: string, newName: string) =>
  call<void>("RenameTable", connectionId, database, table, newName);
export const RenameWorkspace = (workspaceId: string, name: string) =>
  call<void>("RenameWorkspace", workspaceId, name);
// The files the program was asked to open since the last call (its command
// line, a later start), oldest first.
export const TakeOpenFiles = () => call<string[]>("TakeOpenFiles");
// With `params`, the script is one statement whose placeholders take those
// values, bound by the backend rather than written into the text.
export const RunQuery = (sessionId: string, script: string, params?: BoundParam[]) =>
  params === undefined
    ? call<SQLResult[] | null>("RunQuery", sessionId, script)
    : call<SQLResult[] | null>("RunQuery", sessionId, script, params);
export const RollbackTransaction = (sessionId: string) => call<SessionState>("RollbackTransaction", sessionId);
export const RunTransaction = (sessionId: string, statements: TransactionStatement[]) =>
  call<AppliedScript>("RunTransaction", sessionId, statements);
export const PreviewSqlFile = (path: string) => call<SqlFilePreview>("PreviewSqlFile", path);
export const OpenDataFileDialog = () => call<string>("OpenDataFileDialog");
export const PreviewDataFile = (connectionId: string, path: string, options: DataFileOptions) =>
  call<DataFilePreview>("PreviewDataFile", connectionId, path, options);
export const StartImport = (connectionId: string, database: string, request: ImportRequest) =>
  call<ImportRun>("StartImport", connectionId, database, request);
export const StopImport = (runId: string) => call<void>("StopImport", runId);
export const SaveImportRejects = (runId: string) => call<string>("SaveImportRejects", runId);
export const RunSqlFile = (sessionId: string, path: string) =>
  call<SqlFileRun>("RunSqlFile", sessionId, path);
export const SaveExportedFile = (base64Content: string, suggestedName: string) =>
  call<string>("SaveExportedFile", base64Content, suggestedName);
export const SaveQueryHistory = (entry: QueryHistory) => call<void>("SaveQueryHistory", entry);
export const SaveSettings = (settings: Settings) => call<Settings>("SaveSettings", settings);
export const SaveTabs = (workspaceId: string, tabs: SavedTab[]) => call<void>("SaveTabs", workspaceId, tabs);
export const SelectSavedQueriesFolder = (workspaceId: string) =>
  call<string>("SelectSavedQueriesFolder", workspaceId);
export const SetActiveDatabase = (sessionId: string, database: string) =>
  call<string>("SetActiveDatabase", sessionId, database);
// Where the statements of a text are, as the backend splits them for the
// kind ("mysql", "postgres", "sqlite"), in UTF-16 offsets of the text.
export const StatementRanges = (driver: string, text: string) =>
  call<StatementRange[]>("StatementRanges", driver, text);
export const DestructiveStatements = (driver: string, text: string) =>
  call<DestructiveStatement[]>("DestructiveStatements", driver, text);
export const StopSqlFile = (runId: string) => call<void>("StopSqlFile", runId);
export const TestConnect = (config: ConnectionConfig) => call<void>("TestConnect", config);
export const TrustSshHostKey = (host: string, fingerprint: string) =>
  call<void>("TrustSshHostKey", host, fingerprint);
export const UpdateConnection = (config: ConnectionConfig) => call<Connection>("UpdateConnection", config);
export const UpdateConnectionOrders = (ids: string[]) => call<void>("UpdateConnectionOrders", ids);
export const UpdateSavedQuery = (
  workspaceId: string,
  itemId: string,
  parentId: string | null,
  name: string,
  content: string,
) => call<void>("UpdateSavedQuery", workspaceId, itemId, parentId, name, content);
// `expectedUpdatedAt`: the updatedAt the file was read with; a file changed
// since is left alone ("saved query changed on disk"). Null writes anyway.
// Answers the file's updatedAt after the write.
export const UpdateSavedQueryContent = (
  workspaceId: string,
  itemId: string,
  content: string,
  expectedUpdatedAt: string | null = null,
) => call<string>("UpdateSavedQueryContent", workspaceId, itemId, content, expectedUpdatedAt);

// The page's window calls.
export const Environment = () => transport().window("Environment") as Promise<EnvironmentInfo>;
export const WindowIsFullscreen = () => transport().window("WindowIsFullscreen") as Promise<boolean>;
export const WindowMinimise = () => transport().window("WindowMinimise") as Promise<void>;
export const WindowToggleMaximise = () => transport().window("WindowToggleMaximise") as Promise<void>;
export const Quit = () => transport().window("Quit") as Promise<void>;

// Connections from configuration files, and the program's own export.
export const ScanImportFile = (source: ImportSource, path: string, workspaceId: string) =>
  call<ImportScan>("ScanImportFile", source, path, workspaceId);
export const ImportConnections = (source: ImportSource, path: string, workspaceId: string, keys: string[]) =>
  call<ImportResult>("ImportConnections", source, path, workspaceId, keys);
export const ExportConnections = (workspaceId: string, connectionIds: string[]) =>
  call<string>("ExportConnections", workspaceId, connectionIds);
