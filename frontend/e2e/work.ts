// What the work-area browser tests share: a server and a browser per test,
// connections to the real test servers and SQLite files, and query tabs
// opened the way a user gets them back (restored, then reconnected).
import { mkdirSync, rmSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import type { Page } from "playwright-core";
import { afterEach, expect } from "vitest";
import { findWebBinary, frontendDir, launchBrowser, startWeb, tempDir } from "./harness.mjs";

export type Web = Awaited<ReturnType<typeof startWeb>>;
export type Browser = Awaited<ReturnType<typeof launchBrowser>>;

const shots = join(frontendDir, "test-results", "e2e");
const cleanups: (() => Promise<void> | void)[] = [];

export function cleanup(step: () => Promise<void> | void): void {
  cleanups.push(step);
}

afterEach(async () => {
  while (cleanups.length) await cleanups.pop()!();
});

export async function server(): Promise<Web> {
  if (!findWebBinary()) throw new Error("morvane-web is not built: build the morvane-web target or set MORVANE_WEB");
  const web = await startWeb({ fakeDialogs: true });
  cleanup(() => web.stop());
  return web;
}

export async function browser(colorScheme: "light" | "dark" = "light", size?: { width: number; height: number }): Promise<Browser> {
  const b = await launchBrowser({ colorScheme, ...size });
  cleanup(() => b.close());
  return b;
}

// Runs `body` on a fresh page; on failure the page's picture is kept.
export async function onPage(name: string, b: Browser, url: string, body: (page: Page) => Promise<void>): Promise<void> {
  const page = await b.context.newPage();
  const problems: string[] = [];
  page.on("pageerror", (e) => problems.push(String(e)));
  try {
    await page.goto(url);
    await body(page);
    expect(problems, "errors thrown in the page").toEqual([]);
  } catch (e) {
    mkdirSync(shots, { recursive: true });
    await page.screenshot({ path: join(shots, `${name}.png`) }).catch(() => {});
    throw e;
  } finally {
    await page.close().catch(() => {});
  }
}

export type Kind = "sqlite" | "mysql" | "postgres";

const testUser = process.env.MORVANE_TEST_USER ?? "morvane_test";
const testPassword = process.env.MORVANE_TEST_PASSWORD ?? "test pass 'q\"";

// A stored connection in the default workspace: a new SQLite file, or the
// test server of the kind on `database`.
export async function connection(web: Web, kind: Kind, name: string, database = ""): Promise<string> {
  let config: Record<string, unknown>;
  if (kind === "sqlite") {
    const dir = tempDir("morvane-e2e-db-");
    cleanup(() => rmSync(dir, { recursive: true, force: true }));
    const file = join(dir, `${name}.sqlite`);
    writeFileSync(file, "");
    config = { driver: "sqlite", db: file };
  } else if (kind === "mysql") {
    config = {
      driver: "mysql", host: "127.0.0.1", port: Number(process.env.MORVANE_TEST_MYSQL_PORT ?? 3306),
      user: testUser, pass: testPassword, db: database,
    };
  } else {
    config = {
      driver: "postgres", host: "127.0.0.1", port: Number(process.env.MORVANE_TEST_PG_PORT ?? 5432),
      user: testUser, pass: testPassword, db: database || (process.env.MORVANE_TEST_PG_DB ?? "morvane_test"),
    };
  }
  const result = (await web.call("Connect", { name, workspace_id: "default", save_password: false, ...config })) as {
    session_id: string;
    connection: { id: string };
  };
  await web.call("CloseSession", result.session_id);
  return result.connection.id;
}

// Runs SQL on a connection outside the page (setting up data).
export async function runOn(web: Web, connectionId: string, sql: string): Promise<unknown[]> {
  const c = (await web.call("ConnectByID", connectionId)) as { session_id: string };
  try {
    const results = (await web.call("RunQuery", c.session_id, sql)) as { error?: string }[];
    const failed = results.find((r) => r.error);
    if (failed) throw new Error(`setup failed: ${failed.error}`);
    return results;
  } finally {
    await web.call("CloseSession", c.session_id);
  }
}

export interface QueryTab {
  id: string;
  connectionId: string;
  title?: string;
  query?: string;
  database?: string;
}

// Stores query tabs for the next page load; the first is active.
export async function saveQueryTabs(web: Web, list: QueryTab[]): Promise<void> {
  await web.call(
    "SaveTabs",
    "default",
    list.map((t, position) => ({
      id: t.id, workspaceId: "default", connectionId: t.connectionId, database: t.database ?? "",
      query: t.query ?? "", title: t.title ?? t.id, tabType: "query", orientation: "vertical", position,
      isDirty: false, isActive: position === 0, savedQueryPath: "",
    })),
  );
}

// Reconnects the restored tabs of the active tab's connection.
export async function reconnect(page: Page): Promise<void> {
  await page.getByRole("button", { name: "Reconnect" }).click();
  await page.getByTestId("disconnected-overlay").waitFor({ state: "detached" });
  await page.getByTestId("run-query").waitFor();
}

// The editor's text as shown (short texts: every line is drawn).
export function editorText(page: Page): Promise<string> {
  return page
    .locator(".cm-content")
    .evaluate((el) => Array.from(el.querySelectorAll(".cm-line"), (line) => line.textContent ?? "").join("\n"));
}

// Replaces the editor's text as a user would: select all, then type over it.
export async function typeInEditor(page: Page, text: string): Promise<void> {
  await page.locator(".cm-content").click();
  await page.keyboard.press("Control+a");
  await page.keyboard.press("Delete");
  await page.keyboard.insertText(text);
}

export async function history(web: Web): Promise<{ query: string; connectionId: string; database: string }[]> {
  return ((await web.call("GetQueryHistory", "default", 100)) as never) ?? [];
}
