// The table data view in Chromium over web mode, on a table of 1,000,000
// rows (id primary key, four more columns) on each kind:
// - paging at 1,000 rows a page, sorted by the key: from the click on the
//   next-page button to the new page painted, near the start and in the
//   middle of the table, beside a Refresh of the same page (the baseline:
//   the same rows painted again, with nothing to skip);
// - saving 1,000 edited cells (1,000 UPDATEs in one transaction) of a
//   1,000-row table, from the click on Save to the success painted, beside a
//   save of one edited cell.
// The page times itself (scripts/page-timing.mjs). The tables are made once
// (a minute or two) in a database `morvane_bench_data` on the test servers
// and in /tmp/morvane-bench/table-data.db.
//
//   node scripts/table-data-bench.mjs [--runs N] [--kinds sqlite,mysql,postgres]
//
// Needs dist/ (npm run build), morvane-web (MORVANE_WEB or build/), the
// test servers, and the mariadb, psql and sqlite3 clients.
import { spawnSync } from "node:child_process";
import { existsSync, mkdirSync } from "node:fs";
import { launchBrowser, startWeb } from "../e2e/harness.mjs";
import { arm, median, p90, result } from "./page-timing.mjs";

const args = process.argv.slice(2);
const option = (name, fallback) => {
  const at = args.indexOf(name);
  return at >= 0 ? args[at + 1] : fallback;
};
const runs = Number(option("--runs", process.env.BENCH_RUNS ?? "15"));
const kinds = option("--kinds", process.env.BENCH_KINDS?.replaceAll(" ", ",") ?? "sqlite,mysql,postgres").split(",");

const database = "morvane_bench_data";
const sqliteFile = process.env.MORVANE_BENCH_TABLE_DATA ?? "/tmp/morvane-bench/table-data.db";
const user = process.env.MORVANE_TEST_USER ?? "morvane_test";
const pass = process.env.MORVANE_TEST_PASSWORD ?? "test pass 'q\"";
const mysqlPort = Number(process.env.MORVANE_TEST_MYSQL_PORT ?? 3306);
const pgPort = Number(process.env.MORVANE_TEST_PG_PORT ?? 5432);
const rowsWanted = 1_000_000;

function client(kind, sql, db = database) {
  const run =
    kind === "mysql"
      ? spawnSync("mariadb", ["-h", "127.0.0.1", "-P", String(mysqlPort), "-u", user, "--batch", "--skip-column-names", ...(db ? [db] : [])], {
          input: sql, encoding: "utf8", env: { ...process.env, MYSQL_PWD: pass },
        })
      : kind === "postgres"
        ? spawnSync("psql", ["-X", "-q", "-A", "-t", "-v", "ON_ERROR_STOP=1", "-h", "127.0.0.1", "-p", String(pgPort), "-U", user, "-d", db || "postgres"], {
            input: sql, encoding: "utf8", env: { ...process.env, PGPASSWORD: pass },
          })
        : spawnSync("sqlite3", [sqliteFile], { input: sql, encoding: "utf8" });
  if (run.status !== 0) throw new Error(`${kind}: ${run.stderr || run.stdout}`);
  return run.stdout.trim();
}

const columns = "id BIGINT PRIMARY KEY, name VARCHAR(20) NOT NULL, amount DECIMAL(12,2), created TIMESTAMP NULL, note TEXT";
const fill = {
  mysql: `INSERT INTO bench_rows SELECT seq, CONCAT('name ', seq), seq / 100, TIMESTAMP '2024-01-01 00:00:00' + INTERVAL seq SECOND, IF(seq % 3 = 0, NULL, CONCAT('note ', seq)) FROM seq_1_to_${rowsWanted};`,
  postgres: `INSERT INTO bench_rows SELECT s, 'name ' || s, s / 100.0, TIMESTAMP '2024-01-01' + s * INTERVAL '1 second', CASE WHEN s % 3 = 0 THEN NULL ELSE 'note ' || s END FROM generate_series(1, ${rowsWanted}) s;`,
  sqlite: `WITH RECURSIVE c(s) AS (SELECT 1 UNION ALL SELECT s + 1 FROM c WHERE s < ${rowsWanted}) INSERT INTO bench_rows SELECT s, 'name ' || s, s / 100.0, datetime('2024-01-01', '+' || s || ' seconds'), CASE WHEN s % 3 = 0 THEN NULL ELSE 'note ' || s END FROM c;`,
};

// The tables, made once; the edit table is set back before each run.
function setUp(kind) {
  if (kind === "mysql") client(kind, `CREATE DATABASE IF NOT EXISTS ${database}`, "");
  if (kind === "postgres" && client(kind, `SELECT 1 FROM pg_database WHERE datname = '${database}'`, "postgres") !== "1") {
    client(kind, `CREATE DATABASE ${database}`, "postgres");
  }
  if (kind === "sqlite") mkdirSync("/tmp/morvane-bench", { recursive: true });
  let have = "";
  try {
    if (kind !== "sqlite" || existsSync(sqliteFile)) have = client(kind, "SELECT count(*) FROM bench_rows;").split("\n").pop();
  } catch {
    // not made yet
  }
  if (have !== String(rowsWanted)) {
    console.error(`${kind}: making bench_rows (${rowsWanted} rows)`);
    client(kind, `DROP TABLE IF EXISTS bench_rows; CREATE TABLE bench_rows (${columns}); ${fill[kind]}`);
  }
}
const editRows = {
  mysql: "SELECT seq, CONCAT('name ', seq) FROM seq_1_to_1000",
  postgres: "SELECT s, 'name ' || s FROM generate_series(1, 1000) s",
  sqlite: "WITH RECURSIVE c(s) AS (SELECT 1 UNION ALL SELECT s + 1 FROM c WHERE s < 1000) SELECT s, 'name ' || s FROM c",
};
function resetEdits(kind) {
  client(kind, `DROP TABLE IF EXISTS bench_edits; CREATE TABLE bench_edits (id BIGINT PRIMARY KEY, name VARCHAR(40) NOT NULL); INSERT INTO bench_edits ${editRows[kind]};`);
}

const configs = {
  sqlite: { driver: "sqlite", db: sqliteFile },
  mysql: { driver: "mysql", host: "127.0.0.1", port: mysqlPort, user, pass, db: database },
  postgres: { driver: "postgres", host: "127.0.0.1", port: pgPort, user, pass, db: database },
};

const firstId = `(document.querySelector('[data-testid=grid-row] [role=gridcell]')?.textContent ?? '').trim()`;

const web = await startWeb();
const browser = await launchBrowser({ width: 1280, height: 800 });
const figures = [];
try {
  const page = await browser.context.newPage();
  page.on("pageerror", (e) => console.error("page error:", String(e)));
  // The machine may be busy with other work; waits are not what is timed.
  page.setDefaultTimeout(120_000);
  for (const kind of kinds) {
    setUp(kind);
    resetEdits(kind);
    const c = await web.call("Connect", { name: `bench ${kind}`, workspace_id: "default", save_password: false, ...configs[kind] });
    await web.call("CloseSession", c.session_id);
    const connectionId = c.connection.id;
    const tab = (id, table, offset, position) => ({
      id, workspaceId: "default", connectionId, database: kind === "sqlite" ? "main" : database,
      query: JSON.stringify({ tableName: table, filters: [], sorts: [{ column: "id", direction: "ASC" }], limit: 1000, offset }),
      title: `Data: ${table} ${offset}`, tabType: "table-data", orientation: "vertical", position, isDirty: false, isActive: position === 0, savedQueryPath: "",
    });
    // The page of the kind before must not save its own tabs over these.
    await page.goto("about:blank");
    await web.call("SaveTabs", "default", [tab("start", "bench_rows", 0, 0), tab("middle", "bench_rows", 500_000, 1), tab("edits", "bench_edits", 0, 2)]);
    await page.goto(web.url);
    await page.getByRole("button", { name: "Reconnect" }).click();
    await page.getByTestId("disconnected-overlay").waitFor({ state: "detached" });

    const series = { "next page, from row 1": [], "next page, from row 500,001": [], "Refresh, the same page (baseline)": [] };
    for (const [title, from, name] of [["Data: bench_rows 0", 1, "next page, from row 1"], ["Data: bench_rows 500000", 500_001, "next page, from row 500,001"]]) {
      await page.getByTestId("tab-title").getByText(title, { exact: true }).click();
      await page.waitForFunction(`${firstId} === '${from}'`, null, { timeout: 60_000 });
      let expected = from;
      for (let run = 0; run < runs; run++) {
        // Alternately: the next page, then the same page again.
        expected += 1000;
        await arm(page, "click", `${firstId} === '${expected}' && !document.querySelector('[data-testid=results-loading]')`);
        await page.getByTestId("table-next").click();
        series[name].push(await result(page));
        // The run's time in the footer tells the new answer from the old.
        const time = (await page.getByTestId("footer-time").textContent()) ?? "";
        await arm(
          page,
          "click",
          `${firstId} === '${expected}' && !document.querySelector('[data-testid=results-loading]') && document.querySelector('[data-testid=footer-time]')?.textContent !== ${JSON.stringify(time)}`,
        );
        await page.getByTestId("table-refresh").click();
        series["Refresh, the same page (baseline)"].push(await result(page));
      }
    }
    const base = median(series["Refresh, the same page (baseline)"]);
    for (const [name, xs] of Object.entries(series)) {
      figures.push({ kind, what: name, median: median(xs), p90: p90(xs), ratio: median(xs) / base });
    }

    // Saves: one edited cell (baseline) and 1,000, typed in by keyboard.
    await page.getByTestId("tab-title").getByText("Data: bench_edits 0", { exact: true }).click();
    await page.waitForFunction(() => document.querySelector("[data-testid=footer-rows]")?.textContent?.trim() === "1000", null, { timeout: 60_000 });
    const saves = { 1: [], 1000: [] };
    const saveRuns = Math.max(1, Math.min(3, Math.floor(runs / 5)));
    for (let run = 0; run < saveRuns; run++) {
      for (const cells of [1, 1000]) {
        const grid = page.getByRole("grid");
        await grid.evaluate((el) => (el.scrollTop = 0));
        await page.locator("[data-testid=grid-row]").first().getByRole("gridcell").nth(1).click();
        for (let i = 0; i < cells; i++) {
          await page.keyboard.press("Enter");
          await page.keyboard.insertText(`edit ${run} ${i}`);
          await page.keyboard.press("Enter");
          if (i + 1 < cells) await page.keyboard.press("ArrowDown");
        }
        const count = await page.getByTestId("edited-cell").count();
        if (count === 0) throw new Error("no edited cells on screen");
        await arm(page, "click", `[...document.querySelectorAll('[data-sonner-toast] [data-title]')].some((t) => t.textContent.includes('Changes saved successfully')) && !document.querySelector('[data-testid=unsaved-changes]')`);
        await page.getByTestId("save-changes").click();
        saves[cells].push(await result(page));
        const stored = client(kind, `SELECT count(*) FROM bench_edits WHERE name LIKE 'edit ${run} %';`).split("\n").pop();
        if (Number(stored) !== cells) throw new Error(`${kind}: ${stored} rows saved, not ${cells}`);
        await page.locator("[data-sonner-toast]").first().waitFor({ state: "detached", timeout: 30_000 }).catch(() => {});
      }
    }
    figures.push({ kind, what: "Save, 1 edited cell (baseline)", median: median(saves[1]), p90: p90(saves[1]), ratio: 1 });
    figures.push({ kind, what: "Save, 1,000 edited cells", median: median(saves[1000]), p90: p90(saves[1000]), ratio: median(saves[1000]) / median(saves[1]) });
    console.error(JSON.stringify(figures.filter((f) => f.kind === kind)));
  }
} finally {
  await browser.close();
  await web.stop();
}

console.log("| kind | what | median ms | p90 ms | ratio to baseline |");
console.log("| --- | --- | --- | --- | --- |");
for (const f of figures) console.log(`| ${f.kind} | ${f.what} | ${f.median.toFixed(1)} | ${f.p90.toFixed(1)} | ${f.ratio.toFixed(2)} |`);
