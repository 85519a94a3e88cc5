// The table data view in a real Chromium against the real web-mode server
// and real MariaDB, PostgreSQL and SQLite tables: a user pages, filters and
// sorts, edits, adds and deletes rows and saves, and the table is read back
// from the server. A save that fails anywhere leaves the table exactly as it
// was and every edit pending.
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import type { Locator, Page } from "playwright-core";
import { describe, expect, it, vi } from "vitest";
import { expectNoSeriousA11y, frontendDir } from "./harness.mjs";
import { mysql, psql, uniqueName } from "./samples";
import { browser, cleanup, connection, onPage, runOn, server, type Kind, type Web } from "./work";

// Each test follows a user through several saves on a shared, busy machine.
vi.setConfig({ testTimeout: 180_000 });

const bigA = "9007199254740992"; // 2^53
const bigB = "9007199254740993"; // 2^53 + 1: the same double as bigA
// Quotes and a trailing backslash: on MariaDB a backslash left alone would
// swallow the closing quote.
const tricky = `O'Brien \\ "x" \`y\` \\`;

const types: Record<Kind, { id: string; text: string; asText: (c: string) => string }> = {
  sqlite: { id: "INTEGER", text: "TEXT", asText: (c) => `CAST(${c} AS TEXT)` },
  mysql: { id: "BIGINT", text: "VARCHAR(100)", asText: (c) => `CAST(${c} AS CHAR)` },
  postgres: { id: "BIGINT", text: "VARCHAR(100)", asText: (c) => `${c}::text` },
};

// A connection to a fresh database of the kind, holding `sql`.
async function database(web: Web, kind: Kind, sql: string): Promise<{ id: string; database: string }> {
  let name = "main";
  if (kind === "mysql") {
    name = uniqueName("e2e_data");
    mysql(`CREATE DATABASE \`${name}\` CHARACTER SET utf8mb4`);
    cleanup(() => void mysql(`DROP DATABASE IF EXISTS \`${name}\``));
  } else if (kind === "postgres") {
    name = uniqueName("e2e_data");
    psql(`CREATE DATABASE "${name}"`);
    cleanup(() => void psql(`DROP DATABASE IF EXISTS "${name}" WITH (FORCE)`));
  }
  const id = await connection(web, kind, `${kind} data`, kind === "sqlite" ? "" : name);
  await runOn(web, id, sql);
  return { id, database: name };
}

// One data tab on `table`, stored for the next page load: what a user finds
// after a restart.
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

// Reconnects the restored tab; its first page loads on the reconnect.
async function openTable(page: Page) {
  await page.getByRole("button", { name: "Reconnect" }).click();
  await page.getByTestId("disconnected-overlay").waitFor({ state: "detached" });
  await page.getByTestId("result-grid").waitFor();
}

const rows = (page: Page) => page.getByTestId("grid-row");
// The rows of the page as the footer counts them (the grid draws only those
// in view).
const rowCount = async (page: Page) => Number((await page.getByTestId("footer-rows").textContent())?.trim());
const rowWith = (page: Page, text: string) => rows(page).filter({ has: page.getByRole("gridcell", { name: text, exact: true }) });
const cellOf = (row: Locator, col: number) => row.getByRole("gridcell").nth(col);

// The grid's rows as texts, NULL as shown.
async function gridRows(page: Page): Promise<string[][]> {
  return rows(page).evaluateAll((list) =>
    list.map((r) => Array.from(r.querySelectorAll('[role="gridcell"]'), (c) => (c.textContent ?? "").trim())),
  );
}

async function editCell(cell: Locator, text: string) {
  await cell.dblclick();
  const input = cell.page().getByTestId("cell-editor");
  await input.fill(text);
  await input.press("Enter");
  await input.waitFor({ state: "detached" });
}

async function toastTitles(page: Page): Promise<string[]> {
  return (await page.locator("[data-sonner-toast] [data-title]").allTextContents()).map((t) => t.trim());
}

async function save(page: Page, expectTitle: string | RegExp) {
  await page.getByTestId("save-changes").click();
  await expect.poll(() => toastTitles(page), { timeout: 20_000 }).toContainEqual(expect.stringMatching(expectTitle));
}

// The table on the server, every value as text.
async function tableOnServer(web: Web, kind: Kind, id: string, table: string, columns: string[]): Promise<unknown[][]> {
  const select = `SELECT ${columns.map((c) => types[kind].asText(c)).join(", ")} FROM ${table} ORDER BY 1`;
  const [result] = (await runOn(web, id, select)) as { rows: unknown[][] | null }[];
  return (result.rows ?? []).map((r) => r.map((v) => (v === null ? null : String(v))));
}

const peopleSql = (kind: Kind) =>
  `CREATE TABLE people (id ${types[kind].id} PRIMARY KEY, name ${types[kind].text}, note ${types[kind].text});
   INSERT INTO people VALUES (1, 'Ann', NULL), (2, 'Bob', 'x'), (3, 'Cy', 'y'), (${bigA}, 'big a', NULL), (${bigB}, 'big b', NULL)`;

describe.each(["sqlite", "mysql", "postgres"] as const)("%s", (kind) => {
  it("edits, deletes and adds rows and saves them in one go; big keys find only their own row", async () => {
    const web = await server();
    const db = await database(web, kind, peopleSql(kind));
    await saveDataTab(web, db, "people");
    await onPage(`table-data-save-${kind}`, await browser(), web.url, async (page) => {
      await openTable(page);
      await expect.poll(() => page.getByTestId("table-range").textContent()).toBe("1 - 5 of 5");
      await expect.poll(() => gridRows(page)).toEqual([
        ["1", "Ann", "NULL"],
        ["2", "Bob", "x"],
        ["3", "Cy", "y"],
        [bigA, "big a", "NULL"],
        [bigB, "big b", "NULL"],
      ]);

      await editCell(cellOf(rowWith(page, bigB), 1), tricky);
      // Set to NULL on a focused cell; then rows 3 marked for deletion by
      // their row number.
      await cellOf(rowWith(page, "Bob"), 2).click();
      await page.getByTestId("set-null").click();
      await rowWith(page, "Cy").getByRole("rowheader").click();
      await page.getByTestId("delete-rows").click();
      const dialog = page.getByTestId("confirm-dialog");
      expect(await dialog.textContent()).toContain("Delete 1 row?");
      await dialog.getByRole("button", { name: "Delete" }).click();
      await page.getByTestId("add-row").click();
      const cells = page.getByTestId("new-cell");
      await editCell(cells.nth(0), "10");
      await editCell(cells.nth(1), "Neo");

      expect(await page.getByTestId("unsaved-changes").isVisible()).toBe(true);
      expect((await page.getByTestId("edited-cell").allTextContents()).sort()).toEqual(["NULL", tricky]);
      expect(await rowWith(page, "Cy").getAttribute("class")).toContain("line-through");
      // Nothing reached the server before Save.
      expect(await tableOnServer(web, kind, db.id, "people", ["id", "name"])).toHaveLength(5);

      await save(page, "Changes saved successfully");
      await expect.poll(() => page.getByTestId("unsaved-changes").count()).toBe(0);
      // Ordered as texts.
      expect(await tableOnServer(web, kind, db.id, "people", ["id", "name", "note"])).toEqual(
        [
          ["1", "Ann", null],
          ["10", "Neo", null],
          ["2", "Bob", null],
          [bigA, "big a", null],
          [bigB, tricky, null],
        ],
      );
      // The page was read again: every digit of the big keys, the new value.
      await expect.poll(() => gridRows(page)).toContainEqual([bigB, tricky, "NULL"]);
    });
  });

  it("a save failing in the middle leaves the table as it was and every edit pending; a vanished row is named", async () => {
    const web = await server();
    const db = await database(web, kind, peopleSql(kind));
    await saveDataTab(web, db, "people");
    await onPage(`table-data-failure-${kind}`, await browser(), web.url, async (page) => {
      await openTable(page);
      await rowWith(page, "Ann").waitFor();
      const before = await tableOnServer(web, kind, db.id, "people", ["id", "name", "note"]);

      // A new row whose key is taken: the server refuses the INSERT after the
      // UPDATE ran, and the UPDATE is undone.
      await editCell(cellOf(rowWith(page, "Ann"), 1), "Changed");
      await page.getByTestId("add-row").click();
      await editCell(page.getByTestId("new-cell").nth(0), "2");
      await page.getByTestId("save-changes").click();
      await expect.poll(() => page.locator("[data-sonner-toast][data-type=error]").count(), { timeout: 20_000 }).toBe(1);
      expect(await page.locator("[data-sonner-toast][data-type=error]").textContent()).toContain("Nothing was saved");
      expect(await tableOnServer(web, kind, db.id, "people", ["id", "name", "note"])).toEqual(before);
      expect(await page.getByTestId("unsaved-changes").isVisible()).toBe(true);
      expect(await page.getByTestId("edited-cell").allTextContents()).toEqual(["Changed"]);
      expect(await page.getByTestId("new-row").count()).toBe(1);

      // Someone else deletes Bob while his row is edited here.
      await page.getByTestId("new-row-remove").click();
      await editCell(cellOf(rowWith(page, "Bob"), 1), "Robert");
      await runOn(web, db.id, "DELETE FROM people WHERE id = 2");
      await save(page, "The row id = 2 no longer matches a row in the table");
      const after = before.filter((r) => r[0] !== "2");
      expect(await tableOnServer(web, kind, db.id, "people", ["id", "name", "note"])).toEqual(after);
      expect((await page.getByTestId("edited-cell").allTextContents()).sort()).toEqual(["Changed", "Robert"]);

      // The tab shows its pending edits; its close cross shows on hover.
      // Closing the tab asks first; Cancel keeps the tab and its edits.
      const chip = page.getByRole("tab", { name: /^Data: people/ });
      expect(await chip.getByTestId("dirty-dot").count()).toBe(1);
      const close = { click: async () => {
        await chip.hover();
        await chip.getByTestId("tab-close").click();
      } };
      await close.click();
      const ask = page.getByTestId("confirm-dialog");
      expect(await ask.textContent()).toContain("Close tab with unsaved changes?");
      await ask.getByRole("button", { name: "Cancel" }).click();
      expect((await page.getByTestId("edited-cell").allTextContents()).sort()).toEqual(["Changed", "Robert"]);

      // Discard drops every edit and sends nothing; then the tab closes at once.
      await page.getByTestId("discard-changes").click();
      expect(await page.getByTestId("edited-cell").count()).toBe(0);
      expect(await tableOnServer(web, kind, db.id, "people", ["id", "name", "note"])).toEqual(after);
      expect(await chip.getByTestId("dirty-dot").count()).toBe(0);
      await close.click();
      await page.getByTestId("result-grid").waitFor({ state: "detached" });
      expect(await ask.count()).toBe(0);
    });
  });
});

describe("awkward names, keys and values", () => {
  it("a composite key with a NULL part, a key edited, multi-line, emoji and 1 MB values; a bad filter loses nothing", async () => {
    const web = await server();
    const table = 'we"ird `t`';
    const db = await database(
      web,
      "sqlite",
      `CREATE TABLE "we""ird \`t\`" ("k 1" INT, "k\`2" TEXT, "v al" TEXT, PRIMARY KEY ("k 1", "k\`2"));
       INSERT INTO "we""ird \`t\`" VALUES (1, NULL, 'x'), (1, 'b', 'y'), (2, 'b', 'z')`,
    );
    await saveDataTab(web, db, table);
    const big = "é".repeat(512 * 1024);
    const lines = "two\nlines 🚀 it's";
    await onPage("table-data-awkward", await browser(), web.url, async (page) => {
      await openTable(page);
      await expect.poll(() => gridRows(page)).toEqual([
        ["1", "NULL", "x"],
        ["1", "b", "y"],
        ["2", "b", "z"],
      ]);
      await editCell(cellOf(rowWith(page, "x"), 2), lines);
      await editCell(cellOf(rowWith(page, "y"), 0), "3");
      await editCell(cellOf(rowWith(page, "z"), 2), big);

      // A filter on no column: SQLite reads "" as an empty text, so no row
      // matches (other servers refuse it); either way the edits stay.
      await page.getByTestId("table-add-filter").click();
      await page.getByTestId("filter-value").fill("1");
      await page.getByTestId("table-refresh").click();
      await page.getByTestId("no-data").waitFor();
      expect(await page.getByTestId("unsaved-changes").isVisible()).toBe(true);
      await page.getByTestId("filter-remove").click();
      await page.getByTestId("table-refresh").click();
      await page.getByTestId("result-grid").waitFor();
      expect(await page.getByTestId("edited-cell").count()).toBe(3);

      await save(page, "Changes saved successfully");
      const [result] = (await runOn(
        web,
        db.id,
        `SELECT "k 1", "k\`2", length("v al"), substr("v al", 1, 20) FROM "we""ird \`t\`" ORDER BY "k 1", "k\`2"`,
      )) as { rows: unknown[][] }[];
      expect(result.rows).toEqual([
        [1, null, [...lines].length, lines],
        [2, "b", big.length, "é".repeat(20)],
        [3, "b", 1, "y"],
      ]);
    });
  });
});

// Values are bound beside the statements, never written into them, so the
// server's quoting settings cannot turn a value into SQL.
describe("values the server would read differently as literals", () => {
  it("a hostile key under standard_conforming_strings = off is filtered on and saved as itself (PostgreSQL)", async () => {
    const web = await server();
    const name = uniqueName("e2e_quoting");
    psql(`CREATE DATABASE "${name}"`);
    cleanup(() => void psql(`DROP DATABASE IF EXISTS "${name}" WITH (FORCE)`));
    // Every connection to it reads backslashes in literals as escapes.
    psql(`ALTER DATABASE "${name}" SET standard_conforming_strings = off`);
    const id = await connection(web, "postgres", "quoting", name);
    const hostile = "\\'; DELETE FROM canary; --";
    await runOn(
      web,
      id,
      `CREATE TABLE canary (n INT); INSERT INTO canary VALUES (1);
       CREATE TABLE items (id TEXT PRIMARY KEY, name TEXT);
       INSERT INTO items VALUES ($k$${hostile}$k$, 'old'), ('plain', 'other')`,
    );
    await saveDataTab(web, { id, database: name }, "items");
    await onPage("table-data-quoting-postgres", await browser(), web.url, async (page) => {
      await openTable(page);
      await page.getByTestId("table-add-filter").click();
      await page.getByTestId("column-combo").click();
      await page.getByRole("option", { name: "id", exact: true }).click();
      await page.getByTestId("filter-value").fill(hostile);
      await page.getByTestId("table-refresh").click();
      await expect.poll(() => gridRows(page)).toEqual([[hostile, "old"]]);

      await editCell(cellOf(rowWith(page, "old"), 1), "new");
      await save(page, "Changes saved successfully");
    });
    const [result] = (await runOn(web, id, "SELECT (SELECT count(*) FROM canary), id, name FROM items ORDER BY id")) as {
      rows: unknown[][];
    }[];
    expect(result.rows).toEqual([
      [1, hostile, "new"],
      [1, "plain", "other"],
    ]);
  });

  it("a BIT column takes the number typed, and a backslash stays one (MariaDB)", async () => {
    const web = await server();
    const db = await database(web, "mysql", "CREATE TABLE flags (id INT PRIMARY KEY, bits BIT(8), path VARCHAR(40)); INSERT INTO flags VALUES (1, 0, '')");
    await saveDataTab(web, db, "flags");
    await onPage("table-data-quoting-mysql", await browser(), web.url, async (page) => {
      await openTable(page);
      await rows(page).first().waitFor();
      await editCell(cellOf(rows(page).first(), 1), "5");
      await editCell(cellOf(rows(page).first(), 2), "C:\\temp\\new");
      await save(page, "Changes saved successfully");
    });
    const [result] = (await runOn(web, db.id, "SELECT bits + 0, path FROM flags")) as { rows: unknown[][] }[];
    expect(result.rows).toEqual([[5, "C:\\temp\\new"]]);
  });
});

// Binary cells show 0x and hex; hex typed into one is written as its bytes,
// in SET, in the key that finds the row and in a new row, never as the text.
// SQLite's column without a type holds the bytes as a blob too.
describe.each([
  ["sqlite", "k BLOB PRIMARY KEY, data", "X'01FF', X'AB'", "hex(k), hex(data), length(data), typeof(data)"],
  ["mysql", "k VARBINARY(8) PRIMARY KEY, data BLOB", "X'01FF', X'AB'", "HEX(k), HEX(data), LENGTH(data), 'blob'"],
  [
    "postgres",
    "k bytea PRIMARY KEY, data bytea",
    "'\\x01ff', '\\xab'",
    "upper(encode(k, 'hex')), upper(encode(data, 'hex')), length(data), 'blob'",
  ],
] as const)("binary cells on %s", (kind, columns, values, select) => {
  it("a hex value typed into a binary cell is saved as its bytes", async () => {
    const web = await server();
    const db = await database(web, kind, `CREATE TABLE bin (${columns}); INSERT INTO bin VALUES (${values})`);
    await saveDataTab(web, db, "bin");
    await onPage(`table-data-binary-${kind}`, await browser(), web.url, async (page) => {
      await openTable(page);
      await expect.poll(() => gridRows(page)).toEqual([["0x01FF", "0xAB"]]);
      await editCell(cellOf(rowWith(page, "0x01FF"), 1), "0x00FF41");
      await page.getByTestId("add-row").click();
      const cells = page.getByTestId("new-cell");
      await editCell(cells.nth(0), "0x02");
      await editCell(cells.nth(1), "0x");
      await save(page, "Changes saved successfully");
      await expect.poll(async () => (await gridRows(page)).sort()).toEqual([
        ["0x01FF", "0x00FF41"],
        ["0x02", "0x"],
      ]);
    });
    const [result] = (await runOn(web, db.id, `SELECT ${select} FROM bin ORDER BY k`)) as { rows: unknown[][] }[];
    expect(result.rows.map((r) => r.map(String))).toEqual([
      ["01FF", "00FF41", "3", "blob"],
      ["02", "", "0", "blob"],
    ]);
  });
});

describe("a table without a primary key", () => {
  it("cannot be edited, says why, and takes new rows", async () => {
    const web = await server();
    const db = await database(web, "mysql", "CREATE TABLE log (msg VARCHAR(50), n INT); INSERT INTO log VALUES ('a', 1), ('a', 1)");
    await saveDataTab(web, db, "log");
    await onPage("table-data-keyless", await browser(), web.url, async (page) => {
      await openTable(page);
      expect(await page.getByTestId("edit-note").textContent()).toBe("No primary key: rows can be added, not edited or deleted");
      await cellOf(rows(page).first(), 0).dblclick();
      expect(await page.getByTestId("cell-editor").count()).toBe(0);
      await page.getByTestId("add-row").click();
      await editCell(page.getByTestId("new-cell").nth(0), "b");
      await save(page, "Changes saved successfully");
      expect(await tableOnServer(web, "mysql", db.id, "log", ["msg", "n"])).toEqual([
        ["a", "1"],
        ["a", "1"],
        ["b", null],
      ]);
    });
  });
});

describe("a table without transactions (MariaDB MyISAM)", () => {
  it("is said to be unable to roll back before the save, and a failure names what stayed", async () => {
    const web = await server();
    const db = await database(web, "mysql", "CREATE TABLE plain (id INT PRIMARY KEY, name VARCHAR(20)) ENGINE=MyISAM; INSERT INTO plain VALUES (1, 'a'), (2, 'b')");
    await saveDataTab(web, db, "plain");
    await onPage("table-data-myisam", await browser(), web.url, async (page) => {
      await openTable(page);
      await editCell(cellOf(rowWith(page, "a"), 1), "changed");
      // A new row whose key is taken: its INSERT fails after the UPDATE ran.
      await page.getByTestId("add-row").click();
      await editCell(page.getByTestId("new-cell").nth(0), "2");
      await page.getByTestId("save-changes").click();
      const ask = page.getByTestId("confirm-dialog");
      await ask.waitFor();
      expect(await ask.textContent()).toContain("This table cannot roll back: changes are applied one by one");
      await ask.getByRole("button", { name: "Save" }).click();
      await expect.poll(() => toastTitles(page), { timeout: 20_000 }).toContainEqual(expect.stringMatching(/^Saved in part: /));
      const toast = page.locator("[data-sonner-toast][data-type=error]");
      expect(await toast.textContent()).toContain("this statement stayed applied: UPDATE `plain` SET `name` = 'changed' WHERE `id` = 1;");
      // The saved edit is no longer pending; the new row still is.
      await expect.poll(() => page.getByTestId("edited-cell").count()).toBe(0);
      expect(await page.getByTestId("new-row").count()).toBe(1);
    });
    expect(await tableOnServer(web, "mysql", db.id, "plain", ["id", "name"])).toEqual([
      ["1", "changed"],
      ["2", "b"],
    ]);
  });
});

describe("a table keyed by a value that cannot be matched exactly", () => {
  it("is read-only up front, says why, and still takes new rows", async () => {
    const web = await server();
    const db = await database(web, "mysql", "CREATE TABLE readings (x FLOAT PRIMARY KEY, note VARCHAR(20)); INSERT INTO readings VALUES (0.1, 'a')");
    await saveDataTab(web, db, "readings");
    await onPage("table-data-inexact-key", await browser(), web.url, async (page) => {
      await openTable(page);
      await expect.poll(() => page.getByTestId("edit-note").textContent()).toBe(
        'The key column "x" is FLOAT, whose values cannot be matched exactly: rows can be added, not edited or deleted',
      );
      await cellOf(rows(page).first(), 1).dblclick();
      expect(await page.getByTestId("cell-editor").count()).toBe(0);
      await page.getByTestId("add-row").click();
      await editCell(page.getByTestId("new-cell").nth(0), "2.5");
      await editCell(page.getByTestId("new-cell").nth(1), "b");
      await save(page, "Changes saved successfully");
    });
    const [result] = (await runOn(web, db.id, "SELECT note FROM readings ORDER BY x")) as { rows: unknown[][] }[];
    expect(result.rows).toEqual([["a"], ["b"]]);
  });
});

describe("paging, page size, filters and sorts", () => {
  it("produce the right rows", async () => {
    const web = await server();
    const values = Array.from({ length: 120 }, (_, i) => `(${i + 1}, '${(i + 1) % 2 ? "odd" : "even"}')`).join(", ");
    const db = await database(web, "postgres", `CREATE TABLE nums (id INT PRIMARY KEY, kind TEXT); INSERT INTO nums VALUES ${values}`);
    await saveDataTab(web, db, "nums");
    await onPage("table-data-paging", await browser(), web.url, async (page) => {
      await openTable(page);
      const firstId = async () => (await gridRows(page))[0]?.[0];
      await expect.poll(() => rowCount(page)).toBe(50);
      expect(await page.getByTestId("table-previous").isDisabled()).toBe(true);

      await page.getByTestId("table-next").click();
      await expect.poll(firstId).toBe("51");
      await expect.poll(() => page.getByTestId("table-range").textContent()).toBe("51 - 100 of 120");
      await page.getByTestId("table-next").click();
      await expect.poll(firstId).toBe("101");
      await expect.poll(() => rowCount(page)).toBe(20);
      await page.getByTestId("table-previous").click();
      await expect.poll(firstId).toBe("51");

      // A new page size starts from the first row.
      await page.getByTestId("table-limit").click();
      await page.getByRole("option", { name: "100 rows" }).click();
      await expect.poll(() => page.getByTestId("table-range").textContent()).toBe("1 - 100 of 120");
      await expect.poll(() => rowCount(page)).toBe(100);

      // kind = odd AND id > 100, newest first.
      await page.getByTestId("table-add-filter").click();
      await page.getByTestId("column-combo").click();
      await page.getByRole("option", { name: "kind", exact: true }).click();
      await page.getByTestId("filter-value").fill("odd");
      await page.getByTestId("filter-add").click();
      await page.getByTestId("column-combo").nth(1).click();
      await page.getByRole("option", { name: "id", exact: true }).click();
      await page.getByTestId("filter-operator").nth(1).click();
      await page.getByRole("option", { name: ">", exact: true }).click();
      await page.getByTestId("filter-value").nth(1).fill("100");
      await page.getByTestId("table-add-sort").click();
      await page.getByTestId("column-combo").nth(2).click();
      await page.getByRole("option", { name: "id", exact: true }).click();
      await page.getByTestId("sort-direction").click();
      await page.getByRole("option", { name: "Descending" }).click();
      // Editing the lines runs nothing.
      expect(await rowCount(page)).toBe(100);
      await page.getByTestId("table-refresh").click();
      await expect.poll(() => gridRows(page)).toEqual(
        Array.from({ length: 10 }, (_, i) => [String(119 - 2 * i), "odd"]),
      );
      expect(await page.getByTestId("filter-line").count()).toBe(2);
    });
  });
});

// Keys a user types after Add Row land in the row they see them in; typed
// columns say which values they cannot take before anything is sent; typing
// into a cell edits it; Mod-S saves.
const itemsSql: Record<Kind, string> = {
  sqlite: "CREATE TABLE items (id INTEGER PRIMARY KEY, qty INTEGER, price DECIMAL(10,2), day DATE, name TEXT)",
  mysql: "CREATE TABLE items (id INT PRIMARY KEY, qty INT, price DECIMAL(10,2), day DATE, name VARCHAR(20))",
  postgres: "CREATE TABLE items (id INT PRIMARY KEY, qty INT, price NUMERIC(10,2), day DATE, name VARCHAR(20))",
};

describe.each(["sqlite", "mysql", "postgres"] as const)("the keyboard in the grid on %s", (kind) => {
  it("follows the cell last clicked into new rows, marks values the column cannot take, and saves with Ctrl+S", async () => {
    const web = await server();
    const db = await database(
      web,
      kind,
      `${itemsSql[kind]}; INSERT INTO items VALUES (1, 1, 1.00, '2024-01-01', 'one'), (2, 2, 2.00, '2024-01-02', 'two'), (3, 3, 3.00, '2024-01-03', 'three')`,
    );
    await saveDataTab(web, db, "items");
    await onPage(`table-data-keys-${kind}`, await browser(), web.url, async (page) => {
      await openTable(page);
      const columns = ["id", "qty", "price", "day", "name"];
      const onServer = () => tableOnServer(web, kind, db.id, "items", columns);
      const before = await onServer();
      const problem = page.getByTestId("cell-problem");
      const focusedNewCell = () => page.evaluate(() => (document.activeElement as HTMLElement | null)?.dataset.newCell?.split(":").pop());

      await editCell(cellOf(rowWith(page, "three"), 4), "THREE");
      expect(await page.getByRole("tab", { name: /^Data: items/ }).getByTestId("dirty-dot").count()).toBe(1);

      // Add Row puts the keyboard on the new row; typing starts editing it.
      await page.getByTestId("add-row").click();
      const typed: [string, string, string | null][] = [
        // key presses, text typed, the problem shown while it is open
        ["7", "7", null],
        ["1", "1x", "qty: Not a whole number"],
        ["9", "9.5", null],
        ["2", "2024-02-30", "day: Not a date (YYYY-MM-DD)"],
      ];
      for (const [i, [first, text, shown]] of typed.entries()) {
        expect(await focusedNewCell()).toBe(String(i));
        await page.keyboard.press(first);
        const editor = page.getByTestId("cell-editor");
        await expect.poll(() => editor.inputValue()).toBe(first);
        await page.keyboard.type(text.slice(1));
        if (shown) await expect.poll(() => problem.textContent()).toBe(shown);
        expect(await editor.getAttribute("aria-invalid")).toBe(String(shown !== null));
        await page.keyboard.press("Enter");
        await editor.waitFor({ state: "detached" });
        await page.keyboard.press("ArrowRight");
      }
      // Two marked cells: Ctrl+S sends nothing and says why.
      await page.keyboard.press("Control+s");
      await expect.poll(() => toastTitles(page)).toContainEqual(expect.stringMatching(/^Cannot save: "1x" in qty/));
      expect(await onServer()).toEqual(before);
      expect(await page.getByTestId("new-row").locator("[data-invalid]").count()).toBe(2);

      // Back to the marked cells with the arrows, corrected with F2.
      for (const [col, text] of [[3, "2024-02-29"], [1, "12"]] as const) {
        while (Number(await focusedNewCell()) > col) await page.keyboard.press("ArrowLeft");
        await page.keyboard.press("F2");
        await page.getByTestId("cell-editor").fill(text);
        await page.keyboard.press("Enter");
        await page.getByTestId("cell-editor").waitFor({ state: "detached" });
      }
      expect(await problem.count()).toBe(0);
      // Down leaves the new row for the first row read, up comes back.
      await page.keyboard.press("ArrowDown");
      await expect.poll(focusedNewCell).toBeUndefined();
      await page.keyboard.press("ArrowUp");
      await expect.poll(focusedNewCell).toBe("1");

      // Typing into a selected cell of a row read edits it; Ctrl+S from the
      // open editor saves that text too.
      await cellOf(rowWith(page, "one"), 4).click();
      await page.keyboard.type("Uno");
      await page.keyboard.press("Control+s");
      await expect.poll(() => toastTitles(page), { timeout: 20_000 }).toContain("Changes saved successfully");
      expect(await onServer()).toEqual([
        ["1", "1", "1.00", "2024-01-01", "Uno"],
        ["2", "2", "2.00", "2024-01-02", "two"],
        ["3", "3", "3.00", "2024-01-03", "THREE"],
        ["7", "12", "9.50", "2024-02-29", null],
        // SQLite keeps a decimal as the shortest number it is.
      ].map((r) => (kind === "sqlite" ? r.map((v, i) => (i === 2 ? String(Number(v)) : v)) : r)));
      await expect.poll(() => page.getByRole("tab", { name: /^Data: items/ }).getByTestId("dirty-dot").count()).toBe(0);
      // The saved row is counted.
      await expect.poll(() => page.getByTestId("table-range").textContent()).toBe("1 - 4 of 4");
    });
  });
});

// A user pages through a table of 80 rows stored out of key order, filters
// it with Enter and Apply, removes a filter, jumps to a page, and reads a
// table of 6 rows without a key.
describe.each(["sqlite", "mysql", "postgres"] as const)("the pager on %s", (kind) => {
  it("shows the true range and total, stops at the last page, numbers rows in the whole result, orders by the key", async () => {
    const web = await server();
    // Inserted from 80 down: a server that reads rows as stored returns them backwards.
    const values = Array.from({ length: 80 }, (_, i) => `(${80 - i}, '${(80 - i) % 2 ? "odd" : "even"}')`).join(", ");
    const db = await database(
      web,
      kind,
      `CREATE TABLE nums (id INT PRIMARY KEY, kind VARCHAR(10)); INSERT INTO nums VALUES ${values};
       CREATE TABLE loose (n INT); INSERT INTO loose VALUES (6), (5), (4), (3), (2), (1)`,
    );
    await saveDataTab(web, db, "nums");
    await onPage(`table-data-pager-${kind}`, await browser(), web.url, async (page) => {
      await openTable(page);
      const range = () => page.getByTestId("table-range").textContent();
      const next = page.getByTestId("table-next");
      const firstRow = async () => {
        const [cells] = await gridRows(page);
        return [await rows(page).first().getByRole("rowheader").textContent(), cells?.[0]];
      };
      await expect.poll(range).toBe("1 - 50 of 80");
      expect(await firstRow()).toEqual(["1", "1"]);
      expect(await page.getByTestId("order-note").count()).toBe(0);

      await next.click();
      await expect.poll(range).toBe("51 - 80 of 80");
      await expect.poll(firstRow).toEqual(["51", "51"]);
      expect(await next.isDisabled()).toBe(true);
      expect(await page.getByTestId("table-page").inputValue()).toBe("2");
      expect(await page.getByTestId("table-pages").textContent()).toBe("of 2");

      // Enter in a value applies the filter, from the first page.
      await page.getByTestId("table-add-filter").click();
      await page.getByTestId("column-combo").click();
      await page.getByRole("option", { name: "kind", exact: true }).click();
      await page.getByTestId("filter-value").fill("odd");
      await page.getByTestId("filter-value").press("Enter");
      await expect.poll(range).toBe("1 - 40 of 40");
      await expect.poll(firstRow).toEqual(["1", "1"]);
      expect(await next.isDisabled()).toBe(true);

      // Removing the filter runs the rest at once.
      await page.getByTestId("filter-remove").click();
      await expect.poll(range).toBe("1 - 50 of 80");

      // A page typed in.
      await page.getByTestId("table-page").fill("2");
      await page.getByTestId("table-page").press("Enter");
      await expect.poll(range).toBe("51 - 80 of 80");

      // Apply runs what the lines say.
      await page.getByTestId("table-add-filter").click();
      await page.getByTestId("column-combo").click();
      await page.getByRole("option", { name: "id", exact: true }).click();
      await page.getByTestId("filter-operator").click();
      await page.getByRole("option", { name: ">", exact: true }).click();
      await page.getByTestId("filter-value").fill("74");
      await page.getByTestId("filters-apply").click();
      await expect.poll(range).toBe("1 - 6 of 6");
      await expect.poll(firstRow).toEqual(["1", "75"]);
    });

    // Six rows without a key: their true range, no next page, and a word on the order.
    await saveDataTab(web, db, "loose");
    await onPage(`table-data-pager-loose-${kind}`, await browser(), web.url, async (page) => {
      await openTable(page);
      await expect.poll(() => page.getByTestId("table-range").textContent()).toBe("1 - 6 of 6");
      expect(await page.getByTestId("table-next").isDisabled()).toBe(true);
      await page.getByTestId("order-note").waitFor();
    });
  });
});

describe.each([
  { kind: "mysql" as const, fill: "INSERT INTO big SELECT seq FROM seq_1_to_600000; ANALYZE TABLE big" },
  { kind: "postgres" as const, fill: "INSERT INTO big SELECT g FROM generate_series(1, 600000) g; ANALYZE big" },
])("a table too large to count quickly on $kind", ({ kind, fill }) => {
  it("shows the server's estimate as about, and counts exactly when asked", async () => {
    const web = await server();
    const db = await database(web, kind, `CREATE TABLE big (id INT PRIMARY KEY); ${fill}`);
    await saveDataTab(web, db, "big");
    await onPage(`table-data-estimate-${kind}`, await browser(), web.url, async (page) => {
      await openTable(page);
      const range = () => page.getByTestId("table-range").textContent();
      await expect.poll(range, { timeout: 20_000 }).toMatch(/^1 - 50 of about [\d,]+$/);
      const about = Number((await range())!.replace(/^.* of about /, "").replaceAll(",", ""));
      expect(about).toBeGreaterThan(400_000);
      expect(about).toBeLessThan(800_000);
      await page.getByTestId("table-count").click();
      await expect.poll(range, { timeout: 20_000 }).toBe("1 - 50 of 600,000");
      // A filter is counted exactly at once.
      await page.getByTestId("table-add-filter").click();
      await page.getByTestId("column-combo").click();
      await page.getByRole("option", { name: "id", exact: true }).click();
      await page.getByTestId("filter-operator").click();
      await page.getByRole("option", { name: "<=", exact: true }).click();
      await page.getByTestId("filter-value").fill("1000");
      await page.getByTestId("filter-value").press("Enter");
      await expect.poll(range, { timeout: 20_000 }).toBe("1 - 50 of 1,000");
    });
  });
});

describe("looks", () => {
  it.each(["light", "dark"] as const)("has nothing serious for axe with pending edits, in %s", async (scheme) => {
    const web = await server();
    const db = await database(web, "sqlite", peopleSql("sqlite"));
    await saveDataTab(web, db, "people");
    await onPage(`table-data-a11y-${scheme}`, await browser(scheme), web.url, async (page) => {
      await openTable(page);
      await editCell(cellOf(rowWith(page, "Ann"), 1), "Anna");
      await rowWith(page, "Cy").getByRole("rowheader").click();
      await page.getByTestId("delete-rows").click();
      await page.getByTestId("confirm-dialog").getByRole("button", { name: "Delete" }).click();
      await page.getByTestId("add-row").click();
      await editCell(page.getByTestId("new-cell").nth(1), "New");
      await page.getByTestId("table-add-filter").click();
      await page.getByTestId("table-add-sort").click();
      await page.mouse.move(0, 0);
      const dir = join(frontendDir, "test-results", "screenshots");
      mkdirSync(dir, { recursive: true });
      await page.screenshot({ path: join(dir, `table-data-${scheme}.png`) });
      // The view itself; the sidebar and tab bar have tests of their own.
      await expectNoSeriousA11y(page, { include: '[data-testid="table-data-view"]' });
    });
  });
});
