// The grid's selection and how mouse and keys change it, as pure functions.
//
// Either rows are selected through the row-number column (then the column
// fields are -1 and focusedRow/anchorRow name the last row clicked), or a
// cell range is: the rectangle between the anchor and the focused cell.
import type { CopySelection } from "$lib/types";
import { RowSet } from "./rowSet";

export interface Selection {
  readonly focusedRow: number;
  readonly focusedCol: number;
  readonly anchorRow: number;
  readonly anchorCol: number;
  readonly rows: RowSet;
  // Where a shift-click row range starts.
  readonly rowAnchor: number;
}

export interface Mods {
  shift: boolean;
  // Ctrl, or Cmd on macOS.
  mod: boolean;
}

export interface CellRange {
  rowStart: number;
  rowEnd: number;
  colStart: number;
  colEnd: number;
}

export const emptySelection: Selection = {
  focusedRow: -1,
  focusedCol: -1,
  anchorRow: -1,
  anchorCol: -1,
  rows: RowSet.empty,
  rowAnchor: -1,
};

const cell = (row: number, col: number, anchorRow = row, anchorCol = col): Selection => ({
  focusedRow: row,
  focusedCol: col,
  anchorRow,
  anchorCol,
  rows: RowSet.empty,
  rowAnchor: -1,
});

// The rectangle of the cell range, or null while rows are selected or no
// corner names a cell. A corner without a column takes the other's.
export function cellRange(s: Selection): CellRange | null {
  if (!s.rows.isEmpty || s.focusedRow < 0 || s.anchorRow < 0) return null;
  if (s.focusedCol < 0 && s.anchorCol < 0) return null;
  const fc = s.focusedCol < 0 ? s.anchorCol : s.focusedCol;
  const ac = s.anchorCol < 0 ? s.focusedCol : s.anchorCol;
  return {
    rowStart: Math.min(s.focusedRow, s.anchorRow),
    rowEnd: Math.max(s.focusedRow, s.anchorRow),
    colStart: Math.min(fc, ac),
    colEnd: Math.max(fc, ac),
  };
}

export function isCellSelected(s: Selection, row: number, col: number): boolean {
  const r = cellRange(s);
  return r !== null && row >= r.rowStart && row <= r.rowEnd && col >= r.colStart && col <= r.colEnd;
}

export function isFocused(s: Selection, row: number, col: number): boolean {
  return s.focusedRow === row && s.focusedCol === col && s.rows.isEmpty;
}

// The footer's text: "3 rows", "4 × 2 cells", or "" for a single cell or none.
export function selectionText(s: Selection): string {
  const n = s.rows.size;
  if (n > 0) return `${n} row${n === 1 ? "" : "s"}`;
  const r = cellRange(s);
  if (r === null) return "";
  const rows = r.rowEnd - r.rowStart + 1;
  const cols = r.colEnd - r.colStart + 1;
  return rows * cols > 1 ? `${rows} × ${cols} cells` : "";
}

// Whether anything would be copied: rows, or a range (a single cell included).
export function hasSelection(s: Selection): boolean {
  return !s.rows.isEmpty || cellRange(s) !== null;
}

// ---- Mouse ----

export function pressCell(s: Selection, row: number, col: number, mods: Mods): Selection {
  if (mods.shift && !mods.mod && s.anchorRow >= 0) return cell(row, col, s.anchorRow, s.anchorCol);
  return cell(row, col);
}

// Moving over a cell with the button held: the anchor stays.
export function dragCell(s: Selection, row: number, col: number): Selection {
  if (s.anchorRow < 0) return cell(row, col);
  return cell(row, col, s.anchorRow, s.anchorCol);
}

const rowsSelected = (rows: RowSet, last: number, rowAnchor: number): Selection => ({
  focusedRow: last,
  focusedCol: -1,
  anchorRow: last,
  anchorCol: -1,
  rows,
  rowAnchor,
});

export function pressRowNumber(s: Selection, row: number, mods: Mods): Selection {
  if (mods.mod) return rowsSelected(s.rows.toggle(row), row, row);
  if (mods.shift) {
    const from = s.rowAnchor >= 0 ? s.rowAnchor : row;
    return rowsSelected(RowSet.between(from, row), row, from);
  }
  return rowsSelected(RowSet.of(row), row, row);
}

export function dragRowNumber(s: Selection, row: number): Selection {
  const from = s.rowAnchor >= 0 ? s.rowAnchor : row;
  return rowsSelected(RowSet.between(from, row), row, from);
}

// ---- Keyboard ----

export interface KeyOutcome {
  selection: Selection;
  // The cell to bring into view (col -1: the row only).
  reveal: { row: number; col: number } | null;
}

// What a key does to the selection, or null for a key the grid leaves alone.
// Copying is the grid's own business (it needs the rows).
export function pressKey(s: Selection, key: string, mods: Mods, rowCount: number, colCount: number): KeyOutcome | null {
  if (rowCount <= 0 || colCount <= 0) return null;
  const lastRow = rowCount - 1;
  const lastCol = colCount - 1;
  const at = (sel: Selection, row = sel.focusedRow, col = sel.focusedCol): KeyOutcome => ({
    selection: sel,
    reveal: { row, col },
  });
  const rowsOn = !s.rows.isEmpty;
  // A move of the focus, the anchor staying with Shift.
  const moveTo = (row: number, col: number): KeyOutcome => {
    if (mods.shift && s.anchorRow >= 0) return at(cell(row, col, s.anchorRow, s.anchorCol));
    return at(cell(row, col));
  };

  switch (key) {
    case "ArrowUp":
    case "ArrowDown":
    case "ArrowLeft":
    case "ArrowRight": {
      if (s.focusedRow < 0) return at(cell(0, 0), 0, 0);
      const vertical = key === "ArrowUp" || key === "ArrowDown";
      if (vertical) {
        const row = s.focusedRow + (key === "ArrowUp" ? -1 : 1);
        if (row < 0 || row > lastRow) return { selection: s, reveal: null };
        if (rowsOn && mods.shift) return at(rowsSelected(RowSet.between(s.rowAnchor, row), row, s.rowAnchor), row, -1);
        if (rowsOn) return at(cell(row, 0));
        return moveTo(row, s.focusedCol);
      }
      if (rowsOn) return at(cell(s.focusedRow, 0));
      const col = s.focusedCol + (key === "ArrowLeft" ? -1 : 1);
      if (col < 0 || col > lastCol) return { selection: s, reveal: null };
      return moveTo(s.focusedRow, col);
    }
    case "Home":
      if (mods.mod) return moveTo(0, 0);
      return moveTo(Math.max(s.focusedRow, 0), 0);
    case "End":
      if (mods.mod) return moveTo(lastRow, lastCol);
      return moveTo(Math.max(s.focusedRow, 0), lastCol);
    case "Escape":
      return { selection: emptySelection, reveal: null };
    case "a":
    case "A":
      if (!mods.mod) return null;
      if (rowsOn) return { selection: rowsSelected(RowSet.between(0, lastRow), s.focusedRow, s.rowAnchor), reveal: null };
      return { selection: cell(lastRow, lastCol, 0, 0), reveal: null };
    default:
      return null;
  }
}

// ---- What a copy covers ----

// The selection as the backend's copy call takes it: a range (a selection
// of one run of whole rows is a range over every column), a list of rows,
// or null when nothing is selected.
export function copySelection(s: Selection, colCount: number): CopySelection {
  const single = s.rows.single;
  if (single) return { row_start: single[0], row_end: single[1], col_start: 0, col_end: colCount - 1 };
  if (!s.rows.isEmpty) return { rows: s.rows.indices() };
  const r = cellRange(s);
  if (r === null) return null;
  return { row_start: r.rowStart, row_end: r.rowEnd, col_start: r.colStart, col_end: r.colEnd };
}
