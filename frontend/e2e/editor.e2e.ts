// The SQL editor in a real Chromium against the real web-mode server and
// real databases: what runs, history, tab switches, Stop, saving.
import { existsSync, mkdirSync, readFileSync, rmSync } from "node:fs";
import { join } from "node:path";
import { describe, expect, it } from "vitest";
import { tempDir } from "./harness.mjs";
import {
  browser,
  cleanup,
  connection,
  editorText,
  history,
  onPage,
  reconnect,
  runOn,
  saveQueryTabs,
  server,
  typeInEditor,
  type Kind,
} from "./work";

describe("SQL editor", () => {
  it("runs what the user sees: the last keystrokes, the selection, never blank text", async () => {
    const web = await server();
    const shop = await connection(web, "sqlite", "shop");
    await saveQueryTabs(web, [{ id: "t-one", connectionId: shop, title: "One", query: "SELECT 1" }]);

    await onPage("editor-run", await browser(), web.url, async (page) => {
      await reconnect(page);
      expect(await editorText(page)).toBe("SELECT 1");

      // A keystroke and the click within the write-back's pause: the click
      // runs the text with the keystroke.
      await page.locator(".cm-content").click();
      await page.keyboard.press("Control+End");
      await page.keyboard.type("0");
      await page.getByTestId("run-query").click();
      await expect.poll(async () => (await history(web)).map((h) => h.query)).toEqual(["SELECT 10"]);
      expect((await history(web))[0].connectionId).toBe(shop);

      // Mod-Enter runs the selected statement only.
      await typeInEditor(page, "SELECT 'a';\nSELECT 'b';");
      await page.keyboard.press("Control+End");
      await page.keyboard.press("Shift+Home");
      await page.keyboard.press("Control+Enter");
      await expect.poll(async () => (await history(web)).map((h) => h.query)).toEqual(["SELECT 'b';", "SELECT 10"]);
      // Without a selection, the whole text; the editor keeps its text (the
      // standard keymap's own use of Mod-Enter does not add a line).
      await page.keyboard.press("End");
      await page.keyboard.press("Control+Enter");
      await expect.poll(async () => (await history(web))[0].query).toBe("SELECT 'a';\nSELECT 'b';");
      expect(await editorText(page)).toBe("SELECT 'a';\nSELECT 'b';");

      // White space alone: Run is disabled and Mod-Enter does nothing.
      await typeInEditor(page, "  \n\t ");
      expect(await page.getByTestId("run-query").isDisabled()).toBe(true);
      await page.keyboard.press("Control+Enter");
      await page.waitForTimeout(500);
      expect((await history(web)).length).toBe(3);
    });
  });

  it("keeps the focus and every key through the first write-back of a tab's text", async () => {
    const web = await server();
    const shop = await connection(web, "sqlite", "shop");
    await saveQueryTabs(web, [{ id: "t-one", connectionId: shop, title: "One", query: "SELECT 1" }]);

    await onPage("editor-write-back", await browser(), web.url, async (page) => {
      await reconnect(page);
      await page.locator(".cm-content").click();
      await page.keyboard.press("Control+End");
      await page.keyboard.type("0");
      // Past the write-back's pause, without touching the mouse.
      await expect
        .poll(async () => ((await web.call("GetSavedTabs", "default")) as { query: string }[])[0]?.query, { timeout: 5000 })
        .toBe("SELECT 10");
      await page.keyboard.type("0");
      expect(await editorText(page)).toBe("SELECT 100");
      expect(await page.evaluate(() => document.activeElement?.classList.contains("cm-content"))).toBe(true);
    });
  });

  it("keeps each tab's text, undo history and clean mark across tab switches", async () => {
    const web = await server();
    const shop = await connection(web, "sqlite", "shop");
    await saveQueryTabs(web, [
      { id: "t-a", connectionId: shop, title: "Alpha", query: "SELECT 'alpha'" },
      { id: "t-b", connectionId: shop, title: "Bravo", query: "SELECT 'bravo'" },
    ]);

    await onPage("editor-switch", await browser(), web.url, async (page) => {
      await reconnect(page);
      await page.locator(".cm-content").click();
      await page.keyboard.press("Control+End");
      await page.keyboard.type(" AS x");
      // Switch away at once: the change still reaches this tab, not the other.
      await page.getByRole("tab", { name: /Bravo/ }).click();
      await expect.poll(() => editorText(page)).toBe("SELECT 'bravo'");
      await page.getByRole("tab", { name: /Alpha/ }).click();
      await expect.poll(() => editorText(page)).toBe("SELECT 'alpha' AS x");

      const dirty = (title: string) => page.getByRole("tab", { name: new RegExp(title) }).getByTestId("dirty-dot").count();
      expect(await dirty("Alpha")).toBe(1);
      expect(await dirty("Bravo")).toBe(0);
      // Undo still knows the typing done before the switch.
      await page.locator(".cm-content").click();
      await page.keyboard.press("Control+z");
      await expect.poll(() => editorText(page)).toBe("SELECT 'alpha'");

      await expect
        .poll(async () => ((await web.call("GetSavedTabs", "default")) as { query: string }[]).map((t) => t.query), { timeout: 5000 })
        .toEqual(["SELECT 'alpha'", "SELECT 'bravo'"]);
    });
  });

  it.each<[Kind, string]>([
    ["mysql", "SELECT SLEEP(30)"],
    ["postgres", "SELECT pg_sleep(30)"],
  ])("Stop cancels %s's %s within a second or two", async (kind, sleep) => {
    const web = await server();
    const id = await connection(web, kind, `sleepy ${kind}`);
    await saveQueryTabs(web, [{ id: "t-sleep", connectionId: id, title: "Sleep", query: sleep }]);

    await onPage(`editor-stop-${kind}`, await browser(), web.url, async (page) => {
      await reconnect(page);
      await page.getByTestId("run-query").click();
      await page.getByTestId("stop-query").click();
      const stopped = Date.now();
      await page.getByTestId("run-query").waitFor({ timeout: 5000 });
      expect(Date.now() - stopped).toBeLessThan(3000);
    });
  });

  it("saves a new tab under a name, then in place", async () => {
    const web = await server();
    const folder = tempDir("morvane-e2e-saved-");
    cleanup(() => rmSync(folder, { recursive: true, force: true }));
    await web.setDialogs({ select_folder: folder });
    await web.call("SelectSavedQueriesFolder", "default");
    const shop = await connection(web, "sqlite", "shop");
    await saveQueryTabs(web, [{ id: "t-a", connectionId: shop, title: "Alpha", query: "SELECT 1" }]);

    await onPage("editor-save", await browser(), web.url, async (page) => {
      await reconnect(page);
      await page.keyboard.press("Control+t");
      await expect.poll(() => page.getByTestId("tab-title").allTextContents()).toEqual(["Alpha", "New Query"]);
      await typeInEditor(page, "SELECT 'daily'");
      await page.keyboard.press("Control+s");
      const dialog = page.getByTestId("save-query-dialog");
      await dialog.waitFor();
      const name = page.getByTestId("save-query-name");
      expect(await name.inputValue()).toBe("New Query");
      await name.fill("  Daily report ");
      await name.press("Enter");
      await page.getByText("Query saved to Saved Queries").waitFor();
      await dialog.waitFor({ state: "detached" });
      await expect.poll(() => page.getByTestId("tab-title").allTextContents()).toEqual(["Alpha", "Daily report"]);
      const file = join(folder, "Daily report.sql");
      expect(existsSync(file)).toBe(true);
      expect(readFileSync(file, "utf8")).toBe("SELECT 'daily'");

      // Linked now: Mod-s right after typing writes the typed text in place.
      await page.locator(".cm-content").click();
      await page.keyboard.press("Control+End");
      await page.keyboard.type(" AS d");
      await page.keyboard.press("Control+s");
      await page.getByText("Query saved", { exact: true }).waitFor();
      expect(readFileSync(file, "utf8")).toBe("SELECT 'daily' AS d");
      await expect.poll(() => page.getByRole("tab", { name: /Daily report/ }).getByTestId("dirty-dot").count()).toBe(0);
    });
  });

  // Without a folder for saved queries Save As chooses one, which becomes
  // the workspace's; with one it chooses among its folders. Nothing sends
  // the user to settings that do not exist.
  it("Save As chooses the folder, setting the workspace's when it has none", async () => {
    const web = await server();
    const folder = tempDir("morvane-e2e-saved-");
    cleanup(() => rmSync(folder, { recursive: true, force: true }));
    mkdirSync(join(folder, "reports", "daily"), { recursive: true });
    const shop = await connection(web, "sqlite", "shop");
    await saveQueryTabs(web, [{ id: "t-a", connectionId: shop, title: "Alpha", query: "SELECT 'daily'" }]);
    const folderOf = async () =>
      ((await web.call("GetWorkspaces")) as { id: string; savedQueriesPath: string }[]).find((w) => w.id === "default")!
        .savedQueriesPath;

    await onPage("editor-save-as-folder", await browser(), web.url, async (page) => {
      await reconnect(page);
      await page.locator(".cm-content").click();
      await page.keyboard.press("Control+s");
      const dialog = page.getByTestId("save-query-dialog");
      await dialog.waitFor();
      expect(await dialog.innerText()).toContain("This workspace has no folder for saved queries yet.");
      // A cancelled picker saves nothing and says why, in the dialog.
      await web.setDialogs({ select_folder: "" });
      await page.getByTestId("save-query-name").fill("Daily");
      await dialog.getByRole("button", { name: "Save" }).click();
      await dialog.getByTestId("save-query-problem").waitFor();
      expect(await dialog.getByTestId("save-query-problem").innerText()).toBe(
        "Choose a folder for this workspace's saved queries to save the query in.",
      );
      expect(await folderOf()).toBe("");

      await web.setDialogs({ select_folder: folder });
      await dialog.getByTestId("save-query-choose-folder").click();
      const choice = dialog.getByTestId("save-query-folder");
      await expect.poll(() => choice.locator("option").allTextContents()).toEqual(["Top level", "reports", "reports/daily"]);
      expect(await folderOf()).toBe(folder);
      await choice.selectOption("reports/daily");
      await dialog.getByRole("button", { name: "Save" }).click();
      await dialog.waitFor({ state: "detached" });
      expect(readFileSync(join(folder, "reports", "daily", "Daily.sql"), "utf8")).toBe("SELECT 'daily'");
      await expect.poll(() => page.getByTestId("tab-title").allTextContents()).toEqual(["Daily"]);
      expect(await page.locator("body").innerText()).not.toContain("Workspace Settings");

      // The panel shows the folder chosen, with the query in it.
      await page.getByRole("button", { name: "Saved Queries" }).click();
      await page.getByTestId("saved-item").filter({ hasText: "reports" }).first().waitFor();
    });
  });

  it("takes settings changes in place: theme, wrapping, completion, keeping the text and its undo", async () => {
    const web = await server();
    const shop = await connection(web, "sqlite", "shop");
    await runOn(web, shop, "CREATE TABLE customers (id INTEGER)");
    await saveQueryTabs(web, [{ id: "t-s", connectionId: shop, title: "Styled", query: "SELECT 1" }]);

    await onPage("editor-settings", await browser("dark"), web.url, async (page) => {
      await reconnect(page);
      const keyword = page.locator(".cm-line span").filter({ hasText: /^SELECT$/ }).first();
      // The application theme in dark mode: One Dark's keyword colour.
      await expect.poll(() => keyword.evaluate((el) => getComputedStyle(el).color)).toBe("rgb(198, 120, 221)");
      // Completion offers the tables after FROM.
      await page.locator(".cm-content").click();
      await page.keyboard.press("Control+End");
      await page.keyboard.type(" FROM cus");
      await page.locator(".cm-tooltip-autocomplete").getByText("customers").waitFor();
      // Each option draws its kind's icon: a table's is not a keyword's.
      const iconOf = (label: RegExp) =>
        page.locator(".cm-tooltip-autocomplete li").filter({ hasText: label }).first().locator(".cm-kindIcon").innerHTML();
      const tableIcon = await iconOf(/^customers$/);
      expect(tableIcon).toContain("<svg");
      expect(await iconOf(/^cursor$/)).not.toBe(tableIcon);
      await page.keyboard.press("Escape");
      expect(await page.locator(".cm-content").getAttribute("class")).toContain("cm-lineWrapping");

      await page.getByRole("button", { name: "Settings" }).click();
      const dialog = page.getByTestId("settings-dialog");
      await dialog.getByRole("button", { name: "Query Editor" }).click();
      await dialog.getByTestId("editor-theme").click();
      await page.getByRole("option", { name: "Monokai (Dark)" }).click();
      await dialog.getByText("Wrap Long Lines (Word Wrap)").click();
      await dialog.getByText("Enable Autocomplete").click();
      await dialog.getByRole("button", { name: "Close" }).click();
      await dialog.waitFor({ state: "detached" });

      await expect.poll(() => page.locator(".cm-editor").evaluate((el) => getComputedStyle(el).backgroundColor)).toBe("rgb(39, 40, 34)");
      expect(await keyword.evaluate((el) => getComputedStyle(el).color)).toBe("rgb(249, 38, 114)");
      expect(await page.locator(".cm-content").getAttribute("class")).not.toContain("cm-lineWrapping");
      // No completion at all, not even on request.
      await page.locator(".cm-content").click();
      await page.keyboard.press("Control+End");
      await page.keyboard.type(" WHERE i");
      await page.keyboard.press("Control+Space");
      await page.waitForTimeout(500);
      expect(await page.locator(".cm-tooltip-autocomplete").count()).toBe(0);
      // The same editor: its undo history is intact.
      expect(await editorText(page)).toBe("SELECT 1 FROM cus WHERE i");
      await page.keyboard.press("Control+z");
      await expect.poll(() => editorText(page)).toBe("SELECT 1 FROM cus");
      const stored = JSON.parse(readFileSync(join(web.configHome, "Morvane", "settings.json"), "utf8"));
      expect(stored.editor).toMatchObject({ editor_theme: "monokai", word_wrap: false, auto_autocomplete: false });
    });
  });
});
