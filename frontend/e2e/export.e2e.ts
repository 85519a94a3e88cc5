// Exports and copies from the results panel, in a real Chromium against the
// real web-mode server. The files and texts are the backend's; what is
// checked here is that the page asks for the right rows, names and formats,
// and says what happened.
import { readdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { inflateRawSync } from "node:zlib";
import type { Page } from "playwright-core";
import { describe, expect, it } from "vitest";
import { tempDir } from "./harness.mjs";
import { browser, cleanup, connection, onPage, reconnect, runOn, saveQueryTabs, server, type Web } from "./work";

const cellAt = (page: Page, row: number, col: number) => page.locator(`[role=gridcell][data-row="${row}"][data-col="${col}"]`);

// The entries of a zip file (an XLSX workbook), by name.
function unzip(file: string): Map<string, Buffer> {
  const zip = readFileSync(file);
  const out = new Map<string, Buffer>();
  let end = zip.length - 22;
  while (end >= 0 && zip.readUInt32LE(end) !== 0x06054b50) end--;
  const count = zip.readUInt16LE(end + 10);
  let at = zip.readUInt32LE(end + 16);
  for (let i = 0; i < count; i++) {
    const method = zip.readUInt16LE(at + 10);
    const size = zip.readUInt32LE(at + 20);
    const nameLength = zip.readUInt16LE(at + 28);
    const extra = zip.readUInt16LE(at + 30);
    const comment = zip.readUInt16LE(at + 32);
    const local = zip.readUInt32LE(at + 42);
    const name = zip.toString("utf8", at + 46, at + 46 + nameLength);
    const dataAt = local + 30 + zip.readUInt16LE(local + 26) + zip.readUInt16LE(local + 28);
    const data = zip.subarray(dataAt, dataAt + size);
    out.set(name, method === 0 ? Buffer.from(data) : inflateRawSync(data));
    at += 46 + nameLength + extra + comment;
  }
  return out;
}

// A SQLite table of awkward values and `n` plain rows after them.
async function setup(n: number) {
  const web = await server();
  const id = await connection(web, "sqlite", "shop");
  const plain = Array.from({ length: n }, (_, i) => `(${i + 10}, 'row ${i + 10}', ${i % 2 === 0 ? "1.5" : "NULL"})`);
  await runOn(
    web,
    id,
    `CREATE TABLE items (id INTEGER PRIMARY KEY, name TEXT, price REAL);
     INSERT INTO items VALUES (1, 'a,b', 2), (2, 'say "hi"', NULL), (3, 'O''Brien', 0.25), (4, 'a|b', -1), (5, 'line
break', 3);
     ${n > 0 ? `INSERT INTO items VALUES ${plain.join(",")};` : ""}`,
  );
  await saveQueryTabs(web, [{ id: "t-e", connectionId: id, title: "Data: items", query: "SELECT * FROM items ORDER BY id" }]);
  return { web, id };
}

// What the backend writes for the same query, asked directly.
async function direct(web: Web, connectionId: string, sql: string, call: (session: string, handle: string) => Promise<unknown>) {
  const c = (await web.call("ConnectByID", connectionId)) as { session_id: string };
  try {
    const [r] = (await web.call("RunQuery", c.session_id, sql)) as { handle: string }[];
    return await call(c.session_id, r.handle);
  } finally {
    await web.call("CloseSession", c.session_id);
  }
}

async function clipboard(page: Page): Promise<string> {
  return page.evaluate(() => navigator.clipboard.readText());
}

async function openPage(web: Web, name: string, body: (page: Page) => Promise<void>) {
  const b = await browser();
  await b.context.grantPermissions(["clipboard-read", "clipboard-write"], { origin: web.origin });
  await onPage(name, b, web.url, async (page) => {
    await reconnect(page);
    await page.getByTestId("run-query").click();
    await cellAt(page, 0, 0).waitFor();
    await body(page);
  });
}

// The menu's item goes straight to the save dialog (answered by the fake
// dialogs): no dialog of the page's own asks for the name first.
async function exportAs(page: Page, item: string) {
  await page.getByTestId("export-menu").click();
  await page.getByRole("menuitem", { name: item }).click();
  expect(await page.getByRole("dialog").count()).toBe(0);
}

describe("export and copy", () => {
  it("writes each format through the save dialog, as the backend writes it", async () => {
    const { web, id } = await setup(3);
    const folder = tempDir("morvane-e2e-export-");
    cleanup(() => rmSync(folder, { recursive: true, force: true }));
    const sql = "SELECT * FROM items ORDER BY id";

    await openPage(web, "export-files", async (page) => {
      // The file chosen names the SQL export's table.
      for (const [format, item, file, table] of [
        ["csv", "CSV (.csv)", "q1.csv", "q1"],
        ["json", "JSON (.json)", "q1.json", "q1"],
        ["sql", "SQL Insert (.sql)", "report 2.sql", "report_2"],
        ["xlsx", "Excel (.xlsx)", "sheet.xlsx", "sheet"],
      ] as const) {
        const ours = join(folder, file);
        await web.setDialogs({ save_file: ours });
        await exportAs(page, item);
        await page.getByText(`File saved to ${ours}`).waitFor();
        const theirs = join(folder, `theirs.${format}`);
        await web.setDialogs({ save_file: theirs });
        await direct(web, id, sql, (s, h) => web.call("ExportResult", s, h, format, table, `x.${format}`));
        if (format === "xlsx") {
          const a = unzip(ours);
          const b = unzip(theirs);
          a.delete("docProps/core.xml");
          b.delete("docProps/core.xml");
          expect([...a.keys()]).toEqual([...b.keys()]);
          for (const [name, data] of a) expect(data.equals(b.get(name)!), name).toBe(true);
        } else {
          expect(readFileSync(ours, "utf8")).toBe(readFileSync(theirs, "utf8"));
        }
        if (format === "sql") expect(readFileSync(ours, "utf8")).toContain('INSERT INTO "report_2" ("id", "name", "price") VALUES');
      }

      // A cancelled save dialog writes nothing.
      await web.setDialogs({ save_file: "" });
      const before = readdirSync(folder).length;
      await exportAs(page, "CSV (.csv)");
      await page.getByText("Export cancelled").waitFor();
      expect(readdirSync(folder).length).toBe(before);

      // A folder that cannot be written (a path through a file, which not
      // even root can write): the backend's error, nothing left behind.
      const blocker = join(folder, "blocker");
      writeFileSync(blocker, "");
      const listed = readdirSync(folder).sort();
      await web.setDialogs({ save_file: join(blocker, "out.csv") });
      await exportAs(page, "CSV (.csv)");
      await page.getByText("Export failed").waitFor();
      expect(readdirSync(folder).sort()).toEqual(listed);
    });
  }, 240_000);

  it("copies a 3 × 2 range by keys, SQL, Markdown and all rows as JSON, as the backend writes them", async () => {
    const { web, id } = await setup(0);
    const sql = "SELECT * FROM items ORDER BY id";
    const copyOf = (format: string, table: string, selection: unknown) =>
      direct(web, id, sql, (s, h) => web.call("CopyResult", s, h, format, table, selection));

    await openPage(web, "copy", async (page) => {
      await cellAt(page, 1, 0).click();
      await page.keyboard.press("Shift+ArrowDown");
      await page.keyboard.press("Shift+ArrowDown");
      await page.keyboard.press("Shift+ArrowRight");
      await page.keyboard.press("Control+c");
      // Quoted as spreadsheets read tab-separated text: a quote in a cell.
      await expect.poll(() => clipboard(page)).toBe('2\t"say ""hi"""\n3\tO\'Brien\n4\ta|b');

      // The menu's item names the selection and copies it; without a
      // selection it copies every row as JSON.
      await page.getByTestId("export-menu").click();
      expect((await page.getByTestId("copy-rows").textContent())?.trim()).toBe("Copy Selection");
      await page.keyboard.press("Escape");
      await page.getByTestId("data-grid").focus();
      await page.keyboard.press("Escape");
      await page.evaluate(() => navigator.clipboard.writeText(""));
      // Ctrl+C with nothing selected copies nothing.
      await page.keyboard.press("Control+c");
      await page.waitForTimeout(300);
      expect(await clipboard(page)).toBe("");
      await page.getByTestId("export-menu").click();
      expect((await page.getByTestId("copy-rows").textContent())?.trim()).toBe("Copy Rows");
      await page.getByTestId("copy-rows").click();
      await expect.poll(() => clipboard(page)).toBe(await copyOf("json", "", null));
      expect(JSON.parse(await clipboard(page))[2]).toEqual([3, "O'Brien", 0.25]);

      const title = await page.getByTestId("tab-title").textContent();
      expect(title).toBe("Data: items");
      await page.getByTestId("export-menu").click();
      await page.getByRole("menuitem", { name: "Copy SQL" }).click();
      await page.getByText("SQL Insert statements copied").waitFor();
      const copiedSql = await clipboard(page);
      const table = copiedSql.match(/^INSERT INTO "([^"]+)"/)?.[1] ?? "";
      expect(table).toMatch(/^Data__items_\d{8}_\d{4}$/);
      expect(copiedSql).toBe(await copyOf("sql", table, null));

      await page.getByTestId("export-menu").click();
      await page.getByRole("menuitem", { name: "Copy Markdown" }).click();
      await page.getByText("Markdown table copied").waitFor();
      expect(await clipboard(page)).toBe(await copyOf("markdown", "", null));
      expect(await clipboard(page)).toContain("| 4 | a\\|b | -1 |");
    });
  });

  it("copies a selection that spans rows the page never fetched", async () => {
    const { web, id } = await setup(4995);
    await openPage(web, "copy-far", async (page) => {
      expect(await page.getByTestId("footer-rows").textContent()).toBe("5000");
      // Rows 1..5000 by the row numbers: row 1, then shift-click the last.
      await page.locator('[role=rowheader][data-row="0"]').click();
      await page.getByTestId("data-grid").evaluate((g) => (g.scrollTop = g.scrollHeight));
      await page.locator('[role=rowheader][data-row="4999"]').click({ modifiers: ["Shift"] });
      expect(await page.getByTestId("footer-selection").textContent()).toBe("5000 rows");
      // Far rows arrive as the view reaches them.
      expect(await cellAt(page, 4999, 1).textContent()).toBe("row 5004");
      await page.keyboard.press("Control+c");
      const all = await direct(web, id, "SELECT * FROM items ORDER BY id", (s, h) =>
        web.call("CopyResult", s, h, "tsv", "", { row_start: 0, row_end: 4999, col_start: 0, col_end: 2 }),
      );
      await expect.poll(() => clipboard(page)).toBe(all);
      const text = await clipboard(page);
      expect(text.startsWith("1\ta,b\t2\n")).toBe(true);
      expect(text).toContain("\n2505\trow 2505\tNULL\n");
      expect(text.endsWith("\n5004\trow 5004\t1.5")).toBe(true);
      // Rows picked one by one.
      await page.locator('[role=rowheader][data-row="4998"]').click();
      await page.locator('[role=rowheader][data-row="4996"]').click({ modifiers: ["Control"] });
      await page.keyboard.press("Control+c");
      await expect.poll(() => clipboard(page)).toBe("5001\trow 5001\tNULL\n5003\trow 5003\tNULL");
    });
  });
});
