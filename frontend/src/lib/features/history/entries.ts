// What the history panel shows of an entry, and its search.
import type { QueryHistory } from "$lib/types";

export const PREVIEW_LENGTH = 80;

// The query on one line: runs of white space as one space, cut after 80
// characters (whole characters, never half of a pair) with "...".
export function historyPreview(query: string): string {
  const line = query.replace(/\s+/g, " ").trim();
  if (line.length <= PREVIEW_LENGTH) return line;
  const chars = Array.from(line);
  return chars.length <= PREVIEW_LENGTH ? line : `${chars.slice(0, PREVIEW_LENGTH).join("")}...`;
}

// The entry's time in the user's date and time format; "" when there is
// none or it cannot be read.
export function historyTime(createdAt: string): string {
  if (!createdAt) return "";
  const at = new Date(createdAt);
  return Number.isNaN(at.getTime()) ? "" : at.toLocaleString();
}

// The text a search looks in, made once per entry: the query as shown (on
// one line) and the database name, in lower case.
const searchText = new WeakMap<QueryHistory, string>();

function haystack(entry: QueryHistory): string {
  let text = searchText.get(entry);
  if (text === undefined) {
    text = `${entry.query.replace(/\s+/g, " ").toLocaleLowerCase()}\n${(entry.database ?? "").toLocaleLowerCase()}`;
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
