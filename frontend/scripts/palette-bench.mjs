// How fast the command palette opens and filters with the tables of a large
// database in it, in Debian's Chromium over web mode, timed by the page
// itself (the palette's own measures: from the key's event to the first
// painted frame, and from each keystroke's event to the frame painted with
// its matches).
//
//   cd frontend && npm run build
//   MORVANE_WEB=../build/morvane-web node scripts/palette-bench.mjs
//
// Two servers over fresh configuration folders, each with a query tab on a
// SQLite file that is connected at the start: one file of 10,000 tables,
// and the baseline, a file of 100 tables. For each, BENCH_RUNS times
// (default 15), taking turns: Mod-K, then the query typed a key at a time.
// The first round warms the caches and is not counted.
import { spawnSync } from "node:child_process";
import { rmSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { launchBrowser, startWeb, tempDir } from "../e2e/harness.mjs";

const runs = Number(process.env.BENCH_RUNS ?? 15);
const QUERY = "main.ord it";
const words = ["orders", "customers", "items", "invoices", "payments", "stock", "audit", "events", "users", "sessions"];

function makeFile(tables) {
  const dir = tempDir("morvane-bench-palette-");
  const file = join(dir, "big.sqlite");
  const sql = ["BEGIN;"];
  for (let i = 0; i < tables; i++) sql.push(`CREATE TABLE ${words[i % words.length]}_${words[(i * 7) % words.length]}_${i} (id INTEGER);`);
  sql.push("CREATE TABLE order_items (id INTEGER);", "COMMIT;");
  const done = spawnSync("sqlite3", [file], { input: sql.join("\n"), encoding: "utf8" });
  if (done.status !== 0) throw new Error(`sqlite3 failed: ${done.stderr}`);
  return { dir, file };
}

async function side(name, tables) {
  const web = await startWeb({});
  const { dir, file } = makeFile(tables);
  writeFileSync(join(dir, ".keep"), "");
  const result = await web.call("Connect", { name: "bench", workspace_id: "default", save_password: false, driver: "sqlite", db: file });
  await web.call("CloseSession", result.session_id);
  await web.call("SaveTabs", "default", [
    {
      id: "t-bench", workspaceId: "default", connectionId: result.connection.id, database: "main", query: "SELECT 1", title: "Bench",
      tabType: "query", orientation: "vertical", position: 0, isDirty: false, isActive: true, savedQueryPath: "",
    },
  ]);
  return { name, web, dir, tables };
}

async function measure(page) {
  await page.bringToFront();
  await page.locator(".cm-content").click();
  await page.evaluate(() => performance.clearMeasures());
  await page.keyboard.press("Control+k");
  await page.getByTestId("command-palette").waitFor();
  await page.waitForFunction(() => performance.getEntriesByName("palette:opened").length > 0);
  const opened = await page.evaluate(() => performance.getEntriesByName("palette:opened")[0].duration);
  const keys = [];
  for (const ch of QUERY) {
    const before = await page.evaluate(() => performance.getEntriesByName("palette:filtered").length);
    await page.keyboard.type(ch);
    await page.waitForFunction((n) => performance.getEntriesByName("palette:filtered").length > n, before);
    keys.push(await page.evaluate(() => performance.getEntriesByName("palette:filtered").at(-1).duration));
  }
  const first = await page.getByTestId("palette-label").first().textContent();
  if (first !== "order_items") throw new Error(`the palette found ${first}`);
  await page.keyboard.press("Escape");
  await page.getByTestId("command-palette").waitFor({ state: "detached" });
  return { opened, keystroke: median(keys), worstKeystroke: Math.max(...keys) };
}

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  const m = Math.floor(s.length / 2);
  return s.length % 2 ? s[m] : (s[m - 1] + s[m]) / 2;
};

const sides = [await side("10,000 tables", 10_000), await side("baseline: 100 tables", 100)];
const browser = await launchBrowser({ width: 1280, height: 800 });
const results = new Map(sides.map((s) => [s, []]));
try {
  const pages = new Map();
  for (const s of sides) {
    const page = await browser.context.newPage();
    await page.goto(s.web.url);
    await page.getByRole("button", { name: "Reconnect" }).click();
    await page.getByTestId("run-query").waitFor();
    pages.set(s, page);
  }
  for (let i = 0; i < runs + 1; i++) {
    for (const s of sides) {
      const r = await measure(pages.get(s));
      if (i > 0) results.get(s).push(r);
    }
  }
  const [big, base] = sides;
  console.log(`medians of ${runs} runs, ms (query typed: ${JSON.stringify(QUERY)}, ${QUERY.length} keystrokes a run)`);
  console.log(`| measure | ${big.name} | ${base.name} | ratio |`);
  console.log("| --- | --- | --- | --- |");
  for (const [key, label] of [
    ["opened", "Mod-K to the palette's first painted frame"],
    ["keystroke", "a keystroke to the frame with its matches (median of the run's keystrokes)"],
    ["worstKeystroke", "the run's slowest keystroke"],
  ]) {
    const a = median(results.get(big).map((r) => r[key]));
    const b = median(results.get(base).map((r) => r[key]));
    console.log(`| ${label} | ${a.toFixed(1)} | ${b.toFixed(1)} | ${(a / b).toFixed(2)} |`);
  }
} finally {
  await browser.close();
  for (const s of sides) {
    await s.web.stop();
    rmSync(s.dir, { recursive: true, force: true });
    rmSync(s.web.configHome, { recursive: true, force: true });
  }
}
