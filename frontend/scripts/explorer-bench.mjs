// The explorer with 10,000 tables, in Chromium over web mode: the time from
// the click on a database to its tables painted, and from one keystroke of
// search to the list painted again, against the same on a database of 10
// tables (the baseline, measured in the same run, alternately). The page
// times itself: from the event's timestamp to the first message after the
// next animation frame, which arrives once that frame is painted.
//
//   bash bench/make_explorer_tables.sh                # once: the databases
//   node scripts/explorer-bench.mjs [--runs N] [--kinds mysql,postgres]
//
// Needs dist/ (npm run build), morvane-web (MORVANE_WEB or build/) and the
// test servers.
import { launchBrowser, startWeb } from "../e2e/harness.mjs";
import { arm, median, p90, result } from "./page-timing.mjs";

const args = process.argv.slice(2);
const option = (name, fallback) => {
  const at = args.indexOf(name);
  return at >= 0 ? args[at + 1] : fallback;
};
const runs = Number(option("--runs", process.env.BENCH_RUNS ?? "15"));
const kinds = option("--kinds", process.env.BENCH_KINDS?.replaceAll(" ", ",") ?? "mysql,postgres").split(",");
const keystrokes = Number(option("--keystrokes", "40"));

const big = "morvane_bench_explorer";
const small = "morvane_bench_explorer_small";
const user = process.env.MORVANE_TEST_USER ?? "morvane_test";
const pass = process.env.MORVANE_TEST_PASSWORD ?? "test pass 'q\"";
const configs = {
  mysql: { driver: "mysql", host: "127.0.0.1", port: Number(process.env.MORVANE_TEST_MYSQL_PORT ?? 3306), user, pass, db: "" },
  postgres: { driver: "postgres", host: "127.0.0.1", port: Number(process.env.MORVANE_TEST_PG_PORT ?? 5432), user, pass, db: "postgres" },
};

const web = await startWeb();
const browser = await launchBrowser({ width: 1280, height: 800 });
const figures = [];
try {
  const page = await browser.context.newPage();
  page.on("pageerror", (e) => console.error("page error:", String(e)));
  for (const kind of kinds) {
    const c = await web.call("Connect", { name: `bench ${kind}`, workspace_id: "default", save_password: false, ...configs[kind] });
    await web.call("CloseSession", c.session_id);
  }
  await page.goto(web.url);

  for (const kind of kinds) {
    await page.getByTestId("connection-row").filter({ hasText: `bench ${kind}` }).click({ button: "right" });
    await page.getByRole("menuitem", { name: "Connect", exact: true }).click();
    await page.getByRole("treeitem", { name: big, exact: true }).waitFor();

    const open = { [big]: [], [small]: [] };
    const key = { [big]: [], [small]: [] };
    for (let run = 0; run < runs; run++) {
      for (const database of run % 2 ? [small, big] : [big, small]) {
        // The click: until the first table row is painted.
        await arm(page, "click", `document.querySelector('[role=tree][aria-label=Tables] [role=treeitem]') !== null`);
        await page.getByRole("treeitem", { name: database, exact: true }).click();
        open[database].push(await result(page));
        const size = await page.locator("[role=tree][aria-label=Tables] [role=treeitem]").first().getAttribute("aria-setsize");
        if (Number(size) !== (database === big ? 10000 : 10)) throw new Error(`${database} listed ${size} tables`);

        // Keystrokes in the search, alternately narrowing ("9") and widening
        // (Backspace): until the list is painted with the new rows.
        if (run < 2) {
          const search = page.getByTestId("explorer-search");
          await search.focus();
          for (let i = 0; i < keystrokes / 2; i++) {
            for (const [press, want] of [["9", "9"], ["Backspace", ""]]) {
              await arm(
                page,
                "keydown",
                `document.querySelector('[data-testid=explorer-search]').value === ${JSON.stringify(want)}`,
              );
              await page.keyboard.press(press);
              key[database].push(await result(page));
            }
          }
        }
        await page.getByTestId("explorer-back").click();
        await page.getByRole("treeitem", { name: big, exact: true }).waitFor();
      }
    }
    // Back to the connections, for the next kind.
    await page.getByTestId("explorer-back").click();
    const row = (what, xs) => ({ kind, what, n: xs.length, median: median(xs), p90: p90(xs) });
    figures.push(
      { ...row(`open ${big} (10,000 tables)`, open[big]), baseline: median(open[small]) },
      { ...row(`open ${small} (10 tables)`, open[small]) },
      { ...row("search keystroke, 10,000 tables", key[big]), baseline: median(key[small]) },
      { ...row("search keystroke, 10 tables", key[small]) },
    );
  }
} finally {
  await browser.close();
  await web.stop();
  // What was measured, also when a later kind failed.
  console.log("| kind | measure | runs | median ms | p90 ms | ratio to 10 tables |");
  console.log("| --- | --- | --- | --- | --- | --- |");
  for (const f of figures) {
    const ratio = f.baseline ? (f.median / f.baseline).toFixed(2) : "";
    console.log(`| ${f.kind} | ${f.what} | ${f.n} | ${f.median.toFixed(1)} | ${f.p90.toFixed(1)} | ${ratio} |`);
  }
}
