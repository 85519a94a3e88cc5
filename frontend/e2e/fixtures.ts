// What a browser test file needs around each test: a web-mode server and a
// Chromium that go away after the test, and a page that keeps its picture
// (test-results/e2e/NAME.png) and fails on errors thrown in it.
import { mkdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import type { Page } from "playwright-core";
import { afterEach, expect } from "vitest";
import { findWebBinary, frontendDir, launchBrowser, startWeb, tempDir } from "./harness.mjs";

export type Web = Awaited<ReturnType<typeof startWeb>>;
export type Browser = Awaited<ReturnType<typeof launchBrowser>>;

const shots = join(frontendDir, "test-results", "e2e");
const cleanups: (() => Promise<void> | void)[] = [];

afterEach(async () => {
  while (cleanups.length) await cleanups.pop()!();
});

export function onCleanup(step: () => Promise<void> | void): void {
  cleanups.push(step);
}

// A folder removed after the test.
export function scratchDir(prefix: string): string {
  const dir = tempDir(prefix);
  onCleanup(() => rmSync(dir, { recursive: true, force: true }));
  return dir;
}

export async function server(
  options: { configHome?: string; fakeDialogs?: boolean; openFiles?: string[] } = {},
): Promise<Web> {
  if (!findWebBinary()) throw new Error("morvane-web is not built: build the morvane-web target or set MORVANE_WEB");
  const web = await startWeb(options);
  onCleanup(() => web.stop());
  return web;
}

export async function browser(colorScheme: "light" | "dark" = "light"): Promise<Browser> {
  const b = await launchBrowser({ colorScheme });
  onCleanup(() => b.close());
  return b;
}

// Runs `body` on a fresh page; on failure the page's picture is kept.
export async function onPage(name: string, b: Browser, url: string, body: (page: Page) => Promise<void>) {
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

// settings.json of a server's configuration folder, as written.
export function settingsFile(web: Web): string {
  return join(web.configHome, "Morvane", "settings.json");
}

export function readSettings(web: Web): any {
  return JSON.parse(readFileSync(settingsFile(web), "utf8"));
}

// The titles of the toasts on screen.
export const toasts = async (page: Page) =>
  (await page.locator("[data-sonner-toast] [data-title]").allTextContents()).map((t) => t.trim());

// A SQLite connection in the default workspace and one query tab on it,
// restored (disconnected) when the page starts: `connectTab` reconnects it.
export async function sqliteQueryTab(web: Web, title = "Scratch") {
  const db = join(scratchDir("morvane-e2e-db-"), "shop.sqlite");
  writeFileSync(db, "");
  const connected = (await web.call("Connect", {
    name: "Shop", driver: "sqlite", db, workspace_id: "default", save_password: false,
  })) as { session_id: string; connection: { id: string } };
  await web.call("CloseSession", connected.session_id);
  await web.call("SaveTabs", "default", [{
    id: "tab-1", workspaceId: "default", connectionId: connected.connection.id, database: "", query: "",
    title, tabType: "query", orientation: "vertical", position: 0, isDirty: false, isActive: true,
    savedQueryPath: "",
  }]);
  return connected.connection.id;
}

export async function connectTab(page: Page) {
  await page.getByRole("button", { name: "Reconnect" }).click();
  await page.getByTestId("disconnected-overlay").waitFor({ state: "detached" });
}

// The text of the active tab's editor.
export const editorText = (page: Page) => page.locator(".cm-content").innerText();
