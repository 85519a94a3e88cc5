// How results read on screen: durations, cell texts, column widths, and the
// default name of an exported file.
import type { CellValue, SQLResult } from "$lib/types";

// A statement's duration from whole microseconds: "734 µs", "12.50 ms", "2.345 s".
export function durationText(micros: number | null | undefined): string {
  if (micros === undefined || micros === null || !Number.isFinite(micros)) return "N/A";
  if (micros < 1000) return `${Math.round(micros)} µs`;
  if (micros < 1_000_000) return `${(micros / 1000).toFixed(2)} ms`;
  return `${(micros / 1_000_000).toFixed(3)} s`;
}

// What a partial result says wherever its rows are counted: "Cancelled
// after 1,234 rows — partial result"; "" for a whole result.
export function partialText(result: Pick<SQLResult, "partial" | "row_count" | "rows">): string {
  if (!result.partial) return "";
  const n = result.row_count ?? result.rows?.length ?? 0;
  const rows = `${n.toLocaleString("en-US")} row${n === 1 ? "" : "s"}`;
  return result.partial === "cancelled"
    ? `Cancelled after ${rows} — partial result`
    : `Stopped at the memory limit after ${rows} — partial result`;
}

// A value as the grid writes it; null has no text of its own (the grid shows
// a muted NULL).
export function cellText(value: CellValue | undefined): string {
  if (value === null || value === undefined) return "";
  if (typeof value === "string") return value;
  return String(value);
}

// The size of a binary cell shown as 0x and hex digits, or undefined for
// anything else.
export function binaryBytes(value: CellValue | undefined): number | undefined {
  if (typeof value !== "string" || !value.startsWith("0x") || value.length % 2 !== 0) return undefined;
  return (value.length - 2) / 2;
}

export const minColumnWidth = 80;
const maxComputedWidth = 400;
const charWidth = 8;
const cellPadding = 32;
export const rowNumberWidth = 48;

// The row-number column wide enough for the largest number it shows (a
// digit of the grid's tabular figures is under 8.5 px), never narrower
// than 48.
export function rowNumberWidthFor(largest: number): number {
  const digits = String(Math.max(1, Math.floor(largest))).length;
  return Math.max(rowNumberWidth, Math.ceil(digits * 8.5) + 20);
}
// Widths come from this many rows at most, whatever the result's size.
export const widthSampleRows = 100;

// Each column's width from its name and its values in the first rows:
// 8 px a character plus 32, kept between 80 and 400. NULL counts as 4 letters.
export function columnWidths(columns: readonly string[], rows: readonly (readonly CellValue[])[]): number[] {
  const sample = Math.min(rows.length, widthSampleRows);
  return columns.map((name, c) => {
    let longest = name.length;
    for (let r = 0; r < sample; r++) {
      const v = rows[r]?.[c];
      const n = v === null || v === undefined ? 4 : cellText(v).length;
      if (n > longest) longest = n;
    }
    return Math.min(maxComputedWidth, Math.max(minColumnWidth, longest * charWidth + cellPadding));
  });
}

const two = (n: number) => String(n).padStart(2, "0");

// The tab's title made safe as a file name, then the local date and time:
// "Data: users" on 2 March 2025 at 09:05 gives "Data__users_20250302_0905".
export function defaultExportName(title: string | undefined, now: Date = new Date()): string {
  const base = (title || "Export").replace(/[^A-Za-z0-9_]/g, "_");
  const date = `${now.getFullYear()}${two(now.getMonth() + 1)}${two(now.getDate())}`;
  const time = `${two(now.getHours())}${two(now.getMinutes())}`;
  return `${base}_${date}_${time}`;
}

// The file name to save under: the trimmed text ("export" when empty) with
// the format's extension added unless it already ends with it as written.
// It is only a suggestion for the save dialog, but a folder separator in it
// would name another folder, so those become "_".
export function exportFileName(typed: string, format: string): string {
  const name = typed.trim().replace(/[/\\]/g, "_") || "export";
  return name.endsWith(`.${format}`) ? name : `${name}.${format}`;
}
