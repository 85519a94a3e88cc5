import { describe, expect, it } from "vitest";
import type { SQLResult } from "$lib/types";
import { byteOffsetsToIndices, findNear, lineAndColumn, resultTabs, statementPlaces, statementTitle } from "./statements";

const bytes = (s: string) => new TextEncoder().encode(s).length;

describe("byteOffsetsToIndices", () => {
  it("maps UTF-8 offsets onto the string's units, in any order, characters of every width", () => {
    const text = "SELECT 'ü€😀';\nSELECT 2";
    const second = text.indexOf("SELECT 2");
    const offsets = [bytes(text.slice(0, second)), 0, bytes("SELECT 'ü"), bytes("SELECT 'ü€😀'"), bytes(text), 999];
    expect(byteOffsetsToIndices(text, offsets)).toEqual([second, 0, 9, 13, text.length, text.length]);
    // Inside a character: that character's start.
    expect(byteOffsetsToIndices("ü", [1])).toEqual([0]);
  });
});

const r = (start: number, end: number, extra: Partial<SQLResult> = {}): SQLResult => ({
  statement_start: start, statement_end: end, ...extra,
});

describe("result tabs", () => {
  it("names each result by its statement, numbers one statement's several results, keeps Result N without a place", () => {
    const text = "SELECT TrackId, Name, Composer FROM Track WHERE x = 1;\nCALL two();\nupdate Album set Title = 'x' where AlbumId = 1";
    const at = (s: string) => bytes(text.slice(0, text.indexOf(s)));
    const call = [at("CALL"), at("CALL") + "CALL two()".length] as const;
    const tabs = resultTabs({ text, from: 0, line: 1, column: 0 }, [
      r(0, at(";\nCALL")),
      r(...call),
      r(...call),
      r(at("update"), bytes(text)),
      {},
    ]);
    expect(tabs.map((t) => t.title)).toEqual([
      "SELECT … FROM Track", "CALL two() (1)", "CALL two() (2)", "update Album", "Result 5",
    ]);
    expect(tabs[0].statement).toBe("SELECT TrackId, Name, Composer FROM Track WHERE x = 1");
  });

  it.each([
    ["SELECT 1", "SELECT 1"],
    ["select   *\n from   t", "select * from t"],
    ["WITH a AS (SELECT 1) SELECT * FROM a JOIN b ON true", "WITH … FROM a"],
    ["SELECT a, b, c, d, e, f, g, h FROM \"My Table\"; ", "SELECT … FROM \"My Table\""],
    ["SELECT a, b, c, d, e, f, g, h, i, j FROM sales.orders o", "SELECT … FROM sales.orders"],
    ["INSERT INTO invoice_line VALUES (1, 2, 3, 4, 5, 6)", "INSERT INTO invoice_line"],
    ["CREATE TABLE IF NOT EXISTS things (id INTEGER PRIMARY KEY)", "CREATE TABLE IF"],
    ["EXPLAIN ANALYZE SELECT * FROM a_rather_long_table_name", "EXPLAIN ANALYZE"],
  ])("%j is titled %j", (statement, title) => {
    expect(statementTitle(statement)).toBe(title);
  });
});

describe("places in the document", () => {
  it("puts a selection's statements and the server's fault where they stand in the document", () => {
    const doc = "-- notes\nSELECT 1;\n  SELECT nope FROM t;";
    const from = doc.indexOf("SELECT 1");
    const text = doc.slice(from);
    const nope = bytes(text.slice(0, text.indexOf("nope")));
    const places = statementPlaces({ text, from, line: 2, column: 0 }, [r(0, 8), r(bytes("SELECT 1;\n  "), bytes(text) - 1, { error_offset: nope })]);
    expect(places).toEqual([
      { from, to: from + 8 },
      { from: doc.indexOf("SELECT nope"), to: doc.length - 1, errorAt: doc.indexOf("nope") },
    ]);
    expect(lineAndColumn({ text, from, line: 2, column: 0 }, doc.indexOf("nope"))).toBe("line 3, column 10");
    expect(lineAndColumn({ text: "SELEC", from: 4, line: 1, column: 4 }, 4)).toBe("line 1, column 5");
  });

  it("finds a statement where it now is after edits, nearest its old place", () => {
    expect(findNear("SELECT 1; SELECT 1;", "SELECT 1", 10)).toBe(10);
    expect(findNear("-- new\nSELECT 1; x; SELECT 1;", "SELECT 1", 0)).toBe(7);
    expect(findNear("SELECT 2", "SELECT 1", 0)).toBe(-1);
  });
});
