// The results grid's own tools in a real Chromium against the real web-mode
// server and real databases: sorting by the headers (the backend's sort of
// a held result, the table view's ORDER BY), finding in every held row, the
// context menu's copies and filters, the value viewer and fitting a column.
import type { Page } from "playwright-core";
import { describe, expect, it, vi } from "vitest";
import { mysql, psql, uniqueName } from "./samples";
import { browser, cleanup, connection, onPage, reconnect, runOn, saveQueryTabs, server, typeInEditor, type Kind, type Web } from "./work";

vi.setConfig({ testTimeout: 180_000 });

const cellAt = (page: Page, row: number, col: number) => page.locator(`[role=gridcell][data-row="${row}"][data-col="${col}"]`);
const header = (page: Page, name: string) => page.locator(`[role=columnheader][data-column="${name}"]`);
const sortOf = (page: Page, name: string) => header(page, name).getAttribute("aria-sort");

async function run(page: Page, sql: string) {
  await typeInEditor(page, sql);
  await page.getByTestId("run-query").click();
  await page.getByTestId("run-query").waitFor();
}

// The texts of rows [0, n) of the listed columns, once every cell has come.
async function shownRows(page: Page, n: number, cols: number[]): Promise<string[][]> {
  await expect.poll(() => page.locator('[data-testid=grid-row][data-loading]').count()).toBe(0);
  const out: string[][] = [];
  for (let r = 0; r < n; r++) out.push(await Promise.all(cols.map(async (c) => ((await cellAt(page, r, c).textContent()) ?? "").trim())));
  return out;
}

// The server's own answer as rows of texts (psql's unaligned output, NULL as
// the word).
function pgRows(sql: string): string[][] {
  return psql(`\\pset null NULL\n${sql}`)
    .trim()
    .split("\n")
    .filter((l) => l !== "")
    .map((l) => l.split("|"));
}

// A connection to a fresh database of the kind, holding `sql`.
async function database(web: Web, kind: Kind, sql: string): Promise<{ id: string; database: string }> {
  let name = "main";
  if (kind === "mysql") {
    name = uniqueName("e2e_grid");
    mysql(`CREATE DATABASE \`${name}\` CHARACTER SET utf8mb4`);
    cleanup(() => void mysql(`DROP DATABASE IF EXISTS \`${name}\``));
  } else if (kind === "postgres") {
    name = uniqueName("e2e_grid");
    psql(`CREATE DATABASE "${name}"`);
    cleanup(() => void psql(`DROP DATABASE IF EXISTS "${name}" WITH (FORCE)`));
  }
  const id = await connection(web, kind, `${kind} grid`, kind === "sqlite" ? "" : name);
  await runOn(web, id, sql);
  return { id, database: name };
}

async function saveDataTab(web: Web, db: { id: string; database: string }, table: string) {
  await web.call("SaveTabs", "default", [
    {
      id: "data-1", workspaceId: "default", connectionId: db.id, database: db.database,
      query: JSON.stringify({ tableName: table, filters: [], sorts: [], limit: 50, offset: 0 }),
      title: `Data: ${table}`, tabType: "table-data", orientation: "vertical", position: 0, isDirty: false,
      isActive: true, savedQueryPath: "",
    },
  ]);
}

async function openTable(page: Page) {
  await page.getByRole("button", { name: "Reconnect" }).click();
  await page.getByTestId("disconnected-overlay").waitFor({ state: "detached" });
  await page.getByTestId("result-grid").waitFor();
}

// 100,000 rows: a text that sorts differently from its numbers' order, a
// number whose texts would sort otherwise (10 before 9), NULL in every
// tenth row.
const bigQuery =
  "SELECT n, 'item ' || ((n * 7919) % 100003) AS t, CASE WHEN n % 10 = 0 THEN NULL ELSE (n * 37) % 1000 END AS v FROM generate_series(1, 100000) n";

describe("sorting", () => {
  it("sorts a 100,000-row result by a text and a number column in the backend, NULLs last", async () => {
    const web = await server();
    const id = await connection(web, "postgres", "sorting");
    await saveQueryTabs(web, [{ id: "t-sort", connectionId: id, title: "Big" }]);

    await onPage("grid-sort", await browser(), web.url, async (page) => {
      await reconnect(page);
      await run(page, bigQuery);
      await cellAt(page, 0, 0).waitFor();
      expect(await page.getByTestId("footer-rows").textContent()).toBe("100000");

      const reference = (orderBy: string) => pgRows(`SELECT * FROM (${bigQuery}) q ORDER BY ${orderBy} LIMIT 8`);

      // Text by code point, then descending.
      await header(page, "t").click();
      await expect.poll(() => sortOf(page, "t")).toBe("ascending");
      expect(await shownRows(page, 8, [0, 1, 2])).toEqual(reference('t COLLATE "C", n'));
      await header(page, "t").click();
      await expect.poll(() => sortOf(page, "t")).toBe("descending");
      expect(await shownRows(page, 8, [0, 1, 2])).toEqual(reference('t COLLATE "C" DESC, n'));

      // Numbers as numbers; Shift-click adds the text as the second key.
      await header(page, "v").click();
      await expect.poll(() => sortOf(page, "v")).toBe("ascending");
      await header(page, "t").click({ modifiers: ["Shift"] });
      await expect.poll(() => sortOf(page, "t")).toBe("ascending");
      expect(await shownRows(page, 8, [0, 1, 2])).toEqual(reference('v NULLS LAST, t COLLATE "C"'));

      // The last rows are the NULLs, fetched from the far end of the sort.
      await cellAt(page, 0, 2).click();
      await page.keyboard.press("Control+End");
      await expect.poll(() => cellAt(page, 99999, 2).textContent()).toBe("NULL");
      const last = pgRows(`SELECT * FROM (${bigQuery}) q ORDER BY v NULLS LAST, t COLLATE "C" OFFSET 99999`)[0];
      await expect.poll(async () => (await cellAt(page, 99999, 0).textContent())?.trim()).toBe(last[0]);

      // A plain click sorts by that column alone, then descending, then as
      // the rows came.
      await header(page, "v").click();
      await expect.poll(() => sortOf(page, "t")).toBe(null);
      expect(await sortOf(page, "v")).toBe("ascending");
      await header(page, "v").click();
      await expect.poll(() => sortOf(page, "v")).toBe("descending");
      await header(page, "v").click();
      await expect.poll(() => sortOf(page, "v")).toBe(null);
      await page.keyboard.press("Control+Home");
      expect(await shownRows(page, 3, [0])).toEqual([["1"], ["2"], ["3"]]);
    });
  });

  it("in the table data view a header click sets the ORDER BY and reloads", async () => {
    const web = await server();
    const db = await database(web, "sqlite", "CREATE TABLE pets (id INTEGER PRIMARY KEY, name TEXT, age INTEGER); INSERT INTO pets VALUES (1, 'rex', 9), (2, 'Ada', 10), (3, 'bob', NULL), (4, 'cy', 2)");
    await saveDataTab(web, db, "pets");

    await onPage("grid-sort-table", await browser(), web.url, async (page) => {
      await openTable(page);
      // SQLite's own ORDER BY: NULL first when ascending.
      await header(page, "age").click();
      await expect.poll(() => shownRows(page, 4, [1, 2])).toEqual([["bob", "NULL"], ["cy", "2"], ["rex", "9"], ["Ada", "10"]]);
      // The sort line says it, and the tab keeps it in its saved view.
      await page.getByTestId("filter-panel").getByText("ORDER").waitFor();
      await header(page, "age").click();
      await expect.poll(() => sortOf(page, "age")).toBe("descending");
      await expect.poll(() => shownRows(page, 4, [1, 2])).toEqual([["Ada", "10"], ["rex", "9"], ["cy", "2"], ["bob", "NULL"]]);
      await expect.poll(async () => {
        const tabs = (await web.call("GetSavedTabs", "default")) as { query: string }[];
        return JSON.parse(tabs[0].query).sorts;
      }).toEqual([{ column: "age", direction: "DESC" }]);
    });
  });
});

describe("finding", () => {
  it("searches every held row, not only those fetched, and steps to a value on row 90,000", async () => {
    const web = await server();
    const id = await connection(web, "postgres", "finding");
    await saveQueryTabs(web, [{ id: "t-find", connectionId: id, title: "Big" }]);
    const count = (where: string) => Number(pgRows(`SELECT count(*) FROM (${bigQuery}) q WHERE ${where}`)[0][0]);
    const findCount = (page: Page) => page.getByTestId("find-count");

    await onPage("grid-find", await browser(), web.url, async (page) => {
      await reconnect(page);
      await run(page, bigQuery);
      await cellAt(page, 0, 0).click();
      await page.keyboard.press("Control+f");
      const field = page.getByTestId("find-text");
      await expect.poll(() => field.evaluate((el) => el === document.activeElement)).toBe(true);

      // Letter case is ignored unless asked for.
      await field.pressSequentially("ITEM 4242");
      const several = count("t LIKE '%item 4242%'");
      expect(several).toBeGreaterThan(1);
      await expect.poll(() => findCount(page).textContent()).toBe(`1 of ${several}`);
      await page.getByTestId("find-match-case").click();
      await expect.poll(() => findCount(page).textContent()).toBe("No matches");
      await page.getByTestId("find-match-case").click();
      await expect.poll(() => findCount(page).textContent()).toBe(`1 of ${several}`);

      // Row 90,000's own value, as a whole value: one match, far past the
      // first page, shown and marked.
      await page.getByTestId("find-whole-value").click();
      await field.fill("item 88622");
      await expect.poll(() => findCount(page).textContent()).toBe("1 of 1");
      await expect.poll(() => cellAt(page, 89999, 1).getAttribute("data-found")).toBe("");
      expect(await cellAt(page, 89999, 0).textContent()).toBe("90000");
      await expect.poll(() => page.locator('[role=gridcell][data-row="89999"][data-col="1"][aria-selected=true]').count()).toBe(1);

      // F3 from the grid steps through several, Shift+F3 back, around the ends.
      await page.getByTestId("find-whole-value").click();
      await field.fill("item 4242");
      await expect.poll(() => findCount(page).textContent()).toBe(`1 of ${several}`);
      await page.getByTestId("data-grid").focus();
      await page.keyboard.press("F3");
      await expect.poll(() => findCount(page).textContent()).toBe(`2 of ${several}`);
      const focused = page.locator('[role=gridcell][aria-selected=true]');
      expect(await focused.textContent()).toContain("item 4242");
      await page.keyboard.press("Shift+F3");
      await page.keyboard.press("Shift+F3");
      await expect.poll(() => findCount(page).textContent()).toBe(`${several} of ${several}`);

      // Escape closes the bar and gives the keys back to the grid.
      await field.press("Escape");
      await page.getByTestId("find-bar").waitFor({ state: "detached" });
      await expect.poll(() => page.getByTestId("data-grid").evaluate((el) => el === document.activeElement)).toBe(true);
    });
  });
});

