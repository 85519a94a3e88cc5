// The editor's one completion source: fixed keywords, the dialect's words
// and, where a table name fits, the tables of the tab's database.
import type { Completion, CompletionContext, CompletionResult, CompletionSource } from "@codemirror/autocomplete";
import type { DialectWords } from "./dialect";

export const fixedKeywords = [
  "SELECT", "FROM", "WHERE", "JOIN", "LEFT", "RIGHT", "INNER", "OUTER", "GROUP", "BY",
  "ORDER", "LIMIT", "INSERT", "UPDATE", "DELETE", "VALUES", "CREATE", "ALTER", "DROP",
] as const;

// A word that names a table next, then white space and what is typed of the
// name so far (quotes included).
const tablePosition = /\b(?:FROM|JOIN|INTO|UPDATE|TABLE|DESCRIBE|EXPLAIN)\s+[\w`"]*$/i;

export function wantsTables(before: string): boolean {
  return tablePosition.test(before.slice(-100));
}

// The candidates for a context: the union of the lists (exact text decides
// duplicates, so SELECT and select are both offered), each typed by its
// lower-case form.
export function candidates(words: DialectWords, tables: readonly string[], withTables: boolean): Completion[] {
  const keywordSet = new Set<string>(words.keywords);
  for (const k of fixedKeywords) keywordSet.add(k.toLowerCase());
  const typeSet = new Set(words.types);
  const builtinSet = new Set(words.builtin);
  const seen = new Set<string>();
  const out: Completion[] = [];
  const lists: readonly (readonly string[])[] = [fixedKeywords, words.keywords, words.builtin, words.types, withTables ? tables : []];
  for (const list of lists) {
    for (const label of list) {
      if (seen.has(label)) continue;
      seen.add(label);
      const lower = label.toLowerCase();
      const type = keywordSet.has(lower) ? "keyword" : typeSet.has(lower) ? "type" : builtinSet.has(lower) ? "function" : "table";
      out.push({ label, type });
    }
  }
  return out;
}

export function sqlCompletionSource(words: DialectWords, tables: readonly string[]): CompletionSource {
  // Built once per configuration; a context only picks one of the two lists.
  let plain: Completion[] | null = null;
  let full: Completion[] | null = null;
  return (context: CompletionContext): CompletionResult | null => {
    const word = context.matchBefore(/\w*/);
    if (!word || (word.from === word.to && !context.explicit)) return null;
    const before = context.state.sliceDoc(Math.max(0, context.pos - 100), context.pos);
    const withTables = context.explicit || wantsTables(before);
    const options = withTables
      ? (full ??= candidates(words, tables, true))
      : (plain ??= candidates(words, tables, false));
    return narrowing(word.from, options, "", options);
  };
}

// Whether the popup's fuzzy filter could match `label` to `typed`: the
// filter never matches a word without all of the typed characters in order,
// each as typed or in its other case. Checks nothing more, so the options it
// keeps are always a superset of those the filter shows.
export function couldMatch(typed: string): (label: string) => boolean {
  const chars: number[] = [];
  const folded: number[] = [];
  for (const part of typed) {
    chars.push(part.codePointAt(0)!);
    const upper = part.toUpperCase();
    folded.push((upper === part ? part.toLowerCase() : upper).codePointAt(0)!);
  }
  return (label) => {
    let k = 0;
    for (let i = 0; i < label.length && k < chars.length; ) {
      const c = label.codePointAt(i)!;
      if (c === chars[k] || c === folded[k]) k++;
      i += c > 0xffff ? 2 : 1;
    }
    return k === chars.length;
  };
}

// A result whose options are those of `all` that the word typed so far
// could match. The popup filters and ranks the options again at every
// keystroke; handing it only those left keeps a keystroke from ranking
// hundreds of words (a longer word can only match fewer: the list narrows
// from the last one while the word grows).
function narrowing(from: number, all: Completion[], typed: string, options: Completion[]): CompletionResult {
  return {
    from,
    options,
    update: (_current, start, end, context) => {
      const text = context.state.sliceDoc(start, end);
      // No longer a word: the source is asked again.
      if (!/^\w*$/.test(text)) return null;
      if (text === "") return narrowing(start, all, text, all);
      const base = text.startsWith(typed) ? options : all;
      const could = couldMatch(text);
      return narrowing(start, all, text, base.filter((o) => could(o.label)));
    },
  };
}
