import { describe, expect, it } from "vitest";
import type { StatementRange } from "$lib/types";
import cases from "./statement-ranges.cases.json";
import { boundValue, nativeText, placeholdersOf, type ParameterValue } from "./parameters";

// The backend's answer for the one statement of a shared case, whose
// placeholders its own test checks the splitter against.
function answered(name: string): { text: string; ranges: StatementRange[] } {
  const c = cases.find((x) => x.name === name)!;
  const s = c.statements[0];
  const from = c.text.indexOf(s.text);
  let at = from;
  const placeholders = s.placeholders.map((p) => {
    const i = c.text.indexOf(p, at);
    at = i + p.length;
    return { from: i, to: at, name: p };
  });
  return { text: s.text, ranges: [{ from: 0, to: s.text.length, placeholders: placeholders.map((p) => ({ ...p, from: p.from - from, to: p.to - from })) }] };
}

describe("placeholders", () => {
  it("asks once per name or number and once per ?, and writes each kind's own placeholders", () => {
    const { text, ranges } = answered("placeholders of each form, none in strings or comments");
    const found = placeholdersOf(ranges);
    expect(found.parameters).toEqual([
      { key: "?1", label: "? #1" },
      { key: ":name", label: ":name" },
      { key: "$1", label: "$1" },
    ]);
    const maria = nativeText(text, found, "mysql");
    expect(maria.sql).toBe("SELECT ? , ?, ?, ':no', \"?\", `:x` -- ? :c\nFROM t WHERE a = ? /* $2 */");
    expect(maria.keys).toEqual(["?1", ":name", "$1", ":name"]);
    const pg = nativeText(text, found, "postgres");
    expect(pg.sql).toBe("SELECT $1 , $2, $3, ':no', \"?\", `:x` -- ? :c\nFROM t WHERE a = $2 /* $2 */");
    expect(pg.keys).toEqual(["?1", ":name", "$1"]);
  });

  it("leaves casts and operators alone on PostgreSQL", () => {
    const { text, ranges } = answered("PostgreSQL casts and the ? operator are not placeholders");
    const pg = nativeText(text, placeholdersOf(ranges), "postgres");
    expect(pg.sql).toBe("SELECT x::int, '1'::text, j ? 'k', $1, $2, arr[1:2] FROM t");
  });

  it.each<[ParameterValue, unknown]>([
    [{ kind: "text", value: " 42 " }, { type: "text", value: " 42 " }],
    [{ kind: "null", value: "ignored" }, { type: "null" }],
    [{ kind: "number", value: " 42 " }, { type: "integer", value: 42 }],
    [{ kind: "number", value: "-7" }, { type: "integer", value: -7 }],
    [{ kind: "number", value: "123456789012345678901" }, { type: "integer", value: "123456789012345678901" }],
    [{ kind: "number", value: "2.5e3" }, { type: "float", value: 2500 }],
    [{ kind: "number", value: ".5" }, { type: "float", value: 0.5 }],
    [{ kind: "number", value: "12abc" }, { error: "not a number" }],
    [{ kind: "number", value: "" }, { error: "not a number" }],
  ])("%j binds as %j", (v, want) => expect(boundValue(v)).toEqual(want));
});
