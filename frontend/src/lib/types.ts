// Records exchanged with the backend, with the JSON field names it writes.
import type { BoundParam } from "./sql/quote";

export interface DBConfig {
  driver: string;
  host?: string;
  port?: number;
  user?: string;
  pass?: string;
  db?: string;
  ssl?: boolean;
  // With ssl: "require" (or ""), "verify-ca" or "verify-full", and PEM files.
  ssl_mode?: string;
  ssl_ca?: string;
  ssl_cert?: string;
  ssl_key?: string;
  opts?: Record<string, string>;
  ssh?: SshSettings | null;
  // Every connection opened for it is read-only at the server.
  read_only?: boolean;
}

export type SshAuth = "password" | "key" | "agent";

// One SSH hop as the backend reads it; passwords and passphrases only
// travel in requests, never in stored records.
export interface SshHopSettings {
  host?: string;
  port?: number;
  user?: string;
  auth: SshAuth;
  key_file?: string;
  password?: string;
  passphrase?: string;
}

// The SSH host at the end of the chain, with the jump hosts before it.
export interface SshSettings extends SshHopSettings {
  enabled: boolean;
  use_config?: boolean;
  jump_hosts?: SshHopSettings[];
}

export interface Database {
  name: string;
}

export interface Table {
  name: string;
  type: string;
}

export interface Column {
  name: string;
  data_type: string;
  nullable: boolean;
  default?: string | null;
  is_primary: boolean;
  is_auto_increment: boolean;
  is_unsigned: boolean;
  is_zerofill: boolean;
  collation?: string;
  extra?: string;
  comment?: string | null;
}

export interface Index {
  name: string;
  columns: string[] | null;
  is_unique: boolean;
}

export interface ForeignKey {
  name: string;
  column: string;
  referenced_table: string;
  referenced_column: string;
  on_update: string;
  on_delete: string;
}

// A changed column: its current name, where it moves (absent: stays; "":
// first), then its new definition.
export interface ModifiedColumn extends Column {
  original_name: string;
  after?: string;
}

export interface ModifiedIndex extends Index {
  original_name: string;
}

export interface ModifiedForeignKey extends ForeignKey {
  original_name: string;
}

// The change set of one table, as the structure editor sends it.
export interface TableSchemaDiff {
  table_name: string;
  new_table_name: string;
  added_columns: Column[] | null;
  modified_columns: ModifiedColumn[] | null;
  dropped_columns: string[] | null;
  added_indexes: Index[] | null;
  modified_indexes: ModifiedIndex[] | null;
  dropped_indexes: string[] | null;
  added_foreign_keys: ForeignKey[] | null;
  modified_foreign_keys: ModifiedForeignKey[] | null;
  dropped_foreign_keys: string[] | null;
}

// Integers beyond ±(2^53 - 1) arrive as texts of their digits, so that
// none of them is rounded.
export type CellValue = null | boolean | number | string;

// One statement's outcome. A row result is held by the backend: `rows` is
// its first page (at most 1,000 rows), `row_count` the number of rows held
// and `handle` names it for FetchRows, ExportResult and CopyResult until the
// session runs again or closes. `notice` says why fewer rows are held than
// the statement returned (the memory limit, a cancel); show it.
// What a held result's column holds, as its first page shows: "number"
// (numbers, and numbers' texts such as 12.50, NaN or a zero-filled 0042),
// "binary" (0x and hex digits), "bits" (b'0101'), "text", "bool", "time";
// "" when its first rows hold only NULL or differing kinds.
export type ColumnKind = "" | "number" | "binary" | "bits" | "text" | "bool" | "time";

export interface SQLResult {
  columns?: string[] | null;
  rows?: CellValue[][] | null;
  affected_rows?: number;
  last_insert_id?: number;
  execution_time?: number;
  error?: string;
  row_count?: number;
  handle?: string;
  notice?: string;
  // Set when the fetch ended early and the rows held are only the first
  // ones: stopped by a cancel, or at the memory limit. Such a result is
  // final; absent, it holds every row its statement returned.
  partial?: "cancelled" | "memory_limit";
  column_kinds?: ColumnKind[] | null;
  // Where the statement stands in the text that was run: UTF-8 byte
  // offsets of its first content (past leading comments) and of its end.
  statement_start?: number;
  statement_end?: number;
  // What the server said of a failure besides its message: its own code
  // (MariaDB's error number, SQLite's extended result code), the SQLSTATE
  // (MariaDB, PostgreSQL), and where it found the fault, a byte offset in
  // the text that was run.
  error_code?: string;
  error_sqlstate?: string;
  error_offset?: number;
}

// A reviewed schema script as it was applied: the statements that ran, the
// failed one last; `rolled_back` when the failure undid them all.
export interface AppliedStatement {
  sql: string;
  error?: string;
}

export interface AppliedScript {
  statements: AppliedStatement[];
  rolled_back: boolean;
}

// One statement of an all-or-nothing run, its values bound to the kind's
// placeholders; with `rows`, it fails unless it changes exactly that many
// rows.
export interface TransactionStatement {
  sql: string;
  params?: BoundParam[];
  rows?: number;
}

export type ExportFormat = "csv" | "json" | "sql" | "xlsx";
export type CopyFormat = "sql" | "markdown" | "tsv" | "json";

// A sort of a held result: a column by its index, the first key first.
export interface SortKey {
  column: number;
  descending: boolean;
}
export interface SortOptions {
  ignore_case: boolean;
}
export interface FindOptions {
  match_case: boolean;
  whole_value: boolean;
}
// What a search found: every match counted, the first `kept` listed.
export interface FoundSummary {
  count: number;
  kept: number;
}

// What a copy takes: null for every row, the selected rows, or a cell range
// with both corners included.
export type CopySelection =
  | null
  | { rows: number[] }
  | { row_start: number; row_end: number; col_start: number; col_end: number };

// What a .sql file holds before it runs: its size and first lines.
export interface SqlFilePreview {
  path: string;
  bytes: number;
  head: string;
  // The file goes on past `head`.
  truncated: boolean;
}

// One run of a .sql file on a tab's session: progress while "running", the
// summary once it has ended.
export interface SqlFileRun {
  id: string;
  session_id: string;
  path: string;
  state: "running" | "done" | "stopped" | "failed";
  statements: number;
  bytes_done: number;
  bytes_total: number;
  rows_affected: number;
  error_count: number;
  errors: { line: number; statement: string; error: string }[];
  error: string;
  elapsed_ms: number;
}

// How a data file is read: "" for the delimiter detects it.
export interface DataFileOptions {
  format: "auto" | "csv" | "json";
  encoding: string;
  delimiter: string;
  quote: string;
  escape: string;
  header: boolean;
  null_text: string;
  trim: boolean;
  skip_lines: number;
}

// A data file's start: its columns with the types a new table would take,
// the first rows, and the rows the reader could not read.
export interface DataFilePreview {
  path: string;
  bytes: number;
  options: DataFileOptions;
  columns: { name: string; kind: string; type: string; nullable: boolean }[];
  rows: (string | null)[][];
  problems: string[];
  rows_read: number;
  more: boolean;
}

export interface ImportRequest {
  path: string;
  options: DataFileOptions;
  schema: string;
  table: string;
  mapping: { file_column: number; column: string }[];
  mode: "all" | "skip";
  new_table: TableSchemaDiff | null;
}

export interface ImportRun {
  id: string;
  path: string;
  table: string;
  state: "running" | "done" | "stopped" | "failed";
  mode: "all" | "skip";
  method: string;
  bytes_done: number;
  bytes_total: number;
  rows_inserted: number;
  rows_rejected: number;
  rejects: { line: number; reason: string }[];
  error: string;
  elapsed_ms: number;
}

export interface Connection {
  id: string;
  workspace_id: string;
  name: string;
  driver: string;
  host: string;
  port: number;
  db: string;
  user: string;
  ssl: boolean;
  ssl_mode?: string;
  ssl_ca?: string;
  ssl_cert?: string;
  ssl_key?: string;
  ssh?: SshSettings | null;
  read_only?: boolean;
  environment?: Environment;
  save_password: boolean;
  is_connected: boolean;
  position: number;
}

export interface Tab {
  id: string;
  title: string;
  type: string;
  payload: string;
  isDirty: boolean;
  orientation: string;
  position: number;
}

export interface ConnectResult {
  session_id: string;
  pool_key: string;
  database: string;
  databases: Database[] | null;
  tables?: Record<string, Table[] | null> | null;
  connection?: Connection | null;
  tab?: Tab | null;
  // Something to tell the user once (a password that could not be saved).
  warning?: string;
}

export interface ConnectionConfig extends DBConfig {
  id?: string | null;
  workspace_id?: string | null;
  name?: string | null;
  save_password?: boolean | null;
  environment?: Environment;
}

// What a connection is marked as: its colour on tabs, in the explorer, the
// title bar and around the editor; production and staging ask before
// destructive statements.
export type Environment = "" | "production" | "staging" | "development" | "testing";

export interface SavedTab {
  id: string;
  workspaceId: string;
  connectionId: string;
  database: string;
  query: string;
  title: string;
  tabType: string;
  orientation: string;
  position: number;
  isDirty: boolean;
  isActive: boolean;
  savedQueryPath: string;
}

export interface Workspace {
  id: string;
  name: string;
  savedQueriesPath: string;
  created_at: string;
}

export interface QueryHistory {
  id: string;
  workspaceId: string;
  connectionId: string;
  database: string;
  query: string;
  createdAt: string;
  // How the run went: the connection's name when it ran, whether it failed
  // (the call, or any statement) with the first error, and how long it took
  // in whole microseconds (null for entries recorded before this was kept).
  connectionName?: string;
  failed?: boolean;
  error?: string;
  duration?: number | null;
}

export interface SavedQuery {
  id: string;
  workspaceId: string;
  parentId?: string | null;
  name: string;
  itemType: string;
  content: string;
  createdAt: string;
  updatedAt: string;
}

// An item of the folder's listing: everything but the text, which is read
// when the query is opened.
export type SavedQueryEntry = Omit<SavedQuery, "content">;

export interface AppearanceSettings {
  theme: string;
  sidebar_collapsed: boolean;
}

export interface EditorSettings {
  font_size: number;
  tab_size: number;
  word_wrap: boolean;
  auto_autocomplete: boolean;
  editor_theme: string;
}

// memory_limit_mb: what held results may take together; 0 or absent for
// the default, a quarter of the machine's memory.
// null_text: what NULL is written as in CSV exports and tab-separated
// copies (absent: an empty field in CSV, NULL in tab-separated text).
// iso_times: exports write dates with times as ISO 8601, with a T.
// sort_ignore_case: a header click sorts texts with letter case folded.
export interface ResultSettings {
  memory_limit_mb?: number;
  null_text?: string | null;
  iso_times?: boolean;
  sort_ignore_case?: boolean;
}

// close_idle_after_minutes: a tab connection unused that long, without an
// open transaction, is closed (the next run reopens it); 0 never closes
// one; absent for the default, 30.
export interface SessionSettings {
  close_idle_after_minutes?: number | null;
}

// Absent means the default: asking.
export interface TabSettings {
  ask_before_close?: boolean;
}

// confirm_destructive_everywhere: destructive statements ask first on every
// connection, not only on production and staging ones.
export interface SafetySettings {
  confirm_destructive_everywhere?: boolean;
}

export interface Settings {
  appearance: AppearanceSettings;
  editor?: EditorSettings | null;
  results?: ResultSettings | null;
  sessions?: SessionSettings | null;
  tabs?: TabSettings | null;
  safety?: SafetySettings | null;
}

// A statement that deletes or changes many rows or objects, as the backend
// reads it.
export interface DestructiveStatement {
  text: string;
  reason: string;
}

export type TransactionState = "none" | "open" | "aborted";

// A query tab's session as the backend sees it after a run: the database
// the server says it is on, its transaction, and a notice to show once (a
// reconnect that reset the session's state, a transaction lost).
export interface SessionState {
  pool_key: string;
  database: string;
  transaction: TransactionState;
  transaction_started_at: string | null;
  connected: boolean;
  notice: string;
}

// What the page's window calls answer for Environment.
export interface EnvironmentInfo {
  buildType: string;
  platform: string;
  arch: string;
}

// Where connections are imported from: the program's own export, libpq's
// password and service files, MySQL's option file.
export type ImportSource = "morvane" | "pgpass" | "pg_service" | "my_cnf";

// A connection found in an import file; no password crosses, only whether
// the file has one.
export interface ImportEntry {
  key: string;
  name: string;
  driver: string;
  host: string;
  port: number;
  db: string;
  user: string;
  ssl: boolean;
  ssl_mode: string;
  ssl_ca: string;
  ssl_cert: string;
  ssl_key: string;
  ssh: boolean;
  has_password: boolean;
  exists: boolean;
  line: number;
}

export interface ImportScan {
  source: ImportSource;
  path: string;
  entries: ImportEntry[] | null;
  warnings: string[] | null;
}

export interface ImportResult {
  connections: Connection[] | null;
  warnings: string[] | null;
}

// A statement of an editor's text as the backend splits it: from its first
// content to its end (terminator left out), with its placeholders ("?",
// "$1", ":name" as written). Offsets are the text's UTF-16 positions.
export interface Placeholder {
  from: number;
  to: number;
  name: string;
}

export interface StatementRange {
  from: number;
  to: number;
  placeholders: Placeholder[];
}
