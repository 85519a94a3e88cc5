// Where each result's statement stands in the text that was run, and the
// names its result tab goes by. The backend answers places as byte offsets
// in the UTF-8 text it was sent; the editor counts UTF-16 units.
import type { Tab } from "$lib/stores/tabs.svelte";
import type { SQLResult } from "$lib/types";

// The text a run sent, and where it started in the editor's document (the
// selection's start, or 0 for the whole text).
export interface RunSource {
  text: string;
  from: number;
  // The text as the user wrote it, when what ran differs (placeholders
  // turned into the kind's own).
  written?: string;
  // The line (from 1) and column (from 0) of `from` in the document.
  line: number;
  column: number;
}

// The text of the run whose results the tab shows.
export function runSource(tab: Tab): RunSource {
  return tab.local<RunSource>("results.source", () => ({ text: "", from: 0, line: 1, column: 0 }));
}

// Takes note of the text a run sends, cut from `doc` at `from` (as
// `written` there when the text sent differs).
export function noteRun(tab: Tab, text: string, from: number, doc: string, written = text): void {
  const before = doc.slice(0, from);
  const lastFeed = before.lastIndexOf("\n");
  Object.assign(runSource(tab), {
    text,
    from,
    written: written === text ? undefined : written,
    line: before.split("\n").length,
    column: from - (lastFeed + 1),
  });
}

// A statement's place in the document, and the fault the server found in
// it, in the document's units.
export interface StatementPlace {
  from: number;
  to: number;
  errorAt?: number;
}

// UTF-16 indices of the given UTF-8 byte offsets of `text`, in one pass
// whatever their number (a script of many statements is walked once). An
// offset inside a character or past the end maps to that character's start
// or the end.
export function byteOffsetsToIndices(text: string, offsets: readonly number[]): number[] {
  const order = offsets.map((_, i) => i).sort((a, b) => offsets[a] - offsets[b]);
  const out = new Array<number>(offsets.length);
  let bytes = 0;
  let i = 0;
  let next = 0;
  while (next < order.length) {
    const want = offsets[order[next]];
    if (bytes >= want || i >= text.length) {
      out[order[next++]] = i;
      continue;
    }
    const code = text.codePointAt(i)!;
    const size = code < 0x80 ? 1 : code < 0x800 ? 2 : code < 0x10000 ? 3 : 4;
    if (bytes + size > want) {
      out[order[next++]] = i;
      continue;
    }
    bytes += size;
    i += code >= 0x10000 ? 2 : 1;
  }
  return out;
}

// The places of the results' statements in the document; null for a
// result the backend gave none.
export function statementPlaces(source: RunSource, results: readonly SQLResult[]): (StatementPlace | null)[] {
  const offsets: number[] = [];
  for (const r of results) {
    if (r.statement_start === undefined || r.statement_end === undefined) continue;
    offsets.push(r.statement_start, r.statement_end);
    if (r.error_offset !== undefined) offsets.push(r.error_offset);
  }
  const indices = byteOffsetsToIndices(source.text, offsets);
  let k = 0;
  return results.map((r) => {
    if (r.statement_start === undefined || r.statement_end === undefined) return null;
    const place: StatementPlace = { from: source.from + indices[k++], to: source.from + indices[k++] };
    if (r.error_offset !== undefined) place.errorAt = source.from + indices[k++];
    return place;
  });
}

const TITLE_LENGTH = 32;

// The words of a statement as a tab names it: runs of blanks as one space;
// quoted names keep their quotes.
function words(statement: string): string[] {
  return statement.trim().split(/\s+/).filter(Boolean);
}

function cut(text: string, length = TITLE_LENGTH): string {
  return text.length > length ? `${text.slice(0, length - 1).trimEnd()}…` : text;
}

// A result tab's name: a query by what it reads ("SELECT … FROM Track"),
// anything else by its first words ("INSERT INTO Track", "UPDATE Album").
export function statementTitle(statement: string): string {
  const all = words(statement);
  if (all.length === 0) return "";
  const whole = all.join(" ");
  if (whole.length <= TITLE_LENGTH) return whole;
  const first = all[0].toUpperCase();
  if (first === "SELECT" || first === "WITH") {
    // The first FROM and the name after it, quoted names whole, a schema
    // before it kept.
    const from = /\s(from)\s+((?:"(?:[^"]|"")*"|`[^`]*`|\[[^\]]*\]|[^\s,;()"`[]+)(?:\.(?:"(?:[^"]|"")*"|`[^`]*`|\[[^\]]*\]|[^\s,;()"`[]+))*)/i.exec(whole);
    if (from) return cut(`${all[0]} … ${from[1]} ${from[2]}`, TITLE_LENGTH + 16);
  }
  const lead = /^(INSERT|REPLACE|DELETE|CREATE|ALTER|DROP|TRUNCATE)$/.test(first) ? 3 : 2;
  return cut(all.slice(0, lead).join(" "));
}

// What the server said of a failure besides its message, as the result
// shows it: "Error 1146 (42S02)", "SQLSTATE 42P01", "SQLite error 1".
export function errorCodeText(result: SQLResult, kind: string | undefined): string {
  const code = result.error_code ?? "";
  const state = result.error_sqlstate ?? "";
  if (kind === "sqlite") return code ? `SQLite error ${code}` : "";
  if (code && state) return `Error ${code} (SQLSTATE ${state})`;
  if (code) return `Error ${code}`;
  if (state) return `SQLSTATE ${state}`;
  return "";
}

// A place of the document at the run as the user reads it: "line 3,
// column 14" (both from 1).
export function lineAndColumn(source: RunSource, at: number): string {
  const inText = source.text.slice(0, Math.max(0, at - source.from));
  const feeds = inText.split("\n").length - 1;
  const column = feeds === 0 ? source.column + inText.length : inText.length - (inText.lastIndexOf("\n") + 1);
  return `line ${source.line + feeds}, column ${column + 1}`;
}

// Where `text` now stands in `doc`: at `near` when it is still there,
// otherwise its occurrence nearest to it; -1 when it is gone.
export function findNear(doc: string, text: string, near: number): number {
  if (text === "") return -1;
  if (doc.startsWith(text, near)) return near;
  let best = -1;
  for (let i = doc.indexOf(text); i >= 0; i = doc.indexOf(text, i + 1)) {
    if (best < 0 || Math.abs(i - near) < Math.abs(best - near)) best = i;
    if (i > near) break;
  }
  return best;
}

// The results' tabs: each named by its statement, the whole statement as
// its tooltip; the several results of one statement (a procedure's result
// sets) numbered after it. A result without a place keeps "Result N".
export function resultTabs(source: RunSource, results: readonly SQLResult[]): { title: string; statement: string }[] {
  const places = statementPlaces(source, results);
  const texts = places.map((p) => (p ? source.text.slice(p.from - source.from, p.to - source.from) : ""));
  const count = new Map<string, number>();
  for (const p of places) if (p) count.set(`${p.from}:${p.to}`, (count.get(`${p.from}:${p.to}`) ?? 0) + 1);
  const seen = new Map<string, number>();
  return places.map((p, i) => {
    const title = p ? statementTitle(texts[i]) : "";
    if (!p || title === "") return { title: `Result ${i + 1}`, statement: texts[i] };
    const key = `${p.from}:${p.to}`;
    if ((count.get(key) ?? 0) < 2) return { title, statement: texts[i] };
    const n = (seen.get(key) ?? 0) + 1;
    seen.set(key, n);
    return { title: `${title} (${n})`, statement: texts[i] };
  });
}
