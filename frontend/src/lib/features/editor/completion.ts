// The editor's one completion source: fixed keywords, the dialect's words
// and, where a table name fits, the tables of the tab's database.
import { startCompletion, type Completion, type CompletionContext, type CompletionResult, type CompletionSource } from "@codemirror/autocomplete";
import type { EditorState } from "@codemirror/state";
import type { ColumnSource } from "./columnCache";
import type { DialectWords } from "./dialect";
import { qualifierBefore, resolveQualifier, tableRefs, wantsColumns } from "./sqlContext";
import { currentStatement } from "./statements";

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

// The statement the cursor is in, as far as the text around it says: the
// backend's extent when the editor tracks one, else the text between the
// semicolons around the cursor (within a few thousand characters).
function statementAround(state: EditorState, pos: number): { text: string; offset: number } {
  const s = currentStatement(state);
  if (s && s.from <= pos && pos <= Math.max(s.to, pos)) {
    const to = Math.max(s.to, pos);
    return { text: state.sliceDoc(s.from, to), offset: s.from };
  }
  const from = Math.max(0, pos - 4000);
  const before = state.sliceDoc(from, pos);
  const start = from + before.lastIndexOf(";") + 1;
  const after = state.sliceDoc(pos, Math.min(state.doc.length, pos + 4000));
  const semi = after.indexOf(";");
  return { text: state.sliceDoc(start, semi === -1 ? pos + after.length : pos + semi), offset: start };
}

// Columns come before the keywords, in the table's own order.
const asColumn = (label: string, i: number): Completion => ({ label, type: "column", boost: Math.max(1, 99 - i) });

export function sqlCompletionSource(words: DialectWords, tables: readonly string[], columns: ColumnSource | null = null): CompletionSource {
  // Built once per configuration; a context only picks one of the two lists.
  let plain: Completion[] | null = null;
  let full: Completion[] | null = null;
  return (context: CompletionContext): CompletionResult | null => {
    const pos = context.pos;
    // Asked again once columns it had to fetch have come, if still there.
    const again = () => {
      const view = context.view;
      if (view && view.hasFocus && view.state.selection.main.head === pos) startCompletion(view);
    };
    if (columns) {
      const near = context.state.sliceDoc(Math.max(0, pos - 200), pos);
      const qualified = qualifierBefore(near);
      if (qualified) {
        const statement = statementAround(context.state, pos);
        const ref = resolveQualifier(tableRefs(statement.text), qualified.names);
        const names = ref ? (columns.columns(ref, again) ?? []) : [];
        return { from: pos - qualified.typed.length, options: names.map(asColumn), validFor: /^[\w$]*$/ };
      }
    }
    const word = context.matchBefore(/\w*/);
    if (!word || (word.from === word.to && !context.explicit)) return null;
    const before = context.state.sliceDoc(Math.max(0, pos - 100), pos);
    const withTables = context.explicit || wantsTables(before);
    const options = withTables
      ? (full ??= candidates(words, tables, true))
      : (plain ??= candidates(words, tables, false));
    if (columns && !wantsTables(before)) {
      const statement = statementAround(context.state, pos);
      if (wantsColumns(statement.text.slice(0, pos - statement.offset))) {
        const seen = new Set<string>();
        const found: Completion[] = [];
        for (const ref of tableRefs(statement.text)) {
          for (const name of columns.columns(ref, again) ?? []) {
            if (!seen.has(name)) {
              seen.add(name);
              found.push(asColumn(name, found.length));
            }
          }
        }
        if (found.length > 0) {
          const all = [...found, ...options];
          return narrowing(word.from, all, "", all);
        }
      }
    }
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
