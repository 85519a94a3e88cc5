// Tabs as a user works with them: new tabs that start empty and focused, the
// question before unsaved text is closed, reopening closed tabs, and a strip
// of many tabs driven by keys, wheel, middle button and its menu.
import type { Page } from "playwright-core";
import { describe, expect, it } from "vitest";
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { browser, connection, editorText, onPage, reconnect, saveQueryTabs, server, type Web } from "./work";

const readSettings = (web: Web) => JSON.parse(readFileSync(join(web.configHome, "Morvane", "settings.json"), "utf8"));

const titles = (page: Page) => page.getByTestId("tab-title").allTextContents();
const activeTitle = (page: Page) => page.locator('[role="tab"][data-active="true"] [data-testid="tab-title"]').textContent();
const chip = (page: Page, title: string) => page.getByRole("tab", { name: new RegExp(`^${title}`) });

async function savedTitles(web: Web): Promise<string[]> {
  return (((await web.call("GetSavedTabs", "default")) as { title: string }[] | null) ?? []).map((t) => t.title);
}

describe("tabs", () => {
  it("a new tab is empty, clean and focused; closing unsaved text asks; Ctrl+Shift+T brings it back", async () => {
    const web = await server();
    const shop = await connection(web, "sqlite", "shop");
    await saveQueryTabs(web, [{ id: "t-a", connectionId: shop, title: "Alpha", query: "SELECT 1" }]);

    await onPage("tabs-unsaved", await browser(), web.url, async (page) => {
      await reconnect(page);
      await page.keyboard.press("Control+t");
      await expect.poll(() => titles(page)).toEqual(["Alpha", "New Query"]);
      await page.locator(".cm-editor.cm-focused").waitFor();
      expect(await editorText(page)).toBe("");
      expect(await chip(page, "New Query").getByTestId("dirty-dot").count()).toBe(0);
      // Typing goes straight into the editor, on its first line.
      await page.keyboard.type("SELECT 42 AS answer");
      await expect.poll(() => editorText(page)).toBe("SELECT 42 AS answer");
      await expect.poll(() => chip(page, "New Query").getByTestId("dirty-dot").count()).toBe(1);

      // Ctrl+W asks; Cancel keeps the tab and its text.
      await page.keyboard.press("Control+w");
      const ask = page.getByTestId("confirm-dialog");
      await expect.poll(() => ask.textContent()).toContain("Close tab with unsaved text?");
      await ask.getByRole("button", { name: "Cancel" }).click();
      await ask.waitFor({ state: "detached" });
      expect(await titles(page)).toEqual(["Alpha", "New Query"]);

      await page.keyboard.press("Control+w");
      await ask.getByRole("button", { name: "Close Tab" }).click();
      await expect.poll(() => titles(page)).toEqual(["Alpha"]);
      await expect.poll(() => savedTitles(web)).toEqual(["Alpha"]);

      // Text saved nowhere comes back with the tab, on a live session.
      await page.keyboard.press("Control+Shift+T");
      await expect.poll(() => titles(page)).toEqual(["Alpha", "New Query"]);
      await expect.poll(() => editorText(page)).toBe("SELECT 42 AS answer");
      expect(await page.getByTestId("disconnected-overlay").count()).toBe(0);
      await page.getByTestId("run-query").click();
      await expect.poll(() => page.getByTestId("grid-row").first().textContent()).toContain("42");

      // With the setting off, Ctrl+W closes at once; settings.json keeps it.
      await page.getByRole("button", { name: "Settings" }).click();
      await page.getByTestId("settings-dialog").getByRole("button", { name: "Query Editor" }).click();
      await page.getByRole("checkbox", { name: "Ask before closing a tab with unsaved text" }).click();
      await expect.poll(() => readSettings(web).tabs).toEqual({ ask_before_close: false });
      await page.keyboard.press("Escape");
      await page.locator(".cm-content").click();
      await page.keyboard.press("Control+w");
      await expect.poll(() => titles(page)).toEqual(["Alpha"]);
      expect(await ask.count()).toBe(0);
    });
  });

  it("connecting from the explorer puts the cursor in the new tab's editor", async () => {
    const web = await server();
    await connection(web, "sqlite", "shop");
    await onPage("tabs-connect-focus", await browser(), web.url, async (page) => {
      await page.getByTestId("connection-row").first().click({ button: "right" });
      await page.getByRole("menuitem", { name: "Connect", exact: true }).click();
      await expect.poll(() => titles(page)).toEqual(["New Query"]);
      await page.locator(".cm-editor.cm-focused").waitFor();
      await page.keyboard.type("SELECT 1");
      await expect.poll(() => editorText(page)).toBe("SELECT 1");
    });
  });

  it("a strip of many tabs follows keys, the wheel, the middle button and its menu", async () => {
    const web = await server();
    const shop = await connection(web, "sqlite", "shop");
    const depot = await connection(web, "sqlite", "depot");
    const names = Array.from({ length: 14 }, (_, i) => `Query ${String(i + 1).padStart(2, "0")}`);
    await saveQueryTabs(
      web,
      names.map((title, i) => ({ id: `t-${i}`, connectionId: i % 2 ? depot : shop, title, query: `SELECT ${i + 1}` })),
    );

    await onPage("tabs-strip", await browser(), web.url, async (page) => {
      await expect.poll(() => titles(page)).toEqual(names);
      const strip = page.getByTestId("tab-strip");
      // The active chip lies inside the strip's visible part.
      const inView = async (title: string) => {
        const box = (await strip.boundingBox())!;
        const c = (await chip(page, title).boundingBox())!;
        return c.x >= box.x - 1 && c.x + c.width <= box.x + box.width + 1;
      };

      const keys: [string, string][] = [
        ["Alt+9", "Query 14"],
        ["Alt+1", "Query 01"],
        ["Alt+3", "Query 03"],
        ["Control+Tab", "Query 04"],
        ["Control+Shift+Tab", "Query 03"],
        ["Alt+1", "Query 01"],
        ["Control+Shift+Tab", "Query 14"],
        ["Control+PageDown", "Query 01"],
        ["Control+PageUp", "Query 14"],
      ];
      for (const [key, want] of keys) {
        await page.keyboard.press(key);
        await expect.poll(() => activeTitle(page), { message: key }).toBe(want);
        await expect.poll(() => inView(want), { message: `${want} scrolled into view` }).toBe(true);
      }

      // The wheel scrolls the strip sideways.
      await page.keyboard.press("Alt+1");
      await expect.poll(() => strip.evaluate((el) => el.scrollLeft)).toBe(0);
      await strip.hover();
      await page.mouse.wheel(0, 400);
      await expect.poll(() => strip.evaluate((el) => el.scrollLeft)).toBeGreaterThan(100);

      // Each chip names its connection and database on hover.
      expect(await chip(page, "Query 02").getAttribute("title")).toBe("Query 02\ndepot");

      // The middle button closes the tab under it.
      await chip(page, "Query 01").click({ button: "middle" });
      await expect.poll(() => titles(page)).toEqual(names.slice(1));

      const menu = async (title: string, item: string) => {
        await chip(page, title).click({ button: "right" });
        await page.getByTestId("tab-menu").getByRole("menuitem", { name: item }).click();
      };
      await menu("Query 05", "Close to the Right");
      await expect.poll(() => titles(page)).toEqual(names.slice(1, 5));
      await menu("Query 03", "Duplicate");
      await expect.poll(() => titles(page)).toEqual(["Query 02", "Query 03", "Query 03", "Query 04", "Query 05"]);
      await expect.poll(() => editorText(page)).toBe("SELECT 3");
      expect(await page.getByTestId("disconnected-overlay").count()).toBe(0);
      await page.locator('[role="tab"][data-active="true"]').click({ button: "right" });
      await page.getByTestId("tab-menu").getByRole("menuitem", { name: "Rename..." }).click();
      await page.getByRole("textbox", { name: "Name" }).fill("Copy of three");
      await page.keyboard.press("Enter");
      await expect.poll(() => titles(page)).toEqual(["Query 02", "Query 03", "Copy of three", "Query 04", "Query 05"]);
      await expect.poll(() => savedTitles(web)).toEqual(["Query 02", "Query 03", "Copy of three", "Query 04", "Query 05"]);
      // The copy's text is saved nowhere: one question for the whole close.
      await menu("Query 04", "Close Others");
      const ask = page.getByTestId("confirm-dialog");
      await expect.poll(() => ask.textContent()).toContain('"Copy of three"');
      await ask.getByRole("button", { name: "Close Tabs" }).click();
      await expect.poll(() => titles(page)).toEqual(["Query 04"]);
      await menu("Query 04", "Close All");
      await page.getByTestId("welcome").waitFor();
      await expect.poll(() => savedTitles(web)).toEqual([]);
    });
  });
});
