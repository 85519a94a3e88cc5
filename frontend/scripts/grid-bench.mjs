// Benchmarks of the editor and the results grid in Chromium over web mode,
// read from the page's own clocks (performance marks, animation frames, the
// Long Tasks API). A program to run, not a test: it prints medians, each
// beside a baseline measured in the same run and their ratio.
//
//   cd frontend && npm run build
//   MORVANE_WEB=../build/morvane-web node scripts/grid-bench.mjs
//
// BENCH_RUNS (default 5) runs of each measurement. The data is a SQLite
// table of 1,000,000 rows and five columns made in a temporary folder.
import { existsSync, rmSync, statSync } from "node:fs";
import { join } from "node:path";
import { launchBrowser, startWeb, tempDir } from "../e2e/harness.mjs";
import { armKeystrokes, keystrokes, median } from "./page-timing.mjs";

const runs = Number(process.env.BENCH_RUNS ?? 5);
const width = 1280;
const height = 800;

const max = (xs) => Math.max(...xs);
const fmt = (x, digits = 1) => (Number.isFinite(x) ? x.toFixed(digits) : "–");

const dir = tempDir("morvane-grid-bench-");
const web = await startWeb({ fakeDialogs: true });
const browser = await launchBrowser({ width, height });
try {
  // ---- Data: one table of a million rows, five columns.
  const file = join(dir, "bench.db");
  const connect = await web.call("Connect", { name: "bench", driver: "sqlite", db: file, workspace_id: "default", save_password: false });
  const setup = await web.call(
    "RunQuery",
    connect.session_id,
    `CREATE TABLE bench_t (id INTEGER PRIMARY KEY, name TEXT, amount REAL, created TEXT, note TEXT);
     WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 1000000)
     INSERT INTO bench_t SELECT i, 'name ' || i, i * 1.25, datetime(1700000000 + i, 'unixepoch'),
       CASE WHEN i % 3 = 0 THEN NULL ELSE 'note ' || (i % 97) END FROM n;`,
  );
  if (setup.some((r) => r.error)) throw new Error(`setup failed: ${JSON.stringify(setup)}`);
  await web.call("CloseSession", connect.session_id);
  await web.call("SaveTabs", "default", [
    { id: "bench", workspaceId: "default", connectionId: connect.connection.id, database: "", query: "", title: "Bench",
      tabType: "query", orientation: "vertical", position: 0, isDirty: false, isActive: true, savedQueryPath: "" },
  ]);

  const page = await browser.context.newPage();
  page.on("pageerror", (e) => console.error("page error:", e));
  await page.goto(web.url);
  await page.getByRole("button", { name: "Reconnect" }).click();
  await page.getByTestId("run-query").waitFor();
  await page.evaluate(() => {
    window.__long = [];
    new PerformanceObserver((list) => {
      for (const e of list.getEntries()) window.__long.push({ start: e.startTime, duration: e.duration });
    }).observe({ type: "longtask", buffered: true });
  });

  // Replaces the editor's text as a paste does (typing a long text through
  // the browser's own editing takes minutes for its line breaks alone).
  async function setText(text) {
    await page.locator(".cm-content").click();
    await page.keyboard.press("Control+a");
    await page.keyboard.press("Delete");
    await page.locator(".cm-content").evaluate((el, text) => {
      const data = new DataTransfer();
      data.setData("text/plain", text);
      el.dispatchEvent(new ClipboardEvent("paste", { clipboardData: data, bubbles: true, cancelable: true }));
    }, text);
  }

  // Runs the editor's text; answers the time from the RunQuery answer to the
  // first frame painted with the new grid's rows, and the answer's time.
  async function runAndPaint() {
    await page.evaluate(() => {
      for (const g of document.querySelectorAll("[data-testid=data-grid]")) g.dataset.old = "1";
      performance.clearMarks("run:answered");
      window.__painted = new Promise((resolve) => {
        const done = () => {
          const grid = document.querySelector("[data-testid=data-grid]:not([data-old])");
          if (!grid?.querySelector("[role=gridcell]")) return false;
          // After the frame that shows them has been painted.
          requestAnimationFrame(() => setTimeout(() => resolve(performance.now()), 0));
          return true;
        };
        const mo = new MutationObserver(() => done() && mo.disconnect());
        mo.observe(document.body, { childList: true, subtree: true });
      });
    });
    await page.getByTestId("run-query").click();
    return page.evaluate(async () => {
      const painted = await window.__painted;
      const answered = performance.getEntriesByName("run:answered").at(-1).startTime;
      return { answered, paint: painted - answered };
    });
  }

  // Frame times while the grid scrolls from top to bottom, one step a frame.
  function scrollFrames(steps) {
    return page.evaluate(async (steps) => {
      const g = document.querySelector("[data-testid=data-grid]");
      g.scrollTop = 0;
      await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
      const frames = [];
      let last = performance.now();
      const end = g.scrollHeight - g.clientHeight;
      for (let i = 1; i <= steps; i++) {
        g.scrollTop = (end * i) / steps;
        await new Promise((r) => requestAnimationFrame(r));
        const now = performance.now();
        frames.push(now - last);
        last = now;
      }
      return frames;
    }, steps);
  }

  // A drag of the scrollbar: 30 positions a frame apart, then a stop at a
  // random place; answers the time from the stop until every row in view
  // has arrived.
  function dragAndStop() {
    return page.evaluate(async () => {
      const g = document.querySelector("[data-testid=data-grid]");
      const end = g.scrollHeight - g.clientHeight;
      const target = Math.random() * end;
      const from = g.scrollTop;
      for (let i = 1; i <= 30; i++) {
        g.scrollTop = from + ((target - from) * i) / 30 + (Math.random() - 0.5) * end * 0.02;
        await new Promise((r) => requestAnimationFrame(r));
      }
      g.scrollTop = target;
      const stopped = performance.now();
      for (;;) {
        await new Promise((r) => requestAnimationFrame(r));
        const rows = g.querySelectorAll("[data-testid=grid-row]");
        const missing = [...rows].some((r) => r.hasAttribute("data-loading"));
        if (rows.length > 0 && !missing) return performance.now() - stopped;
        if (performance.now() - stopped > 10_000) return Infinity;
      }
    });
  }

  const longTasksSince = (since) =>
    page.evaluate((since) => window.__long.filter((t) => t.start >= since).map((t) => t.duration), since);

  const results = [];
  // value and base are numbers (ms) or texts; the ratio is printed when both are numbers.
  const row = (what, value, goal, baselineName = "", base = null) => {
    console.error(`${what}: ${cellOf(value)}`);
    results.push({ what, value, goal, baselineName, base });
  };
  const cellOf = (x) => (typeof x === "number" ? fmt(x) : (x ?? ""));
  const ratioOf = (r) => (typeof r.value === "number" && typeof r.base === "number" && r.base > 0 ? (r.value / r.base).toFixed(2) : "");

  // Frame times of the page doing nothing: what a scroll's frames are
  // compared with.
  const idleFrames = () =>
    page.evaluate(async () => {
      const frames = [];
      let last = performance.now();
      for (let i = 0; i < 120; i++) {
        await new Promise((r) => requestAnimationFrame(r));
        const now = performance.now();
        frames.push(now - last);
        last = now;
      }
      return frames;
    });

  let onePaint = null;
  // ---- 100,000 rows: first paint and a scroll to the bottom, against a
  // result of one row and the idle page's frames.
  {
    await setText("SELECT * FROM bench_t LIMIT 100000");
    const paints = [];
    const worst = [];
    const over50 = [];
    const typical = [];
    const idle = [];
    for (let i = 0; i < runs; i++) {
      paints.push((await runAndPaint()).paint);
      const frames = await scrollFrames(300);
      worst.push(max(frames));
      typical.push(median(frames));
      over50.push(frames.filter((f) => f > 50).length);
      idle.push(median(await idleFrames()));
    }
    await setText("SELECT * FROM bench_t LIMIT 1");
    const small = [];
    for (let i = 0; i < runs; i++) small.push((await runAndPaint()).paint);
    onePaint = median(small);
    row("100,000 rows: answer to first rows painted, ms", median(paints), "< 100", "a 1-row result", median(small));
    row("100,000 rows: scroll top to bottom, median frame, ms", median(typical), "", "idle page's frame", median(idle));
    row("100,000 rows: scroll top to bottom, longest frame, ms", median(worst), "≤ 50", "idle page's frame", median(idle));
    row("100,000 rows: frames over 50 ms per scroll of 300 frames", fmt(median(over50), 0), "0");
  }

  // ---- 1,000,000 rows: no long task after the answer; dragging the
  // scrollbar, against a result of 1,000 rows (one page: nothing to fetch).
  {
    await setText("SELECT * FROM bench_t");
    const paints = [];
    const longest = [];
    const stops = [];
    for (let i = 0; i < runs; i++) {
      const { answered, paint } = await runAndPaint();
      paints.push(paint);
      for (let k = 0; k < 8; k++) stops.push(await dragAndStop());
      await page.waitForTimeout(500);
      longest.push(Math.max(0, ...(await longTasksSince(answered))));
    }
    await setText("SELECT * FROM bench_t LIMIT 1000");
    const smallLongest = [];
    const smallStops = [];
    for (let i = 0; i < runs; i++) {
      const { answered } = await runAndPaint();
      for (let k = 0; k < 8; k++) smallStops.push(await dragAndStop());
      await page.waitForTimeout(500);
      smallLongest.push(Math.max(0, ...(await longTasksSince(answered))));
    }
    row("1,000,000 rows: answer to first rows painted, ms", median(paints), "", "a 1-row result", onePaint);
    row("1,000,000 rows: longest task after the answer, ms (0: none over 50 ms)", median(longest), "≤ 200", "a 1,000-row result", median(smallLongest));
    row("1,000,000 rows: rows in view after a scrollbar drag stops, ms (median)", median(stops), "< 100", "a 1,000-row result", median(smallStops));
    row("1,000,000 rows: the same, slowest of all stops, ms", max(stops), "< 100", "a 1,000-row result", max(smallStops));
  }

  // ---- Exports of 100,000 rows, from the click to the file on disk, with
  // the longest gap between frames meanwhile (the window answering).
  {
    await setText("SELECT * FROM bench_t LIMIT 100000");
    await runAndPaint();
    for (const format of ["csv", "xlsx"]) {
      const times = [];
      const gaps = [];
      const direct = [];
      for (let i = 0; i < runs; i++) {
        const target = join(dir, `export-${i}.${format}`);
        await web.setDialogs({ save_file: target });
        await page.getByTestId("export-menu").click();
        await page.getByRole("menuitem", { name: format === "csv" ? "CSV (.csv)" : "Excel (.xlsx)" }).waitFor();
        await page.evaluate(() => {
          window.__gap = 0;
          window.__exporting = true;
          let last = performance.now();
          const tick = () => {
            const now = performance.now();
            window.__gap = Math.max(window.__gap, now - last);
            last = now;
            if (window.__exporting) requestAnimationFrame(tick);
          };
          requestAnimationFrame(tick);
          window.__saved = new Promise((resolve) => {
            const mo = new MutationObserver(() => {
              if (document.body.textContent.includes("Export successful")) {
                mo.disconnect();
                resolve(performance.now());
              }
            });
            mo.observe(document.body, { childList: true, subtree: true, characterData: true });
          });
          window.__clicked = performance.now();
        });
        await page.getByRole("menuitem", { name: format === "csv" ? "CSV (.csv)" : "Excel (.xlsx)" }).click();
        const { took, gap } = await page.evaluate(async () => {
          const saved = await window.__saved;
          window.__exporting = false;
          return { took: saved - window.__clicked, gap: window.__gap };
        });
        if (!existsSync(target) || statSync(target).size === 0) throw new Error(`no file written at ${target}`);
        times.push(took);
        gaps.push(gap);
        rmSync(target, { force: true });
        await page.getByText("Export successful").first().waitFor({ state: "detached", timeout: 15_000 }).catch(() => {});
      }
      // The same export asked of the backend directly, without the page.
      for (let i = 0; i < runs; i++) {
        const c = await web.call("ConnectByID", connect.connection.id);
        const [r] = await web.call("RunQuery", c.session_id, "SELECT * FROM bench_t LIMIT 100000");
        const target = join(dir, `direct-${i}.${format}`);
        await web.setDialogs({ save_file: target });
        const t0 = performance.now();
        await web.call("ExportResult", c.session_id, r.handle, format, "bench_t", `direct.${format}`);
        direct.push(performance.now() - t0);
        rmSync(target, { force: true });
        await web.call("CloseSession", c.session_id);
      }
      row(`export 100,000 rows to ${format.toUpperCase()}: click to file on disk, ms`, median(times), "", "the backend's call alone", median(direct));
      row(`export to ${format.toUpperCase()}: longest gap between frames meanwhile, ms`, median(gaps), "", "idle page's frame", median(await idleFrames()));
    }
  }

  // ---- Typing at the end of a script of 5,000 lines.
  {
    const perKey = async (lines) => {
      const text = Array.from({ length: lines }, (_, i) => `SELECT id, name, amount FROM bench_t WHERE id = ${i + 1}; -- line ${i + 1}`).join("\n");
      await setText(text);
      await page.keyboard.press("Control+End");
      await page.keyboard.press("Enter");
      // Let the first parse of the text and its write-back finish.
      await page.waitForTimeout(3000);
      await armKeystrokes(page);
      const samples = [];
      for (let i = 0; i < runs; i++) {
        await keystrokes(page);
        await page.keyboard.type("SELECT name FROM bench_t WHERE amount > 10 ", { delay: 30 });
        samples.push(...(await keystrokes(page)));
      }
      return { work: samples.map((k) => k.work), latency: samples.map((k) => k.latency) };
    };
    const big = await perKey(5000);
    const small = await perKey(10);
    row("typing in a 5,000-line script, ms of work a keystroke (median)", median(big.work), "< 16", "a 10-line script", median(small.work));
    row("typing in a 5,000-line script, ms of work a keystroke (slowest)", max(big.work), "", "a 10-line script", max(small.work));
    row("typing in a 5,000-line script, key to painted frame, ms (median)", median(big.latency), "", "a 10-line script", median(small.latency));
  }

  console.log(`\nEditor and results grid, Chromium over web mode, medians of ${runs} runs\n`);
  console.log("| measurement | ours | goal | baseline | baseline value | ratio |");
  console.log("| --- | --- | --- | --- | --- | --- |");
  for (const r of results)
    console.log(`| ${r.what} | ${cellOf(r.value)} | ${r.goal} | ${r.baselineName} | ${cellOf(r.base)} | ${ratioOf(r)} |`);
} finally {
  await browser.close();
  await web.stop();
  rmSync(dir, { recursive: true, force: true });
}
