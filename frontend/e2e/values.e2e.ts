// Values as the server wrote them, in a real Chromium against real
// MariaDB and PostgreSQL: binary as hex with its size, BIT, zero-filled and
// decimal numbers and NaN aligned as numbers, times in the session's zone,
// RETURNING rows, a procedure's result sets each in a tab; then the NULL
// text and ISO times chosen in the settings land in settings.json and in
// the exported CSV files.
import { existsSync, readFileSync } from "node:fs";
import { join } from "node:path";
import type { Page } from "playwright-core";
import { describe, expect, it } from "vitest";
import { mysql, psql, uniqueName } from "./samples";
import { browser, cleanup, connection, onPage, reconnect, runOn, saveQueryTabs, server, typeInEditor } from "./work";
import { readSettings, scratchDir } from "./fixtures";

const cellAt = (page: Page, row: number, col: number) =>
  page.locator(`[role=gridcell][data-row="${row}"][data-col="${col}"]`);

async function run(page: Page, sql: string) {
  await typeInEditor(page, sql);
  await page.keyboard.press("Escape");  // the completion popup would cover the editor
  await page.getByTestId("run-query").click();
  await page.getByTestId("run-query").waitFor();
}

// The cell's text and whether it sits at the right of its cell.
async function shown(page: Page, row: number, col: number) {
  return cellAt(page, row, col).evaluate((cell) => {
    const span = cell.querySelector("span")!;
    const right = cell.getBoundingClientRect().right - span.getBoundingClientRect().right;
    return { text: span.textContent, right: right < 12, title: span.getAttribute("title") };
  });
}

describe("values as the server wrote them", () => {
  it("MariaDB: binary with its size, BIT, zero-filled and decimal numbers, RETURNING rows", async () => {
    const web = await server();
    const db = uniqueName("e2e_values");
    mysql(`CREATE DATABASE \`${db}\``);
    cleanup(() => void mysql(`DROP DATABASE IF EXISTS \`${db}\``));
    mysql(
      "CREATE TABLE v (id INT PRIMARY KEY, bin VARBINARY(8), bits BIT(3), zero INT(5) ZEROFILL, num DECIMAL(8,2), label VARCHAR(9));" +
        "INSERT INTO v VALUES (1, X'00FF4100', b'101', 42, 12.5, 'a');",
      db,
    );
    const id = await connection(web, "mysql", "values", db);
    await runOn(web, id, "CREATE PROCEDURE two_selects() BEGIN SELECT 1 AS a; SELECT 2 AS b, 'x' AS c UNION ALL SELECT 3, 'y'; END");
    await saveQueryTabs(web, [{ id: "t-v", connectionId: id, title: "Values", database: db }]);

    await onPage("values-mysql", await browser(), web.url, async (page) => {
      await reconnect(page);
      await run(page, "SELECT bin, bits, zero, num, label FROM v");
      expect(await shown(page, 0, 0)).toEqual({ text: "0x00FF4100", right: false, title: "4 bytes" });
      expect((await shown(page, 0, 1)).text).toBe("b'101'");
      expect(await shown(page, 0, 2)).toEqual({ text: "00042", right: true, title: null });
      expect(await shown(page, 0, 3)).toEqual({ text: "12.50", right: true, title: null });
      expect((await shown(page, 0, 4)).right).toBe(false);

      // RETURNING shows its rows, and its count of changed rows.
      await run(page, "DELETE FROM v WHERE id = 1 RETURNING id, label");
      expect(await page.getByRole("columnheader").allTextContents()).toEqual(["#", "id", "label"]);
      expect(await page.getByTestId("footer-affected").textContent()).toBe("1");

      // Each result set of a procedure is a result tab of its own.
      await run(page, "CALL two_selects()");
      const tabs = page.getByTestId("result-tab");
      await expect.poll(() => tabs.allTextContents()).toEqual(["CALL two_selects() (1)", "CALL two_selects() (2)"]);
      expect(await page.getByRole("columnheader").allTextContents()).toEqual(["#", "a"]);
      expect((await shown(page, 0, 0)).text).toBe("1");
      await tabs.nth(1).click();
      await expect.poll(() => page.getByRole("columnheader").allTextContents()).toEqual(["#", "b", "c"]);
      expect([(await shown(page, 0, 1)).text, (await shown(page, 1, 1)).text]).toEqual(["x", "y"]);
    });
    expect(mysql("SELECT COUNT(*) FROM v", db).trim()).toBe("0");
  }, 120_000);

  it("PostgreSQL: times in the session's zone, NaN as a number; the NULL text and ISO times from the settings in CSV exports", async () => {
    const web = await server();
    const db = uniqueName("e2e_values");
    psql(`CREATE DATABASE "${db}"`);
    cleanup(() => void psql(`DROP DATABASE IF EXISTS "${db}" WITH (FORCE)`));
    const id = await connection(web, "postgres", "values", db);
    await saveQueryTabs(web, [{ id: "t-p", connectionId: id, title: "Times", database: db }]);
    const folder = scratchDir("values-export");

    await onPage("values-postgres", await browser(), web.url, async (page) => {
      await reconnect(page);
      await run(
        page,
        "SET TIME ZONE 'Europe/Amsterdam';\n" +
          "SELECT '2006-02-15 04:34:33'::timestamp AS t, '1900-01-01 00:00:00Z'::timestamptz AS tz, 'NaN'::float8 AS n, NULL AS nothing, ''::text AS empty;",
      );
      await page.getByTestId("result-tab").nth(1).click();
      expect((await shown(page, 0, 0)).text).toBe("2006-02-15 04:34:33");
      expect((await shown(page, 0, 1)).text).toBe("1900-01-01 00:19:32+00:19:32");
      expect(await shown(page, 0, 2)).toEqual({ text: "NaN", right: true, title: null });

      await page.getByRole("button", { name: "Settings" }).click();
      await page.getByRole("button", { name: "Results" }).click();
      const field = page.getByTestId("settings-null-text");
      await field.fill("\\N");
      await field.press("Enter");
      await field.blur();
      await expect.poll(() => readSettings(web).results?.null_text).toBe("\\N");
      await page.keyboard.press("Escape");
      await page.getByTestId("settings-dialog").waitFor({ state: "hidden" });

      const file = join(folder, "times.csv");
      await web.setDialogs({ save_file: file });
      await page.getByTestId("export-menu").click();
      await page.getByTestId("export-notes").getByText("Binary values are written as 0x").waitFor();
      await page.getByRole("menuitem", { name: "CSV (.csv)" }).click();
      await page.getByText("Export successful").waitFor();
      expect(readFileSync(file, "utf8")).toBe("t,tz,n,nothing,empty\n2006-02-15 04:34:33,1900-01-01 00:19:32+00:19:32,NaN,\\N,\"\"");

      // ISO 8601 times: the checkbox lands in settings.json and the next export has the T.
      await page.getByRole("button", { name: "Settings" }).click();
      await page.getByRole("button", { name: "Results" }).click();
      await page.getByLabel("Write dates with times as ISO 8601 in exports").click();
      await expect.poll(() => readSettings(web).results?.iso_times).toBe(true);
      await page.keyboard.press("Escape");
      await page.getByTestId("settings-dialog").waitFor({ state: "hidden" });
      const iso = join(folder, "times-iso.csv");
      await web.setDialogs({ save_file: iso });
      await page.getByTestId("export-menu").click();
      await page.getByRole("menuitem", { name: "CSV (.csv)" }).click();
      await expect.poll(() => existsSync(iso)).toBe(true);
      expect(readFileSync(iso, "utf8")).toBe("t,tz,n,nothing,empty\n2006-02-15T04:34:33,1900-01-01T00:19:32+00:19:32,NaN,\\N,\"\"");
      // The grid still shows the server's text.
      expect((await shown(page, 0, 0)).text).toBe("2006-02-15 04:34:33");
    });
  }, 120_000);
});
