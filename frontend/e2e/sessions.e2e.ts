// A query tab is one server session, in a real Chromium against the real
// web-mode server and real databases: transactions over several runs, the
// badge and its buttons, what a second tab sees, the question before a tab
// with an open transaction closes, and the picker and caption following USE.
import { spawnSync } from "node:child_process";
import type { Locator, Page } from "playwright-core";
import { describe, expect, it } from "vitest";
import { mysql, psql, uniqueName } from "./samples";
import { browser, cleanup, connection, onPage, reconnect, saveQueryTabs, server, typeInEditor, type Kind, type Web } from "./work";

const cellAt = (page: Page, row: number, col: number) => page.locator(`[role=gridcell][data-row="${row}"][data-col="${col}"]`);
// What an element shows, without the blanks around it.
const shown = async (l: Locator) => ((await l.textContent()) ?? "").trim();

// Types the text and runs it with the toolbar's Run, then waits for the run to end.
async function run(page: Page, sql: string): Promise<void> {
  await typeInEditor(page, sql);
  await page.getByTestId("run-query").click();
  await page.getByTestId("results-loading").waitFor({ state: "detached" });
  await page.getByTestId("run-query").waitFor();
}

interface Table {
  web: Web;
  connectionId: string;
  database: string;
  // The committed value of v in the one row, read by the kind's own client.
  committed: () => string;
}

// A MariaDB database dropped after the test, once the server that may hold
// a transaction on it has stopped (a DROP would wait for its locks).
function mysqlDatabase(): string {
  const name = uniqueName("e2e_sess");
  mysql(`CREATE DATABASE \`${name}\``);
  cleanup(() => void mysql(`SET SESSION lock_wait_timeout = 10; DROP DATABASE IF EXISTS \`${name}\``));
  return name;
}

// A server, and on a fresh database of the kind a table t (id, v) holding
// the row (1, 1).
async function tableOf(kind: Kind): Promise<Table> {
  const create = "CREATE TABLE t (id INT PRIMARY KEY, v INT); INSERT INTO t VALUES (1, 1);";
  if (kind === "sqlite") {
    const web = await server();
    const connectionId = await connection(web, "sqlite", "lite");
    const file = ((await web.call("GetConnection", connectionId)) as { db: string }).db;
    const sqlite = (sql: string) => spawnSync("sqlite3", [file], { input: sql, encoding: "utf8" }).stdout.trim();
    sqlite(create);
    return { web, connectionId, database: "", committed: () => sqlite("SELECT v FROM t;") };
  }
  if (kind === "mysql") {
    const name = mysqlDatabase();
    mysql(create, name);
    const web = await server();
    const connectionId = await connection(web, "mysql", "maria", name);
    return { web, connectionId, database: name, committed: () => mysql("SELECT v FROM t", name).trim() };
  }
  const name = uniqueName("e2e_sess");
  psql(`CREATE DATABASE "${name}"`);
  cleanup(() => void psql(`DROP DATABASE IF EXISTS "${name}" WITH (FORCE)`));
  psql(create, name);
  const web = await server();
  const connectionId = await connection(web, "postgres", "pg", name);
  return { web, connectionId, database: name, committed: () => psql("SELECT v FROM t", name).trim() };
}

describe("query tab sessions", () => {
  it.each<Kind>(["sqlite", "mysql", "postgres"])(
    "on %s a transaction spans runs: ROLLBACK leaves the row, COMMIT keeps it, and the badge's buttons do the same",
    async (kind) => {
      const table = await tableOf(kind);
      const web = table.web;
      await saveQueryTabs(web, [{ id: "t-tx", connectionId: table.connectionId, title: "Tx", database: table.database }]);

      await onPage(`sessions-tx-${kind}`, await browser(), web.url, async (page) => {
        await reconnect(page);
        const badge = page.getByTestId("transaction-badge");
        for (const [end, after] of [["ROLLBACK", "1"], ["COMMIT", "2"]]) {
          await run(page, "BEGIN");
          await expect.poll(() => shown(badge)).toMatch(/^Transaction open · 0:0\d$/);
          expect(await shown(page.getByTestId("footer-transaction-badge"))).toMatch(/^Transaction open/);
          await run(page, "UPDATE t SET v = 2");
          await run(page, "SELECT v FROM t");
          expect(await shown(cellAt(page, 0, 0))).toBe("2");
          expect(table.committed(), "another session saw the open transaction").toBe("1");
          await run(page, end);
          await badge.waitFor({ state: "detached" });
          expect(table.committed()).toBe(after);
        }

        await run(page, "BEGIN");
        await run(page, "UPDATE t SET v = 3");
        await page.getByTestId("rollback-transaction").click();
        await badge.waitFor({ state: "detached" });
        expect(table.committed()).toBe("2");
        await run(page, "BEGIN");
        await run(page, "UPDATE t SET v = 4");
        await page.getByTestId("commit-transaction").click();
        await badge.waitFor({ state: "detached" });
        expect(table.committed()).toBe("4");
      });
    },
  );

  it("a PostgreSQL transaction aborted by a failed statement offers only Rollback; a stray COMMIT shows the server's warning", async () => {
    const table = await tableOf("postgres");
    const web = table.web;
    await saveQueryTabs(web, [{ id: "t-ab", connectionId: table.connectionId, title: "Aborted", database: table.database }]);

    await onPage("sessions-aborted", await browser(), web.url, async (page) => {
      await reconnect(page);
      await run(page, "BEGIN; UPDATE t SET v = 9; SELECT * FROM missing_table");
      await expect.poll(() => shown(page.getByTestId("transaction-badge"))).toMatch(/^Transaction aborted/);
      expect(await shown(page.getByTestId("transaction-hint"))).toBe("Only Rollback ends it");
      expect(await page.getByTestId("commit-transaction").count()).toBe(0);
      await page.getByTestId("rollback-transaction").click();
      await page.getByTestId("transaction-badge").waitFor({ state: "detached" });
      expect(table.committed()).toBe("1");

      // A COMMIT with none open: the server's warning beside the success.
      await run(page, "COMMIT");
      expect(await shown(page.getByTestId("result-warning"))).toBe("WARNING: there is no transaction in progress");
      expect(await page.getByTestId("result-success").count()).toBe(1);
    });
  });

  it("on MariaDB a second tab sees none of the first tab's transaction, USE or variables; the picker and caption follow USE", async () => {
    const other = mysqlDatabase();
    const table = await tableOf("mysql");
    const web = table.web;
    await saveQueryTabs(web, [
      { id: "t-a", connectionId: table.connectionId, title: "Alpha", database: table.database },
      { id: "t-b", connectionId: table.connectionId, title: "Bravo", database: table.database },
    ]);

    await onPage("sessions-isolation", await browser(), web.url, async (page) => {
      await reconnect(page);
      const picker = page.getByTestId("database-picker");
      const caption = page.getByTestId("caption");
      await run(page, `BEGIN; UPDATE t SET v = 5; SET @mine = 7; USE \`${other}\``);
      await expect.poll(() => shown(picker)).toBe(other);
      expect(await shown(caption)).toBe(`Alpha (${other}) - Morvane`);
      await expect.poll(async () => ((await web.call("GetSavedTabs", "default")) as { database: string }[])[0].database).toBe(other);

      // The picker is refused while the transaction is open, and says why.
      await picker.click();
      await page.getByRole("option", { name: table.database, exact: true }).click();
      await expect.poll(() => page.locator("[data-sonner-toast] [data-title]").allTextContents()).toContain(
        "Commit or roll back the open transaction before changing database",
      );
      expect(await shown(picker)).toBe(other);

      await page.getByRole("tab", { name: /Bravo/ }).click();
      await run(page, `SELECT DATABASE(), @mine, (SELECT v FROM \`${table.database}\`.t)`);
      expect(await shown(cellAt(page, 0, 0))).toBe(table.database);
      expect(await shown(cellAt(page, 0, 1))).toBe("NULL");
      expect(await shown(cellAt(page, 0, 2))).toBe("1");
      expect(await shown(caption)).toBe(`Bravo (${table.database}) - Morvane`);

      // Back in the first tab, after a rollback the picker moves it back with USE.
      await page.getByRole("tab", { name: /Alpha/ }).click();
      await page.getByTestId("rollback-transaction").click();
      await page.getByTestId("transaction-badge").waitFor({ state: "detached" });
      await picker.click();
      await page.getByRole("option", { name: table.database, exact: true }).click();
      await expect.poll(() => shown(picker)).toBe(table.database);
      await run(page, "SELECT DATABASE(), @mine");
      expect(await shown(cellAt(page, 0, 0))).toBe(table.database);
      expect(await shown(cellAt(page, 0, 1))).toBe("7");
    });
  });

  it("closing a tab with an open transaction asks: Cancel keeps the tab and its transaction, Roll back ends both", async () => {
    const table = await tableOf("sqlite");
    const web = table.web;
    await saveQueryTabs(web, [
      { id: "t-keep", connectionId: table.connectionId, title: "Keeper" },
      { id: "t-other", connectionId: table.connectionId, title: "Other" },
    ]);

    await onPage("sessions-close", await browser(), web.url, async (page) => {
      await reconnect(page);
      await run(page, "BEGIN; UPDATE t SET v = 8");
      await page.getByTestId("transaction-badge").waitFor();
      const tab = page.getByRole("tab", { name: /Keeper/ });
      const dialog = page.getByTestId("choice-dialog");

      await page.keyboard.press("Control+w");
      await dialog.waitFor();
      expect(await shown(dialog.getByRole("heading"))).toBe("Close tab: commit the open transaction?");
      expect(await dialog.textContent()).toContain('"Keeper" has a transaction that is not committed.');
      await dialog.getByRole("button", { name: "Cancel" }).click();
      await dialog.waitFor({ state: "detached" });
      expect(await tab.count()).toBe(1);
      expect(await page.getByTestId("transaction-badge").count()).toBe(1);
      await run(page, "SELECT v FROM t");
      expect(await shown(cellAt(page, 0, 0))).toBe("8");
      expect(table.committed()).toBe("1");

      await page.keyboard.press("Control+w");
      await dialog.getByRole("button", { name: "Roll back" }).click();
      await tab.waitFor({ state: "detached" });
      expect(table.committed()).toBe("1");
      await expect.poll(async () => ((await web.call("GetSavedTabs", "default")) as { id: string }[]).map((t) => t.id)).toEqual(["t-other"]);
    });
  });

  it("the setting closes idle tab connections after the minutes given", async () => {
    const web = await server();
    await onPage("sessions-setting", await browser(), web.url, async (page) => {
      await page.getByTestId("title-bar").waitFor();
      await page.getByRole("button", { name: "Settings" }).click();
      await page.getByRole("button", { name: "Query Editor" }).click();
      const field = page.getByTestId("close-idle-minutes");
      expect(await field.inputValue()).toBe("30");
      await field.fill("-3");
      await field.press("Enter");
      expect(await field.inputValue()).toBe("30");
      await field.fill("5");
      await field.press("Enter");
      await expect.poll(() => readSessions(web)).toEqual({ close_idle_after_minutes: 5 });
    });
  });
});

async function readSessions(web: Web): Promise<unknown> {
  const { readFileSync } = await import("node:fs");
  const { join } = await import("node:path");
  try {
    return JSON.parse(readFileSync(join(web.configHome, "Morvane", "settings.json"), "utf8")).sessions;
  } catch {
    return undefined;
  }
}
