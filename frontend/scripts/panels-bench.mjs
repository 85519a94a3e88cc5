// How fast the saved-queries and history panels paint with a lot in them, in
// Debian's Chromium over web mode, timed by the page itself.
//
//   cd frontend && npm run build
//   MORVANE_WEB=../build/morvane-web node scripts/panels-bench.mjs
//
// Two servers over fresh configuration folders: one whose workspace has a
// saved-queries folder of 5,000 files in 100 folders and 100 history
// entries of 10 KB each, and the baseline, the same panels over an empty
// folder and no history. For each, BENCH_RUNS times (default 15), taking
// turns, on a freshly loaded page once the lists fetched in advance when
// the workspace opened have arrived: each panel's first show (from the
// click to the first frame with its rows) and its fresh listing (to the
// frame painted after the listing the panel asks for when shown arrived),
// one keystroke in the saved queries' search (keydown to the frame with the
// matches), and each panel shown again (to the first frame with its rows).
// A time ends when a frame has been painted after the change: the first
// animation frame with the rows in place, then a task after it.
import { mkdirSync, rmSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { launchBrowser, startWeb, tempDir } from "../e2e/harness.mjs";

const runs = Number(process.env.BENCH_RUNS ?? 15);
const FOLDERS = 100;
const FILES_PER_FOLDER = 50;
const HISTORY = 100;
const HISTORY_BYTES = 10 * 1024;

function makeFolder(full) {
  const dir = tempDir("morvane-bench-queries-");
  if (!full) return dir;
  for (let f = 0; f < FOLDERS; f++) {
    const folder = join(dir, `folder-${String(f).padStart(3, "0")}`);
    mkdirSync(folder);
    for (let q = 0; q < FILES_PER_FOLDER; q++) {
      const n = f * FILES_PER_FOLDER + q;
      writeFileSync(
        join(folder, `query-${String(n).padStart(4, "0")}.sql`),
        `-- report ${n}\nSELECT c.id, c.name, sum(o.total) AS total\nFROM customer c JOIN orders o ON o.customer_id = c.id\nWHERE o.created_at >= '2024-01-01'\nGROUP BY c.id, c.name\nORDER BY total DESC\nLIMIT ${n};\n`,
      );
    }
  }
  return dir;
}

function historyQuery(n) {
  const head = `-- run ${n}\nSELECT `;
  const columns = [];
  for (let i = 0; head.length + columns.join(", ").length < HISTORY_BYTES - 40; i++) columns.push(`column_${i}`);
  return `${head}${columns.join(", ")}\nFROM wide_table WHERE id = ${n};`;
}

async function side(name, full) {
  const web = await startWeb({ fakeDialogs: true });
  const folder = makeFolder(full);
  await web.setDialogs({ select_folder: folder });
  await web.call("SelectSavedQueriesFolder", "default");
  if (full) {
    for (let n = 0; n < HISTORY; n++) {
      await web.call("SaveQueryHistory", {
        id: "", workspaceId: "default", connectionId: "c", database: "shop", query: historyQuery(n),
        createdAt: new Date(Date.UTC(2026, 0, 1, 0, 0, n)).toISOString(),
      });
    }
  }
  return { name, web, folder, full };
}

// Installed in each page: times from a start to the frame painted after
// `ready` holds, and records when each bridge answer has been read.
const pageHelpers = () => {
  const answered = {};
  const originalFetch = window.fetch.bind(window);
  window.fetch = async (input, init) => {
    const response = await originalFetch(input, init);
    const method = String(input).split("/bridge/")[1];
    if (!method) return response;
    const text = response.text.bind(response);
    response.text = async () => {
      const body = await text();
      answered[method] = performance.now();
      return body;
    };
    return response;
  };
  const frame = () => new Promise((r) => requestAnimationFrame(() => r()));
  const painted = () => new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
  async function until(ready) {
    while (!ready()) await frame();
    await painted();
  }
  window.__bench = {
    answered,
    until,
    painted,
    // Click `button` and time the panel: first frame with rows, and the
    // frame after the listing `method` answered for this click.
    async show(buttonName, rows, method, want) {
      const button = [...document.querySelectorAll("button")].find((b) => b.getAttribute("aria-label") === buttonName);
      const t0 = performance.now();
      delete answered[method];
      button.click();
      const hasRows = () => document.querySelectorAll(rows).length >= want;
      await until(hasRows);
      const shown = performance.now() - t0;
      await until(() => answered[method] !== undefined && hasRows());
      return { shown, listed: performance.now() - t0 };
    },
  };
};

async function measure(s, page) {
  const out = {};
  // A page behind another gets few animation frames.
  await page.bringToFront();
  // A fresh page each round: the first show has nothing in memory yet.
  await page.reload();
  await page.getByRole("button", { name: "Saved Queries" }).waitFor();
  await page.waitForFunction(() => window.__bench.answered.GetWorkspaces !== undefined);
  // The lists fetched in advance, once the page is idle.
  await page.waitForFunction(() => ["ListSavedQueries", "GetQueryHistory"].every((m) => window.__bench.answered[m] !== undefined));
  await page.evaluate(() => window.__bench.painted());
  const show = (button, rows, method) =>
    page.evaluate(([b, r, m]) => window.__bench.show(b, r, m, 1), [button, rows, method]);
  // Away to the Database panel: the next show makes the panel afresh.
  const away = () =>
    page.evaluate(async () => {
      [...document.querySelectorAll("button")].find((b) => b.getAttribute("aria-label") === "Database").click();
      await window.__bench.painted();
    });
  const savedRows = "[data-testid=saved-item], [data-testid=saved-empty]";
  const historyRows = "[data-testid=history-list] li, [data-testid=history-panel] p";

  const saved = await show("Saved Queries", savedRows, "ListSavedQueries");
  out.savedFirst = saved.shown;
  out.savedFresh = saved.listed;
  if (s.full) out.savedRows = await page.evaluate(() => document.querySelectorAll("[data-testid=saved-item]").length);

  // One keystroke of search: keydown to the frame showing the matches.
  const timing = page.evaluate(
    () =>
      new Promise((resolve) => {
        const field = document.querySelector("[data-testid=saved-search]");
        field.addEventListener(
          "keydown",
          (e) => {
            const t0 = e.timeStamp;
            const first = () => document.querySelector("[data-testid=saved-item], [data-testid=saved-empty]")?.textContent?.trim();
            const before = first();
            window.__bench.until(() => field.value === "7" && first() !== before).then(() => resolve(performance.now() - t0));
          },
          { once: true },
        );
      }),
  );
  await page.getByTestId("saved-search").press("7");
  out.search = await timing;

  await away();
  out.savedAgain = (await show("Saved Queries", savedRows, "ListSavedQueries")).shown;

  await away();
  const history = await show("Query History", historyRows, "GetQueryHistory");
  out.historyFirst = history.shown;
  out.historyFresh = history.listed;
  if (s.full) out.historyRows = await page.locator("[data-testid=history-list] li").count();
  await away();
  out.historyAgain = (await show("Query History", historyRows, "GetQueryHistory")).shown;
  return out;
}

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  const m = Math.floor(s.length / 2);
  return s.length % 2 ? s[m] : (s[m - 1] + s[m]) / 2;
};

const sides = [await side("5,000 files, 100 × 10 KB history", true), await side("baseline: empty", false)];
const browser = await launchBrowser({ width: 1280, height: 800 });
const results = new Map(sides.map((s) => [s, []]));
try {
  const pages = new Map();
  for (const s of sides) {
    const page = await browser.context.newPage();
    await page.addInitScript(pageHelpers);
    await page.goto(s.web.url);
    await page.getByRole("button", { name: "Saved Queries" }).waitFor();
    pages.set(s, page);
  }
  for (let i = 0; i < runs + 1; i++) {
    for (const s of sides) {
      const r = await measure(s, pages.get(s));
      // The first round warms the browser's caches: not counted.
      if (i > 0) results.get(s).push(r);
    }
  }
  const keys = [
    ["savedFirst", "saved queries panel, first show: first frame with rows"],
    ["savedFresh", "saved queries panel, first show: fresh listing fetched and painted"],
    ["savedAgain", "saved queries panel shown again: first frame with rows"],
    ["search", "one search keystroke painted"],
    ["historyFirst", "history panel, first show: first frame with entries"],
    ["historyFresh", "history panel, first show: fresh list fetched and painted"],
    ["historyAgain", "history panel shown again: first frame with entries"],
  ];
  const [big, base] = sides;
  console.log(`medians of ${runs} runs, ms (${results.get(big)[0].savedRows} tree rows in the page, ${results.get(big)[0].historyRows} history entries)`);
  console.log(`| measure | ${big.name} | ${base.name} | ratio |`);
  console.log("| --- | --- | --- | --- |");
  for (const [key, label] of keys) {
    const a = median(results.get(big).map((r) => r[key]));
    const b = median(results.get(base).map((r) => r[key]));
    console.log(`| ${label} | ${a.toFixed(1)} | ${b.toFixed(1)} | ${(a / b).toFixed(2)} |`);
  }
} finally {
  await browser.close();
  for (const s of sides) {
    await s.web.stop();
    rmSync(s.folder, { recursive: true, force: true });
    rmSync(s.web.configHome, { recursive: true, force: true });
  }
}
