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
// text be written bare for an integer or decimal column, and 0x… hex for a
// binary column be the kind's literal of its bytes.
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
    case "string": {
      const hex = binaryHex(kind, value, dataType);
      if (hex !== null) return kind === "postgres" ? `'\\x${hex.toLowerCase()}'::bytea` : `X'${hex}'`;
      return exactNumberText(value, dataType) ?? quoteText(kind, value);
    }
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

// A value sent beside a statement as a bound parameter, typed for the
// backend to bind: it never becomes part of the statement's text, so no
// server setting (standard_conforming_strings, NO_BACKSLASH_ESCAPES) can
// change what it means. Integers beyond a JavaScript number's range travel
// as their digits; "float" takes "NaN", "Infinity" and "-Infinity" as texts;
// bytes are hex digits.
export type BoundParam =
  | { type: "null" }
  | { type: "boolean"; value: boolean }
  | { type: "integer"; value: number | string }
  | { type: "float"; value: number | string }
  | { type: "text"; value: string }
  | { type: "bytes"; value: string };

// BIT(n) on MySQL/MariaDB takes a number (the text "1" would store 49).
const MYSQL_BIT_TYPE = /^bit(?:\s*\(\s*\d+\s*\))?$/i;
const BIT_TEXT = /^b'([01]*)'$/i;
const BINARY_TYPE: Record<Exclude<DbKind, "sqlite">, RegExp> = {
  mysql: /^(?:(?:var)?binary(?:\s*\(\s*\d+\s*\))?|(?:tiny|medium|long)?blob)$/i,
  postgres: /^bytea$/i,
};

// Whether a column of the declared type keeps bytes as bytes. On SQLite
// that is a column of BLOB affinity: its type names BLOB, or it has none
// (and no INT, CHAR, CLOB or TEXT, which come first in SQLite's rules).
function isBinaryType(kind: DbKind, type: string): boolean {
  if (kind !== "sqlite") return BINARY_TYPE[kind].test(type);
  return !/int|char|clob|text/i.test(type) && (type === "" || /blob/i.test(type));
}
// Binary cells are shown as 0x and their hex digits; written back as bytes.
const HEX_TEXT = /^0x((?:[0-9a-f]{2})*)$/i;

// The hex digits of a value written as 0x… for a binary column, or null.
function binaryHex(kind: DbKind, value: string, dataType: string | undefined): string | null {
  if (dataType === undefined || !isBinaryType(kind, dataType.trim())) return null;
  return HEX_TEXT.exec(value)?.[1] ?? null;
}

// The bound form of a value for a column of `dataType`: whole numbers for
// integer columns (and MySQL's BIT), bytes for hex text in a binary column,
// text otherwise (the server converts it to the column's type, exactly).
export function boundParam(kind: DbKind, value: SqlValue, dataType?: string): BoundParam {
  if (value === null) return { type: "null" };
  switch (typeof value) {
    case "boolean":
      return { type: "boolean", value };
    case "bigint":
      return { type: "integer", value: value.toString() };
    case "number":
      if (!Number.isFinite(value)) return { type: "float", value: String(value) };
      if (Number.isInteger(value)) {
        if (Number.isSafeInteger(value)) return { type: "integer", value };
        if (isIntegerType(dataType)) {
          throw new SqlBuildError(`the integer ${value} was rounded on its way here and cannot be written exactly`);
        }
      }
      return { type: "float", value };
    case "string": {
      const type = dataType?.trim() ?? "";
      if (isIntegerType(type) && INTEGER_TEXT.test(value)) return { type: "integer", value };
      if (kind === "mysql" && MYSQL_BIT_TYPE.test(type)) {
        if (/^\d+$/.test(value)) return { type: "integer", value };
        const bits = BIT_TEXT.exec(value);
        if (bits) return { type: "integer", value: BigInt(`0b${bits[1] || "0"}`).toString() };
      }
      const hex = binaryHex(kind, value, dataType);
      if (hex !== null) return { type: "bytes", value: hex };
      return { type: "text", value };
    }
    default:
      throw new SqlBuildError(`a value of type ${typeof value} cannot be written as SQL`);
  }
}

// How a statement builder writes a value: as a literal in the text (for a
// person to read or copy), or as a placeholder with the value bound beside
// it (for running).
export interface ValueWriter {
  value(value: SqlValue, dataType?: string): string;
  // Text that the builder writes as a text whatever the column, such as a
  // filter's value.
  text(value: string): string;
}

export function literalWriter(kind: DbKind): ValueWriter {
  return {
    value: (v, dataType) => quoteLiteral(kind, v, dataType),
    text: (v) => quoteText(kind, v),
  };
}

// Placeholders are the kind's own: "?" on MySQL and SQLite, "$1".. on
// PostgreSQL. The values land in `params`, in the order written.
export function paramWriter(kind: DbKind): ValueWriter & { params: BoundParam[] } {
  const params: BoundParam[] = [];
  const placeholder = (p: BoundParam) => {
    params.push(p);
    return kind === "postgres" ? `$${params.length}` : "?";
  };
  return {
    params,
    value: (v, dataType) => placeholder(boundParam(kind, v, dataType)),
    text: (v) => placeholder({ type: "text", value: v }),
  };
}

// A statement text with its bound values.
export interface BoundStatement {
  sql: string;
  params: BoundParam[];
}

export function bound(kind: DbKind, build: (writer: ValueWriter) => string): BoundStatement {
  const writer = paramWriter(kind);
  const sql = build(writer);
  return { sql, params: writer.params };
}
