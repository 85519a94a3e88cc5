// A large result in Chromium over web mode, measured from inside the page:
// the run until its first page has arrived and been parsed, pages of 1,000
// rows, and the page's script memory before and after. The million-row
// bench_t table of query_bench must exist (query_bench --setup).
//
//   MORVANE_WEB=../build/morvane-web node scripts/results-bench.mjs [kind ...]
//
// BENCH_RUNS (default 5) runs per kind; medians are printed. What the
// results grid adds (rows painted, scrolling, exports from the page) is
// measured by grid-bench.mjs.
import { launchBrowser, startWeb } from "../e2e/harness.mjs";

const kinds = process.argv.slice(2).length ? process.argv.slice(2) : ["mysql", "postgres", "sqlite"];
const runs = Number(process.env.BENCH_RUNS ?? 5);
const env = (name, fallback) => process.env[name] || fallback;

function configOf(kind) {
  const base = { name: "bench", workspace_id: "default", save_password: false };
  if (kind === "sqlite") return { ...base, driver: "sqlite", db: env("MORVANE_BENCH_SQLITE", "/tmp/morvane-bench/bench.db") };
  const mysql = kind === "mysql";
  return {
    ...base,
    driver: kind,
    host: env(mysql ? "MORVANE_TEST_MYSQL_HOST" : "MORVANE_TEST_PG_HOST", "127.0.0.1"),
    port: Number(env(mysql ? "MORVANE_TEST_MYSQL_PORT" : "MORVANE_TEST_PG_PORT", mysql ? "3306" : "5432")),
    user: env("MORVANE_TEST_USER", "morvane_test"),
    pass: env("MORVANE_TEST_PASSWORD", "test pass 'q\""),
    db: "morvane_bench",
  };
}

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

// In the page: the bridge call as bridge.ts makes it, timed with the page's
// own clock, and the script heap through the DevTools protocol.
async function measureOnce(page, cdp, sessionId) {
  const heap = async () => (await cdp.send("Runtime.getHeapUsage")).usedSize / 2 ** 20;
  await cdp.send("HeapProfiler.collectGarbage");
  const heapBefore = await heap();
  const run = await page.evaluate(async (session) => {
    const token = new URLSearchParams(location.hash.slice(1)).get("token");
    const call = async (method, ...args) => {
      const res = await fetch(`/bridge/${method}`, {
        method: "POST",
        headers: { "Content-Type": "application/json", "X-Morvane-Token": token },
        body: JSON.stringify(args),
      });
      const body = JSON.parse(await res.text());
      if (body.error !== undefined) throw new Error(body.error);
      return body.result;
    };
    const start = performance.now();
    const [result] = await call("RunQuery", session, "SELECT * FROM bench_t");
    const firstPageMs = performance.now() - start;
    const pages = [];
    for (let i = 0; i < 50; i++) {
      const offset = Math.floor(Math.random() * (result.row_count - 1000));
      const t = performance.now();
      await call("FetchRows", session, result.handle, offset, 1000);
      pages.push(performance.now() - t);
    }
    pages.sort((a, b) => a - b);
    // Kept until here so the first page counts in the heap figure.
    globalThis.__benchResult = result;
    return { firstPageMs, pageMs: pages[pages.length >> 1], rows: result.row_count };
  }, sessionId);
  const heapAfter = await heap();
  await page.evaluate(() => delete globalThis.__benchResult);
  return { ...run, heapGrowthMib: heapAfter - heapBefore };
}

const web = await startWeb({ fakeDialogs: true });
const browser = await launchBrowser();
try {
  const page = await browser.context.newPage();
  await page.goto(web.url);
  const cdp = await browser.context.newCDPSession(page);
  console.log("kind      first page ms  page ms  heap growth MiB  rows");
  for (const kind of kinds) {
    const connected = await web.call("Connect", configOf(kind));
    const samples = [];
    for (let i = 0; i < runs; i++) samples.push(await measureOnce(page, cdp, connected.session_id));
    console.log(
      `${kind.padEnd(9)} ${median(samples.map((s) => s.firstPageMs)).toFixed(0).padStart(13)}` +
        `  ${median(samples.map((s) => s.pageMs)).toFixed(1).padStart(7)}` +
        `  ${median(samples.map((s) => s.heapGrowthMib)).toFixed(1).padStart(15)}` +
        `  ${samples[0].rows}`,
    );
    await web.call("CloseSession", connected.session_id);
  }
} finally {
  await browser.close();
  await web.stop();
}
