// The keyboard-first editor in a real Chromium against the real web-mode
// server and databases: the statement under the cursor, completion of
// columns, formatting, parameters, the running timer, the command palette,
// the shortcuts page and a table's DDL.
import type { Page } from "playwright-core";
import { describe, expect, it } from "vitest";
import { mysql, psql, uniqueName } from "./samples";
import { browser, cleanup, connection, editorText, history, onPage, reconnect, runOn, saveQueryTabs, server } from "./work";

// A MariaDB database of the test's own, dropped after it.
function mysqlDatabase(): string {
  const name = uniqueName("e2e_kbd");
  mysql(`CREATE DATABASE \`${name}\``);
  cleanup(() => void mysql(`DROP DATABASE IF EXISTS \`${name}\``));
  return name;
}

const cellAt = (page: Page, row: number, col: number) => page.locator(`[role=gridcell][data-row="${row}"][data-col="${col}"]`);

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

describe("parameters", () => {
  it("asks for a statement's placeholders, binds them on PostgreSQL and remembers them for the tab", async () => {
    const web = await server();
    const pg = await connection(web, "postgres", "pg");
    const query = "SELECT :who::text AS who, $1::int + 1 AS n, 'it''s :not $2' AS lit, :who IS NULL AS missing";
    await saveQueryTabs(web, [{ id: "t-par", connectionId: pg, title: "Params", query }]);

    await onPage("keyboard-parameters", await browser(), web.url, async (page) => {
      await reconnect(page);
      await page.locator(".cm-content").click();
      await page.keyboard.press("Control+Enter");
      const dialog = page.getByTestId("parameters-dialog");
      await dialog.waitFor();
      expect(await dialog.locator("label").allTextContents()).toEqual([":who", "$1"]);
      const values = dialog.getByTestId("parameter-value");
      const kinds = dialog.getByTestId("parameter-kind");
      // A value that would change the statement if pasted into it.
      await values.nth(0).fill("O'Brien'); DROP TABLE x; --");
      await kinds.nth(1).selectOption("number");
      await values.nth(1).fill("4x");
      await dialog.getByTestId("parameters-run").click();
      await dialog.getByText("Not a number").waitFor();
      await values.nth(1).fill("41");
      await values.nth(1).press("Enter");
      await dialog.waitFor({ state: "detached" });
      await expect.poll(() => cellAt(page, 0, 0).textContent()).toBe("O'Brien'); DROP TABLE x; --");
      expect(await cellAt(page, 0, 1).textContent()).toBe("42");
      expect(await cellAt(page, 0, 2).textContent()).toBe("it's :not $2");
      expect(await cellAt(page, 0, 3).textContent()).toBe("false");
      // History keeps the text as written.
      expect((await history(web))[0].query).toBe(query);

      // Again: the values are the ones given last; NULL binds a NULL.
      await page.locator(".cm-content").click();
      await page.keyboard.press("Control+Enter");
      await dialog.waitFor();
      expect(await values.nth(0).inputValue()).toBe("O'Brien'); DROP TABLE x; --");
      expect(await kinds.nth(1).inputValue()).toBe("number");
      await kinds.nth(0).selectOption("null");
      await dialog.getByTestId("parameters-run").click();
      await expect.poll(() => cellAt(page, 0, 3).textContent()).toBe("true");
    });
  });

  it("binds each ? of a MariaDB statement in order, and refuses placeholders in a script of several", async () => {
    const web = await server();
    const maria = await connection(web, "mysql", "maria");
    await saveQueryTabs(web, [{ id: "t-q", connectionId: maria, title: "Q", query: "SELECT ? AS a, ? AS b" }]);

    await onPage("keyboard-parameters-maria", await browser(), web.url, async (page) => {
      await reconnect(page);
      await page.locator(".cm-content").click();
      await page.keyboard.press("Control+Enter");
      const dialog = page.getByTestId("parameters-dialog");
      await dialog.waitFor();
      expect(await dialog.locator("label").allTextContents()).toEqual(["? #1", "? #2"]);
      await dialog.getByTestId("parameter-value").nth(0).fill("first");
      await dialog.getByTestId("parameter-value").nth(1).fill("second");
      await dialog.getByTestId("parameters-run").click();
      await expect.poll(() => cellAt(page, 0, 0).textContent()).toBe("first");
      expect(await cellAt(page, 0, 1).textContent()).toBe("second");

      await page.locator(".cm-content").click();
      await page.keyboard.press("Control+End");
      await page.keyboard.type("; SELECT 2");
      await page.keyboard.press("Control+Enter");
      await page.getByText(/Parameters bind to one statement/).waitFor();
      expect(await dialog.count()).toBe(0);
    });
  });
});

describe("the shortcuts page", () => {
  it("lists every shortcut by area with Ctrl off macOS, and finds one by name or keys", async () => {
    const web = await server();
    await onPage("keyboard-shortcuts-page", await browser(), web.url, async (page) => {
      await page.getByRole("button", { name: "Settings" }).click();
      const dialog = page.getByTestId("settings-dialog");
      await dialog.getByRole("button", { name: "Keyboard" }).click();
      const sections = dialog.getByTestId("keyboard-page").locator("section");
      expect(await sections.evaluateAll((all) => all.map((s) => s.getAttribute("aria-label")))).toEqual([
        "Tabs and window", "SQL editor", "Results grid", "Table data",
      ]);
      const editor = dialog.getByRole("region", { name: "SQL editor" });
      expect(await editor.getByTestId("shortcut-row").filter({ hasText: "Run Current Statement" }).locator("kbd").allTextContents()).toEqual([
        "Ctrl+Shift+Enter",
      ]);
      await dialog.getByTestId("shortcut-search").fill("stop");
      const rows = dialog.getByTestId("shortcut-row");
      await expect.poll(() => rows.count()).toBe(1);
      expect(await rows.locator("kbd").allTextContents()).toEqual(["Ctrl+.", "Esc"]);
      await dialog.getByTestId("shortcut-search").fill("zzz");
      await dialog.getByText('No shortcut matches "zzz".').waitFor();
    });
  });
});
describe("a table's DDL", () => {
  it.each(["postgres", "sqlite"] as const)("the structure tab's DDL sub-tab shows the %s table's CREATE statements, and Copy copies them", async (kind) => {
    const web = await server();
    let database = "";
    let id: string;
    const create = [
      "CREATE TABLE ddl_items (id integer PRIMARY KEY, name varchar(20) NOT NULL DEFAULT 'it''s')",
      "CREATE INDEX ddl_items_name ON ddl_items (name)",
    ];
    if (kind === "postgres") {
      database = uniqueName("e2e_kbd");
      psql(`CREATE DATABASE "${database}"`);
      cleanup(() => void psql(`DROP DATABASE IF EXISTS "${database}" WITH (FORCE)`));
      psql([...create, "COMMENT ON COLUMN ddl_items.name IS 'shown name'"].join(";\n") + ";", database);
      id = await connection(web, "postgres", "pg", database);
    } else {
      id = await connection(web, "sqlite", "lite");
      database = "main";
      await runOn(web, id, create.join(";\n"));
    }
    await web.call("SaveTabs", "default", [
      {
        id: "t-ddl", workspaceId: "default", connectionId: id, database, query: "", title: "Structure: ddl_items",
        tabType: "table-structure", orientation: "vertical", position: 0, isDirty: false, isActive: true, savedQueryPath: "",
      },
    ]);
    const b = await browser();
    await b.context.grantPermissions(["clipboard-read", "clipboard-write"], { origin: web.origin });

    await onPage(`keyboard-ddl-${kind}`, b, web.url, async (page) => {
      await page.getByRole("button", { name: "Reconnect" }).click();
      await page.getByTestId("structure-editor").waitFor();
      await page.getByTestId("subtab-ddl").click();
      const text = page.getByTestId("ddl-text");
      await text.waitFor();
      const shown = (await text.textContent()) ?? "";
      if (kind === "postgres") {
        expect(shown).toContain("CREATE TABLE public.ddl_items (\n    id integer NOT NULL,\n    name character varying(20) DEFAULT 'it''s'::character varying NOT NULL,\n    CONSTRAINT ddl_items_pkey PRIMARY KEY (id)\n);");
        expect(shown).toContain("CREATE INDEX ddl_items_name ON public.ddl_items USING btree (name);");
        expect(shown).toContain("COMMENT ON COLUMN public.ddl_items.name IS 'shown name';");
      } else {
        expect(shown).toBe(`${create[0]};\n\n${create[1]};`);
      }
      await page.getByTestId("copy-ddl").click();
      await page.getByText("DDL copied to clipboard").waitFor();
      expect(await page.evaluate(() => navigator.clipboard.readText())).toBe(shown);
    });
  });
});

describe("column completion", () => {
  it("completes t. to the columns of the table t stands for, schema-qualified ones too, and plain columns after WHERE", async () => {
    const web = await server();
    const database = uniqueName("e2e_kbd");
    psql(`CREATE DATABASE "${database}"`);
    cleanup(() => void psql(`DROP DATABASE IF EXISTS "${database}" WITH (FORCE)`));
    psql(
      "CREATE TABLE kbd_items (id integer, title text, price numeric); CREATE SCHEMA sales; CREATE TABLE sales.kbd_orders (id integer, total numeric, item_id integer);",
      database,
    );
    const pg = await connection(web, "postgres", "pg", database);
    await saveQueryTabs(web, [{ id: "t-cols", connectionId: pg, title: "Cols", database, query: "" }]);

    await onPage("keyboard-columns", await browser(), web.url, async (page) => {
      await reconnect(page);
      const popup = page.locator(".cm-tooltip-autocomplete");
      const offered = () => popup.locator("li .cm-completionLabel").allTextContents();
      await page.locator(".cm-content").click();
      await page.keyboard.insertText("\nFROM kbd_items t JOIN sales.kbd_orders o ON o.item_id = t.id");
      await page.keyboard.press("Control+Home");
      await page.keyboard.type("SELECT t.");
      await expect.poll(offered).toEqual(["id", "title", "price"]);
      await page.keyboard.type("ti");
      await expect.poll(offered).toEqual(["title"]);
      // The popup takes Enter only once it has been shown a moment.
      await page.waitForTimeout(150);
      await page.keyboard.press("Enter");
      await page.keyboard.type(", o.");
      await expect.poll(offered).toEqual(["id", "total", "item_id"]);
      await page.keyboard.press("Escape");
      await page.keyboard.press("Control+End");
      await page.keyboard.type(" WHERE tot");
      await expect.poll(async () => (await offered())[0]).toBe("total");
      await page.waitForTimeout(150);
      await page.keyboard.press("Enter");
      expect(await editorText(page)).toMatch(/^SELECT t\.title, o\.\s*FROM kbd_items t JOIN sales\.kbd_orders o ON o\.item_id = t\.id WHERE total$/);
    });
  });
});

describe("the command palette", () => {
  it("Mod-K finds a table by a few letters and opens it, lists open tabs by recent use, and runs a command where the focus was", async () => {
    const web = await server();
    const lite = await connection(web, "sqlite", "shop");
    await runOn(web, lite, "CREATE TABLE customers (id INTEGER); CREATE TABLE orders (id INTEGER); CREATE TABLE order_items (id INTEGER, qty INTEGER); INSERT INTO order_items VALUES (1, 5);");
    await saveQueryTabs(web, [
      { id: "t-one", connectionId: lite, title: "One", query: "SELECT 1", database: "main" },
      { id: "t-two", connectionId: lite, title: "Two", query: "SELECT 2", database: "main" },
    ]);

    await onPage("keyboard-palette", await browser(), web.url, async (page) => {
      await reconnect(page);
      const palette = page.getByTestId("command-palette");
      const labels = () => palette.getByTestId("palette-label").allTextContents();
      const open = async () => {
        await page.keyboard.press("Control+k");
        await palette.waitFor();
      };

      // Tabs by recent use: Two was made active after One.
      await page.getByRole("tab", { name: /Two/ }).click();
      await page.getByRole("tab", { name: /One/ }).click();
      await open();
      expect((await labels()).slice(0, 2)).toEqual(["One", "Two"]);
      await page.keyboard.press("Escape");
      await palette.waitFor({ state: "detached" });

      // A few letters of database.table; Enter opens its data.
      await open();
      await page.keyboard.type("main.ord it");
      await expect.poll(async () => (await labels())[0]).toBe("order_items");
      await page.keyboard.press("Enter");
      await palette.waitFor({ state: "detached" });
      await expect.poll(() => page.getByTestId("tab-title").allTextContents()).toContain("Data: order_items");
      await expect.poll(() => page.locator('[role=gridcell][data-row="0"][data-col="1"]').textContent()).toBe("5");

      // A command with its keys, run in the editor that had the focus.
      await page.getByRole("tab", { name: /One/ }).click();
      await page.locator(".cm-content").click();
      await open();
      await page.keyboard.type("toggle comm");
      const first = palette.getByTestId("palette-item").first();
      await expect.poll(() => first.getByTestId("palette-label").textContent()).toBe("Toggle Comment");
      expect(await first.locator("kbd").textContent()).toBe("Ctrl+/");
      await page.keyboard.press("Enter");
      await expect.poll(() => editorText(page)).toBe("-- SELECT 1");
    });
  });
});
