// Importing data files in a real Chromium over web mode: a semicolon CSV
// from the explorer's table menu into PostgreSQL (preview, the mapping
// matched by name, a bad row that rolls everything back and names its line,
// then the same file skipping it, its rejects saved), and a large file into
// a new SQLite table from the database menu, with its CREATE TABLE shown
// and the progress moving. Outcomes are read from the databases and disk.
import { spawnSync } from "node:child_process";
import { readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import type { Page } from "playwright-core";
import { describe, expect, it } from "vitest";
import { browser, onCleanup, onPage, scratchDir, server } from "./fixtures";
import { expectNoSeriousA11y } from "./harness.mjs";
import { loadSample, psql } from "./samples";

const dialog = (page: Page) => page.getByTestId("import-dialog");
const treeRow = (page: Page, name: string) => page.getByRole("treeitem", { name, exact: true });
const state = (page: Page) => dialog(page).getByTestId("import-state").textContent();

async function openFromMenu(page: Page, row: string, entry: string) {
  await treeRow(page, row).click({ button: "right" });
  await page.getByRole("menuitem", { name: entry, exact: true }).click();
  await dialog(page).waitFor();
}

describe("Import data", () => {
  it("previews, maps by name, names a bad row's line, then skips it and saves the rejects", async () => {
    const db = loadSample("postgres", null);
    onCleanup(() => db.drop());
    psql("CREATE TABLE people (id int PRIMARY KEY, full_name text NOT NULL, score numeric(6,2), joined date DEFAULT '2000-01-01')", db.database);
    const web = await server({ fakeDialogs: true });
    const connected = (await web.call("Connect", { name: "Club", workspace_id: "default", save_password: false, ...db.config })) as {
      session_id: string;
    };
    await web.call("CloseSession", connected.session_id);
    const dir = scratchDir("morvane-e2e-import-");
    const file = join(dir, "members.csv");
    writeFileSync(file, 'ID;Full_Name;Note;SCORE\r\n1;"Lovelace; Ada";first;12.50\r\n2;"Hopper\r\nGrace";;7\r\n3;Turing;;abc\r\n4;Knuth;;99.99\r\n');
    const rejects = join(dir, "rejected.csv");

    await onPage("import-postgres", await browser(), web.url, async (page) => {
      await page.getByTestId("connection-row").filter({ hasText: "Club" }).dblclick();
      await treeRow(page, db.database).click();
      await treeRow(page, "people").waitFor();

      await web.setDialogs({ open_file: file });
      await openFromMenu(page, "people", "Import Data...");
      const d = dialog(page);
      // The delimiter was found and the rows read as a spreadsheet writes them.
      expect(await d.getByTestId("import-delimiter").inputValue()).toBe(";");
      const grid = d.getByTestId("import-preview-grid");
      await grid.getByRole("gridcell", { name: "Lovelace; Ada" }).waitFor();
      expect(await grid.getByRole("columnheader").allTextContents()).toEqual(expect.arrayContaining(["ID", "Full_Name", "Note", "SCORE"]));
      // Matched by name whatever the letter case; Note has no column.
      expect(await d.getByTestId("import-target").evaluateAll((s) => s.map((e) => (e as HTMLSelectElement).value))).toEqual([
        "id", "full_name", "", "score",
      ]);
      await expectNoSeriousA11y(page, { include: "[data-testid=import-dialog]" });

      // All or nothing: the bad row rolls back the good ones and says where.
      await d.getByTestId("import-start").click();
      await expect.poll(() => state(page), { timeout: 20_000 }).toContain("Failed");
      expect(await d.getByTestId("import-error").textContent()).toContain('line 5, column score: invalid input syntax for type numeric: "abc"');
      expect(await d.getByTestId("import-end").textContent()).toBe("Nothing was imported: the import was rolled back");
      expect(psql("SELECT count(*) FROM people", db.database).trim()).toBe("0");
      await d.getByTestId("import-close").click();

      // Skipping bad rows: the others go in, the bad one is listed and saved.
      await openFromMenu(page, "people", "Import Data...");
      await d.getByTestId("import-mode-skip").check();
      await d.getByTestId("import-start").click();
      await expect.poll(() => state(page), { timeout: 20_000 }).toContain("Finished with rejected rows");
      expect(await d.getByTestId("import-summary-inserted").textContent()).toBe("3");
      expect(await d.getByTestId("import-summary-rejected").textContent()).toBe("1");
      const reject = (await d.getByTestId("import-rejects").locator("li").first().innerText()).replace(/\s+/g, " ");
      expect(reject).toContain("Line 5");
      expect(reject).toContain('invalid input syntax for type numeric: "abc"');
      await expectNoSeriousA11y(page, { include: "[data-testid=import-dialog]" });
      await web.setDialogs({ save_file: rejects });
      await d.getByTestId("import-save-rejects").click();
      await expect.poll(() => readFileSync(rejects, "utf8").split("\n")[0], { timeout: 10_000 }).toBe("line,reason,ID,Full_Name,Note,SCORE");
      expect(readFileSync(rejects, "utf8").split("\n")[1]).toMatch(/^5,".*abc.*",3,Turing,,abc$/);
      await d.getByTestId("import-close").click();
    });
    // The quoted line break is kept as the file had it.
    expect(psql("SELECT id, replace(full_name, E'\\r\\n', '<CRLF>'), score, joined FROM people ORDER BY id", db.database).trim().split("\n")).toEqual([
      "1|Lovelace; Ada|12.50|2000-01-01",
      "2|Hopper<CRLF>Grace|7.00|2000-01-01",
      "4|Knuth|99.99|2000-01-01",
    ]);
  }, 120_000);

  it("imports a large file into a new SQLite table with its CREATE TABLE shown and the progress moving", async () => {
    const db = loadSample("sqlite", null);
    onCleanup(() => db.drop());
    const web = await server({ fakeDialogs: true });
    const connected = (await web.call("Connect", { name: "Local", workspace_id: "default", save_password: false, ...db.config })) as {
      session_id: string;
    };
    await web.call("CloseSession", connected.session_id);
    const dir = scratchDir("morvane-e2e-import-");
    const file = join(dir, "Sensor Readings.tsv");
    const lines = ["sensor\treading\tat\tok"];
    for (let i = 0; i < 400_000; i++) lines.push(`${i}\t${(i % 1000) / 4}\t2024-01-01 00:00:${String(i % 60).padStart(2, "0")}\t${i % 2 ? "true" : "false"}`);
    writeFileSync(file, lines.join("\n") + "\n");

    await onPage("import-sqlite", await browser("dark"), web.url, async (page) => {
      await page.getByTestId("connection-row").filter({ hasText: "Local" }).dblclick();
      const database = (await page.getByRole("treeitem").first().getAttribute("aria-label")) ?? "main";
      await web.setDialogs({ open_file: file });
      await openFromMenu(page, database, "Import File into New Table...");
      const d = dialog(page);
      expect(await d.getByTestId("import-delimiter").inputValue()).toBe("\t");
      expect(await d.getByTestId("import-table-name").inputValue()).toBe("sensor_readings");
      expect(await d.getByTestId("import-new-type").evaluateAll((s) => s.map((e) => (e as HTMLInputElement).value))).toEqual([
        "INTEGER", "NUMERIC", "DATETIME", "BOOLEAN",
      ]);
      // The type is the user's to change; the CREATE TABLE follows.
      await d.getByTestId("import-new-type").nth(1).fill("REAL");
      await expect.poll(() => d.getByTestId("import-create-sql").textContent(), { timeout: 10_000 }).toContain("REAL");
      expect(await d.getByTestId("import-create-sql").textContent()).toContain("sensor_readings");
      await expectNoSeriousA11y(page, { include: "[data-testid=import-dialog]" });

      await d.getByTestId("import-start").click();
      // The progress moves while it runs: rows counted, then the rate.
      const seen = new Set<string>();
      await expect
        .poll(
          async () => {
            const text = (await d.getByTestId("import-progress").textContent()) ?? "";
            if ((await state(page))?.includes("Importing")) seen.add(text);
            return state(page);
          },
          { timeout: 60_000, interval: 100 },
        )
        .toContain("Finished");
      expect(await d.getByTestId("import-summary-inserted").textContent()).toBe("400,000");
      expect(await d.getByTestId("import-method").textContent()).toBe("prepared INSERT");
      expect(seen.size).toBeGreaterThan(0);
      await d.getByTestId("import-close").click();
      // The new table is listed.
      await treeRow(page, database).click();
      await treeRow(page, "sensor_readings").waitFor();
    });
    const out = spawnSync("sqlite3", [db.database, "SELECT count(*), sum(ok), typeof(reading), max(at) FROM sensor_readings"], { encoding: "utf8" });
    expect(out.stdout.trim()).toBe("400000|200000|real|2024-01-01 00:00:59");
  }, 120_000);
});
