// The structure editor on a table of 500 columns, in Chromium over web mode:
// the time from the click on its tab to its columns painted (the load from
// the server included), from the click on "Alter Table" to the edit table
// painted, and from a keystroke in a column's name field to the field
// painted again (and the page's work for it, which leaves out the wait for
// the display's next frame); against the same on a table of 10 columns (the baseline,
// measured in the same run, alternately). The page times itself (see
// page-timing.mjs).
//
//   node scripts/structure-bench.mjs [--runs N] [--kinds sqlite,mysql] [--columns 500]
//
// Needs dist/ (npm run build), morvane-web (MORVANE_WEB or build/) and, for
// mysql, the test servers.
import { spawnSync } from "node:child_process";
import { rmSync } from "node:fs";
import { join } from "node:path";
import { launchBrowser, startWeb, tempDir } from "../e2e/harness.mjs";
import { arm, armKeystrokes, keystrokes as recordedKeys, median, p90, result } from "./page-timing.mjs";

const args = process.argv.slice(2);
const option = (name, fallback) => {
  const at = args.indexOf(name);
  return at >= 0 ? args[at + 1] : fallback;
};
const runs = Number(option("--runs", process.env.BENCH_RUNS ?? "11"));
const kinds = option("--kinds", process.env.BENCH_KINDS?.replaceAll(" ", ",") ?? "sqlite,mysql").split(",");
const wideColumns = Number(option("--columns", "500"));
const keystrokes = Number(option("--keystrokes", "40"));
const narrowColumns = 10;

const user = process.env.MORVANE_TEST_USER ?? "morvane_test";
const pass = process.env.MORVANE_TEST_PASSWORD ?? "test pass 'q\"";
const mysqlPort = Number(process.env.MORVANE_TEST_MYSQL_PORT ?? 3306);
const mysqlDatabase = "morvane_bench_structure";

// Column types in turn: numbers, texts (with a collation), times.
const types = {
  sqlite: ["INTEGER", "VARCHAR(40)", "DECIMAL(10,2)", "TEXT", "DATETIME", "BIGINT NOT NULL DEFAULT 0"],
  mysql: ["INT", "VARCHAR(40)", "DECIMAL(10,2)", "TEXT", "DATETIME", "BIGINT NOT NULL DEFAULT 0"],
};

function tableSql(kind, name, n) {
  const q = (s) => (kind === "mysql" ? `\`${s}\`` : `"${s}"`);
  const columns = Array.from({ length: n }, (_, i) =>
    i === 0 ? `${q("id")} INTEGER PRIMARY KEY` : `${q(`column_${i}`)} ${types[kind][i % types[kind].length]}`,
  );
  // (InnoDB refuses rows this wide; the engine changes nothing the editor reads.)
  const engine = kind === "mysql" ? " ENGINE=MyISAM" : "";
  return `DROP TABLE IF EXISTS ${q(name)}; CREATE TABLE ${q(name)} (${columns.join(", ")})${engine};`;
}

function run(command, argv, input, env = {}) {
  const r = spawnSync(command, argv, { input, env: { ...process.env, ...env }, encoding: "utf8" });
  if (r.status !== 0) throw new Error(`${command} failed: ${r.stderr}`);
}

// The two tables, and the connection's configuration.
function makeTables(kind) {
  const sql = tableSql(kind, "wide", wideColumns) + tableSql(kind, "narrow", narrowColumns);
  if (kind === "sqlite") {
    const dir = tempDir("morvane-structure-bench-");
    const file = join(dir, "bench.sqlite");
    run("sqlite3", [file], sql);
    return { config: { driver: "sqlite", db: file }, database: "main", cleanup: () => rmSync(dir, { recursive: true, force: true }) };
  }
  const client = ["-h", "127.0.0.1", "-P", String(mysqlPort), "-u", user];
  run("mariadb", client, `CREATE DATABASE IF NOT EXISTS ${mysqlDatabase}`, { MYSQL_PWD: pass });
  run("mariadb", [...client, mysqlDatabase], sql, { MYSQL_PWD: pass });
  return {
    config: { driver: "mysql", host: "127.0.0.1", port: mysqlPort, user, pass, db: mysqlDatabase },
    database: mysqlDatabase,
    cleanup: () => {},
  };
}

// A table of n rows is painted once it says so (aria-rowcount) and its
// rows fill the view, or all are there: the tables draw only the rows in
// view.
const shown = (table, row, n) => `(() => {
  const t = document.querySelector('[data-testid=${table}]');
  if (!t || t.getAttribute('aria-rowcount') !== '${n + 1}') return false;
  const rows = t.querySelectorAll('[data-testid=${row}]');
  if (rows.length === ${n}) return true;
  const view = t.closest('.overflow-auto').getBoundingClientRect();
  return rows.length > 0 && rows[rows.length - 1].getBoundingClientRect().bottom >= view.bottom;
})()`;
const viewShown = (n) => shown("columns-view", "column-view-row", n);
const editShown = (n) => shown("columns-edit", "column-row", n);

const figures = [];
for (const kind of kinds) {
  const tables = makeTables(kind);
  const web = await startWeb();
  const browser = await launchBrowser({ width: 1440, height: 900 });
  try {
    const page = await browser.context.newPage();
    page.on("pageerror", (e) => console.error("page error:", String(e)));
    const c = await web.call("Connect", { name: `bench ${kind}`, workspace_id: "default", save_password: false, ...tables.config });
    await web.call("CloseSession", c.session_id);
    await web.call(
      "SaveTabs",
      "default",
      ["narrow", "wide"].map((table, position) => ({
        id: `tab-${table}`, workspaceId: "default", connectionId: c.connection.id, database: tables.database, query: "",
        title: `Structure: ${table}`, tabType: "table-structure", orientation: "vertical", position, isDirty: false,
        isActive: position === 0, savedQueryPath: "",
      })),
    );
    await page.goto(web.url);
    await page.getByRole("button", { name: "Reconnect" }).click();
    await page.getByTestId("column-view-row").first().waitFor();

    const size = { wide: wideColumns, narrow: narrowColumns };
    const open = { wide: [], narrow: [] };
    const edit = { wide: [], narrow: [] };
    const key = { wide: [], narrow: [] };
    const keyWork = { wide: [], narrow: [] };
    await armKeystrokes(page);
    for (let r = 0; r < runs; r++) {
      for (const table of r % 2 ? ["narrow", "wide"] : ["wide", "narrow"]) {
        const n = size[table];
        // Another tab first, so this one's editor mounts and loads afresh.
        const other = table === "wide" ? "narrow" : "wide";
        if ((await page.getByTestId("structure-title").textContent()) !== other) {
          await page.getByTestId("tab-title").getByText(`Structure: ${other}`, { exact: true }).click();
          await page.waitForFunction(viewShown(size[other]));
        }
        await arm(page, "click", viewShown(n));
        await page.getByTestId("tab-title").getByText(`Structure: ${table}`, { exact: true }).click();
        open[table].push(await result(page));

        await arm(page, "click", editShown(n));
        await page.getByTestId("alter-table").click();
        edit[table].push(await result(page));

        if (r < 2) {
          // A field in the middle of the table, scrolled to.
          const middle = Math.floor(n / 2);
          await page.evaluate(([middle]) => {
            const table = document.querySelector("[data-testid=columns-edit]");
            const row = table.querySelector("[data-testid=column-row]");
            table.closest(".overflow-auto").scrollTop = middle * row.getBoundingClientRect().height;
          }, [middle]);
          const field = page.locator(`[data-testid=columns-edit] tr[aria-rowindex="${middle + 2}"] [data-testid=column-name]`);
          await field.focus();
          const original = await field.inputValue();
          await recordedKeys(page);
          for (let i = 0; i < keystrokes / 2; i++) {
            for (const [press, want] of [["x", `${original}x`], ["Backspace", original]]) {
              await arm(page, "keydown", `document.activeElement.value === ${JSON.stringify(want)}`);
              await page.keyboard.press(press);
              key[table].push(await result(page));
            }
          }
          keyWork[table].push(...(await recordedKeys(page)).map((k) => k.work));
        }
        await page.getByTestId("cancel-edit").click();
        await page.waitForFunction(viewShown(n));
      }
    }
    const row = (what, xs) => ({ kind, what, n: xs.length, median: median(xs), p90: p90(xs) });
    figures.push(
      { ...row(`open, ${wideColumns} columns`, open.wide), baseline: median(open.narrow) },
      { ...row(`open, ${narrowColumns} columns`, open.narrow) },
      { ...row(`Alter Table, ${wideColumns} columns`, edit.wide), baseline: median(edit.narrow) },
      { ...row(`Alter Table, ${narrowColumns} columns`, edit.narrow) },
      { ...row(`name keystroke, ${wideColumns} columns`, key.wide), baseline: median(key.narrow) },
      { ...row(`name keystroke, ${narrowColumns} columns`, key.narrow) },
      { ...row(`name keystroke, page's work, ${wideColumns} columns`, keyWork.wide), baseline: median(keyWork.narrow) },
      { ...row(`name keystroke, page's work, ${narrowColumns} columns`, keyWork.narrow) },
    );
  } finally {
    await browser.close();
    await web.stop();
    tables.cleanup();
    // What was measured so far, also when a later kind fails.
    console.log(`| kind | measure | runs | median ms | p90 ms | ratio to ${narrowColumns} columns |`);
    console.log("| --- | --- | --- | --- | --- | --- |");
    for (const f of figures) {
      const ratio = f.baseline ? (f.median / f.baseline).toFixed(2) : "";
      console.log(`| ${f.kind} | ${f.what} | ${f.n} | ${f.median.toFixed(1)} | ${f.p90.toFixed(1)} | ${ratio} |`);
    }
  }
}

