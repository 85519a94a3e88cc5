// The query history panel in a real Chromium over web mode, against a real
// SQLite file: runs from the editor appear newest first; search, insert,
// copy, delete and clear.
import { writeFileSync } from "node:fs";
import { join } from "node:path";
import type { Page } from "playwright-core";
import { describe, expect, it } from "vitest";
import { browser, onPage, scratchDir, server, toasts, type Web } from "./fixtures";
import { expectNoSeriousA11y } from "./harness.mjs";

// A SQLite connection in the default workspace and one query tab on it,
// restored (disconnected) when the page starts.
async function queryTab(web: Web) {
  const db = join(scratchDir("morvane-e2e-db-"), "shop.sqlite");
  writeFileSync(db, "");
  const connected = (await web.call("Connect", {
    name: "Shop", driver: "sqlite", db, workspace_id: "default", save_password: false,
  })) as { session_id: string; connection: { id: string } };
  await web.call("CloseSession", connected.session_id);
  await web.call("SaveTabs", "default", [{
    id: "tab-1", workspaceId: "default", connectionId: connected.connection.id, database: "", query: "",
    title: "Scratch", tabType: "query", orientation: "vertical", position: 0, isDirty: false, isActive: true,
    savedQueryPath: "",
  }]);
}

const editorText = (page: Page) => page.locator(".cm-content").innerText();

async function run(page: Page, sql: string) {
  await page.locator(".cm-content").click();
  await page.keyboard.press("Control+a");
  await page.keyboard.insertText(sql);
  await page.keyboard.press("Control+Enter");
}

const previews = (page: Page) => page.getByTestId("history-list").locator("li > div:last-child").allTextContents();

async function menu(page: Page, entryText: string, item: string) {
  await page.getByTestId("history-list").locator("li").filter({ hasText: entryText }).click({ button: "right" });
  await page.getByRole("menuitem", { name: item }).click();
}

describe("query history", () => {
  it("lists runs newest first; searches, inserts into the editor, copies, deletes and clears", async () => {
    const web = await server();
    await queryTab(web);
    const b = await browser();
    await b.context.grantPermissions(["clipboard-read", "clipboard-write"]);

    await onPage("history", b, web.url, async (page) => {
      await page.getByRole("button", { name: "Reconnect" }).click();
      await page.getByTestId("disconnected-overlay").waitFor({ state: "detached" });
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

      await menu(page, "SELECT 1 AS one", "Insert into Editor");
      await expect.poll(() => editorText(page)).toBe("SELECT 1 AS one");
      await expect.poll(() => toasts(page)).toContain("Query inserted into editor");

      await menu(page, "Sakila", "Copy to Clipboard");
      await expect.poll(() => page.evaluate(() => navigator.clipboard.readText())).toBe("SELECT 'Sakila'\n   AS  name,\n\t2 AS two");

      await menu(page, "SELECT 1 AS one", "Delete");
      await expect.poll(() => previews(page)).toEqual(["SELECT 'Sakila' AS name, 2 AS two"]);
      expect(((await web.call("GetQueryHistory", "default", 100)) as { query: string }[]).map((h) => h.query)).toEqual([
        "SELECT 'Sakila'\n   AS  name,\n\t2 AS two",
      ]);

      // Without a query tab there is nowhere to insert.
      await page.keyboard.press("Control+w");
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
});
