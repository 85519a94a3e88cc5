// The keyboard-first editor in a real Chromium against the real web-mode
// server and databases: the statement under the cursor, completion of
// columns, formatting, parameters, the running timer, the command palette,
// the shortcuts page and a table's DDL.
import type { Page } from "playwright-core";
import { describe, expect, it } from "vitest";
import { mysql, uniqueName } from "./samples";
import { browser, cleanup, connection, editorText, history, onPage, reconnect, runOn, saveQueryTabs, server } from "./work";

// A MariaDB database of the test's own, dropped after it.
function mysqlDatabase(): string {
  const name = uniqueName("e2e_kbd");
  mysql(`CREATE DATABASE \`${name}\``);
  cleanup(() => void mysql(`DROP DATABASE IF EXISTS \`${name}\``));
  return name;
}

// Puts the cursor at the end of the editor's line (1-based).
async function cursorOnLine(page: Page, line: number): Promise<void> {
  await page.locator(".cm-content .cm-line").nth(line - 1).click();
  await page.keyboard.press("End");
}

// The 1-based editor lines the current-statement marker is drawn beside.
function markedLines(page: Page): Promise<number[]> {
  return page.evaluate(() => {
    const gutter = document.querySelector(".cm-statement-gutter");
    const numbers = document.querySelector(".cm-lineNumbers");
    if (!gutter || !numbers) return [];
    // A marker is on the line whose number is drawn at its height.
    // Each gutter's first element is a hidden spacer.
    const drawn = (e: Element) => e.getBoundingClientRect().height > 0;
    const marks = Array.from(gutter.querySelectorAll(".cm-gutterElement.cm-current-statement"))
      .filter(drawn)
      .map((e) => e.getBoundingClientRect().top);
    const lines = Array.from(numbers.querySelectorAll(".cm-gutterElement"))
      .filter(drawn)
      .map((e) => ({ n: Number(e.textContent), top: e.getBoundingClientRect().top }));
    return marks.map((top) => lines.find((l) => Math.abs(l.top - top) < 2)?.n ?? -1);
  });
}

describe("the statement under the cursor", () => {
  it("Mod-Shift-Enter runs the one statement of three the cursor is in, marked in the gutter; a DELIMITER block is one", async () => {
    const web = await server();
    const database = mysqlDatabase();
    const maria = await connection(web, "mysql", "maria", database);
    const script = [
      "SELECT 'one' AS n;",
      "SELECT 'two' AS n;",
      "SELECT 'three' AS n;",
      "DELIMITER //",
      "CREATE PROCEDURE kbd_p()",
      "BEGIN",
      "  SELECT 1;",
      "  SELECT 2;",
      "END//",
      "DELIMITER ;",
    ].join("\n");
    await saveQueryTabs(web, [{ id: "t-cur", connectionId: maria, title: "Three", query: script, database }]);

    await onPage("keyboard-current-statement", await browser(), web.url, async (page) => {
      await reconnect(page);
      await cursorOnLine(page, 2);
      await expect.poll(() => markedLines(page)).toEqual([2]);
      await page.keyboard.press("Control+Shift+Enter");
      await expect.poll(async () => (await history(web)).map((h) => h.query)).toEqual(["SELECT 'two' AS n"]);
      await page.getByTestId("results-pane").getByText("two", { exact: true }).waitFor();
      expect(await page.getByTestId("results-pane").getByText("one", { exact: true }).count()).toBe(0);
      // Mod-Enter still runs the whole text.
      expect(await editorText(page)).toBe(script);

      // Inside the procedure's body the marker covers the whole CREATE, and
      // the run creates it as the engine splits it.
      await cursorOnLine(page, 7);
      await expect.poll(() => markedLines(page)).toEqual([5, 6, 7, 8, 9]);
      await page.keyboard.press("Control+Shift+Enter");
      await expect.poll(async () => (await history(web))[0]?.query).toBe("CREATE PROCEDURE kbd_p()\nBEGIN\n  SELECT 1;\n  SELECT 2;\nEND");
      const results = (await runOn(web, maria, "CALL kbd_p()")) as { rows?: unknown[][] }[];
      expect(results.length).toBeGreaterThan(0);

      // Typing moves the marker with the text before the backend answers
      // again, and between statements there is none.
      await cursorOnLine(page, 3);
      await page.keyboard.press("Enter");
      await page.keyboard.press("Enter");
      await expect.poll(() => markedLines(page)).toEqual([]);
    });
  });
});

describe("a running query", () => {
  it("shows its elapsed time; Escape stops it unless a popup takes the key, and so does Mod-.", async () => {
    const web = await server();
    const maria = await connection(web, "mysql", "sleepy");
    await saveQueryTabs(web, [{ id: "t-sleep", connectionId: maria, title: "Sleep", query: "SELECT SLEEP(30)" }]);

    await onPage("keyboard-stop", await browser(), web.url, async (page) => {
      await reconnect(page);
      const timer = page.getByTestId("run-timer");
      const seconds = async () => Number.parseFloat((await timer.textContent()) ?? "");

      await page.locator(".cm-content").click();
      await page.keyboard.press("Control+Enter");
      await timer.waitFor();
      await expect.poll(seconds).toBeGreaterThanOrEqual(1);
      // The completion popup takes the first Escape; the second stops the run.
      await page.keyboard.press("Control+Space");
      await page.locator(".cm-tooltip-autocomplete").waitFor();
      await page.keyboard.press("Escape");
      await page.locator(".cm-tooltip-autocomplete").waitFor({ state: "detached" });
      await page.waitForTimeout(300);
      expect(await page.getByTestId("stop-query").count()).toBe(1);
      await page.keyboard.press("Escape");
      await page.getByTestId("run-query").waitFor({ timeout: 5000 });
      expect(await timer.count()).toBe(0);

      // Mod-. from outside the editor.
      await page.getByTestId("run-query").click();
      await timer.waitFor();
      await page.getByTestId("results-pane").click();
      await page.keyboard.press("Control+.");
      await page.getByTestId("run-query").waitFor({ timeout: 5000 });
    });
  });
});
