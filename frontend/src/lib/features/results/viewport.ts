// Which rows and columns of the grid are in view, and where they go.
//
// Browsers cap an element's height (about 33 million px in Chromium, less in
// other engines), and a million rows of 28 px pass that. Past `maxScrollHeight`
// the scrollbar moves through a scaled space: the spacer is as tall as the
// cap, and a scroll position maps linearly onto the rows' own positions, so
// the thumb still reaches every row and rows still move a pixel per pixel
// when scrolled by the wheel near any point.
export const maxScrollHeight = 8_000_000;

export interface Vertical {
  // The spacer's height.
  height: number;
  // The rows' own offset at the top of the view.
  offset: number;
  // Rows [first, end) to render.
  first: number;
  end: number;
  // The spacer position of row `first`; row first+k sits k rows below.
  firstTop: number;
}

export function spacerHeight(rowCount: number, rowHeight: number): number {
  return Math.min(rowCount * rowHeight, maxScrollHeight);
}

// The rows' own offset for a scroll position (view: the body's visible height).
export function offsetForScroll(scrollTop: number, view: number, rowCount: number, rowHeight: number): number {
  const total = rowCount * rowHeight;
  const height = spacerHeight(rowCount, rowHeight);
  if (total <= height || height <= view) return scrollTop;
  const travel = height - view;
  return (Math.min(Math.max(scrollTop, 0), travel) * (total - view)) / travel;
}

// The inverse: the scroll position that shows the rows from `offset`.
export function scrollForOffset(offset: number, view: number, rowCount: number, rowHeight: number): number {
  const total = rowCount * rowHeight;
  const height = spacerHeight(rowCount, rowHeight);
  if (total <= height || height <= view) return offset;
  return (Math.min(Math.max(offset, 0), total - view) * (height - view)) / (total - view);
}

export function verticalWindow(
  scrollTop: number,
  view: number,
  rowCount: number,
  rowHeight: number,
  overscan = 4,
): Vertical {
  const height = spacerHeight(rowCount, rowHeight);
  const offset = offsetForScroll(scrollTop, view, rowCount, rowHeight);
  const first = Math.max(0, Math.floor(offset / rowHeight) - overscan);
  const end = Math.min(rowCount, Math.ceil((offset + Math.max(view, 0)) / rowHeight) + overscan);
  // Rows move with the scroll position; in the scaled space the view's top
  // shows row offset/rowHeight.
  const firstTop = scrollTop + first * rowHeight - offset;
  return { height, offset, first, end: Math.max(first, end), firstTop };
}

// The scroll position that brings row `row` into view by the nearest edge,
// or null when it is already in view.
export function scrollToRevealRow(
  row: number,
  scrollTop: number,
  view: number,
  rowCount: number,
  rowHeight: number,
): number | null {
  const offset = offsetForScroll(scrollTop, view, rowCount, rowHeight);
  const top = row * rowHeight;
  let next: number;
  if (top < offset) next = top;
  else if (top + rowHeight > offset + view) next = top + rowHeight - view;
  else return null;
  return scrollForOffset(next, view, rowCount, rowHeight);
}

// Column i's left edge (within the columns, after the row numbers); one
// entry more than columns, the last being the total width.
export function columnOffsets(widths: readonly number[]): number[] {
  const out = new Array<number>(widths.length + 1);
  out[0] = 0;
  for (let i = 0; i < widths.length; i++) out[i + 1] = out[i] + widths[i];
  return out;
}

// Columns [first, end) that overlap [left, left + view), with a margin.
export function columnWindow(offsets: readonly number[], left: number, view: number, overscan = 1): { first: number; end: number } {
  const n = offsets.length - 1;
  if (n <= 0) return { first: 0, end: 0 };
  // The last column starting at or before `left`.
  let lo = 0;
  let hi = n - 1;
  while (lo < hi) {
    const mid = (lo + hi + 1) >> 1;
    if (offsets[mid] <= left) lo = mid;
    else hi = mid - 1;
  }
  let end = lo;
  while (end < n && offsets[end] < left + view) end++;
  return { first: Math.max(0, lo - overscan), end: Math.min(n, end + overscan) };
}

// The scroll position that brings column `col` into view by the nearest edge,
// or null when it is in view.
export function scrollToRevealColumn(col: number, offsets: readonly number[], left: number, view: number): number | null {
  const start = offsets[col];
  const end = offsets[col + 1];
  if (start < left) return start;
  if (end > left + view) return Math.min(start, end - view);
  return null;
}
