// The saved-queries panel in a real Chromium over web mode: every change is
// checked where it lands, in the folder on disk.
import { existsSync, mkdirSync, readdirSync, readFileSync, rmSync, statSync, utimesSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import type { Page } from "playwright-core";
import { describe, expect, it } from "vitest";
import {
  browser,
  connectTab,
  editorText,
  onPage,
  scratchDir,
  server,
  sqliteQueryTab,
  toasts,
} from "./fixtures";
import { expectNoSeriousA11y } from "./harness.mjs";

const row = (page: Page, name: string) =>
  page.getByTestId("saved-item").filter({ has: page.getByText(name, { exact: true }) });
const rowNames = (page: Page) => page.getByTestId("saved-item").allInnerTexts();

// Everything below `dir`, "name/" for folders, sorted.
function listing(dir: string, prefix = ""): string[] {
  const out: string[] = [];
  for (const entry of readdirSync(dir, { withFileTypes: true })) {
    if (entry.isDirectory()) out.push(`${prefix}${entry.name}/`, ...listing(join(dir, entry.name), `${prefix}${entry.name}/`));
    else out.push(`${prefix}${entry.name}`);
  }
  return out.sort();
}

async function nameDialog(page: Page, name: string) {
  const d = page.getByTestId("name-dialog");
  await d.getByRole("textbox", { name: "Name" }).fill(name);
  await d.getByRole("textbox", { name: "Name" }).press("Enter");
}

async function menu(page: Page, name: string, item: string) {
  await row(page, name).click({ button: "right" });
  await page.getByRole("menuitem", { name: item }).click();
}

describe("saved queries", () => {
  it("chooses a folder, creates, renames, moves and deletes queries and folders on disk", async () => {
    const web = await server({ fakeDialogs: true });
    const folder = scratchDir("morvane-e2e-queries-");
    const odd = "Q1 'sales' v1.2 — Übersicht";

    await onPage("saved-queries-changes", await browser("dark"), web.url, async (page) => {
      await page.getByRole("button", { name: "Saved Queries" }).click();
      await page.getByText("No Folder Selected").waitFor();
      // A cancelled picker changes nothing.
      await web.setDialogs({ select_folder: "" });
      await page.getByRole("button", { name: "Select Folder" }).click();
      await page.waitForTimeout(300);
      expect(await page.getByTestId("no-folder").count()).toBe(1);
      await web.setDialogs({ select_folder: folder });
      await page.getByRole("button", { name: "Select Folder" }).click();
      await page.getByText("Folder is empty").waitFor();
      await expectNoSeriousA11y(page, { include: "[data-testid=saved-queries-panel]" });

      await page.getByRole("button", { name: "New Folder" }).click();
      await expectNoSeriousA11y(page, { include: "[data-testid=name-dialog]" });
      await nameDialog(page, "reports");
      await expect.poll(() => toasts(page)).toContain("Folder created successfully");
      await row(page, "reports").click();
      // New items go into the selected folder, which opens to show them.
      await page.getByRole("button", { name: "New Query" }).click();
      await nameDialog(page, odd);
      await page.getByRole("button", { name: "New Folder" }).click();
      await nameDialog(page, "2024");
      await expect.poll(() => rowNames(page)).toEqual(["reports", "2024", odd]);
      expect(listing(folder)).toEqual(["reports/", "reports/2024/", `reports/${odd}.sql`]);
      expect(readFileSync(join(folder, "reports", `${odd}.sql`), "utf8")).toBe("");

      // A name the file system refuses: its error, the dialog stays open, nothing made.
      await page.getByRole("button", { name: "New Query" }).click();
      await nameDialog(page, "x".repeat(300));
      await expect.poll(() => toasts(page)).toContain("Failed to create query");
      expect(await page.getByText("file name too long").count()).toBeGreaterThan(0);
      await page.getByTestId("name-dialog").getByRole("button", { name: "Cancel" }).click();
      expect(listing(folder)).toEqual(["reports/", "reports/2024/", `reports/${odd}.sql`]);

      await menu(page, odd, "Rename");
      expect(await page.getByTestId("name-dialog").getByRole("textbox").inputValue()).toBe(odd);
      await nameDialog(page, "monthly");
      await expect.poll(() => toasts(page)).toContain("Item renamed successfully");
      await expect.poll(() => listing(folder)).toEqual(["reports/", "reports/2024/", "reports/monthly.sql"]);

      await row(page, "monthly").dragTo(row(page, "2024"));
      await expect.poll(() => listing(folder)).toEqual(["reports/", "reports/2024/", "reports/2024/monthly.sql"]);
      await expect.poll(() => toasts(page)).toContain("Item moved successfully");
      // A folder onto its own sub-folder: refused with the reason.
      await row(page, "reports").dragTo(row(page, "2024"));
      await expect.poll(() => toasts(page)).toContain("Cannot move a folder into itself");
      expect(listing(folder)).toEqual(["reports/", "reports/2024/", "reports/2024/monthly.sql"]);
      // Onto empty space: the top of the folder.
      const area = page.getByTestId("saved-queries-area");
      const box = (await area.boundingBox())!;
      await row(page, "2024").dragTo(area, { targetPosition: { x: box.width / 2, y: box.height - 10 } });
      await expect.poll(() => listing(folder)).toEqual(["2024/", "2024/monthly.sql", "reports/"]);

      // The folder stayed open on its way.
      await expect.poll(() => rowNames(page)).toEqual(["2024", "monthly", "reports"]);
      await row(page, "2024").click();
      // The search lists matches from closed folders; a folder found opens.
      await expect.poll(() => rowNames(page)).toEqual(["2024", "reports"]);
      await page.getByTestId("saved-search").fill("MONTH");
      await expect.poll(() => rowNames(page)).toEqual(["monthly"]);
      await page.getByTestId("saved-search").fill("2024");
      await row(page, "2024").click();
      await expect.poll(() => rowNames(page)).toEqual(["2024", "monthly", "reports"]);
      expect(await page.getByTestId("saved-search").inputValue()).toBe("");

      // Delete asks first, naming the folder and what it holds.
      await menu(page, "2024", "Delete");
      const confirm = page.getByTestId("confirm-dialog");
      expect(await confirm.textContent()).toContain('The folder "2024"');
      expect(await confirm.textContent()).toContain("It holds 1 query.");
      await expectNoSeriousA11y(page, { include: "[data-testid=confirm-dialog]" });
      await confirm.getByRole("button", { name: "Cancel" }).click();
      expect(listing(folder)).toEqual(["2024/", "2024/monthly.sql", "reports/"]);
      await menu(page, "2024", "Delete");
      await confirm.getByRole("button", { name: "Delete" }).click();
      await expect.poll(() => listing(folder)).toEqual(["reports/"]);
      await expect.poll(() => toasts(page)).toContain("Item deleted");
      await expect.poll(() => rowNames(page)).toEqual(["reports"]);
    });
  }, 180_000);

  it("opens a query once, saves it with Mod-s, asks before replacing a file changed on disk, and copes with a folder gone", async () => {
    const web = await server({ fakeDialogs: true });
    const folder = scratchDir("morvane-e2e-queries-");
    const file = join(folder, "daily.sql");
    writeFileSync(file, "SELECT 0;");
    await web.setDialogs({ select_folder: folder });
    await web.call("SelectSavedQueriesFolder", "default");
    await sqliteQueryTab(web);
    const tabTitles = (page: Page) => page.getByTestId("tab-title").allTextContents();

    await onPage("saved-queries-open", await browser(), web.url, async (page) => {
      await connectTab(page);
      await page.getByRole("button", { name: "Saved Queries" }).click();
      // Changed after the listing: the tab opens with the text on disk now.
      await row(page, "daily").waitFor();
      writeFileSync(file, "SELECT 1;");
      await row(page, "daily").click();
      await expect.poll(() => tabTitles(page)).toEqual(["Scratch", "daily"]);
      await expect.poll(() => editorText(page)).toBe("SELECT 1;");
      expect(await page.getByTestId("dirty-dot").count()).toBe(0);
      // Again, from another tab: the tab it is open in comes forward.
      await page.getByRole("tab", { name: /Scratch/ }).click();
      await row(page, "daily").click();
      await expect.poll(() => page.getByTestId("caption").textContent()).toMatch(/^daily/);
      expect(await tabTitles(page)).toEqual(["Scratch", "daily"]);

      await page.locator(".cm-content").click();
      await page.keyboard.press("Control+End");
      await page.keyboard.insertText(" -- mine");
      await page.keyboard.press("Control+s");
      await expect.poll(() => readFileSync(file, "utf8")).toBe("SELECT 1; -- mine");

      // Another program changes the file: Save asks, and No keeps its text.
      writeFileSync(file, "SELECT 2; -- theirs");
      const later = new Date(statSync(file).mtimeMs + 2000);
      utimesSync(file, later, later);
      await page.locator(".cm-content").click();
      await page.keyboard.insertText(" again");
      await page.keyboard.press("Control+s");
      const confirm = page.getByTestId("confirm-dialog");
      await confirm.waitFor();
      expect(await confirm.textContent()).toContain("changed on disk");
      await confirm.getByRole("button", { name: "Cancel" }).click();
      await page.waitForTimeout(300);
      expect(readFileSync(file, "utf8")).toBe("SELECT 2; -- theirs");
      await page.locator(".cm-content").click();
      await page.keyboard.press("Control+s");
      await confirm.getByRole("button", { name: "Replace" }).click();
      await expect.poll(() => readFileSync(file, "utf8")).toBe("SELECT 1; -- mine again");

      // The folder goes behind the program's back: the panel says so and
      // offers another.
      rmSync(folder, { recursive: true, force: true });
      await page.getByRole("button", { name: "Query History" }).click();
      await page.getByRole("button", { name: "Saved Queries" }).click();
      const error = page.getByTestId("folder-error");
      await error.waitFor();
      expect(await error.textContent()).toContain("no such file or directory");
      await expectNoSeriousA11y(page, { include: "[data-testid=saved-queries-panel]" });
      const other = scratchDir("morvane-e2e-queries-");
      mkdirSync(join(other, "team"));
      await web.setDialogs({ select_folder: other });
      await error.getByRole("button", { name: "Choose Another Folder" }).click();
      await expect.poll(() => rowNames(page)).toEqual(["team"]);
      expect(existsSync(folder)).toBe(false);
    });
  }, 180_000);
});
