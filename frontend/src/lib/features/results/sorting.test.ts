import { describe, expect, it } from "vitest";
import { columnSorts, cycleSort, type HeaderSort } from "./sorting";

const s = (key: string, descending = false): HeaderSort<string> => ({ key, descending });

describe("cycleSort", () => {
  it.each([
    ["a first click sorts ascending", [], "a", false, [s("a")]],
    ["again descending", [s("a")], "a", false, [s("a", true)]],
    ["a third time not at all", [s("a", true)], "a", false, []],
    ["another column replaces the sort", [s("a", true)], "b", false, [s("b")]],
    ["a click on one of several sorts by it alone", [s("a"), s("b", true)], "b", false, [s("b")]],
    ["shift adds a column after the others", [s("a")], "b", true, [s("a"), s("b")]],
    ["shift turns a column over in its place", [s("a"), s("b")], "a", true, [s("a", true), s("b")]],
    ["shift takes a descending column out", [s("a", true), s("b")], "a", true, [s("b")]],
    ["shift on nothing starts a sort", [], "a", true, [s("a")]],
  ] as const)("%s", (_, list, key, add, want) => {
    expect(cycleSort(list, key, add)).toEqual(want);
  });
});

describe("columnSorts", () => {
  it("marks each sorted column with its direction, ranked when several sort", () => {
    const names = ["id", "name", "city"];
    expect(columnSorts([s("city", true)], (c) => names[c], 3)).toEqual([null, null, { descending: true, rank: null }]);
    expect(columnSorts([s("name"), s("id", true)], (c) => names[c], 3)).toEqual([
      { descending: true, rank: 2 },
      { descending: false, rank: 1 },
      null,
    ]);
  });
});
