// Safe on production, in a real Chromium against the real web-mode server
// and real servers and files: a read-only connection whose server refuses
// every change and whose interface offers none.
import { execFileSync } from "node:child_process";
import { rmSync } from "node:fs";
import { join } from "node:path";
import type { Page } from "playwright-core";
import { describe, expect, it, vi } from "vitest";
import { tempDir } from "./harness.mjs";
import { browser, cleanup, onPage, server, typeInEditor } from "./work";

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
      for (const entry of ["Rename Table", "Delete Table"]) {
        await expect.poll(() => page.getByRole("menuitem", { name: entry }).getAttribute("aria-disabled")).toBe("true");
      }
      expect(await page.getByTestId("read-only-menu-note").textContent()).toContain("Read-only connection");
      await page.getByRole("menuitem", { name: "View Data" }).click();

      await page.getByTestId("result-grid").waitFor();
      expect(await page.getByTestId("edit-note").textContent()).toBe(
        "Read-only connection: rows cannot be added, changed or deleted",
      );
      expect(await page.getByTestId("add-row").isDisabled()).toBe(true);
    });
    expect(sqlite3(file, "SELECT group_concat(id || ':' || note) FROM orders")).toBe("1:canary");
  });
});
