// What a statement says around the cursor, for completion: the tables its
// FROM and JOIN clauses (and UPDATE, INTO) name with their aliases, and
// the clause the cursor is in. Quotes and comments are blanked first, so
// nothing inside them counts.

export interface TableRef {
  schema?: string;
  table: string;
  alias?: string;
}

// The text with every string, quoted name and comment replaced by blanks
// of the same length (quoted names keep their quotes, so that they still
// read as names).
export function blankOut(text: string): string {
  return text.replace(/"(?:[^"]|"")*"?|\x60(?:[^\x60]|\x60\x60)*\x60?|'(?:[^'\\]|\\.|'')*'?|--[^\n]*|#[^\n]*|\/\*[\s\S]*?(?:\*\/|$)/g, (m) =>
    m[0] === '"' || m[0] === "\x60" ? m : " ".repeat(m.length),
  );
}

const NAME = String.raw`(?:"(?:[^"]|"")+"|\x60(?:[^\x60]|\x60\x60)+\x60|\[[^\]]+\]|[A-Za-z_\u0080-\uffff][\w$\u0080-\uffff]*)`;
const REF = new RegExp(String.raw`^\s*(${NAME})(?:\s*\.\s*(${NAME}))?(?:\s+(?:AS\s+)?(${NAME}))?`, "i");
const STARTS = /\b(FROM|JOIN|UPDATE|INTO)\b/gi;

// Words that end a table reference rather than alias it.
const NOT_ALIAS = new Set(
  (
    "where join on left right inner outer cross natural full group order limit set using having union " +
    "window offset fetch for lateral straight_join values select returning into as when then else end " +
    "except intersect natural partition default use force ignore"
  ).split(" "),
);

export function unquote(name: string): string {
  const c = name[0];
  if (c === '"') return name.slice(1, -1).replace(/""/g, '"');
  if (c === "`") return name.slice(1, -1).replace(/``/g, "`");
  if (c === "[") return name.slice(1, -1);
  return name;
}

// The tables the statement names, in order, each once per mention.
export function tableRefs(statement: string): TableRef[] {
  const text = blankOut(statement);
  const refs: TableRef[] = [];
  for (const m of text.matchAll(STARTS)) {
    let at = m.index! + m[0].length;
    // FROM takes a list: a, b c, d AS e.
    for (;;) {
      const rest = text.slice(at);
      if (/^\s*\(/.test(rest)) break; // a subquery: its own FROM is found on its own
      const r = REF.exec(rest);
      if (!r) break;
      const [whole, first, second, alias] = r;
      if (NOT_ALIAS.has(first.toLowerCase())) break;
      const ref: TableRef = second ? { schema: unquote(first), table: unquote(second) } : { table: unquote(first) };
      let used = whole;
      if (alias && NOT_ALIAS.has(alias.toLowerCase())) {
        used = whole.slice(0, whole.length - alias.length).replace(/\s+(?:AS\s+)?$/i, "");
      } else if (alias) {
        ref.alias = unquote(alias);
      }
      refs.push(ref);
      at += used.length;
      const comma = /^\s*,/.exec(text.slice(at));
      if (!comma || m[1].toUpperCase() !== "FROM") break;
      at += comma[0].length;
    }
  }
  return refs;
}

// The table `qualifier` stands for: an alias first, then a table by name
// (letter case aside, as unquoted names go), then "schema.table".
export function resolveQualifier(refs: readonly TableRef[], qualifier: string[]): TableRef | null {
  const same = (a: string | undefined, b: string) => a !== undefined && a.toLowerCase() === b.toLowerCase();
  if (qualifier.length === 1) {
    const [q] = qualifier;
    return refs.find((r) => same(r.alias, q)) ?? refs.find((r) => same(r.table, q)) ?? { table: q };
  }
  const [schema, table] = qualifier.slice(-2);
  return refs.find((r) => same(r.schema, schema) && same(r.table, table)) ?? { schema, table };
}

const CLAUSE = /\b(SELECT|WHERE|ON|BY|HAVING|SET|AND|OR|NOT|WHEN|THEN|ELSE|CASE|FROM|JOIN|INTO|UPDATE|VALUES|LIMIT|OFFSET|TABLE|USING)\b/gi;
const COLUMN_CLAUSES = new Set(["SELECT", "WHERE", "ON", "BY", "HAVING", "SET", "AND", "OR", "NOT", "WHEN", "THEN", "ELSE", "CASE"]);

// Whether the cursor, after `before` (the statement up to it), is where a
// column name goes: in a SELECT list, WHERE, ON, ORDER BY, GROUP BY and the
// like.
export function wantsColumns(before: string): boolean {
  let last: string | null = null;
  for (const m of blankOut(before).matchAll(CLAUSE)) last = m[1].toUpperCase();
  return last !== null && COLUMN_CLAUSES.has(last);
}

// "a.", "s.t.", '"My Table".' before the cursor: the names before the
// final dot, unquoted.
const QUALIFIED = new RegExp(String.raw`(?:(${NAME})\s*\.\s*)?(${NAME})\.([\w$\u0080-\uffff]*)$`);

export function qualifierBefore(before: string): { names: string[]; typed: string } | null {
  const m = QUALIFIED.exec(before);
  if (!m) return null;
  const names = m[1] ? [unquote(m[1]), unquote(m[2])] : [unquote(m[2])];
  return { names, typed: m[3] };
}
