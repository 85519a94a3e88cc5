import { describe, expect, it } from "vitest";
import type { ImportRun } from "$lib/types";
import { autoMap, duplicateTargets, endText, mappingOf, RateMeter, tableNameOf, timeLeftText } from "./model";

describe("autoMap", () => {
  it.each([
    { file: ["ID", "Name", "extra"], table: ["id", "name", "created"], want: ["id", "name", ""] },
    { file: [" email ", "EMAIL"], table: ["Email"], want: ["Email", ""] },  // a table column once
    { file: ["a"], table: [], want: [""] },
  ])("$file into $table", ({ file, table, want }) => {
    expect(autoMap(file, table)).toEqual(want);
  });
});

describe("mapping", () => {
  it("skips unmapped columns and finds targets chosen twice", () => {
    expect(mappingOf(["id", "", "name"])).toEqual([
      { file_column: 0, column: "id" },
      { file_column: 2, column: "name" },
    ]);
    expect(duplicateTargets(["id", "", "id", "name", ""])).toEqual(["id"]);
  });
});

describe("texts", () => {
  it.each([
    ["sales 2024.csv", "sales_2024"],
    ["/tmp/2024-report.CSV", "t_2024_report"],
    ["C:\\data\\Événements.json", "v_nements"],
    ["...csv", "imported"],
  ])("table name of %s", (path, want) => expect(tableNameOf(path)).toBe(want));

  it("rate and time left follow the last samples", () => {
    const meter = new RateMeter();
    meter.add(0, 0, 0);
    expect(meter.rate()).toBeNull();
    meter.add(1000, 500, 1000);
    meter.add(2000, 1500, 3000);
    expect(meter.rate()).toEqual({ rows: 750, bytes: 1500 });
    meter.add(10_000, 9500, 19_000);  // the first samples fall out of the window
    expect(meter.rate()).toEqual({ rows: 1000, bytes: 2000 });
    expect(timeLeftText(30_000, 1000)).toBe("about 30 s left");
    expect(timeLeftText(600_000, 1000)).toBe("about 10 min left");
    expect(timeLeftText(10, null)).toBe("");
  });

  it("says what a stop or failure kept", () => {
    const run = { state: "stopped", mode: "skip", rows_inserted: 40000, rows_rejected: 0 } as ImportRun;
    expect(endText(run)).toBe("40,000 rows were committed before it stopped and stay in the table");
    expect(endText({ ...run, mode: "all", state: "failed" })).toBe("Nothing was imported: the import was rolled back");
    expect(endText({ ...run, state: "done", rows_rejected: 2 })).toBe("40,000 rows imported, 2 rejected");
  });
});
