import { CompletionContext, type Completion, type CompletionResult } from "@codemirror/autocomplete";
import { EditorState } from "@codemirror/state";
import { describe, expect, it } from "vitest";
import { fixedKeywords, sqlCompletionSource, wantsTables } from "./completion";
import { dialectFor, dialectWords } from "./dialect";

const tables = ["users", "orders", "Order_Items"];

// Completes at the "|" of `text`.
function complete(driver: string, text: string, explicit = false, tableList = tables): CompletionResult | null {
  const pos = text.indexOf("|");
  const doc = text.replace("|", "");
  const state = EditorState.create({ doc });
  const source = sqlCompletionSource(dialectWords(dialectFor(driver)), tableList);
  return source(new CompletionContext(state, pos, explicit)) as CompletionResult | null;
}

const labels = (r: CompletionResult | null) => r?.options.map((o) => o.label) ?? [];
const typeOf = (r: CompletionResult | null, label: string) => r?.options.find((o: Completion) => o.label === label)?.type;

describe("completion", () => {
  it.each([
    // text, explicit, offers tables
    ["SELECT * FROM u|", false, true],
    ["select * from `u|", false, true],
    ['SELECT * FROM "Ord|', false, true],
    ["INSERT INTO o|", false, true],
    ["update\n\tus|", false, true],
    ["DESCRIBE u|", false, true],
    ["SELECT * FROM users u JOIN o|", false, true],
    ["ALTER TABLE o|", false, true],
    // Not after a table word, or a word that only contains one.
    ["SELECT sel|", false, false],
    ["SELECT * FROMAGE u|", false, false],
    ["SELECT * FROM users WHERE i|", false, false],
    ["SELECT * FROM users, o|", false, false],
    ["SELECT * FROM|", false, false],
    // Ctrl-Space offers them anywhere.
    ["SELECT sel|", true, true],
    ["|", true, true],
  ])("%j (explicit %s) offers tables: %s", (text, explicit, offers) => {
    const r = complete("mysql", text, explicit);
    expect(r).not.toBeNull();
    expect(labels(r).includes("users")).toBe(offers);
  });

  it.each([
    // Nothing typed and not asked for: nothing.
    ["SELECT * FROM |", false],
    ["SELECT |", false],
    ["|", false],
    ["SELECT a.|", false],
  ])("%j offers nothing unless asked", (text, explicit) => {
    expect(complete("postgres", text, explicit)).toBeNull();
  });

  it("replaces the word before the cursor", () => {
    const r = complete("mysql", "SELECT * FROM or|");
    expect(r?.from).toBe("SELECT * FROM ".length);
  });

  it("narrows its options as the word grows to those the popup's filter could match, and asks again past the word", () => {
    const first = complete("postgres", "SELECT * FROM o|", true)!;
    const at = "SELECT * FROM ".length;
    // The answer as the word in the editor reads `word`.
    const typing = (r: CompletionResult, word: string) => {
      const state = EditorState.create({ doc: `SELECT * FROM ${word}` });
      return r.update!(r, at, state.doc.length, new CompletionContext(state, state.doc.length, false));
    };
    const ord = typing(typing(first, "or")!, "Ord")!;
    // Its letters in order, either case: "Ord" keeps "Order_Items", "orders",
    // "ORDER" and words holding them apart ("password").
    expect(labels(ord)).toEqual(labels(first).filter((l) => /o.*r.*d/i.test(l)));
    expect(labels(ord)).toEqual(expect.arrayContaining(["Order_Items", "orders", "ORDER", "password"]));
    expect(labels(ord)).not.toContain("users");
    // Backspace to a shorter word: narrowed from the whole list again.
    expect(labels(typing(ord, "u"))).toEqual(labels(first).filter((l) => /u/i.test(l)));
    expect(labels(typing(ord, ""))).toEqual(labels(first));
    // Not a word any more: null, and the popup asks the source again.
    expect(typing(ord, "Ord.")).toBeNull();
  });

  it("offers both spellings of a keyword and types each candidate", () => {
    const r = complete("postgres", "SELECT * FROM us|");
    const all = labels(r);
    expect(all).toContain("SELECT");
    expect(all).toContain("select");
    expect(new Set(all).size).toBe(all.length);
    expect(typeOf(r, "SELECT")).toBe("keyword");
    expect(typeOf(r, "jsonb")).toBe("type");
    expect(typeOf(r, "users")).toBe("table");
    expect(typeOf(r, "Order_Items")).toBe("table");
    // MySQL's built-in names are functions; none has a boost.
    const m = complete("mysql", "SELECT gr|");
    expect(typeOf(m, "charset")).toBe("function");
    expect(typeOf(m, "longtext")).toBe("type");
    expect(m?.options.every((o) => o.boost === undefined)).toBe(true);
  });

  it("matches a table by its lower-case form: a table named like a keyword is a keyword", () => {
    const r = complete("mysql", "SELECT * FROM S|", false, ["Select", "Users"]);
    expect(typeOf(r, "Select")).toBe("keyword");
    expect(typeOf(r, "Users")).toBe("table");
  });

  it("offers only the 19 fixed keywords without a connection, and no tables there", () => {
    expect(fixedKeywords.length).toBe(19);
    expect(labels(complete("", "SEL|"))).toEqual([...fixedKeywords]);
    expect(labels(complete("", "SELECT * FROM u|", true, []))).toEqual([...fixedKeywords]);
  });

  it("reads the table words over the last 100 characters only", () => {
    expect(wantsTables(`FROM ${"x".repeat(94)}`)).toBe(true);
    expect(wantsTables(`FROM ${"x".repeat(96)}`)).toBe(false);
  });
});

describe("column completion", () => {
  // Columns by table, as the backend would list them; `asked` records the
  // tables asked for before their columns were there.
  function source(known: Record<string, string[]>) {
    const asked: string[] = [];
    const have = new Map<string, string[]>();
    return {
      asked,
      arrive: (table: string) => have.set(table, known[table]),
      columns: {
        columns: (ref: { table: string }) => {
          if (!(ref.table in known)) return [];
          if (!have.has(ref.table)) {
            asked.push(ref.table);
            return undefined;
          }
          return have.get(ref.table);
        },
      },
    };
  }
  const at = (text: string, columns: ReturnType<typeof source>["columns"], explicit = false) => {
    const pos = text.indexOf("|");
    const state = EditorState.create({ doc: text.replace("|", "") });
    const complete = sqlCompletionSource(dialectWords(dialectFor("postgres")), tables, columns);
    return complete(new CompletionContext(state, pos, explicit)) as CompletionResult | null;
  };

  it("after an alias's dot offers that table's columns only, once they have come", () => {
    const s = source({ users: ["id", "name"], orders: ["id", "total"] });
    const text = "SELECT u.| FROM users u JOIN orders o ON o.id = u.id";
    expect(labels(at(text, s.columns))).toEqual([]);
    expect(s.asked).toEqual(["users"]);
    s.arrive("users");
    const r = at(text, s.columns);
    expect(labels(r)).toEqual(["id", "name"]);
    expect(r?.from).toBe("SELECT u.".length);
    s.arrive("orders");
    expect(labels(at("SELECT o.to| FROM users u JOIN orders o", s.columns))).toEqual(["id", "total"]);
    expect(at("SELECT o.to| FROM users u JOIN orders o", s.columns)?.from).toBe("SELECT o.".length);
  });

  it("offers the columns of every table of the statement where a column goes, before the keywords", () => {
    const s = source({ users: ["id", "name"], orders: ["id", "total"] });
    s.arrive("users");
    s.arrive("orders");
    const where = labels(at("SELECT * FROM users u JOIN orders o ON 1 WHERE t|", s.columns));
    expect(where.slice(0, 3)).toEqual(["id", "name", "total"]);
    expect(where).toContain("SELECT");
    // Not where a table goes.
    const columnsOf = (r: CompletionResult | null) => r?.options.filter((o) => o.type === "column").map((o) => o.label);
    expect(columnsOf(at("SELECT * FROM us|", s.columns))).toEqual([]);
    // Only this statement's tables.
    expect(columnsOf(at("SELECT * FROM orders; SELECT n| FROM users", s.columns))).toEqual(["id", "name"]);
  });
});
