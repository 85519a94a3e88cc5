// The statements that save row edits: one UPDATE per edited row, one INSERT
// per new row, one DELETE per deleted row. Existing rows are found by the
// values their key columns had when they were read.
import type { CellValue, Column } from "../types";
import type { DbKind } from "./kind";
import {
  isIntegerType,
  literalWriter,
  quoteIdent,
  quoteTable,
  SqlBuildError,
  type SqlValue,
  type TableRef,
  type ValueWriter,
} from "./quote";

// One column's value in a statement. `dataType` (the catalogue's type text)
// decides whether whole numbers given as text are written bare.
export interface ColumnValue {
  column: string;
  value: SqlValue;
  dataType?: string;
}

// Each builder writes values with `w`: literals by default (the form to
// read), or placeholders with bound values (the form a save runs, see
// `bound` in ./quote).

// UPDATE t SET a = …, b = … WHERE k1 = … AND k2 IS NULL;
export function updateRowSql(
  kind: DbKind,
  table: string | TableRef,
  set: readonly ColumnValue[],
  key: readonly ColumnValue[],
  w: ValueWriter = literalWriter(kind),
): string {
  if (set.length === 0) throw new SqlBuildError("an UPDATE needs at least one changed column");
  const assignments = set.map((c) => `${quoteIdent(kind, c.column)} = ${w.value(c.value, c.dataType)}`);
  return `UPDATE ${quoteTable(kind, table)} SET ${assignments.join(", ")} WHERE ${keyCondition(kind, key, w)};`;
}

// INSERT INTO t (a, b) VALUES (…, …);
export function insertRowSql(
  kind: DbKind,
  table: string | TableRef,
  values: readonly ColumnValue[],
  w: ValueWriter = literalWriter(kind),
): string {
  if (values.length === 0) throw new SqlBuildError("an INSERT needs at least one value");
  const columns = values.map((c) => quoteIdent(kind, c.column)).join(", ");
  const written = values.map((c) => w.value(c.value, c.dataType)).join(", ");
  return `INSERT INTO ${quoteTable(kind, table)} (${columns}) VALUES (${written});`;
}

// DELETE FROM t WHERE k1 = … AND k2 = …;
export function deleteRowSql(
  kind: DbKind,
  table: string | TableRef,
  key: readonly ColumnValue[],
  w: ValueWriter = literalWriter(kind),
): string {
  return `DELETE FROM ${quoteTable(kind, table)} WHERE ${keyCondition(kind, key, w)};`;
}

// The key columns of a table: its primary-key columns in column order.
export function keyColumns<C extends Pick<Column, "is_primary">>(columns: readonly C[]): C[] {
  return columns.filter((c) => c.is_primary);
}

// Single-precision floating point: the value the grid shows (and sends
// back) is not the stored one, so a row cannot be found by it.
const INEXACT_KEY_TYPE: Record<DbKind, RegExp> = {
  mysql: /^float(?:\s*\(\s*(?:(?:\d|1\d|2[0-4])|\d+\s*,\s*\d+)\s*\))?(?:\s+(?:unsigned|zerofill))*$/i,
  postgres: /^(?:real|float4|float\s*\(\s*(?:\d|1\d|2[0-4])\s*\))$/i,
  sqlite: /^$/,
};

// The first key column whose values cannot be matched exactly, if any: a
// table keyed by it is not edited in place (an UPDATE would find no row).
export function inexactKeyColumn<C extends Pick<Column, "name" | "data_type">>(
  kind: DbKind,
  key: readonly C[],
): C | undefined {
  return key.find((k) => INEXACT_KEY_TYPE[kind].test(k.data_type.trim()));
}

// The key of one result row: for each key column, the row's value at the
// position where the result has a column of that name. Throws when the
// result lacks a key column.
export function keyOfRow(
  key: readonly Pick<Column, "name" | "data_type">[],
  resultColumns: readonly string[],
  row: readonly CellValue[],
): ColumnValue[] {
  return key.map((k) => {
    const at = resultColumns.indexOf(k.name);
    if (at < 0) throw new SqlBuildError(`the result has no column "${k.name}" of the table's key`);
    if (at >= row.length) throw new SqlBuildError(`the row has no value for the key column "${k.name}"`);
    return { column: k.name, value: row[at], dataType: k.data_type };
  });
}

// k1 = 1 AND k2 IS NULL. A key value that reached the interface as a rounded
// number would match another row, so it is refused unless its column is known
// to hold floating-point values.
function keyCondition(kind: DbKind, key: readonly ColumnValue[], w: ValueWriter): string {
  if (key.length === 0) throw new SqlBuildError("a row can only be found by its key, and this table has none");
  return key
    .map((k) => {
      const column = quoteIdent(kind, k.column);
      if (k.value === null) return `${column} IS NULL`;
      if (typeof k.value === "number" && Number.isInteger(k.value) && !Number.isSafeInteger(k.value)) {
        if (k.dataType === undefined || isIntegerType(k.dataType)) {
          throw new SqlBuildError(`the key value ${k.value} of "${k.column}" was rounded on its way here; the row cannot be found exactly`);
        }
      }
      return `${column} = ${w.value(k.value, k.dataType)}`;
    })
    .join(" AND ");
}
