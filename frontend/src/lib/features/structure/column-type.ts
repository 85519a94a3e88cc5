// A column's type as the structure editor edits it: a base type (what the
// type picker shows) and a length (the "Len" field), split from the type the
// catalogue read and composed back for the schema diff. Composing what was
// split gives back a type the server takes as the one it answered.
import type { DbKind } from "$lib/sql";

export interface TypeParts {
  base: string;
  length: string;
}

// MySQL answers UNSIGNED and ZEROFILL inside the type ("int(10) unsigned");
// the editor keeps them in the column's two flags, which the generator
// writes after the type.
const MYSQL_ATTRIBUTE = /^(unsigned|zerofill)$/i;

// Trailing words after which a length does not go: the length of
// "int unsigned" or "timestamp with time zone" sits after the first word.
const ATTRIBUTE_REST = /^(((un)?signed|zerofill)(\s+((un)?signed|zerofill))*|with(out)?\s+time\s+zone)$/i;

// Where the parenthesised part that starts at `open` ends: the index of its
// closing parenthesis, or -1. Parentheses nest, and those inside quoted
// enumeration values ("enum('a)','b')") do not count.
function closingParen(text: string, open: number): number {
  let depth = 0;
  for (let i = open; i < text.length; i++) {
    const c = text[i];
    if (c === "'" || c === '"') {
      const close = text.indexOf(c, i + 1);
      if (close < 0) return -1;
      // A doubled quote closes and reopens the same text.
      i = close;
      while (text[i + 1] === c) {
        const next = text.indexOf(c, i + 2);
        if (next < 0) return -1;
        i = next;
      }
    } else if (c === "(") {
      depth++;
    } else if (c === ")") {
      depth--;
      if (depth === 0) return i;
    }
  }
  return -1;
}

// Splits a type as the catalogue answers it. The first word and any words
// after the parentheses are the base; the text inside the parentheses right
// after the first word is the length.
export function splitType(dataType: string, kind: DbKind | undefined): TypeParts {
  const text = dataType.trim();
  const word = /^[A-Za-z0-9_]+/.exec(text);
  if (!word) return { base: text, length: "" };
  let at = word[0].length;
  while (at < text.length && /\s/.test(text[at])) at++;
  let length = "";
  let rest = text.slice(at);
  if (text[at] === "(") {
    const close = closingParen(text, at);
    if (close < 0) return { base: text, length: "" };
    length = text.slice(at + 1, close);
    rest = text.slice(close + 1);
  } else if (kind !== "mysql") {
    return { base: text, length: "" };
  }
  let words = rest.trim().split(/\s+/).filter(Boolean);
  if (kind === "mysql") words = words.filter((w) => !MYSQL_ATTRIBUTE.test(w));
  return { base: [word[0], ...words].join(" "), length };
}

// The type written into the diff. A length goes after the whole base unless
// the base's trailing words are attributes, where it goes after the first
// word. A MySQL VARCHAR or VARBINARY without one gets 255.
export function composeType(base: string, length: string, kind: DbKind | undefined): string {
  const type = base.trim();
  if (length === "") {
    const upper = type.toUpperCase();
    return kind === "mysql" && (upper === "VARCHAR" || upper === "VARBINARY") ? `${type}(255)` : type;
  }
  const word = /^[A-Za-z0-9_]+/.exec(type);
  if (word) {
    const rest = type.slice(word[0].length).trim();
    if (rest !== "" && ATTRIBUTE_REST.test(rest)) return `${word[0]}(${length}) ${rest}`;
  }
  return `${type}(${length})`;
}

// Base types that take the unsigned and zerofill options, and those that
// take a collation (compared lower-cased).
const NUMERIC = new Set(["int", "tinyint", "smallint", "mediumint", "bigint", "decimal", "float", "double", "real", "numeric"]);
const TEXTUAL = new Set(["varchar", "text", "char", "longtext", "mediumtext", "tinytext"]);

export function isNumericBase(base: string): boolean {
  return NUMERIC.has(base.trim().toLowerCase());
}

export function isTextBase(base: string): boolean {
  return TEXTUAL.has(base.trim().toLowerCase());
}

// What the type picker offers for each kind, most used first; any other
// type can be typed in.
export const MYSQL_TYPES = [
  "VARCHAR", "INT", "BIGINT", "TINYINT", "SMALLINT", "MEDIUMINT", "DECIMAL", "NUMERIC", "FLOAT", "DOUBLE", "BIT",
  "BOOLEAN", "CHAR", "TEXT", "TINYTEXT", "MEDIUMTEXT", "LONGTEXT", "BINARY", "VARBINARY", "BLOB", "TINYBLOB",
  "MEDIUMBLOB", "LONGBLOB", "DATE", "TIME", "DATETIME", "TIMESTAMP", "YEAR", "ENUM", "SET", "JSON", "GEOMETRY",
  "POINT", "LINESTRING", "POLYGON",
] as const;

export const POSTGRES_TYPES = [
  "VARCHAR", "TEXT", "INTEGER", "BIGINT", "SMALLINT", "SERIAL", "BIGSERIAL", "SMALLSERIAL", "NUMERIC", "DECIMAL",
  "REAL", "DOUBLE PRECISION", "MONEY", "BOOLEAN", "CHAR", "BYTEA", "DATE", "TIME", "TIMETZ", "TIMESTAMP",
  "TIMESTAMPTZ", "INTERVAL", "UUID", "JSON", "JSONB", "XML", "INET", "CIDR", "MACADDR", "BIT", "VARBIT", "TSVECTOR",
  "TSQUERY", "POINT", "LINE", "POLYGON", "INT4RANGE", "INT8RANGE", "NUMRANGE", "TSRANGE", "TSTZRANGE", "DATERANGE",
] as const;

// SQLite takes any type name and keeps a value by the name's affinity:
// the five of its own, then common names with the affinity they get.
export const SQLITE_TYPES = [
  "INTEGER", "TEXT", "REAL", "NUMERIC", "BLOB", "ANY", "VARCHAR", "CHAR", "BOOLEAN", "DATE", "DATETIME",
  "TIMESTAMP", "DECIMAL", "DOUBLE", "FLOAT", "BIGINT",
] as const;

// The picker's items: the kind's list, then the current base when the list
// lacks it (compared exactly).
export function typeChoices(kind: DbKind | undefined, current: string): string[] {
  const list: string[] = [...(kind === "mysql" ? MYSQL_TYPES : kind === "sqlite" ? SQLITE_TYPES : POSTGRES_TYPES)];
  if (current !== "" && !list.includes(current)) list.push(current);
  return list;
}
