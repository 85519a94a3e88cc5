// The SELECT of a table-data tab: one page of a table, filtered and sorted.
import type { DbKind } from "./kind";
import { exactNumberText, literalWriter, quoteIdent, quoteTable, SqlBuildError, type TableRef, type ValueWriter } from "./quote";

export const FILTER_OPERATORS = ["=", "!=", ">", "<", ">=", "<=", "LIKE", "NOT LIKE", "IS NULL", "IS NOT NULL"] as const;
export type FilterOperator = (typeof FILTER_OPERATORS)[number];

export interface TableFilter {
  column: string;
  operator: string;
  value: string;
  logic: string;
}

export interface TableSort {
  column: string;
  direction: string;
}

// What the SELECT needs of a table view; the stored view itself fits.
export interface TableSelect {
  tableName: string;
  schema?: string;
  filters?: readonly TableFilter[] | null;
  sorts?: readonly TableSort[] | null;
  limit: number;
  offset: number;
  // The table's columns once loaded: a comparison with an integer or decimal
  // column writes a whole-number value bare (see exactNumberText).
  columns?: readonly { name: string; data_type: string }[] | null;
  // Without a sort chosen the rows come in this order (the primary key), so
  // that pages do not shift between reads.
  orderKey?: readonly string[] | null;
}

const COMPARISONS = new Set<string>(["=", "!=", ">", "<", ">=", "<="]);

// SELECT * FROM t [WHERE …] [ORDER BY …] LIMIT n OFFSET m. Filters join left
// to right without parentheses, so AND binds before OR as the server reads
// it. Operators, logic words and directions are checked against their lists
// because they go into the text as they are; anything else throws
// SqlBuildError. Values are written with `w`: literals by default (what
// "Copy SQL" gives), or placeholders with bound values (what runs).
export function tableSelectSql(kind: DbKind, view: TableSelect, w: ValueWriter = literalWriter(kind)): string {
  const table: TableRef = { name: view.tableName, schema: view.schema };
  let sql = `SELECT * FROM ${quoteTable(kind, table)}${wherePart(kind, view, w)}`;

  const sorts = view.sorts ?? [];
  if (sorts.length > 0) {
    sql += ` ORDER BY ${sorts.map((s) => `${quoteIdent(kind, s.column ?? "")} ${direction(s.direction)}`).join(", ")}`;
  } else if (view.orderKey && view.orderKey.length > 0) {
    sql += ` ORDER BY ${[...new Set(view.orderKey)].map((c) => quoteIdent(kind, c)).join(", ")}`;
  }

  return `${sql} LIMIT ${count("limit", view.limit)} OFFSET ${count("offset", view.offset)}`;
}

// How many rows the view's filters leave: SELECT COUNT(*) FROM t [WHERE …].
export function tableCountSql(kind: DbKind, view: TableSelect, w: ValueWriter = literalWriter(kind)): string {
  const table: TableRef = { name: view.tableName, schema: view.schema };
  return `SELECT COUNT(*) FROM ${quoteTable(kind, table)}${wherePart(kind, view, w)}`;
}

// The server's own estimate of the table's rows, read from its catalogue
// without touching the rows; SQLite keeps none. The answer is one row with
// one number (PostgreSQL: -1 for a table never analysed).
export function tableEstimateSql(
  kind: DbKind,
  view: Pick<TableSelect, "tableName" | "schema">,
  w: ValueWriter = literalWriter(kind),
): string | undefined {
  if (kind === "mysql") {
    const schema = view.schema ? w.text(view.schema) : "DATABASE()";
    return `SELECT TABLE_ROWS FROM information_schema.TABLES WHERE TABLE_SCHEMA = ${schema} AND TABLE_NAME = ${w.text(view.tableName)}`;
  }
  if (kind === "postgres") {
    const name = quoteTable(kind, { name: view.tableName, schema: view.schema });
    return `SELECT reltuples::bigint FROM pg_class WHERE oid = to_regclass(${w.text(name)})`;
  }
  return undefined;
}

// " WHERE …" for the view's filters, "" without any.
function wherePart(kind: DbKind, view: TableSelect, w: ValueWriter): string {
  const filters = view.filters ?? [];
  if (filters.length === 0) return "";
  const clauses = filters.map((f, i) => {
    const clause = filterClause(kind, f, view.columns ?? [], w);
    return i === 0 ? clause : ` ${logicWord(f.logic)} ${clause}`;
  });
  return ` WHERE ${clauses.join("")}`;
}

function filterClause(
  kind: DbKind,
  f: TableFilter,
  columns: readonly { name: string; data_type: string }[],
  w: ValueWriter,
): string {
  const column = quoteIdent(kind, f.column ?? "");
  const op = operator(f.operator);
  if (op === "IS NULL" || op === "IS NOT NULL") return `${column} ${op}`;
  const value = String(f.value ?? "");
  const number = COMPARISONS.has(op) ? bareNumber(value, f.column, columns) : undefined;
  return `${column} ${op} ${number !== undefined ? w.value(number.value, number.type) : w.text(value)}`;
}

// A whole number compared with a numeric column goes in bare, when every
// column of that name agrees (PostgreSQL lists same-named tables of all
// schemas together).
function bareNumber(value: string, column: string, columns: readonly { name: string; data_type: string }[]) {
  const types = columns.filter((c) => c.name === column).map((c) => c.data_type);
  if (types.length === 0) return undefined;
  const written = types.map((t) => exactNumberText(value, t));
  return written.every((w) => w !== undefined) ? { value: written[0]!, type: types[0] } : undefined;
}

function operator(text: string): FilterOperator {
  const op = String(text ?? "").trim().replace(/\s+/g, " ").toUpperCase();
  if ((FILTER_OPERATORS as readonly string[]).includes(op)) return op as FilterOperator;
  throw new SqlBuildError(`unknown filter operator "${text}"`);
}

function logicWord(text: string): "AND" | "OR" {
  const word = String(text ?? "").trim().toUpperCase();
  if (word === "" || word === "AND") return "AND";
  if (word === "OR") return "OR";
  throw new SqlBuildError(`unknown filter logic "${text}"`);
}

function direction(text: string): "ASC" | "DESC" {
  const word = String(text ?? "").trim().toUpperCase();
  if (word === "" || word === "ASC") return "ASC";
  if (word === "DESC") return "DESC";
  throw new SqlBuildError(`unknown sort direction "${text}"`);
}

function count(what: string, n: number): number {
  if (Number.isSafeInteger(n) && n >= 0) return n;
  throw new SqlBuildError(`the ${what} must be a whole number of rows, not ${n}`);
}
