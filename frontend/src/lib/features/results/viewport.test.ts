import { describe, expect, it } from "vitest";
import {
  columnOffsets,
  columnWindow,
  maxScrollHeight,
  offsetForScroll,
  scrollForOffset,
  scrollToRevealColumn,
  scrollToRevealRow,
  verticalWindow,
} from "./viewport";

const rowH = 28;

describe("grid viewport", () => {
  it("renders the rows in view with a margin, placed under the scroll position", () => {
    const w = verticalWindow(280, 280, 1000, rowH, 2);
    expect([w.height, w.first, w.end, w.firstTop]).toEqual([28_000, 8, 22, 8 * rowH]);
    // A short result renders all of itself.
    expect(verticalWindow(0, 500, 3, rowH)).toMatchObject({ first: 0, end: 3, height: 84 });
    expect(verticalWindow(0, 500, 0, rowH)).toMatchObject({ first: 0, end: 0 });
  });

  it("scales a result taller than the browser allows and still reaches its last row", () => {
    const rows = 10_000_000;
    const view = 600;
    const travel = maxScrollHeight - view;
    const bottom = verticalWindow(travel, view, rows, rowH, 0);
    expect(bottom.height).toBe(maxScrollHeight);
    expect(bottom.end).toBe(rows);
    // The last row's bottom edge meets the view's bottom edge.
    expect(bottom.firstTop + (rows - bottom.first) * rowH).toBeCloseTo(travel + view, 3);
    const middle = verticalWindow(travel / 2, view, rows, rowH, 0);
    expect(middle.first).toBe(Math.floor(((rows * rowH - view) / 2) / rowH));
    // Scroll position and offset map back and forth.
    for (const offset of [0, 123_456, rows * rowH - view]) {
      expect(offsetForScroll(scrollForOffset(offset, view, rows, rowH), view, rows, rowH)).toBeCloseTo(offset, 3);
    }
  });

  it.each([
    // row, scrollTop, expected (null: already in view)
    [5, 0, null],
    [20, 0, 21 * rowH - 280],
    [3, 200, 3 * rowH],
    [9, 0, null],
    [10, 0, 11 * rowH - 280],
  ])("reveals row %i from %i by the nearest edge", (row, top, expected) => {
    expect(scrollToRevealRow(row, top, 280, 1000, rowH)).toBe(expected);
  });

  it("finds the columns in view and reveals one by its nearest edge", () => {
    const offsets = columnOffsets([100, 100, 100, 100, 100]);
    expect(offsets).toEqual([0, 100, 200, 300, 400, 500]);
    expect(columnWindow(offsets, 0, 150, 0)).toEqual({ first: 0, end: 2 });
    expect(columnWindow(offsets, 250, 100, 0)).toEqual({ first: 2, end: 4 });
    expect(columnWindow(offsets, 250, 100, 1)).toEqual({ first: 1, end: 5 });
    expect(columnWindow([0], 0, 100)).toEqual({ first: 0, end: 0 });
    expect(scrollToRevealColumn(3, offsets, 0, 250)).toBe(150);
    expect(scrollToRevealColumn(0, offsets, 120, 250)).toBe(0);
    expect(scrollToRevealColumn(1, offsets, 50, 250)).toBeNull();
    // A column wider than the view shows its start.
    expect(scrollToRevealColumn(2, columnOffsets([10, 10, 900]), 0, 300)).toBe(20);
  });
});
