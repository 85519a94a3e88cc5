// The statements that save a table's pending edits, run in one transaction:
// deletes, then updates, then inserts. Each UPDATE and DELETE must change
// exactly one row and each INSERT add one, so a row that someone else
// deleted or re-keyed fails the save instead of passing unnoticed.
import {
  bound,
  deleteRowSql,
  insertRowSql,
  literalWriter,
  SqlBuildError,
  updateRowSql,
  type ColumnValue,
  type DbKind,
  type TableRef,
  type ValueWriter,
} from "$lib/sql";
import type { Column, TransactionStatement } from "$lib/types";
import type { NewRow, RowEdits } from "./edits.svelte";

// `sql` and `params` are what runs: the values bound, never written into
// the text. `text` is the same statement with literals, for a person to read.
export interface PlannedStatement extends TransactionStatement {
  rows: number;
  text: string;
  // What the statement saves, for the message when it fails: "the row
  // id = 7", "a new row".
  what: string;
  // The key of the row it changes, when it changes one.
  rowId?: string;
  // The new row it adds, when it adds one.
  newRowId?: string;
}

// "id = 7, name = 'x'": a row's key as the user reads it.
export function keyText(key: readonly ColumnValue[]): string {
  return key
    .map((k) => {
      const v = k.value;
      const shown = v === null ? "NULL" : typeof v === "string" ? (/^-?\d+$/.test(v) ? v : `'${v}'`) : String(v);
      return `${k.column} = ${shown.length > 40 ? `${shown.slice(0, 37)}...` : shown}`;
    })
    .join(", ");
}

export function planSave(
  kind: DbKind,
  table: string | TableRef,
  columns: readonly Column[],
  rows: Iterable<RowEdits>,
  newRows: readonly NewRow[],
): PlannedStatement[] {
  const typeOf = new Map(columns.map((c) => [c.name, c.data_type]));
  const value = (column: string, v: string | null): ColumnValue => ({ column, value: v, dataType: typeOf.get(column) });
  // Both forms of one statement. The literal form is only for reading: when
  // a value has none (a NUL on PostgreSQL), the placeholders stand in.
  const planned = (build: (w: ValueWriter) => string) => {
    const run = bound(kind, build);
    let text: string;
    try {
      text = build(literalWriter(kind));
    } catch {
      text = run.sql;
    }
    return { ...run, text };
  };
  const deletes: PlannedStatement[] = [];
  const updates: PlannedStatement[] = [];
  const edited: RowEdits[] = [];

  for (const row of rows) {
    const what = `the row ${keyText(row.key)}`;
    if (row.deleted) {
      deletes.push({ ...planned((w) => deleteRowSql(kind, table, row.key, w)), rows: 1, what, rowId: row.id });
    } else if (row.changes.size > 0) {
      // Columns in the table's order, whatever order they were edited in.
      const set = [...row.changes]
        .map(([column, v]) => value(column, v))
        .sort((a, b) => order(columns, a.column) - order(columns, b.column));
      updates.push({ ...planned((w) => updateRowSql(kind, table, set, row.key, w)), rows: 1, what, rowId: row.id });
      edited.push(row);
    }
  }
  refuseKeyCollisions(edited);

  const inserts: PlannedStatement[] = [];
  for (const row of newRows) {
    if (row.values.size === 0) continue;
    const values = [...row.values]
      .map(([column, v]) => value(column, v))
      .sort((a, b) => order(columns, a.column) - order(columns, b.column));
    inserts.push({ ...planned((w) => insertRowSql(kind, table, values, w)), rows: 1, what: "a new row", newRowId: row.id });
  }
  return [...deletes, ...updates, ...inserts];
}

function order(columns: readonly Column[], name: string): number {
  const i = columns.findIndex((c) => c.name === name);
  return i < 0 ? columns.length : i;
}

// Statements find rows by the keys they had when read. When one UPDATE gives
// a row the key another edited row had, the later UPDATE would find the
// first row instead of its own: such a save is refused, to be made in two.
// Texts are compared without case and trailing blanks, as a server's
// collation may.
function refuseKeyCollisions(edited: readonly RowEdits[]): void {
  const norm = (v: unknown) => (typeof v === "string" ? v.toLowerCase().trimEnd() : JSON.stringify(v));
  const identity = (values: unknown[]) => JSON.stringify(values.map(norm));
  const before = new Map(edited.map((r) => [identity(r.key.map((k) => k.value)), r]));
  for (const row of edited) {
    if (!row.key.some((k) => row.changes.has(k.column))) continue;
    const after = row.key.map((k) => (row.changes.has(k.column) ? row.changes.get(k.column) : k.value));
    const other = before.get(identity(after));
    if (other && other !== row) {
      throw new SqlBuildError(
        `the row ${keyText(row.key)} is given the key of the row ${keyText(other.key)}, which is edited in the same save; save one of them first`,
      );
    }
  }
}
