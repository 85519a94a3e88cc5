import { describe, expect, it } from "vitest";
import { columnWidths, defaultExportName, durationText, exportFileName, partialText } from "./format";

describe("result texts", () => {
  it.each([
    [undefined, "N/A"],
    [0, "0 µs"],
    [734.4, "734 µs"],
    [999, "999 µs"],
    [1000, "1.00 ms"],
    [1200, "1.20 ms"],
    [12_500, "12.50 ms"],
    [999_999, "1000.00 ms"],
    [1_000_000, "1.000 s"],
    [2_345_000, "2.345 s"],
  ])("%s µs reads %s", (micros, text) => {
    expect(durationText(micros)).toBe(text);
  });

  it("sizes columns from the name and the first 100 rows only", () => {
    const rows = Array.from({ length: 200 }, (_, i) => ["ab", i === 150 ? "x".repeat(200) : "short", null, true]);
    // Two letters: the 80 px floor. A long text past row 100 is not read:
    // "short" (5) is beaten by the name "notes_column" (12). NULL counts 4.
    expect(columnWidths(["id", "notes_column", "n", "flag"], rows)).toEqual([80, 12 * 8 + 32, 80, 80]);
    expect(columnWidths(["t"], [["y".repeat(100)]])).toEqual([400]);
    expect(columnWidths(["a", "b"], [])).toEqual([80, 80]);
  });

  it("names exports after the tab and the local time", () => {
    expect(defaultExportName("Data: users", new Date(2025, 2, 2, 9, 5))).toBe("Data__users_20250302_0905");
    expect(defaultExportName("", new Date(2025, 11, 31, 23, 59))).toBe("Export_20251231_2359");
  });

  it.each([
    ["q1", "csv", "q1.csv"],
    ["q1.csv", "csv", "q1.csv"],
    ["  q1.CSV ", "csv", "q1.CSV.csv"],
    ["   ", "json", "export.json"],
    ["../../etc/passwd", "sql", ".._.._etc_passwd.sql"],
    ["a\\b.xlsx", "xlsx", "a_b.xlsx"],
  ])("the typed name %j saves as %j for %s", (typed, format, name) => {
    expect(exportFileName(typed, format)).toBe(name);
  });
});

describe("partialText", () => {
  it.each([
    [{ partial: "cancelled", row_count: 159494 }, "Cancelled after 159,494 rows — partial result"],
    [{ partial: "cancelled", row_count: 1 }, "Cancelled after 1 row — partial result"],
    [{ partial: "memory_limit", row_count: 2000000 }, "Stopped at the memory limit after 2,000,000 rows — partial result"],
    [{ row_count: 5 }, ""],
  ] as const)("%j", (result, text) => {
    expect(partialText(result)).toBe(text);
  });
});
