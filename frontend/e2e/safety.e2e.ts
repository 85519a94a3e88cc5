// Safe on production, in a real Chromium against the real web-mode server
// and real servers and files: a read-only connection whose server refuses
// every change and whose interface offers none.
import { execFileSync } from "node:child_process";
import { rmSync } from "node:fs";
import { join } from "node:path";
import type { Page } from "playwright-core";
import { describe, expect, it, vi } from "vitest";
import { tempDir } from "./harness.mjs";
import { mysql, mysqlPort, pgPort, psql, testPassword, testUser, uniqueName } from "./samples";
import { browser, cleanup, onPage, reconnect, saveQueryTabs, server, typeInEditor, type Kind, type Web } from "./work";

vi.setConfig({ testTimeout: 120_000 });

const sqlite3 = (file: string, sql: string) => execFileSync("sqlite3", [file, sql], { encoding: "utf8" }).trim();

async function choose(page: Page, testId: string, label: string) {
  await page.getByTestId(testId).click();
  await page.getByRole("option", { name: label, exact: true }).click();
}

describe("read-only connections", () => {
  it("are stored read-only, the server refuses a write typed in the editor, and nothing offers a change", async () => {
    const dir = tempDir("morvane-e2e-ro-");
    cleanup(() => rmSync(dir, { recursive: true, force: true }));
    const file = join(dir, "shop.sqlite");
    sqlite3(file, "CREATE TABLE orders (id INTEGER PRIMARY KEY, note TEXT); INSERT INTO orders VALUES (1, 'canary');");
    const web = await server();
    const b = await browser();
    await onPage("read-only", b, web.url, async (page) => {
      await page.getByRole("button", { name: "New Connection" }).first().click();
      const dialog = page.getByTestId("connection-dialog");
      await dialog.getByLabel("Connection Name").fill("Shop live");
      await choose(page, "driver-select", "SQLite");
      await dialog.getByLabel("Database File Path").fill(file);
      await dialog.getByLabel(/^Read-only/).check();
      await choose(page, "environment-select", "Production");
      await dialog.getByRole("button", { name: "Connect", exact: true }).click();
      await dialog.waitFor({ state: "detached" });

      // Kept with the connection in the local store.
      const stored = (await web.call("GetConnections", "default")) as { id: string; read_only: boolean; environment: string }[];
      expect(stored.map((c) => [c.read_only, c.environment])).toEqual([[true, "production"]]);

      // The server's own refusal, shown as the statement's error.
      await page.getByTestId("run-query").waitFor();
      await typeInEditor(page, "INSERT INTO orders VALUES (2, 'written')");
      await page.getByTestId("run-query").click();
      await expect.poll(() => page.getByTestId("result-error").textContent()).toContain("attempt to write a readonly database");
      expect(await page.getByTestId("run-sql-file").isDisabled()).toBe(true);

      // The explorer's changing entries are off, and say why.
      await page.getByTestId("connection-row").filter({ hasText: "Shop live" }).click();
      await page.getByTestId("database-row").first().click();
      const table = page.getByRole("treeitem", { name: "orders", exact: true });
      await table.click({ button: "right" });
      for (const entry of ["Import Data...", "Rename Table", "Delete Table"]) {
        await expect.poll(() => page.getByRole("menuitem", { name: entry }).getAttribute("aria-disabled")).toBe("true");
      }
      expect(await page.getByTestId("read-only-menu-note").textContent()).toContain("Read-only connection");
      await page.getByRole("menuitem", { name: "View Data" }).click();

      await page.getByTestId("result-grid").waitFor();
      expect(await page.getByTestId("edit-note").textContent()).toBe(
        "Read-only connection: rows cannot be added, changed or deleted",
      );
      expect(await page.getByTestId("add-row").isDisabled()).toBe(true);
      expect(await page.getByTestId("table-import").isDisabled()).toBe(true);
    });
    expect(sqlite3(file, "SELECT group_concat(id || ':' || note) FROM orders")).toBe("1:canary");
  });
});

// A database of the kind with a canary row, and a Production connection to
// it holding one restored query tab.
async function productionTab(web: Web, kind: Kind): Promise<{ read: () => string }> {
  let config: Record<string, unknown>;
  let read: () => string;
  if (kind === "sqlite") {
    const dir = tempDir("morvane-e2e-guard-");
    cleanup(() => rmSync(dir, { recursive: true, force: true }));
    const file = join(dir, "live.sqlite");
    sqlite3(file, "CREATE TABLE canary (id INTEGER PRIMARY KEY, v TEXT); INSERT INTO canary VALUES (1, 'alive');");
    config = { driver: "sqlite", db: file };
    read = () => sqlite3(file, "SELECT v FROM canary");
  } else if (kind === "mysql") {
    const name = uniqueName("e2e_guard");
    mysql(`CREATE DATABASE \`${name}\`; CREATE TABLE \`${name}\`.canary (id INT PRIMARY KEY, v TEXT); INSERT INTO \`${name}\`.canary VALUES (1, 'alive');`);
    cleanup(() => void mysql(`DROP DATABASE IF EXISTS \`${name}\``));
    config = { driver: "mysql", host: "127.0.0.1", port: mysqlPort, user: testUser, pass: testPassword, db: name };
    read = () => mysql("SELECT v FROM canary", name).trim();
  } else {
    const name = uniqueName("e2e_guard");
    psql(`CREATE DATABASE "${name}"`);
    cleanup(() => void psql(`DROP DATABASE IF EXISTS "${name}" WITH (FORCE)`));
    psql("CREATE TABLE canary (id INT PRIMARY KEY, v TEXT); INSERT INTO canary VALUES (1, 'alive');", name);
    config = { driver: "postgres", host: "127.0.0.1", port: pgPort, user: testUser, pass: testPassword, db: name };
    read = () => psql("SELECT v FROM canary", name).trim();
  }
  const connected = (await web.call("Connect", {
    name: "Live shop", workspace_id: "default", save_password: false, environment: "production", ...config,
  })) as { session_id: string; connection: { id: string } };
  await web.call("CloseSession", connected.session_id);
  await saveQueryTabs(web, [{ id: "guarded", connectionId: connected.connection.id, title: "Fix prices" }]);
  return { read };
}

describe.each(["sqlite", "mysql", "postgres"] as const)("the guard on %s", (kind) => {
  it("asks before an UPDATE without WHERE on a Production connection; Cancel sends nothing, Run sends it", async () => {
    const web = await server();
    const { read } = await productionTab(web, kind);
    const b = await browser();
    await onPage(`guard-${kind}`, b, web.url, async (page) => {
      await reconnect(page);
      // "where" in a string and a comment is no WHERE.
      await typeInEditor(page, "-- where id = 1\nUPDATE canary SET v = 'where'");
      await page.getByTestId("run-query").click();
      const dialog = page.getByTestId("destructive-dialog");
      await dialog.waitFor();
      expect(await dialog.getByTestId("destructive-statement").allTextContents()).toEqual([
        "UPDATE without WHERE UPDATE canary SET v = 'where'",
      ]);
      expect(await dialog.getByTestId("destructive-target").textContent()).toContain("Live shop");
      expect(await dialog.getByTestId("destructive-environment").textContent()).toBe("Production");
      // Cancel has the focus: Enter is a Cancel.
      expect(await page.evaluate(() => document.activeElement?.getAttribute("data-testid"))).toBe("destructive-cancel");
      await page.keyboard.press("Enter");
      await dialog.waitFor({ state: "detached" });
      expect(read()).toBe("alive");
      expect(await page.getByTestId("result-error").count()).toBe(0);

      // With a WHERE nothing asks.
      await typeInEditor(page, "UPDATE canary SET v = 'kept' WHERE id = 2");
      await page.getByTestId("run-query").click();
      await expect.poll(() => page.getByTestId("result-success").count()).toBeGreaterThan(0);
      expect(await dialog.count()).toBe(0);

      await typeInEditor(page, "UPDATE canary SET v = 'changed'");
      await page.getByTestId("run-query").click();
      await dialog.getByTestId("destructive-run").click();
      await expect.poll(read).toBe("changed");
    });
  });
});

describe("environment colours", () => {
  it("mark the connection's tabs, its explorer row, the title bar and the frame around its editor", async () => {
    const web = await server();
    await productionTab(web, "sqlite");
    const b = await browser();
    await onPage("environment-colours", b, web.url, async (page) => {
      await reconnect(page);
      const red = await page.evaluate(() => {
        const probe = document.createElement("div");
        probe.style.color = "var(--env-production)";
        document.body.append(probe);
        const color = getComputedStyle(probe).color;
        probe.remove();
        return color;
      });
      const colorOf = (testId: string, within = page.locator("body")) =>
        within.getByTestId(testId).first().evaluate((el) => getComputedStyle(el).backgroundColor);
      const chip = page.locator('[data-tab-id="guarded"]');
      expect(await chip.getAttribute("data-environment")).toBe("production");
      expect(await colorOf("environment-band", chip)).toBe(red);
      expect(await colorOf("title-environment-band")).toBe(red);
      expect(await page.getByTestId("title-environment").textContent()).toBe("Production");
      expect(await page.getByTestId("frame-environment").textContent()).toBe("Production");
      const frame = await page.getByTestId("tab-frame").evaluate((el) => {
        const s = getComputedStyle(el);
        return [s.borderTopColor, s.borderBottomColor, s.borderLeftColor, s.borderRightColor, s.borderTopWidth];
      });
      expect(frame).toEqual([red, red, red, red, "3px"]);
      const row = page.getByTestId("connection-row").filter({ hasText: "Live shop" });
      expect(await colorOf("environment-band", row)).toBe(red);
      expect(await row.getByTestId("environment-label").textContent()).toBe("Production");
    });
  });
});
