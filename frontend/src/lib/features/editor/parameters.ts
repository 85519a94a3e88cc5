// Placeholders of a statement (as the backend's splitter finds them) and
// the values a user gives them: which values to ask for, and the text and
// bound values the backend runs, each value bound as a real parameter.
import type { BoundParam } from "$lib/sql/quote";
import type { StatementRange } from "$lib/types";

export type ParameterKind = "text" | "number" | "null";

export interface ParameterValue {
  kind: ParameterKind;
  value: string;
}

// One value to ask for: every `:name` of a name is one, every `$N` of a
// number is one, each `?` is its own.
export interface Parameter {
  key: string;
  label: string;
}

export interface Occurrence {
  from: number;
  to: number;
  key: string;
}

export interface Placeholders {
  parameters: Parameter[];
  occurrences: Occurrence[];
}

export function placeholdersOf(ranges: readonly StatementRange[]): Placeholders {
  const parameters: Parameter[] = [];
  const occurrences: Occurrence[] = [];
  const seen = new Set<string>();
  let positional = 0;
  for (const r of ranges) {
    for (const p of r.placeholders) {
      let key = p.name;
      let label = p.name;
      if (p.name === "?") {
        positional++;
        key = `?${positional}`;
        label = `? #${positional}`;
      }
      if (!seen.has(key)) {
        seen.add(key);
        parameters.push({ key, label });
      }
      occurrences.push({ from: p.from, to: p.to, key });
    }
  }
  return { parameters, occurrences };
}

// The text with each placeholder written as the kind's own (`?` for
// MariaDB and SQLite, `$1`... for PostgreSQL, numbered by first use), and
// the keys of the values to bind, in their order there.
export function nativeText(text: string, found: Placeholders, kind: string): { sql: string; keys: string[] } {
  const numbers = new Map(found.parameters.map((p, i) => [p.key, i + 1]));
  let sql = "";
  let at = 0;
  const keys: string[] = [];
  for (const o of found.occurrences) {
    sql += text.slice(at, o.from);
    if (kind === "postgres") {
      sql += `$${numbers.get(o.key)}`;
    } else {
      sql += "?";
      keys.push(o.key);
    }
    at = o.to;
  }
  sql += text.slice(at);
  return { sql, keys: kind === "postgres" ? found.parameters.map((p) => p.key) : keys };
}

const INTEGER = /^[+-]?\d+$/;
const FLOAT = /^[+-]?(?:\d+\.?\d*|\.\d+)(?:[eE][+-]?\d+)?$/;

// The value as the backend binds it, or why it cannot be: whole numbers
// as integers (as text past what a JSON number holds exactly), others as
// floating point.
export function boundValue(v: ParameterValue): BoundParam | { error: string } {
  if (v.kind === "null") return { type: "null" };
  if (v.kind === "text") return { type: "text", value: v.value };
  const t = v.value.trim();
  if (INTEGER.test(t)) {
    const n = Number(t);
    return { type: "integer", value: Number.isSafeInteger(n) ? n : t.replace(/^\+/, "") };
  }
  if (FLOAT.test(t)) return { type: "float", value: Number(t) };
  return { error: "not a number" };
}
