// Pending row edits of a table-data tab: changed cells of existing rows,
// rows marked for deletion and new rows, until Save or Discard. Existing
// rows are known by the values their key had when they were read, never by
// their place on the page: a reload or another page shows each edit on its
// own row, or not at all.
import { keyOfRow, SqlBuildError, type ColumnValue } from "$lib/sql";
import type { HoldsUnsavedWork, Tab } from "$lib/stores/tabs.svelte";
import type { CellValue, Column } from "$lib/types";

// A cell's new value: a text, or NULL.
export type EditValue = string | null;

export interface RowEdits {
  // The row's key as read, and its text form (the row's identity).
  key: ColumnValue[];
  id: string;
  // The row's values as read, by column name.
  original: ReadonlyMap<string, CellValue>;
  // New values by column name.
  changes: ReadonlyMap<string, EditValue>;
  deleted: boolean;
}

export interface NewRow {
  id: string;
  // Values by column name; a column without one is left to its default.
  values: ReadonlyMap<string, EditValue>;
}

// A row of the grid as the editing sees it: its key and values by name.
export interface ReadRow {
  key: ColumnValue[];
  id: string;
  values: ReadonlyMap<string, CellValue>;
}

// The identity of a row read with these result columns: JSON of its key
// values (integers past 2^53 arrive as texts, so this is exact). Undefined
// when the table has no key or the result lacks a key column.
export function readRow(key: readonly Column[], columns: readonly string[], row: readonly CellValue[]): ReadRow | undefined {
  if (key.length === 0) return undefined;
  let keyValues: ColumnValue[];
  try {
    keyValues = keyOfRow(key, columns, row);
  } catch (e) {
    if (e instanceof SqlBuildError) return undefined;
    throw e;
  }
  const values = new Map<string, CellValue>();
  columns.forEach((c, i) => values.set(c, row[i] ?? null));
  return { key: keyValues, id: JSON.stringify(keyValues.map((k) => k.value)), values };
}

// A value as the editor's text: "" for NULL.
export function editText(value: CellValue | undefined): string {
  if (value === null || value === undefined) return "";
  return typeof value === "string" ? value : String(value);
}

// Whether writing `next` over the value read changes nothing. An empty text
// over NULL, or the text "null" over NULL, counts as no change, so opening
// and leaving a NULL cell records nothing.
export function unchanged(read: CellValue, next: EditValue): boolean {
  if (next === null) return read === null;
  if (read === null) return next === "" || next === "null";
  return editText(read) === next;
}

export class TableEdits implements HoldsUnsavedWork {
  rows = $state.raw<ReadonlyMap<string, RowEdits>>(new Map());
  newRows = $state.raw<readonly NewRow[]>([]);
  // A save is on its way: no second one starts.
  saving = $state(false);

  get pending(): boolean {
    return this.rows.size > 0 || this.newRows.length > 0;
  }

  get hasUnsavedWork(): boolean {
    return this.pending;
  }

  get deletedCount(): number {
    let n = 0;
    for (const r of this.rows.values()) if (r.deleted) n++;
    return n;
  }

  // The edit of one cell, if any: `{ value }` so that NULL is told from none.
  changeOf(rowId: string, column: string): { value: EditValue } | undefined {
    const changes = this.rows.get(rowId)?.changes;
    return changes?.has(column) ? { value: changes.get(column)! } : undefined;
  }

  isDeleted(rowId: string): boolean {
    return this.rows.get(rowId)?.deleted ?? false;
  }

  // Commits a cell: records the new value, or drops the cell's edit (and the
  // row's entry when nothing else is pending for it) when it equals what
  // was read.
  setCell(row: ReadRow, column: string, value: EditValue): void {
    const entry = this.rows.get(row.id);
    if (entry?.deleted) return;
    const changes = new Map(entry?.changes ?? []);
    if (unchanged(row.values.get(column) ?? null, value)) changes.delete(column);
    else changes.set(column, value);
    this.put(row, entry ?? this.fresh(row), { changes });
  }

  // Marks rows for deletion, or takes the mark back when every one of them
  // has it already. A deleted row's cell edits go with it.
  toggleDelete(rows: readonly ReadRow[]): void {
    if (rows.length === 0) return;
    const undo = rows.every((r) => this.isDeleted(r.id));
    for (const row of rows) {
      const entry = this.rows.get(row.id) ?? this.fresh(row);
      this.put(row, entry, { deleted: !undo, changes: undo ? entry.changes : new Map() });
    }
  }

  addRow(id: string = crypto.randomUUID()): string {
    this.newRows = [{ id, values: new Map() }, ...this.newRows];
    return id;
  }

  // An empty text takes the value away (the column gets its default);
  // NULL is written as NULL.
  setNewValue(id: string, column: string, value: EditValue): void {
    this.newRows = this.newRows.map((r) => {
      if (r.id !== id) return r;
      const values = new Map(r.values);
      if (value === "") values.delete(column);
      else values.set(column, value);
      return { id, values };
    });
  }

  removeNewRow(id: string): void {
    this.newRows = this.newRows.filter((r) => r.id !== id);
  }

  discard(): void {
    this.rows = new Map();
    this.newRows = [];
  }

  // Drops the edits that were saved when the rest were not: the rows of
  // `rowIds` and the new rows of `newRowIds`.
  forget(rowIds: readonly string[], newRowIds: readonly string[]): void {
    const rows = new Map(this.rows);
    for (const id of rowIds) rows.delete(id);
    this.rows = rows;
    this.newRows = this.newRows.filter((r) => !newRowIds.includes(r.id));
  }

  private fresh(row: ReadRow): RowEdits {
    return { key: row.key, id: row.id, original: row.values, changes: new Map(), deleted: false };
  }

  private put(row: ReadRow, entry: RowEdits, patch: Partial<RowEdits>): void {
    const next = { ...entry, ...patch };
    const rows = new Map(this.rows);
    if (next.changes.size === 0 && !next.deleted) rows.delete(row.id);
    else rows.set(row.id, next);
    this.rows = rows;
  }
}

// The pending edits of a data tab, kept with it across tab switches.
export function tableEditsOf(tab: Tab): TableEdits {
  return tab.local("table-data.edits", () => new TableEdits());
}
