// The results panel and its grid in a real Chromium against the real
// web-mode server and real databases: result tabs, selection by mouse and
// keys, column widths, hostile values, and accessibility in light and dark.
import type { Page } from "playwright-core";
import { describe, expect, it } from "vitest";
import { expectNoSeriousA11y } from "./harness.mjs";
import { browser, connection, editorText, onPage, reconnect, runOn, saveQueryTabs, server, typeInEditor, type Kind } from "./work";

const footer = (page: Page, what: "rows" | "affected" | "time" | "selection") => page.getByTestId(`footer-${what}`);
const cellAt = (page: Page, row: number, col: number) => page.locator(`[role=gridcell][data-row="${row}"][data-col="${col}"]`);
const rowNumber = (page: Page, row: number) => page.locator(`[role=rowheader][data-row="${row}"]`);

async function run(page: Page, sql: string) {
  await typeInEditor(page, sql);
  await page.getByTestId("run-query").click();
  await page.getByTestId("run-query").waitFor();
}

// A SQLite connection with a table of `n` people.
async function people(n: number) {
  const web = await server();
  const id = await connection(web, "sqlite", "people");
  const values = Array.from({ length: n }, (_, i) => `(${i + 1}, 'person ${i + 1}', ${i % 4 === 0 ? "NULL" : `'${"note ".repeat(i % 5)}'`})`);
  await runOn(web, id, `CREATE TABLE people (id INTEGER PRIMARY KEY, name TEXT, note TEXT); INSERT INTO people VALUES ${values.join(",")};`);
  return { web, id };
}

describe("results panel", () => {
  it("shows one tab per statement: data, the failing statement's error, the update's count", async () => {
    const { web, id } = await people(3);
    await saveQueryTabs(web, [{ id: "t-r", connectionId: id, title: "Script" }]);

    await onPage("results-tabs", await browser(), web.url, async (page) => {
      await reconnect(page);
      await page.getByTestId("results-empty").getByText("No query results").waitFor();
      await run(page, "SELECT id, name FROM people ORDER BY id;\nSELECT nope FROM people;\nUPDATE people SET name = name WHERE id <= 2;");
      expect(await page.getByTestId("result-tab").allTextContents()).toEqual([
        "SELECT … FROM people", "SELECT nope FROM people", "UPDATE people",
      ]);

      // The first result opens first.
      expect(await page.getByRole("columnheader").allTextContents()).toEqual(["#", "id", "name"]);
      expect(await cellAt(page, 2, 1).textContent()).toBe("person 3");
      expect(await footer(page, "rows").textContent()).toBe("3");
      expect(await footer(page, "affected").textContent()).toBe("0");
      expect(await footer(page, "time").textContent()).toMatch(/^\d+ µs$|^\d+\.\d\d ms$/);
      await footer(page, "rows").hover();
      await page.getByText("Return 3 rows").waitFor();

      await page.getByTestId("result-tab").nth(1).click();
      expect(await page.getByTestId("result-error").textContent()).toContain("no such column: nope");

      await page.getByTestId("result-tab").nth(2).click();
      const success = page.getByTestId("result-success");
      expect(await success.getByRole("heading").textContent()).toBe("Query Executed Successfully");
      expect(await success.locator("p").textContent()).toMatch(/^Affected 2 row\(s\) in (\d+ µs|\d+\.\d\d ms)\.$/);

      // A later run keeps the open tab; an empty result shows its header and notice.
      await run(page, "SELECT 1 AS one;\nSELECT 2 AS two;\nSELECT id, name FROM people WHERE id > 99;");
      await expect.poll(() => page.getByTestId("result-tab").nth(2).getAttribute("aria-selected")).toBe("true");
      await page.getByTestId("no-data").getByText("No Data Found").waitFor();
      await page.getByText("The query returned an empty result set.").waitFor();
      expect(await page.getByRole("columnheader").allTextContents()).toEqual(["#", "id", "name"]);
      expect(await footer(page, "rows").textContent()).toBe("0");
    });
  });

  it("selects rows and cells with the mouse and the keys, and starts over after a tab switch", async () => {
    const { web, id } = await people(30);
    await saveQueryTabs(web, [
      { id: "t-1", connectionId: id, title: "First", query: "SELECT * FROM people ORDER BY id" },
      { id: "t-2", connectionId: id, title: "Second", query: "SELECT 1" },
    ]);

    await onPage("results-selection", await browser(), web.url, async (page) => {
      await reconnect(page);
      await page.getByTestId("run-query").click();
      await cellAt(page, 0, 0).waitFor();

      // Row numbers: 3, shift 7 gives 5 rows; ctrl 5 leaves 4.
      await rowNumber(page, 2).click();
      expect(await footer(page, "selection").textContent()).toBe("1 row");
      await rowNumber(page, 6).click({ modifiers: ["Shift"] });
      expect(await footer(page, "selection").textContent()).toBe("5 rows");
      await rowNumber(page, 4).click({ modifiers: ["Control"] });
      expect(await footer(page, "selection").textContent()).toBe("4 rows");
      expect(await page.locator('[role=row][aria-selected="true"]').count()).toBe(4);
      // ArrowRight leaves the rows for the first cell of the last row clicked.
      await page.keyboard.press("ArrowRight");
      expect(await footer(page, "selection").count()).toBe(0);
      const grid = page.getByTestId("data-grid");
      const active = () => grid.getAttribute("aria-activedescendant");
      expect(await active()).toBe(await cellAt(page, 4, 0).getAttribute("id"));

      // A 3 × 2 range by keys.
      await cellAt(page, 1, 0).click();
      await page.keyboard.press("Shift+ArrowDown");
      await page.keyboard.press("Shift+ArrowDown");
      await page.keyboard.press("Shift+ArrowRight");
      expect(await footer(page, "selection").textContent()).toBe("3 × 2 cells");
      expect(await page.locator('[role=gridcell][aria-selected="true"]').count()).toBe(6);
      // Dragging over cells makes a range too.
      await cellAt(page, 5, 2).hover();
      await page.mouse.down();
      await cellAt(page, 8, 1).hover();
      await page.mouse.up();
      expect(await footer(page, "selection").textContent()).toBe("4 × 2 cells");
      await page.keyboard.press("Escape");
      expect(await footer(page, "selection").count()).toBe(0);

      // Ctrl+End goes to the last cell, scrolling it into view.
      await cellAt(page, 0, 0).click();
      await page.keyboard.press("Control+End");
      await cellAt(page, 29, 2).waitFor();
      expect(await active()).toBe(await cellAt(page, 29, 2).getAttribute("id"));
      expect(await cellAt(page, 29, 2).isVisible()).toBe(true);
      await page.keyboard.press("Control+a");
      expect(await footer(page, "selection").textContent()).toBe("30 × 3 cells");

      // Back from another tab: the selection is gone.
      await page.getByRole("tab", { name: /Second/ }).click();
      await page.getByRole("tab", { name: /First/ }).click();
      await cellAt(page, 0, 0).waitFor();
      expect(await footer(page, "selection").count()).toBe(0);
    });
  });

  it("sizes columns from the first rows and resizes them by dragging", async () => {
    const { web, id } = await people(2);
    await saveQueryTabs(web, [{ id: "t-w", connectionId: id, title: "Widths" }]);

    await onPage("results-widths", await browser(), web.url, async (page) => {
      await reconnect(page);
      // "ab": 80 px at least; a long value past row 100 is not measured.
      await run(
        page,
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 150) " +
          "SELECT 'ab' AS ab, CASE WHEN i = 150 THEN printf('%.200c', 'x') ELSE 'short' END AS later_text FROM n",
      );
      const header = (name: string) => page.getByRole("columnheader", { name, exact: true });
      expect((await header("ab").boundingBox())!.width).toBe(80);
      expect((await header("later_text").boundingBox())!.width).toBe("later_text".length * 8 + 32);

      const handle = header("ab").getByTestId("column-resize");
      const box = (await handle.boundingBox())!;
      await page.mouse.move(box.x + 1, box.y + box.height / 2);
      await page.mouse.down();
      await page.mouse.move(box.x + 101, box.y + box.height / 2, { steps: 5 });
      await page.mouse.up();
      expect((await header("ab").boundingBox())!.width).toBe(180);
      expect((await cellAt(page, 0, 0).boundingBox())!.width).toBe(180);
      // Never narrower than 80.
      const back = (await handle.boundingBox())!;
      await page.mouse.move(back.x + 1, back.y + back.height / 2);
      await page.mouse.down();
      await page.mouse.move(back.x - 300, back.y + back.height / 2, { steps: 5 });
      await page.mouse.up();
      expect((await header("ab").boundingBox())!.width).toBe(80);
    });
  });

  it("shows hostile values: a thousand columns, a megabyte cell, binary, NULL, emoji, right-to-left, odd names", async () => {
    const { web, id } = await people(1);
    await saveQueryTabs(web, [{ id: "t-x", connectionId: id, title: "Odd" }]);
    const many = Array.from({ length: 1000 }, (_, i) => `${i} AS c${i + 1}`).join(", ");

    await onPage("results-hostile", await browser(), web.url, async (page) => {
      await reconnect(page);
      await run(page, `SELECT ${many};`);
      // Only the columns in view are in the page.
      const headers = page.getByRole("columnheader");
      expect(await headers.count()).toBeLessThan(40);
      const grid = page.getByTestId("data-grid");
      await grid.evaluate((el) => (el.scrollLeft = el.scrollWidth));
      await page.getByRole("columnheader", { name: "c1000", exact: true }).waitFor();

      await run(
        page,
        "SELECT hex(zeroblob(500000)) AS big, x'00ff10' AS bin, NULL AS nul, '😀 ok' AS emoji, 'שלום עולם' AS rtl, 1 AS a, 2 AS a, 3 AS \"\";",
      );
      expect(await page.getByRole("columnheader").allTextContents()).toEqual(["#", "big", "bin", "nul", "emoji", "rtl", "a", "a", ""]);
      expect(await cellAt(page, 0, 2).textContent()).toBe("NULL");
      expect(await cellAt(page, 0, 3).textContent()).toBe("😀 ok");
      expect(await cellAt(page, 0, 4).textContent()).toBe("שלום עולם");
      expect(await cellAt(page, 0, 6).textContent()).toBe("2");
      // A megabyte of text: the cell holds a cut of it, 400 px wide.
      expect(((await cellAt(page, 0, 0).textContent()) ?? "").length).toBeLessThanOrEqual(2000);
      expect((await cellAt(page, 0, 0).boundingBox())!.width).toBe(400);
      expect(await cellAt(page, 0, 1).textContent()).not.toBe("");
    });
  });

  it("says when a result stopped at the memory limit, and scrolls to the last row it holds", async () => {
    const { web, id } = await people(1);
    await runOn(web, id, `CREATE TABLE wide (id INTEGER, body TEXT);
      WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 4000)
      INSERT INTO wide SELECT i, printf('%.1000c', 'x') FROM n;`);
    await web.call("SaveSettings", { ...(await web.call("GetSettings")), results: { memory_limit_mb: 1 } });
    await saveQueryTabs(web, [{ id: "t-m", connectionId: id, title: "Wide" }]);

    await onPage("results-limit", await browser(), web.url, async (page) => {
      await reconnect(page);
      await run(page, "SELECT * FROM wide ORDER BY id;");
      const notice = (await page.getByTestId("result-notice").textContent())!;
      const held = Number(/^Showing the first ([\d,]+) rows: result larger than the memory limit$/.exec(notice.trim())![1].replace(/,/g, ""));
      expect(held).toBeGreaterThan(0);
      expect(held).toBeLessThan(4000);
      expect(await footer(page, "rows").textContent()).toBe(String(held));
      expect((await page.getByTestId("footer-partial").textContent())?.trim()).toBe(
        `Stopped at the memory limit after ${held.toLocaleString("en-US")} rows — partial result`,
      );
      // The last row held arrives, and no row past it exists.
      await page.getByTestId("data-grid").click();
      await page.keyboard.press("Control+End");
      await expect.poll(() => cellAt(page, held - 1, 0).textContent()).toBe(String(held));
      expect(await rowNumber(page, held).count()).toBe(0);
    });
  });

  it("says a fetch cut short by Stop is partial, in the panel, the footer and the export menu", async () => {
    const web = await server();
    const id = await connection(web, "mysql", "endless");
    // Should Stop not stop it, the memory limit ends the fetch (and the
    // test fails on its notice instead of filling the machine).
    await web.call("SaveSettings", { ...(await web.call("GetSettings")), results: { memory_limit_mb: 512 } });
    await saveQueryTabs(web, [
      { id: "t-endless", connectionId: id, title: "Endless", query: "SELECT seq, REPEAT('x', 200) AS pad FROM mysql.seq_1_to_1000000000000" },
    ]);
    await onPage("results-cancelled", await browser(), web.url, async (page) => {
      await reconnect(page);
      await page.getByTestId("run-query").click();
      await page.getByTestId("results-running").waitFor();
      await page.waitForTimeout(1000);
      await page.getByTestId("stop-query").click();
      const notice = page.getByTestId("result-notice");
      await notice.waitFor({ timeout: 20_000 });
      const text = (await notice.textContent())!.trim();
      const held = /^Cancelled after ([\d,]+) rows — partial result$/.exec(text);
      expect(held, text).not.toBeNull();
      const count = Number(held![1].replace(/,/g, ""));
      expect(count).toBeGreaterThan(0);
      expect(await footer(page, "rows").textContent()).toBe(String(count));
      expect((await page.getByTestId("footer-partial").textContent())?.trim()).toBe(text);
      await page.getByTestId("export-menu").click();
      expect((await page.getByTestId("export-partial").textContent())?.trim()).toBe(`${text}: only these rows are exported.`);
      await page.keyboard.press("Escape");
      // The first rows are there, in order.
      expect(await cellAt(page, 0, 0).textContent()).toBe("1");
    });
  });

  it("sizes the row numbers to the largest one and puts numbers at the right", async () => {
    const { web, id } = await people(1);
    await saveQueryTabs(web, [{ id: "t-n", connectionId: id, title: "Numbers" }]);
    await onPage("results-numbers", await browser(), web.url, async (page) => {
      await reconnect(page);
      await run(page, "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 123456) SELECT i, 'x' || i AS t FROM n;");
      await page.getByTestId("data-grid").click();
      await page.keyboard.press("Control+End");
      const last = rowNumber(page, 123455);
      await expect.poll(() => last.textContent()).toBe("123456");
      // Every digit shows: the text fits its cell, and sits at its right.
      const fit = await last.evaluate((el) => ({ cut: el.scrollWidth > el.clientWidth, right: el.getBoundingClientRect().right, text: (() => { const r = document.createRange(); r.selectNodeContents(el); return r.getBoundingClientRect(); })() }));
      expect(fit.cut).toBe(false);
      expect(fit.right - fit.text.right).toBeLessThan(12);
      // A number's cell is right-aligned, a text's left-aligned.
      const place = (col: number) =>
        cellAt(page, 123455, col).evaluate((el) => {
          const box = el.getBoundingClientRect();
          const text = el.querySelector("span")!.getBoundingClientRect();
          return { left: text.left - box.left, right: box.right - text.right };
        });
      const number = await place(0);
      const text = await place(1);
      expect(number.right).toBeLessThan(12);
      expect(number.left).toBeGreaterThan(20);
      expect(text.left).toBeLessThan(12);
    });
  });

  it.each(["light", "dark"] as const)("has nothing serious for axe in %s", async (scheme) => {
    const { web, id } = await people(40);
    await saveQueryTabs(web, [{ id: "t-a", connectionId: id, title: "Axe" }]);
    await onPage(`results-axe-${scheme}`, await browser(scheme), web.url, async (page) => {
      await reconnect(page);
      await run(page, "SELECT * FROM people;\nSELECT nope;\nDELETE FROM people WHERE id > 30;");
      await cellAt(page, 1, 1).click();
      await cellAt(page, 3, 2).click({ modifiers: ["Shift"] });
      await rowNumber(page, 6).hover();
      await expectNoSeriousA11y(page);
      await page.getByTestId("result-tab").nth(1).click();
      await expectNoSeriousA11y(page);
      await page.getByTestId("result-tab").nth(2).click();
      await expectNoSeriousA11y(page);
      await page.getByTestId("result-tab").nth(0).click();
      await page.getByTestId("export-menu").click();
      await page.getByRole("menuitem", { name: "CSV (.csv)" }).waitFor();
      await expectNoSeriousA11y(page);
      await page.keyboard.press("Escape");
      // The editor's completion popup.
      await page.locator(".cm-content").click();
      await page.keyboard.press("Control+End");
      await page.keyboard.type("\nSEL");
      await page.locator(".cm-tooltip-autocomplete").waitFor();
      await expectNoSeriousA11y(page);
    });
  }, 180_000);

  // Each result tab is named by its statement, the whole of it as its
  // tooltip; a failed one says what the server said besides its message
  // (its code, and where it found the fault when it says) and selects its
  // statement in the editor, where typing replaces just that statement.
  const failures: [Kind, string][] = [
    ["mysql", "Error 1064 (SQLSTATE 42000)"],
    ["postgres", "SQLSTATE 42601 · at line 3, column 1"],
    ["sqlite", "SQLite error 1 · at line 3, column 1"],
  ];
  it.each(failures)("%s: result tabs by statement; the error's code, place and statement", async (kind, code) => {
    const web = await server();
    const id = await connection(web, kind, `results ${kind}`);
    await saveQueryTabs(web, [{ id: "t-e", connectionId: id, title: "Errors" }]);
    const script = "SELECT 1 AS one;\n-- the broken one\nSELEC 2;\nSELECT 'é' AS accent, 3 AS three, 4 AS four, 5 AS five";
    await onPage(`results-error-${kind}`, await browser(), web.url, async (page) => {
      await reconnect(page);
      await run(page, script);
      const tabs = page.getByTestId("result-tab");
      await expect.poll(() => tabs.allTextContents()).toEqual(["SELECT 1 AS one", "SELEC 2", "SELECT 'é'"]);
      expect(await tabs.nth(2).getAttribute("title")).toBe("SELECT 'é' AS accent, 3 AS three, 4 AS four, 5 AS five");
      await tabs.nth(1).click();
      expect(await page.getByTestId("result-error-message").innerText()).not.toBe("");
      expect(await page.getByTestId("result-error-code").innerText()).toBe(code);

      await page.getByTestId("select-statement").click();
      await page.keyboard.insertText("SELECT 2");
      await expect.poll(() => editorText(page)).toBe(script.replace("SELEC 2", "SELECT 2"));
      // Text typed above it since: the statement is found where it now is.
      await run(page, "SELECT 1;\nSELECT nope_col FROM nowhere_t;");
      await page.locator(".cm-content").click();
      await page.keyboard.press("Control+Home");
      await page.keyboard.insertText("-- new first line\n");
      await tabs.nth(1).click();
      await page.getByTestId("select-statement").click();
      await page.keyboard.insertText("SELECT 3");
      await expect.poll(() => editorText(page)).toBe("-- new first line\nSELECT 1;\nSELECT 3;");
    });
  }, 120_000);
});
