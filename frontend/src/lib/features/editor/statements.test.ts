import { describe, expect, it } from "vitest";
import type { StatementRange } from "$lib/types";
import cases from "./statement-ranges.cases.json";
import { sameLineOf, statementAt } from "./statements";

// The backend's answer for a case of the shared file, which its own test
// checks the splitter against: each statement found in order in the text.
function answer(text: string, statements: { text: string; placeholders: string[] }[]): StatementRange[] {
  let at = 0;
  return statements.map((s) => {
    const from = text.indexOf(s.text, at);
    if (from < 0) throw new Error(`statement not in its text: ${s.text}`);
    at = from + s.text.length;
    let p = from;
    const placeholders = s.placeholders.map((name) => {
      const i = s.text.indexOf(name, p - from) + from;
      p = i + name.length;
      return { from: i, to: p, name };
    });
    return { from, to: at, placeholders };
  });
}

describe("the statement under the cursor", () => {
  it.each(cases)("$name: every position inside a statement picks it", ({ text, statements }) => {
    const ranges = answer(text, statements);
    const sameLine = sameLineOf(text);
    for (const r of ranges) {
      for (const pos of [r.from, (r.from + r.to) >> 1, r.to]) expect(statementAt(ranges, pos, sameLine)).toBe(r);
    }
  });

  // "|" marks the cursor; null: no statement is run.
  const positions: [string, string | null][] = [
    ["SELECT 1;| SELECT 2", "SELECT 1"],
    ["SELECT 1; |SELECT 2", "SELECT 2"],
    ["SELECT 1; -- done|\nSELECT 2", "SELECT 1"],
    ["SELECT 1;\n|\nSELECT 2", null],
    ["SELECT 1;\n\n  |SELECT 2", "SELECT 2"],
    ["|  SELECT 1", "SELECT 1"],
    ["SELECT 1;\n  |", null],
    ["", null],
  ];
  it.each(positions)("%j runs %j", (marked, want) => {
    const pos = marked.indexOf("|");
    const text = marked.replace("|", "");
    const statements = text
      .split(";")
      .map((s) => s.replace(/--.*$/m, "").trim())
      .filter(Boolean)
      .map((t) => ({ text: t, placeholders: [] }));
    const ranges = answer(text, statements);
    const got = statementAt(ranges, pos, sameLineOf(text));
    expect(got ? text.slice(got.from, got.to) : null).toBe(want);
  });
});
