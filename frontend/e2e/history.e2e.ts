// The query history panel in a real Chromium over web mode, against a real
// SQLite file: runs from the editor appear newest first; search, insert,
// copy, delete and clear.
import type { Page } from "playwright-core";
import { describe, expect, it } from "vitest";
import { browser, connectTab, editorText, onPage, server, sqliteQueryTab, toasts } from "./fixtures";
import { expectNoSeriousA11y } from "./harness.mjs";
import type { QueryHistory } from "../src/lib/types";

async function run(page: Page, sql: string) {
  await page.locator(".cm-content").click();
  await page.keyboard.press("Control+a");
  await page.keyboard.insertText(sql);
  await page.keyboard.press("Control+Enter");
}

const previews = (page: Page) => page.getByTestId("history-query").allTextContents();

async function menu(page: Page, entryText: string, item: string) {
  await page.getByTestId("history-list").locator("li").filter({ hasText: entryText }).click({ button: "right" });
  await page.getByRole("menuitem", { name: item }).click();
}

describe("query history", () => {
  it("keeps a statement that sets a password with the password hidden", async () => {
    const web = await server();
    await sqliteQueryTab(web);
    await onPage("history-password", await browser(), web.url, async (page) => {
      await connectTab(page);
      // SQLite refuses it; the history keeps what ran, password hidden.
      await run(page, "CREATE USER ann IDENTIFIED BY 'hunter2'; SELECT 'hunter2' AS kept");
      await page.getByRole("button", { name: "Query History" }).click();
      await expect.poll(() => previews(page)).toEqual(["CREATE USER ann IDENTIFIED BY '***'; SELECT 'hunter2' AS kept"]);
    });
    const stored = (await web.call("GetQueryHistory", "default", 10)) as { query: string }[];
    expect(stored.map((h) => h.query)).toEqual(["CREATE USER ann IDENTIFIED BY '***'; SELECT 'hunter2' AS kept"]);
  });

  it("lists runs newest first; searches, inserts into the editor, copies, deletes and clears", async () => {
    const web = await server();
    await sqliteQueryTab(web);
    const b = await browser();
    await b.context.grantPermissions(["clipboard-read", "clipboard-write"]);

    await onPage("history", b, web.url, async (page) => {
      await connectTab(page);
      await run(page, "SELECT 1 AS one");
      await run(page, "SELECT 'Sakila'\n   AS  name,\n\t2 AS two");

      await page.getByRole("button", { name: "Query History" }).click();
      await expect.poll(() => previews(page)).toEqual(["SELECT 'Sakila' AS name, 2 AS two", "SELECT 1 AS one"]);
      await expectNoSeriousA11y(page, { include: "[data-testid=history-panel]" });

      // The search looks at the query (as shown, on one line) and the database.
      const search = page.getByTestId("history-search");
      await search.fill("sakila' as NAME");
      await expect.poll(() => previews(page)).toEqual(["SELECT 'Sakila' AS name, 2 AS two"]);
      await search.fill("SHOP.sqlite");
      await expect.poll(() => previews(page)).toHaveLength(2);
      await search.fill("nothing like it");
      await page.getByText("No queries match your search").waitFor();
      await search.fill("");

      // At the cursor, then in place of a selection; the rest of the text stays.
      await page.locator(".cm-content").click();
      await page.keyboard.press("Control+a");
      await page.keyboard.insertText("-- before\n\n-- after");
      await page.keyboard.press("ArrowUp");
      await menu(page, "SELECT 1 AS one", "Insert into Editor");
      await expect.poll(() => editorText(page)).toBe("-- before\nSELECT 1 AS one\n-- after");
      await expect.poll(() => toasts(page)).toContain("Query inserted into editor");
      await page.locator(".cm-line").last().click();
      await page.keyboard.press("End");
      await page.keyboard.press("Shift+Home");
      await menu(page, "Sakila", "Insert into Editor");
      await expect.poll(() => editorText(page)).toBe("-- before\nSELECT 1 AS one\nSELECT 'Sakila'\n   AS  name,\n\t2 AS two");
      // One undo takes the insertion back.
      await page.keyboard.press("Control+z");
      await expect.poll(() => editorText(page)).toBe("-- before\nSELECT 1 AS one\n-- after");

      await menu(page, "Sakila", "Copy to Clipboard");
      await expect.poll(() => page.evaluate(() => navigator.clipboard.readText())).toBe("SELECT 'Sakila'\n   AS  name,\n\t2 AS two");

      await menu(page, "SELECT 1 AS one", "Delete");
      await expect.poll(() => previews(page)).toEqual(["SELECT 'Sakila' AS name, 2 AS two"]);
      expect(((await web.call("GetQueryHistory", "default", 100)) as { query: string }[]).map((h) => h.query)).toEqual([
        "SELECT 'Sakila'\n   AS  name,\n\t2 AS two",
      ]);

      // Without a query tab there is nowhere to insert. The typed text is
      // saved nowhere, so closing asks first.
      await page.keyboard.press("Control+w");
      await page.getByTestId("confirm-dialog").getByRole("button", { name: "Close Tab" }).click();
      await page.getByTestId("welcome").waitFor();
      await menu(page, "Sakila", "Insert into Editor");
      await expect.poll(() => toasts(page)).toContain("No active query tab");

      await page.getByRole("button", { name: "Clear History" }).click();
      const confirm = page.getByTestId("confirm-dialog");
      expect(await confirm.textContent()).toContain("Are you absolutely sure?");
      await expectNoSeriousA11y(page, { include: "[data-testid=confirm-dialog]" });
      await confirm.getByRole("button", { name: "Cancel" }).click();
      expect(await previews(page)).toHaveLength(1);
      await page.getByRole("button", { name: "Clear History" }).click();
      await confirm.getByRole("button", { name: "Continue" }).click();
      await page.getByText("No query history found.").waitFor();
      expect(await web.call("GetQueryHistory", "default", 100)).toBeNull();
    });
  }, 180_000);

  // Each entry says where it ran, whether it failed (with the server's
  // error) and how long it took; the connection's name stays once the
  // connection is deleted.
  it("shows each run's connection, failure and duration", async () => {
    const web = await server();
    const connectionId = await sqliteQueryTab(web);
    await onPage("history-outcome", await browser(), web.url, async (page) => {
      await connectTab(page);
      await run(page, "SELECT 1 AS fine");
      await expect.poll(async () => ((await web.call("GetQueryHistory", "default", 100)) as unknown[] | null)?.length).toBe(1);
      await run(page, "SELECT 2; SELECT * FROM nowhere");
      await page.getByRole("button", { name: "Query History" }).click();
      await expect.poll(() => previews(page)).toEqual(["SELECT 2; SELECT * FROM nowhere", "SELECT 1 AS fine"]);
      const entries = page.getByTestId("history-list").locator("li");
      const [failed, fine] = [entries.nth(0), entries.nth(1)];
      expect(await failed.getByTestId("history-where").innerText()).toMatch(/^Shop · /);
      expect(await failed.getByTestId("history-failed").innerText()).toBe("Failed: no such table: nowhere");
      expect(await fine.getByTestId("history-failed").count()).toBe(0);
      for (const e of [failed, fine]) expect(await e.getByTestId("history-duration").innerText()).toMatch(/^\d+(\.\d+)? (µs|ms|s)$/);
      await expectNoSeriousA11y(page, { include: "[data-testid=history-panel]" });

      const stored = (await web.call("GetQueryHistory", "default", 100)) as QueryHistory[];
      expect(stored.map((h) => [h.connectionName, h.failed, h.error])).toEqual([
        ["Shop", true, "no such table: nowhere"],
        ["Shop", false, ""],
      ]);
      for (const h of stored) expect(h.duration).toBeGreaterThan(0);

      await web.call("DeleteConnection", connectionId);
      await page.reload();
      await page.getByRole("button", { name: "Query History" }).click();
      await expect.poll(() => page.getByTestId("history-where").allInnerTexts()).toEqual([
        expect.stringMatching(/^Shop · /),
        expect.stringMatching(/^Shop · /),
      ]);
    });
  }, 120_000);
});
