// Identifiers and value literals for statements the interface builds. Every
// name and value typed by a user or read from a server goes through here.
import type { DbKind } from "./kind";

// A build refused because the statement could not say what the user meant.
export class SqlBuildError extends Error {
  override name = "SqlBuildError";
}

export type SqlValue = null | boolean | number | bigint | string;

// Backticks on MySQL/MariaDB, double quotes elsewhere, the quote character
// doubled inside. An empty name stays empty ("" or ``): the server rejects it
// with its own message.
export function quoteIdent(kind: DbKind, name: string): string {
  if (name.includes("\0")) throw new SqlBuildError(`the name "${visible(name)}" contains a NUL character`);
  const q = kind === "mysql" ? "`" : '"';
  return q + name.replaceAll(q, q + q) + q;
}

// A table, optionally in a schema (a PostgreSQL schema or an attached SQLite
// database).
export interface TableRef {
  name: string;
  schema?: string;
}

export function quoteTable(kind: DbKind, table: string | TableRef): string {
  if (typeof table === "string") return quoteIdent(kind, table);
  const name = quoteIdent(kind, table.name);
  return table.schema ? `${quoteIdent(kind, table.schema)}.${name}` : name;
}

const INTEGER_TYPE =
  /^(?:unsigned\s+)?(?:(?:tiny|small|medium|big)\s*)?int(?:eger|2|4|8)?(?:\s*\(\s*\d+\s*\))?(?:\s+(?:unsigned|signed|zerofill))*$|^(?:small|big)?serial[248]?$/i;
const DECIMAL_TYPE = /^(?:decimal|numeric|dec|fixed)(?:\s*\(\s*\d+\s*(?:,\s*\d+\s*)?\))?(?:\s+(?:unsigned|zerofill))*$/i;
const INTEGER_TEXT = /^-?\d+$/;
const DECIMAL_TEXT = /^-?\d+(?:\.\d+)?$/;

// Whether a column's type (as the catalogue reports it: "bigint unsigned",
// "int(11)", "INTEGER", "int8") holds whole numbers.
export function isIntegerType(dataType: string | undefined): boolean {
  return dataType !== undefined && INTEGER_TYPE.test(dataType.trim());
}

export function isDecimalType(dataType: string | undefined): boolean {
  return dataType !== undefined && DECIMAL_TYPE.test(dataType.trim());
}

// The text of an exact number written bare for a column of that type, or
// undefined when the text must stay a quoted string. Integers beyond what a
// JavaScript number holds arrive as decimal text; quoted, MySQL would compare
// them with the column as floating-point numbers and match neighbouring rows.
export function exactNumberText(value: string, dataType: string | undefined): string | undefined {
  if (isIntegerType(dataType)) return INTEGER_TEXT.test(value) ? value : undefined;
  if (isDecimalType(dataType)) return DECIMAL_TEXT.test(value) ? value : undefined;
  return undefined;
}

// A value as a literal. `dataType`, when known, lets a whole number given as
// text be written bare for an integer or decimal column.
export function quoteLiteral(kind: DbKind, value: SqlValue, dataType?: string): string {
  if (value === null) return "NULL";
  switch (typeof value) {
    case "boolean":
      return value ? "TRUE" : "FALSE";
    case "bigint":
      return value.toString();
    case "number":
      if (!Number.isFinite(value)) return quoteText(kind, String(value));
      if (Number.isInteger(value) && !Number.isSafeInteger(value) && isIntegerType(dataType)) {
        throw new SqlBuildError(`the integer ${value} was rounded on its way here and cannot be written exactly`);
      }
      return String(value);
    case "string":
      return exactNumberText(value, dataType) ?? quoteText(kind, value);
    default:
      throw new SqlBuildError(`a value of type ${typeof value} cannot be written as SQL`);
  }
}

// Text between single quotes with single quotes doubled. MySQL/MariaDB also
// read backslash escapes inside quotes, so a backslash is doubled there and a
// NUL becomes \0. A raw NUL never goes into the statement (a C client would
// cut the text there): SQLite gets it from char(0); PostgreSQL text cannot
// hold it at all.
export function quoteText(kind: DbKind, text: string): string {
  if (kind === "mysql") {
    return `'${text.replaceAll("\\", "\\\\").replaceAll("'", "''").replaceAll("\0", "\\0")}'`;
  }
  const quoted = (part: string) => `'${part.replaceAll("'", "''")}'`;
  if (!text.includes("\0")) return quoted(text);
  if (kind === "postgres") {
    throw new SqlBuildError(`the text "${visible(text)}" contains a NUL character, which PostgreSQL cannot store`);
  }
  return `(${text.split("\0").map(quoted).join(" || char(0) || ")})`;
}

// A short, printable form of a name or value for an error message.
function visible(text: string): string {
  const shown = text.replaceAll("\0", "\\0");
  return shown.length > 60 ? `${shown.slice(0, 57)}...` : shown;
}
