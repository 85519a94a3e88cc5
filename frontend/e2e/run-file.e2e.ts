// "Run SQL File..." in a real Chromium over web mode: a script with a
// dollar-quoted function, psql's backslash line, COPY data and failing
// statements run from the explorer's database menu on a real PostgreSQL
// database, Stop on a long statement; a SQLite script with a trigger run
// from the editor's toolbar. The outcome is read back from the databases.
import { spawnSync } from "node:child_process";
import { writeFileSync } from "node:fs";
import { join } from "node:path";
import type { Page } from "playwright-core";
import { describe, expect, it } from "vitest";
import { browser, connectTab, onCleanup, onPage, scratchDir, server, sqliteQueryTab } from "./fixtures";
import { expectNoSeriousA11y } from "./harness.mjs";
import { loadSample, psql } from "./samples";

const pgScript = `-- films, a function over them, and their rows as pg_dump writes them
CREATE TABLE film (id int PRIMARY KEY, title text NOT NULL);
CREATE FUNCTION film_count() RETURNS bigint LANGUAGE plpgsql AS $body$
BEGIN
  RETURN (SELECT count(*) FROM film);
END;
$body$;
\\echo loading films
COPY film (id, title) FROM stdin;
1\tACADEMY DINOSAUR
2\tACE GOLDFINGER
\\.
INSERT INTO film VALUES (1, 'duplicate');
INSERT INTO film VALUES (3, 'ADAPTATION HOLES');
`;

const sqliteScript = `CREATE TABLE track (id INTEGER PRIMARY KEY, name TEXT, plays INTEGER DEFAULT 0);
CREATE TABLE play_log (track_id INTEGER, at TEXT);
CREATE TRIGGER count_play AFTER INSERT ON play_log BEGIN
  UPDATE track SET plays = plays + 1 WHERE id = NEW.track_id;
  SELECT 1;
END;
INSERT INTO track (id, name) VALUES (1, 'Balls to the Wall'), (2, 'Fast As a Shark');
INSERT INTO play_log VALUES (1, 'a'), (1, 'b'), (2, 'c');
`;

const dialog = (page: Page) => page.getByTestId("run-file-dialog");
const preview = (page: Page) => page.getByTestId("run-file-preview");
// What the file shows before it runs, then Run.
async function confirmRun(page: Page, want: { name: string; size: string; target: string; head: string }) {
  const p = preview(page);
  await p.waitFor();
  expect({
    name: await p.getByTestId("run-file-name").textContent(),
    size: (await p.getByTestId("run-file-size").textContent())?.replace("· ", ""),
    target: await p.getByTestId("run-file-target").textContent(),
    head: await p.getByTestId("run-file-head").textContent(),
  }).toEqual(want);
  await p.getByTestId("run-file-run").click();
}
const summary = async (page: Page) =>
  Object.fromEntries(
    await dialog(page)
      .getByTestId("run-file-summary")
      .locator("div")
      .evaluateAll((cells) => cells.map((c) => [c.querySelector("dt")!.textContent!.trim(), c.querySelector("dd")!.textContent!.trim()])),
  );

describe("Run SQL File...", () => {
  it("runs a file on a database from the explorer's menu, lists its errors by line, and stops a long one", async () => {
    const db = loadSample("postgres", null);
    onCleanup(() => db.drop());
    const web = await server({ fakeDialogs: true });
    const connected = (await web.call("Connect", { name: "Films", workspace_id: "default", save_password: false, ...db.config })) as {
      session_id: string;
    };
    await web.call("CloseSession", connected.session_id);
    const dir = scratchDir("morvane-e2e-run-file-");
    const films = join(dir, "films dump.sql");
    writeFileSync(films, pgScript);
    const slow = join(dir, "slow.sql");
    writeFileSync(slow, "SELECT pg_sleep(60);\nCREATE TABLE never_made (id int);\n");

    await onPage("run-file-postgres", await browser(), web.url, async (page) => {
      await page.getByTestId("connection-row").filter({ hasText: "Films" }).click({ button: "right" });
      await page.getByRole("menuitem", { name: "Connect", exact: true }).click();
      await page.getByTestId("database-row").first().waitFor();
      await page.getByTestId("explorer-search").fill(db.database);
      const row = page.getByTestId("database-row").filter({ hasText: db.database });

      // A dump that drops the database first: seen, warned about, and a
      // misclick on Enter (Cancel has the focus) runs nothing.
      const dropper = join(dir, "drop first.sql");
      writeFileSync(dropper, `DROP DATABASE "${db.database}";\n${"SELECT 1;\n".repeat(40)}`);
      await web.setDialogs({ open_file: dropper });
      await row.click({ button: "right" });
      await page.getByRole("menuitem", { name: "Run SQL File..." }).click();
      await preview(page).getByTestId("run-file-drops").waitFor();
      expect(await preview(page).getByTestId("run-file-head").textContent()).toBe(
        `DROP DATABASE "${db.database}";\n${"SELECT 1;\n".repeat(19)}\n…`,
      );
      await expectNoSeriousA11y(page, { include: "[data-testid=run-file-preview]" });
      await page.keyboard.press("Enter");
      await preview(page).waitFor({ state: "detached" });
      await page.waitForTimeout(300);
      expect(await dialog(page).count()).toBe(0);
      expect(await page.getByTestId("tab-title").count()).toBe(1);
      expect(psql("SELECT 1", db.database).trim()).toBe("1");

      await web.setDialogs({ open_file: films });
      await row.click({ button: "right" });
      await page.getByRole("menuitem", { name: "Run SQL File..." }).click();
      await confirmRun(page, {
        name: "films dump.sql", size: `${Buffer.byteLength(pgScript)} bytes`, target: `Runs on Films, database ${db.database}.`,
        head: pgScript,
      });
      await expect.poll(() => dialog(page).getByTestId("run-file-state").textContent(), { timeout: 20_000 }).toContain("Finished with errors");
      expect(await summary(page)).toEqual({ "Statements run": "6", "Rows affected": "3", Errors: "2" });
      const errors = dialog(page).getByTestId("run-file-errors").locator("li");
      const error = async (i: number) => (await errors.nth(i).innerText()).split("\n").map((l) => l.trim()).filter(Boolean);
      expect(await error(0)).toEqual(["Line 8", "\\echo loading films", "\\echo is a psql command, which this program does not run"]);
      expect((await error(1)).slice(0, 2)).toEqual(["Line 13", "INSERT INTO film VALUES (1, 'duplicate')"]);
      expect((await error(1))[2]).toContain("duplicate key");
      expect(await dialog(page).getByTestId("run-file-progress").textContent()).toContain("6 statements");
      await expectNoSeriousA11y(page, { include: "[data-testid=run-file-dialog]" });
      await dialog(page).getByRole("button", { name: "Close" }).click();
      // The file ran in a query tab opened on the database.
      await page.getByTestId("run-query").waitFor();
      expect(psql("SELECT film_count(), string_agg(title, ',' ORDER BY id) FROM film", db.database).trim()).toBe(
        "3|ACADEMY DINOSAUR,ACE GOLDFINGER,ADAPTATION HOLES",
      );

      // Stop ends the statement that runs, and nothing after it runs.
      await web.setDialogs({ open_file: slow });
      await page.getByTestId("run-sql-file").click();
      await preview(page).getByTestId("run-file-run").click();
      await expect.poll(() => dialog(page).getByTestId("run-file-state").textContent(), { timeout: 20_000 }).toContain("Running");
      await dialog(page).getByRole("button", { name: "Stop" }).click();
      await expect.poll(() => dialog(page).getByTestId("run-file-state").textContent(), { timeout: 15_000 }).toContain("Stopped");
      await dialog(page).getByRole("button", { name: "Close" }).click();
      expect(psql("SELECT to_regclass('never_made') IS NULL", db.database).trim()).toBe("t");
    });
  }, 180_000);

  it("runs a file on the tab's session from the editor's toolbar; a cancelled file dialog runs nothing", async () => {
    const web = await server({ fakeDialogs: true });
    await sqliteQueryTab(web);
    const file = (await web.call("GetConnections", "default")) as { db: string }[];
    const dir = scratchDir("morvane-e2e-run-file-");
    const script = join(dir, "tracks.sql");
    writeFileSync(script, sqliteScript);

    await onPage("run-file-sqlite", await browser("dark"), web.url, async (page) => {
      await connectTab(page);
      await web.setDialogs({ open_file: "" });
      await page.getByTestId("run-sql-file").click();
      await page.waitForTimeout(500);
      expect(await dialog(page).count()).toBe(0);

      await web.setDialogs({ open_file: script });
      await page.getByTestId("run-sql-file").click();
      await confirmRun(page, {
        name: "tracks.sql", size: `${Buffer.byteLength(sqliteScript)} bytes`,
        target: `Runs on Shop, database ${file[0].db}.`,
        head: sqliteScript,
      });
      await expect.poll(() => dialog(page).getByTestId("run-file-state").textContent(), { timeout: 20_000 }).toContain("Finished");
      expect(await summary(page)).toEqual({ "Statements run": "5", "Rows affected": "5", Errors: "0" });
      expect(await dialog(page).getByTestId("run-file-errors").count()).toBe(0);
      await expectNoSeriousA11y(page, { include: "[data-testid=run-file-dialog]" });
      await page.keyboard.press("Escape");
      await dialog(page).waitFor({ state: "detached" });
    });
    const plays = spawnSync("sqlite3", [file[0].db, "SELECT group_concat(plays) FROM track ORDER BY id"], { encoding: "utf8" });
    expect(plays.stdout.trim()).toBe("2,1");
  }, 120_000);
});
