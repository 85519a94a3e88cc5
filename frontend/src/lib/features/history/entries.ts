// What the history panel shows of an entry, and its search.
import type { QueryHistory } from "$lib/types";

export const PREVIEW_LENGTH = 80;

// The query on one line: runs of white space as one space, ends trimmed,
// cut after 80 characters (whole characters, never half of a pair) with
// "...". Reads only as far as the cut: history queries can be long.
export function historyPreview(query: string): string {
  let out = "";
  let count = 0;
  let space = false;
  for (const ch of query) {
    if (/\s/.test(ch)) {
      space = count > 0;
      continue;
    }
    if (count === PREVIEW_LENGTH) return `${out}...`;
    if (space) {
      out += " ";
      space = false;
      if (++count === PREVIEW_LENGTH) return `${out}...`;
    }
    out += ch;
    count++;
  }
  return out;
}

// One formatter for all entries: making one per call is slow.
let timeFormat: Intl.DateTimeFormat | null = null;

// Formatting is slow enough to matter for a hundred entries shown again
// and again: each time text is formatted once.
const shownTimes = new Map<string, string>();

export function historyTime(createdAt: string): string {
  let shown = shownTimes.get(createdAt);
  if (shown === undefined) {
    if (shownTimes.size > 1000) shownTimes.clear();
    shown = formatTime(createdAt);
    shownTimes.set(createdAt, shown);
  }
  return shown;
}

// Formats the entries' times ahead of their first show: the first
// formatting loads the locale's data, which takes a while.
export function warmHistory(entries: readonly QueryHistory[]): void {
  for (const entry of entries) historyTime(entry.createdAt);
}

function formatTime(createdAt: string): string {
  if (!createdAt) return "";
  const at = new Date(createdAt);
  if (Number.isNaN(at.getTime())) return "";
  // The fields toLocaleString shows, in the user's format.
  timeFormat ??= new Intl.DateTimeFormat(undefined, {
    year: "numeric", month: "numeric", day: "numeric", hour: "numeric", minute: "numeric", second: "numeric",
  });
  return timeFormat.format(at);
}

// The text a search looks in, made once per entry: the query as shown (on
// one line) and the database name, in lower case.
const searchText = new WeakMap<QueryHistory, string>();

function haystack(entry: QueryHistory): string {
  let text = searchText.get(entry);
  if (text === undefined) {
    text = `${entry.query.replace(/\s+/g, " ").toLocaleLowerCase()}\n${(entry.database ?? "").toLocaleLowerCase()}\n${(entry.connectionName ?? "").toLocaleLowerCase()}`;
    searchText.set(entry, text);
  }
  return text;
}

// Entries whose query text or database name holds the text, ignoring case;
// white space in the query counts as one space, as the list shows it.
export function filterHistory(entries: readonly QueryHistory[], text: string): readonly QueryHistory[] {
  const wanted = text.replace(/\s+/g, " ").trim().toLocaleLowerCase();
  if (wanted === "") return entries;
  return entries.filter((e) => haystack(e).includes(wanted));
}
