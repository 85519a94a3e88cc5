// The palette's matching: every typed word must be found in an item's text,
// letters in order; whole-word and prefix matches rank first, then a run of
// letters inside a word, then letters spread out (fewer gaps first).

// Word starts of a text: after a non-letter or digit, or a lower-case
// letter followed by a capital (orderItems).
function isAsciiAlnum(code: number): boolean {
  return (code >= 48 && code <= 57) || (code >= 65 && code <= 90) || (code >= 97 && code <= 122);
}

function isWordStart(text: string, i: number): boolean {
  if (i === 0) return true;
  const p = text.charCodeAt(i - 1);
  const c = text.charCodeAt(i);
  if (p < 128 && c < 128) {
    if (!isAsciiAlnum(p)) return true;
    return p >= 97 && p <= 122 && c >= 65 && c <= 90;
  }
  const prev = text[i - 1];
  const ch = text[i];
  if (!/[\p{L}\p{N}]/u.test(prev)) return true;
  return prev === prev.toLowerCase() && ch !== ch.toLowerCase() && /\p{L}/u.test(ch);
}

// How well one typed word (lower case) matches `text` (whose lower-case form
// is `lower`); null when it does not.
function wordScore(word: string, text: string, lower: string): number | null {
  if (lower === word) return 1000;
  let best: number | null = null;
  for (let at = lower.indexOf(word); at !== -1; at = lower.indexOf(word, at + 1)) {
    const start = isWordStart(text, at);
    const end = at + word.length === lower.length || isWordStart(text, at + word.length);
    const s = start && end ? 900 : at === 0 ? 800 : start ? 700 : 500;
    if (best === null || s > best) best = s;
    if (best >= 900) break;
  }
  if (best !== null) return best;
  // Letters in order; each gap costs, a letter at a word start helps.
  let score = 300;
  let from = 0;
  let last = -1;
  for (const ch of word) {
    const i = lower.indexOf(ch, from);
    if (i === -1) return null;
    if (last !== -1 && i > last + 1) score -= Math.min(20, i - last - 1);
    if (isWordStart(text, i)) score += 5;
    last = i;
    from = i + 1;
  }
  return Math.max(1, score);
}

// The score of `text` for the query, or null when it does not match. An
// empty query matches everything with the same score.
export function matchScore(query: string, text: string, lower = text.toLowerCase()): number | null {
  return scoreWords(queryWords(query), text, lower);
}

function queryWords(query: string): string[] {
  return query.toLowerCase().split(/\s+/).filter(Boolean);
}

function scoreWords(words: readonly string[], text: string, lower: string): number | null {
  if (words.length === 0) return 0;
  let total = 0;
  for (const w of words) {
    const s = wordScore(w, text, lower);
    if (s === null) return null;
    total += s;
  }
  return total / words.length;
}

export interface Ranked<T> {
  item: T;
  score: number;
}

// The best `limit` items for the query, best first; among equals, shorter
// texts first, then the order given. Answers how many matched in all.
export function rank<T>(
  query: string,
  items: readonly T[],
  textOf: (item: T) => string,
  lowerOf: (item: T) => string,
  limit: number,
): { top: T[]; matched: number; all: readonly T[] } {
  const words = queryWords(query);
  if (words.length === 0) return { top: items.slice(0, limit), matched: items.length, all: items };
  const found: { item: T; score: number; len: number; at: number }[] = [];
  for (let i = 0; i < items.length; i++) {
    const item = items[i];
    const lower = lowerOf(item);
    // Most items lack the query's first letter: nothing more to do.
    if (lower.indexOf(words[0][0]) === -1) continue;
    const text = textOf(item);
    const s = scoreWords(words, text, lower);
    if (s !== null) found.push({ item, score: s, len: text.length, at: i });
  }
  const matched = found.length;
  // Every match in the order given, for a narrower query to start from.
  const all = found.map((f) => f.item);
  found.sort((a, b) => b.score - a.score || a.len - b.len || a.at - b.at);
  return { top: found.slice(0, limit).map((f) => f.item), matched, all };
}

// Ranks as the query grows: a query that only adds to the last one can only
// match among what the last one matched (each of its words is a word of
// the last one or that word made longer, and letters found in order stay
// found), so only those are read again.
export class Narrowing<T> {
  #items: readonly T[];
  #lastQuery = "";
  #lastMatched: readonly T[];

  constructor(
    items: readonly T[],
    readonly textOf: (item: T) => string,
    readonly lowerOf: (item: T) => string,
    readonly limit: number,
  ) {
    this.#items = items;
    this.#lastMatched = items;
  }

  rank(query: string): { top: T[]; matched: number } {
    const q = query.toLowerCase();
    const last = this.#lastQuery;
    const pool = last.trim() !== "" && q.startsWith(last) ? this.#lastMatched : this.#items;
    const out = rank(query, pool, this.textOf, this.lowerOf, this.limit);
    this.#lastQuery = q;
    this.#lastMatched = out.all;
    return { top: out.top, matched: out.matched };
  }
}
