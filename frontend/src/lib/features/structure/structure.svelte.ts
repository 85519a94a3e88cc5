// The structure editor's state, one per tab (kept with `tab.local`, so a tab
// switch keeps a half-finished design), and its operations: loading, the
// referenced columns of foreign keys, generating the SQL for review and
// applying it.
import {
  ApplyTableScript,
  errorText,
  ListCollations,
  ListColumns,
  ListForeignKeys,
  ListIndexes,
  ListTables,
  PreviewCreateTable,
  PreviewTableChanges,
} from "$lib/bridge";
import { log } from "$lib/log";
import { toast } from "$lib/notify";
import { dbKind, type DbKind } from "$lib/sql";
import { connections, setTables } from "$lib/stores/connections.svelte";
import type { HoldsUnsavedWork, Tab } from "$lib/stores/tabs.svelte";
import type { AppliedStatement, Column, ForeignKey, Index } from "$lib/types";
import {
  buildDiff,
  hasChanges,
  workingColumns,
  workingForeignKeys,
  workingIndexes,
  type WorkingColumn,
  type WorkingForeignKey,
  type WorkingIndex,
} from "./working";

export type SubTab = "columns" | "indexes" | "foreign-keys";
// The sub-tabs shown: the lists, and the table's DDL (read-only).
export type ShownSubTab = SubTab | "ddl";

export class StructureState implements HoldsUnsavedWork {
  readonly tab: Tab;

  // As read from the server; the sub-tabs count these.
  loadedColumns = $state.raw<Column[]>([]);
  loadedIndexes = $state.raw<Index[]>([]);
  loadedForeignKeys = $state.raw<ForeignKey[]>([]);
  // The editable copies, with their marks.
  columns = $state<WorkingColumn[]>([]);
  indexes = $state<WorkingIndex[]>([]);
  foreignKeys = $state<WorkingForeignKey[]>([]);

  collations = $state.raw<string[]>([]);
  // Columns of referenced tables, fetched once each.
  refColumns = $state.raw<Record<string, Column[]>>({});
  #refAsked = new Set<string>();

  editMode = $state(false);
  newTableName = $state("");
  showDefault = $state(false);
  showComment = $state(false);
  showExtra = $state(false);
  subTab = $state<ShownSubTab>("columns");
  // A row just added, for its table to bring into view and focus.
  reveal = $state<string | null>(null);

  loading = $state(false);
  loadError = $state<string | null>(null);
  // Set when a reload was due but unsaved changes held it back: the table
  // on the server may differ from what was loaded.
  stale = $state(false);
  // Whether the editor has been set up for its table (or for create mode).
  started = false;
  #loads = 0;

  constructor(tab: Tab) {
    this.tab = tab;
  }

  get createMode(): boolean {
    return this.tab.tableName === "";
  }

  get kind(): DbKind | undefined {
    return dbKind(connections.get(this.tab.connectionId)?.driver);
  }

  get hasUnsavedWork(): boolean {
    return this.started && this.dirty;
  }

  // Read from the rows' marks, not their fields, so typing in a field does
  // not compute it again. A getter, not a $derived: this state is made while
  // the first editor that shows the tab is set up, so a derived would
  // belong to that editor and stop following the marks once it is gone (a
  // tab switch), leaving "Unsaved Changes" up, and reloads held back, with
  // nothing left to save.
  get dirty(): boolean {
    return this.createMode || hasChanges(this.columns, this.indexes, this.foreignKeys);
  }

  // The name the review and the toasts use.
  get displayName(): string {
    return this.createMode ? this.newTableName : (this.tab.tableName ?? "");
  }

  // Working lists afresh from the loaded ones; edit mode and the name stay.
  // A reload held back for the edits (the table may have changed) is due
  // now that they are gone: the editor must not go on showing the old
  // reading, or the notice that edits are kept.
  discard(): void {
    this.#rebuild();
    if (this.stale) void this.load({ keepMode: true });
  }

  #rebuild(): void {
    const kind = this.kind;
    this.columns = workingColumns(this.loadedColumns, kind);
    this.indexes = workingIndexes(this.loadedIndexes);
    this.foreignKeys = workingForeignKeys(this.loadedForeignKeys);
  }

  enterEdit(): void {
    this.editMode = true;
    this.newTableName = this.tab.tableName ?? "";
  }

  cancelEdit(): void {
    this.editMode = false;
    this.newTableName = this.tab.tableName ?? "";
    this.discard();
  }

  // Reads the table from the server (or sets up create mode), which ends
  // edit mode unless `keepMode`. A load that an answer of an older one or
  // of another session overtakes is dropped.
  async load({ keepMode = false }: { keepMode?: boolean } = {}): Promise<void> {
    const tab = this.tab;
    const sessionId = tab.sessionId;
    if (!sessionId) return;
    if (this.createMode) {
      this.started = true;
      this.editMode = true;
      this.loadedColumns = [];
      this.loadedIndexes = [];
      this.loadedForeignKeys = [];
      this.#rebuild();
      this.newTableName = "";
      this.loadError = null;
      this.loading = false;
      this.stale = false;
      // A new table's text columns take collations too.
      void ListCollations(tab.connectionId).then(
        (list) => {
          if (tab.owns(sessionId)) this.collations = list ?? [];
        },
        (e: unknown) => log.error("Collation error:", e),
      );
      return;
    }
    if (tab.status !== "idle") return;
    this.started = true;
    const load = ++this.#loads;
    this.loading = true;
    const { connectionId, database } = tab;
    const table = tab.tableName ?? "";
    const orEmpty =
      <T>(what: string) =>
      (e: unknown): T[] => {
        log.error(what, e);
        return [];
      };
    const [columns, indexes, keys, collations] = await Promise.all([
      ListColumns(connectionId, database, table).then(
        (list) => ({ list: list ?? [] }),
        (e: unknown) => ({ error: e }),
      ),
      ListIndexes(connectionId, database, table).then((l) => l ?? [], orEmpty<Index>("Indexes error:")),
      ListForeignKeys(connectionId, database, table).then((l) => l ?? [], orEmpty<ForeignKey>("FK error:")),
      ListCollations(connectionId).then((l) => l ?? [], orEmpty<string>("Collation error:")),
    ]);
    if (load !== this.#loads || !tab.owns(sessionId)) return;
    this.loading = false;
    if ("error" in columns) {
      log.error("Failed to load structure:", columns.error);
      this.loadError = errorText(columns.error);
      return;
    }
    this.loadError = null;
    this.stale = false;
    this.loadedColumns = columns.list;
    this.loadedIndexes = indexes;
    this.loadedForeignKeys = keys;
    this.collations = collations;
    this.#rebuild();
    if (!keepMode) this.editMode = false;
  }

  // A load the editor did not ask for (the tab shown again, a reconnect, a
  // new database): only when nothing unsaved would be lost. Otherwise the
  // editor says that the table may have changed.
  autoLoad(): Promise<void> {
    if (this.started && this.dirty) {
      if (!this.createMode) this.stale = true;
      return Promise.resolve();
    }
    return this.load();
  }

  // The columns of a referenced table, fetched on first use and kept.
  async ensureRefColumns(table: string): Promise<void> {
    if (!table || this.#refAsked.has(table)) return;
    this.#refAsked.add(table);
    try {
      const list = await ListColumns(this.tab.connectionId, this.tab.database, table);
      this.refColumns = { ...this.refColumns, [table]: list ?? [] };
    } catch (e) {
      log.error("Failed to fetch fk columns:", e);
    }
  }

  // The tables a foreign key may reference: those the explorer knows for
  // this database, listed once when it knows none yet.
  async ensureTables(): Promise<void> {
    const { connectionId, database } = this.tab;
    if (!connectionId || connections.tables(connectionId, database) !== undefined) return;
    try {
      setTables(connectionId, database, await ListTables(connectionId, database));
    } catch (e) {
      log.error("Failed to list tables:", e);
    }
  }

  canReview(): boolean {
    if (!this.tab.sessionId) return false;
    return this.createMode ? this.newTableName.trim() !== "" : !!this.tab.tableName;
  }
}

export function structureOf(tab: Tab): StructureState {
  return tab.local("structure", () => new StructureState(tab));
}

export type Preview = { sql: string } | { error: string };

// The SQL for the working lists, as the backend generates it.
export async function generateSql(state: StructureState): Promise<Preview> {
  const { tab } = state;
  const diff = buildDiff({
    tableName: state.createMode ? state.newTableName : (tab.tableName ?? ""),
    columns: state.columns,
    indexes: state.indexes,
    foreignKeys: state.foreignKeys,
    kind: state.kind,
  });
  try {
    const preview = state.createMode ? PreviewCreateTable : PreviewTableChanges;
    return { sql: (await preview(tab.connectionId, tab.database, diff)) ?? "" };
  } catch (e) {
    log.error("Failed to generate SQL:", e);
    return { error: errorText(e) };
  }
}

export interface Execution {
  ok: boolean;
  // The failure's text: the statements' errors, or the call's.
  error?: string;
  // Statements that ran before the failure and stay applied.
  applied: AppliedStatement[];
  // The script ran in one transaction that the failure rolled back.
  rolledBack: boolean;
}

// Applies the reviewed script. On success the tab becomes the new table's
// (create mode), the explorer's tables and the structure are read again.
// On failure every edit stays for the user to correct; when statements
// stayed applied (MySQL commits each DDL statement) the editor says that
// the table may have changed, and Refresh reads it as it now is.
export async function executeSql(state: StructureState, sql: string): Promise<Execution> {
  const { tab } = state;
  const name = state.displayName;
  let outcome: Execution;
  try {
    const applied = await ApplyTableScript(tab.connectionId, tab.database, sql);
    const statements = applied?.statements ?? [];
    const errors = statements.filter((s) => s.error).map((s) => s.error);
    outcome = errors.length
      ? {
          ok: false,
          error: errors.join("\n"),
          applied: applied.rolled_back ? [] : statements.filter((s) => !s.error),
          rolledBack: applied.rolled_back,
        }
      : { ok: true, applied: statements, rolledBack: false };
  } catch (e) {
    outcome = { ok: false, error: errorText(e), applied: [], rolledBack: false };
  }

  if (!outcome.ok) {
    log.error("Execution failed:", outcome.error);
    toast.error(`Execution failed: ${outcome.error}`, { description: failureNote(outcome) });
    if (outcome.applied.length > 0 && !state.createMode) state.stale = true;
    return outcome;
  }

  if (state.createMode) {
    tab.tableName = name;
    tab.title = `Structure: ${name}`;
  }
  toast.success(`Table '${name}' saved successfully.`);
  void ListTables(tab.connectionId, tab.database).then(
    (list) => setTables(tab.connectionId, tab.database, list),
    (e: unknown) => log.error("Failed to refresh tables:", e),
  );
  await state.load();
  return outcome;
}

// What a failed execution left behind, in one sentence.
export function failureNote(outcome: Execution): string {
  if (outcome.rolledBack) return "Nothing was changed: the script ran in one transaction, which was rolled back.";
  const n = outcome.applied.length;
  if (n === 0) return "No statement ran before the failure.";
  return `${n === 1 ? "1 statement" : `${n} statements`} ran before the failure and stay applied.`;
}
