// Whether a typed text is a value the column can take, by the column's type
// as the catalogue reports it. A server refuses most such texts only when
// the save runs (SQLite even stores them as text), so the cell editor says
// so while the user types. Types it does not know take any text.
import { isDecimalType, isIntegerType, type DbKind } from "$lib/sql";
import type { Column } from "$lib/types";

const INTEGER = /^[+-]?\d+$/;
const NUMBER = /^[+-]?(?:\d+(?:\.\d*)?|\.\d+)(?:e[+-]?\d+)?$/i;
const FLOAT_TYPE = /^(?:float|double|real|double\s+precision|float[48])(?:\s*\(.*\))?(?:\s+(?:unsigned|zerofill))*$/i;
const BOOLEAN_TYPE = /^bool(?:ean)?$/i;
const DATE_TYPE = /^date$/i;
const DATETIME_TYPE = /^(?:datetime|timestamp)(?:\s*\(\s*\d+\s*\))?(?:\s+with(?:out)?\s+time\s+zone)?$|^timestamptz$/i;
const TIME_TYPE = /^time(?:\s*\(\s*\d+\s*\))?(?:\s+with(?:out)?\s+time\s+zone)?$|^timetz$/i;

const DATE = /^(\d{4})-(\d{2})-(\d{2})$/;
const TIME = /^([01]\d|2[0-3]):([0-5]\d)(?::([0-5]\d)(?:\.\d{1,6})?)?$/;
const ZONE = /(?:Z|[+-]\d{2}(?::?\d{2})?)$/i;

// PostgreSQL's spellings of a boolean; MySQL and SQLite keep them as numbers.
const PG_BOOLEANS = new Set(["true", "false", "t", "f", "yes", "no", "y", "n", "on", "off", "1", "0"]);

function isDate(text: string): boolean {
  const m = DATE.exec(text);
  if (!m) return false;
  const [y, mo, d] = [Number(m[1]), Number(m[2]), Number(m[3])];
  if (mo < 1 || mo > 12 || d < 1) return false;
  // The day after the month's last is day 0 of the next month.
  return d <= new Date(Date.UTC(y, mo, 0)).getUTCDate();
}

function isTime(text: string, zoned: boolean): boolean {
  const t = zoned ? text.replace(ZONE, "") : text;
  return TIME.test(t);
}

function isDateTime(text: string, zoned: boolean): boolean {
  const m = /^(\d{4}-\d{2}-\d{2})(?:[ T](.+))?$/.exec(text);
  if (!m || !isDate(m[1])) return false;
  return m[2] === undefined || isTime(m[2], zoned);
}

// The problem with `text` for a column of `dataType`, in a few words, or
// undefined when the column can take it. `unsigned` forbids a sign.
export function cellProblem(kind: DbKind, dataType: string | undefined, text: string, unsigned = false): string | undefined {
  if (!dataType) return undefined;
  const type = dataType.trim().toLowerCase();
  const value = text.trim();
  const noSign = unsigned || /\bunsigned\b/.test(type);
  if (isIntegerType(type)) {
    if (!INTEGER.test(value)) return "Not a whole number";
    if (noSign && value.startsWith("-") && !/^-0+$/.test(value)) return "Must not be negative";
    return undefined;
  }
  if (isDecimalType(type) || FLOAT_TYPE.test(type) || (kind === "sqlite" && type === "numeric")) {
    const special = kind === "postgres" && /^(?:nan|[+-]?inf(?:inity)?)$/i.test(value);
    if (!NUMBER.test(value) && !special) return "Not a number";
    if (noSign && value.startsWith("-")) return "Must not be negative";
    return undefined;
  }
  if (BOOLEAN_TYPE.test(type)) {
    const ok = kind === "postgres" ? PG_BOOLEANS.has(value.toLowerCase()) : value === "0" || value === "1";
    return ok ? undefined : kind === "postgres" ? "Not a boolean (true or false)" : "Not a boolean (1 or 0)";
  }
  if (DATE_TYPE.test(type)) return isDate(value) ? undefined : "Not a date (YYYY-MM-DD)";
  if (DATETIME_TYPE.test(type)) {
    const zoned = kind === "postgres" && /time zone|tz$/.test(type) && !/without/.test(type);
    return isDateTime(value, zoned) ? undefined : "Not a date and time (YYYY-MM-DD HH:MM:SS)";
  }
  if (TIME_TYPE.test(type)) {
    const zoned = kind === "postgres" && /with time zone|timetz/.test(type) && !/without/.test(type);
    return isTime(value, zoned) ? undefined : "Not a time (HH:MM:SS)";
  }
  return undefined;
}

export interface CellProblem {
  column: string;
  value: string;
  problem: string;
}

// The pending values that their columns cannot take, in the order edits
// and new rows are kept. NULL is left to the server (a NOT NULL column says
// so itself).
export function pendingProblems(
  kind: DbKind,
  columns: readonly Pick<Column, "name" | "data_type" | "is_unsigned">[],
  changed: Iterable<ReadonlyMap<string, string | null>>,
): CellProblem[] {
  const byName = new Map<string, Pick<Column, "name" | "data_type" | "is_unsigned">>();
  for (const c of columns) if (!byName.has(c.name)) byName.set(c.name, c);
  const found: CellProblem[] = [];
  for (const values of changed) {
    for (const [column, value] of values) {
      if (value === null) continue;
      const c = byName.get(column);
      const problem = c && cellProblem(kind, c.data_type, value, c.is_unsigned);
      if (problem) found.push({ column, value, problem });
    }
  }
  return found;
}
