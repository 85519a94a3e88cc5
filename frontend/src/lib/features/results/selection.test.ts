import { describe, expect, it } from "vitest";
import { RowSet } from "./rowSet";
import {
  cellRange,
  copySelection,
  dragCell,
  dragRowNumber,
  emptySelection,
  pressCell,
  pressKey,
  pressRowNumber,
  selectionText,
  type Mods,
  type Selection,
} from "./selection";

const none: Mods = { shift: false, mod: false };
const shift: Mods = { shift: true, mod: false };
const mod: Mods = { shift: false, mod: true };

// A short way to write a user's actions: "c 2 1" presses cell (2,1), "r 3"
// a row number, "dc"/"dr" move over them with the button held, "k Key"
// presses a key; a trailing "+shift"/"+mod" holds that modifier.
function run(steps: string[], rows = 10, cols = 4): Selection {
  let s = emptySelection;
  for (const step of steps) {
    const [what, ...rest] = step.split(" ");
    const mods: Mods = { shift: rest.includes("+shift"), mod: rest.includes("+mod") };
    const args = rest.filter((a) => !a.startsWith("+"));
    const n = args.map(Number);
    if (what === "c") s = pressCell(s, n[0], n[1], mods);
    else if (what === "dc") s = dragCell(s, n[0], n[1]);
    else if (what === "r") s = pressRowNumber(s, n[0], mods);
    else if (what === "dr") s = dragRowNumber(s, n[0]);
    else if (what === "k") s = pressKey(s, args[0], mods, rows, cols)?.selection ?? s;
  }
  return s;
}

const summary = (s: Selection) => ({
  focus: [s.focusedRow, s.focusedCol],
  range: cellRange(s),
  rows: s.rows.indices(),
  text: selectionText(s),
});

const range = (rowStart: number, rowEnd: number, colStart: number, colEnd: number) => ({ rowStart, rowEnd, colStart, colEnd });

describe("grid selection", () => {
  it.each([
    // Mouse on cells.
    { steps: ["c 2 1"], focus: [2, 1], range: range(2, 2, 1, 1), rows: [], text: "" },
    { steps: ["c 2 1", "c 5 2 +shift"], focus: [5, 2], range: range(2, 5, 1, 2), rows: [], text: "4 × 2 cells" },
    { steps: ["c 2 1", "dc 3 3", "dc 1 0"], focus: [1, 0], range: range(1, 2, 0, 1), rows: [], text: "2 × 2 cells" },
    { steps: ["c 2 1", "c 4 3 +mod"], focus: [4, 3], range: range(4, 4, 3, 3), rows: [], text: "" },
    // Row numbers: shift-click 7 after 3 selects 3..7; ctrl-click 5 then leaves 4.
    { steps: ["r 3", "r 7 +shift"], focus: [7, -1], range: null, rows: [3, 4, 5, 6, 7], text: "5 rows" },
    { steps: ["r 3", "r 7 +shift", "r 5 +mod"], focus: [5, -1], range: null, rows: [3, 4, 6, 7], text: "4 rows" },
    { steps: ["r 6 +shift"], focus: [6, -1], range: null, rows: [6], text: "1 row" },
    { steps: ["r 2", "dr 4", "dr 0"], focus: [0, -1], range: null, rows: [0, 1, 2], text: "3 rows" },
    // A cell press ends the row selection and the other way round.
    { steps: ["r 2", "c 1 1"], focus: [1, 1], range: range(1, 1, 1, 1), rows: [], text: "" },
    { steps: ["c 1 1", "c 3 2 +shift", "r 4"], focus: [4, -1], range: null, rows: [4], text: "1 row" },
    // Keys.
    { steps: ["k ArrowDown"], focus: [0, 0], range: range(0, 0, 0, 0), rows: [], text: "" },
    { steps: ["c 2 1", "k ArrowDown", "k ArrowRight"], focus: [3, 2], range: range(3, 3, 2, 2), rows: [], text: "" },
    { steps: ["c 2 1", "k ArrowDown +shift", "k ArrowRight +shift"], focus: [3, 2], range: range(2, 3, 1, 2), rows: [], text: "2 × 2 cells" },
    { steps: ["c 0 0", "k ArrowUp", "k ArrowLeft"], focus: [0, 0], range: range(0, 0, 0, 0), rows: [], text: "" },
    { steps: ["c 9 3", "k ArrowDown", "k ArrowRight"], focus: [9, 3], range: range(9, 9, 3, 3), rows: [], text: "" },
    // ArrowRight with rows selected focuses the first cell of the focused row.
    { steps: ["r 3", "r 5 +shift", "k ArrowRight"], focus: [5, 0], range: range(5, 5, 0, 0), rows: [], text: "" },
    { steps: ["r 3", "k ArrowDown"], focus: [4, 0], range: range(4, 4, 0, 0), rows: [], text: "" },
    { steps: ["r 3", "k ArrowDown +shift", "k ArrowDown +shift"], focus: [5, -1], range: null, rows: [3, 4, 5], text: "3 rows" },
    { steps: ["c 4 2", "k Home"], focus: [4, 0], range: range(4, 4, 0, 0), rows: [], text: "" },
    { steps: ["c 4 2", "k End +shift"], focus: [4, 3], range: range(4, 4, 2, 3), rows: [], text: "1 × 2 cells" },
    { steps: ["c 4 2", "k Home +mod"], focus: [0, 0], range: range(0, 0, 0, 0), rows: [], text: "" },
    { steps: ["c 4 2", "k End +mod"], focus: [9, 3], range: range(9, 9, 3, 3), rows: [], text: "" },
    { steps: ["c 4 2", "k a +mod"], focus: [9, 3], range: range(0, 9, 0, 3), rows: [], text: "10 × 4 cells" },
    { steps: ["r 4", "k a +mod"], focus: [4, -1], range: null, rows: [0, 1, 2, 3, 4, 5, 6, 7, 8, 9], text: "10 rows" },
    { steps: ["c 4 2", "c 6 3 +shift", "k Escape"], focus: [-1, -1], range: null, rows: [], text: "" },
  ])("$steps", ({ steps, ...expected }) => {
    expect(summary(run(steps))).toEqual(expected);
  });

  it("leaves keys alone on an empty result and for keys it does not own", () => {
    expect(pressKey(emptySelection, "ArrowDown", none, 0, 3)).toBeNull();
    expect(pressKey(emptySelection, "ArrowDown", none, 3, 0)).toBeNull();
    expect(pressKey(emptySelection, "a", none, 3, 3)).toBeNull();
    expect(pressKey(emptySelection, "x", mod, 3, 3)).toBeNull();
    // Keys at an edge are still the grid's (the page must not scroll).
    const edge = pressKey(pressCell(emptySelection, 0, 0, none), "ArrowUp", none, 3, 3);
    expect(edge).toEqual({ selection: expect.anything(), reveal: null });
  });

  it("reveals the cell it moves to, and the top for the first arrow press", () => {
    expect(pressKey(emptySelection, "ArrowRight", none, 5, 5)?.reveal).toEqual({ row: 0, col: 0 });
    expect(pressKey(pressCell(emptySelection, 1, 1, none), "End", mod, 5, 5)?.reveal).toEqual({ row: 4, col: 4 });
  });

  it("selects every row of a million without listing them", () => {
    const s = pressKey(pressRowNumber(emptySelection, 10, none), "a", mod, 1_000_000, 5)!.selection;
    expect(s.rows.ranges).toEqual([[0, 999_999]]);
    expect(selectionText(s)).toBe("1000000 rows");
  });

  it.each([
    { steps: [], copy: null },
    { steps: ["c 1 2"], copy: { row_start: 1, row_end: 1, col_start: 2, col_end: 2 } },
    { steps: ["c 3 2", "c 1 0 +shift"], copy: { row_start: 1, row_end: 3, col_start: 0, col_end: 2 } },
    // One run of whole rows travels as a range over every column.
    { steps: ["r 2", "r 5 +shift"], copy: { row_start: 2, row_end: 5, col_start: 0, col_end: 3 } },
    { steps: ["r 5", "r 2 +mod", "r 8 +mod"], copy: { rows: [2, 5, 8] } },
  ])("copies $steps as $copy", ({ steps, copy }) => {
    expect(copySelection(run(steps), 4)).toEqual(copy);
  });
});

describe("row sets", () => {
  it("merge touching ranges and split on removal", () => {
    let s = RowSet.of(5).add(7).add(6).add(9);
    expect(s.ranges).toEqual([[5, 7], [9, 9]]);
    s = s.add(8);
    expect(s.ranges).toEqual([[5, 9]]);
    s = s.delete(7);
    expect(s.ranges).toEqual([[5, 6], [8, 9]]);
    expect([s.has(4), s.has(5), s.has(7), s.has(9), s.size]).toEqual([false, true, false, true, 4]);
    expect(s.toggle(7).single).toEqual([5, 9]);
    expect(RowSet.between(9, 3).indices()).toEqual([3, 4, 5, 6, 7, 8, 9]);
    expect(RowSet.of(1).delete(1).isEmpty).toBe(true);
  });
});
