// Database files handed to the program from outside (the desktop program's
// arguments; web mode's --open stands in for them here), and the settings'
// way to the log folder, in a real Chromium over web mode.
import { execFileSync } from "node:child_process";
import { existsSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import type { Page } from "playwright-core";
import { describe, expect, it } from "vitest";
import { browser, onPage, scratchDir, server, toasts, type Web } from "./fixtures";

const treeItems = async (page: Page) => (await page.getByRole("treeitem").allTextContents()).map((t) => t.trim());

// The SQLite connections stored in the local store, as rows of "name|path".
const storedFiles = (web: Web) =>
  execFileSync("sqlite3", [join(web.configHome, "Morvane", "morvane.db"),
    "SELECT name || '|' || database FROM connections WHERE driver = 'sqlite' ORDER BY name"], { encoding: "utf8" })
    .split("\n").filter(Boolean);

describe("files handed to the program", () => {
  it("open as connections showing their tables, refuse what is no database, and are stored once", async () => {
    const dir = scratchDir("morvane-e2e-files-");
    const shop = join(dir, "shop.sqlite");
    execFileSync("sqlite3", [shop, "CREATE TABLE orders (id INTEGER); CREATE TABLE customers (id INTEGER);"]);
    const notes = join(dir, "notes.db");
    writeFileSync(notes, "not a database\n");
    const configHome = scratchDir("morvane-e2e-config-");
    const b = await browser();

    let web = await server({ configHome, openFiles: [shop, notes] });
    await onPage("open-files-first", b, web.url, async (page) => {
      await page.getByTestId("explorer-level").getByText("Tables").waitFor();
      await expect.poll(() => treeItems(page)).toEqual(["customers", "orders"]);
      expect(await page.getByTestId("explorer-level").textContent()).toContain("shop.sqlite");
      await expect.poll(() => toasts(page)).toContain(`Cannot open ${notes}: not a SQLite database: ${notes}`);
      // A tab on the file's session, as a connect from the explorer opens.
      await page.getByRole("tab", { name: /New Query/ }).waitFor();
    });
    expect(storedFiles(web)).toEqual([`shop.sqlite|${shop}`]);

    // A reload takes nothing more: each handed file opens once.
    await onPage("open-files-reload", b, web.url, async (page) => {
      await page.getByTestId("explorer-level").getByText("Connections").waitFor();
      await page.getByText("shop.sqlite").first().waitFor();
      expect(await toasts(page)).toEqual([]);
    });
    await web.stop();

    // The same file handed over at the next start is the stored connection.
    web = await server({ configHome, openFiles: [join(dir, ".", "shop.sqlite")] });
    await onPage("open-files-again", b, web.url, async (page) => {
      await expect.poll(() => treeItems(page)).toEqual(["customers", "orders"]);
    });
    expect(storedFiles(web)).toEqual([`shop.sqlite|${shop}`]);
  });
});

describe("the log folder", () => {
  it("is shown from the settings, and a shell that cannot show it says so", async () => {
    const configHome = scratchDir("morvane-e2e-config-");
    const b = await browser();
    const web = await server({ configHome, fakeDialogs: true });
    await onPage("log-folder", b, web.url, async (page) => {
      await page.getByRole("button", { name: "Settings" }).click();
      await page.getByTestId("settings-dialog").getByRole("button", { name: "Open log folder" }).click();
      const folder = join(configHome, ".state", "morvane");
      await expect.poll(() => web.shownFolder()).toBe(folder);
      expect(existsSync(folder)).toBe(true);
      expect(await toasts(page)).toEqual([]);
    });

    const plain = await server();
    await onPage("log-folder-refused", b, plain.url, async (page) => {
      await page.getByRole("button", { name: "Settings" }).click();
      await page.getByTestId("settings-dialog").getByRole("button", { name: "Open log folder" }).click();
      await expect.poll(() => toasts(page)).toEqual([
        "Cannot open the log folder: opening folders is not available in web mode",
      ]);
    });
  });
});
