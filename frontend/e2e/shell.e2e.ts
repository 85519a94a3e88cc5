// The shell in a real Chromium against the real web-mode server, each test
// over a fresh configuration folder. A failing test leaves a screenshot in
// test-results/e2e/.
import { mkdirSync, rmSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import type { Page } from "playwright-core";
import { afterEach, describe, expect, it } from "vitest";
import { expectNoSeriousA11y, findWebBinary, frontendDir, launchBrowser, startWeb, tempDir } from "./harness.mjs";

type Web = Awaited<ReturnType<typeof startWeb>>;
type Browser = Awaited<ReturnType<typeof launchBrowser>>;

const shots = join(frontendDir, "test-results", "e2e");
const cleanups: (() => Promise<void> | void)[] = [];

afterEach(async () => {
  while (cleanups.length) await cleanups.pop()!();
});

async function server(configHome?: string): Promise<Web> {
  if (!findWebBinary()) throw new Error("morvane-web is not built: build the morvane-web target or set MORVANE_WEB");
  const web = await startWeb({ configHome });
  cleanups.push(() => web.stop());
  return web;
}

async function browser(colorScheme: "light" | "dark" = "light"): Promise<Browser> {
  const b = await launchBrowser({ colorScheme });
  cleanups.push(() => b.close());
  return b;
}

// Runs `body` on a fresh page; on failure the page's picture is kept.
async function onPage(name: string, b: Browser, url: string, body: (page: Page) => Promise<void>) {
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
  }
}

// A connection to a new SQLite file, stored in `workspace`.
async function sqliteConnection(web: Web, name: string, workspace: string) {
  const dir = tempDir("morvane-e2e-db-");
  cleanups.push(() => rmSync(dir, { recursive: true, force: true }));
  const db = join(dir, `${name}.sqlite`);
  writeFileSync(db, "");
  const result = (await web.call("Connect", {
    name, driver: "sqlite", db, workspace_id: workspace, save_password: false,
  })) as { session_id: string; connection: { id: string } };
  await web.call("CloseSession", result.session_id);
  return result.connection.id;
}

function savedTab(id: string, workspaceId: string, connectionId: string, title: string, position: number, isActive = false) {
  return {
    id, workspaceId, connectionId, database: "", query: `SELECT ${position};`, title, tabType: "query",
    orientation: "vertical", position, isDirty: false, isActive, savedQueryPath: "",
  };
}

const tabTitles = (page: Page) => page.getByTestId("tab-title").allTextContents();

describe("shell", () => {
  it("first start shows the welcome screen under the caption Morvane", async () => {
    const web = await server();
    await onPage("first-start", await browser(), web.url, async (page) => {
      await expect.poll(() => page.title()).toBe("Morvane");
      await page.getByTestId("welcome").waitFor();
      expect(await page.getByTestId("caption").textContent()).toBe("Morvane");
      expect(await page.getByTestId("workspace-switcher").textContent()).toContain("Default Workspace");
      expect(await page.getByTestId("new-tab").isDisabled()).toBe(true);
      await expectNoSeriousA11y(page);
      // The window buttons are there outside macOS.
      for (const name of ["Minimize", "Maximize", "Close"]) {
        expect(await page.getByRole("button", { name }).count()).toBe(1);
      }
      // Mod-b collapses the sidebar to its rail and expands it again; a
      // rail entry shows its panel.
      const sidebar = page.getByTestId("sidebar");
      await page.keyboard.press("Control+b");
      await expect.poll(() => sidebar.getAttribute("data-state")).toBe("collapsed");
      await expect.poll(async () => (await sidebar.boundingBox())?.width).toBe(49);
      await page.getByRole("button", { name: "Query History" }).click();
      await expect.poll(() => sidebar.getAttribute("data-state")).toBe("expanded");
      await page.getByTestId("history-panel").waitFor();
      await expect.poll(async () => (await sidebar.boundingBox())?.width).toBe(325);
      await page.getByRole("button", { name: "Database" }).click();
      await page.getByTestId("explorer").waitFor();
      // The shortcuts do nothing without tabs or sessions.
      await page.keyboard.press("Control+t");
      await page.keyboard.press("Control+w");
      await page.waitForTimeout(300);
      expect(await tabTitles(page)).toEqual([]);
      await page.getByTestId("welcome").waitFor();
    });
  });

  it("takes the token out of the address bar, still works after a reload, and cannot be framed", async () => {
    const web = await server();
    const token = new URL(web.url).hash;
    expect(token).toMatch(/^#token=[0-9a-f]{64}$/);
    await onPage("shell-token", await browser(), web.url, async (page) => {
      await page.getByTestId("welcome").waitFor();
      expect(page.url()).toBe(web.url.replace(token, ""));
      // A reload of the same tab asks the backend again, without the address.
      await page.reload();
      // The workspace's name comes from the backend.
      await page.getByText("Default Workspace").first().waitFor();
      expect(page.url()).toBe(web.url.replace(token, ""));
      // Every answer forbids framing; a page that frames it gets nothing.
      const headers = await page.evaluate(async () => {
        const r = await fetch("/");
        return [r.headers.get("x-frame-options"), r.headers.get("content-security-policy")];
      });
      expect(headers).toEqual(["DENY", "frame-ancestors 'none'"]);
    });
  });

  it("switching the workspace loads that workspace's connections and tabs", async () => {
    const web = await server();
    const client = (await web.call("CreateWorkspace", "Client work")) as { id: string };
    await sqliteConnection(web, "Local shop", "default");
    const theirs = await sqliteConnection(web, "Client db", client.id);
    await web.call("SaveTabs", client.id, [
      savedTab("c-tab-1", client.id, theirs, "Invoices", 0),
      savedTab("c-tab-2", client.id, theirs, "Payments", 1, true),
    ]);

    await onPage("workspace-switch", await browser(), web.url, async (page) => {
      const rows = page.getByTestId("connection-row");
      await expect.poll(() => rows.allTextContents()).toEqual([expect.stringContaining("Local shop")]);
      await page.getByTestId("welcome").waitFor();

      await page.getByTestId("workspace-switcher").click();
      await page.getByTestId("workspace-row").filter({ hasText: "Client work" }).click();

      await expect.poll(() => rows.allTextContents()).toEqual([expect.stringContaining("Client db")]);
      await expect.poll(() => tabTitles(page)).toEqual(["Invoices", "Payments"]);
      expect(await page.getByTestId("workspace-switcher").textContent()).toContain("Client work");
      expect(await page.locator('[data-tab-id="c-tab-2"]').getAttribute("data-active")).toBe("true");
      expect(await page.getByTestId("caption").textContent()).toBe("Payments - Morvane");
      expect(await page.getByTestId("disconnected-overlay").getAttribute("data-state")).toBe("lost");

      // Back to the default workspace: its (empty) tabs, and nothing of the
      // other workspace is written under it, or lost from its own list.
      await page.getByTestId("workspace-switcher").click();
      await page.getByTestId("workspace-row").filter({ hasText: "Default Workspace" }).click();
      await page.getByTestId("welcome").waitFor();
      await page.waitForTimeout(1500);
      expect(await web.call("GetSavedTabs", "default")).toEqual(null);
      const stored = (await web.call("GetSavedTabs", client.id)) as { id: string }[];
      expect(stored.map((t) => t.id)).toEqual(["c-tab-1", "c-tab-2"]);
    });
  });

  it("tabs survive a restart and come back disconnected with the right overlay; Mod-t and Mod-w", async () => {
    const configHome = tempDir("morvane-e2e-config-");
    cleanups.push(() => rmSync(configHome, { recursive: true, force: true }));
    let web = await server(configHome);
    const shop = await sqliteConnection(web, "Shop", "default");
    await web.call("SaveTabs", "default", [
      savedTab("t-live", "default", shop, "Orders", 0, true),
      savedTab("t-gone", "default", "deleted-connection", "Old report", 1),
      savedTab("t-none", "default", "", "Scratch", 2),
    ]);
    const b = await browser();

    await onPage("restart-1", b, web.url, async (page) => {
      const overlay = page.getByTestId("disconnected-overlay");
      await expect.poll(() => tabTitles(page)).toEqual(["Orders", "Old report", "Scratch"]);
      expect(await overlay.getAttribute("data-state")).toBe("lost");
      expect(await page.getByTestId("new-tab").isDisabled()).toBe(true);
      await page.getByRole("tab", { name: /Old report/ }).click();
      await expect.poll(() => overlay.getAttribute("data-state")).toBe("deleted");
      await page.getByText("Connection Deleted").waitFor();
      await page.getByRole("tab", { name: /Scratch/ }).click();
      await page.getByText("No Connection Selected").waitFor();

      await page.getByRole("tab", { name: /Orders/ }).click();
      await page.getByRole("button", { name: "Reconnect" }).click();
      await overlay.waitFor({ state: "detached" });
      expect(await page.getByTestId("disconnected-badge").count()).toBe(0);
      const reconnectedId = await page.locator('[data-active="true"][data-tab-id]').getAttribute("data-tab-id");
      // The tab keeps its id; the new backend session is a field of it.
      expect(reconnectedId).toBe("t-live");
      expect(await tabTitles(page)).toEqual(["Orders", "Old report", "Scratch"]);

      await page.keyboard.press("Control+t");
      await expect.poll(() => tabTitles(page)).toEqual(["Orders", "Old report", "Scratch", "New Query"]);
      await expect.poll(() => page.getByTestId("caption").textContent()).toMatch(/^New Query( \(.+\))? - Morvane$/);
      expect(await page.getByTestId("disconnected-overlay").count()).toBe(0);

      await page.getByRole("tab", { name: /Old report/ }).click();
      await page.keyboard.press("Control+w");
      await expect.poll(() => tabTitles(page)).toEqual(["Orders", "Scratch", "New Query"]);
      // The right-hand neighbour takes over.
      expect(await page.getByTestId("caption").textContent()).toBe("Scratch - Morvane");
      // Saved a second after the last change.
      await expect
        .poll(async () => ((await web.call("GetSavedTabs", "default")) as { title: string }[]).map((t) => t.title), {
          timeout: 5000,
        })
        .toEqual(["Orders", "Scratch", "New Query"]);
    });

    await web.stop();
    web = await server(configHome);
    await onPage("restart-2", b, web.url, async (page) => {
      await expect.poll(() => tabTitles(page)).toEqual(["Orders", "Scratch", "New Query"]);
      // The active tab came back active, and every tab is disconnected.
      expect(await page.getByTestId("caption").textContent()).toBe("Scratch - Morvane");
      await page.getByText("No Connection Selected").waitFor();
      for (const title of ["Orders", "New Query"]) {
        await page.getByRole("tab", { name: new RegExp(title) }).click();
        await page.getByText("Connection Lost").waitFor();
        await page.getByTestId("disconnected-badge").waitFor();
      }
    });
  });

  it("dragging a chip reorders the tabs and the new order is saved", async () => {
    const web = await server();
    await web.call("SaveTabs", "default", [
      savedTab("a", "default", "", "Alpha", 0, true),
      savedTab("b", "default", "", "Bravo", 1),
      savedTab("c", "default", "", "Charlie", 2),
    ]);
    await onPage("drag-tabs", await browser(), web.url, async (page) => {
      await expect.poll(() => tabTitles(page)).toEqual(["Alpha", "Bravo", "Charlie"]);
      const from = (await page.locator('[data-tab-id="a"]').boundingBox())!;
      const to = (await page.locator('[data-tab-id="c"]').boundingBox())!;
      await page.mouse.move(from.x + 20, from.y + from.height / 2);
      await page.mouse.down();
      await page.mouse.move(from.x + 40, from.y + from.height / 2, { steps: 5 });
      await page.mouse.move(to.x + to.width - 10, to.y + to.height / 2, { steps: 20 });
      // Let the list settle under the pointer before the drop; on a busy
      // machine the last move can arrive before the list has reacted.
      await page.waitForTimeout(300);
      await page.mouse.move(to.x + to.width - 8, to.y + to.height / 2, { steps: 3 });
      await page.mouse.up();
      await expect.poll(() => tabTitles(page)).toEqual(["Bravo", "Charlie", "Alpha"]);
      // Still the active tab after the drop.
      expect(await page.getByTestId("caption").textContent()).toBe("Alpha - Morvane");
      await expect
        .poll(async () => ((await web.call("GetSavedTabs", "default")) as { id: string }[]).map((t) => t.id), {
          timeout: 5000,
        })
        .toEqual(["b", "c", "a"]);
    });
  });

  it.each([
    { theme: "dark", scheme: "light", dark: true },
    { theme: "light", scheme: "dark", dark: false },
    { theme: "system", scheme: "dark", dark: true },
    { theme: "", scheme: "light", dark: false },
  ] as const)("theme $theme with a $scheme system preference: dark=$dark", async ({ theme, scheme, dark }) => {
    const web = await server();
    await web.call("SaveSettings", {
      appearance: { theme, sidebar_collapsed: false },
      editor: { font_size: 15, tab_size: 2, word_wrap: true, auto_autocomplete: true, editor_theme: "default" },
    });
    await onPage(`theme-${theme || "empty"}-${scheme}`, await browser(scheme), web.url, async (page) => {
      await expect.poll(() => page.evaluate(() => document.documentElement.style.getPropertyValue("--editor-font-size"))).toBe("15px");
      expect(await page.evaluate(() => document.documentElement.classList.contains("dark"))).toBe(dark);
      expect(await page.evaluate(() => document.documentElement.style.getPropertyValue("--editor-tab-size"))).toBe("2");
      const background = await page.evaluate(() => getComputedStyle(document.body).backgroundColor);
      expect(background).toBe(dark ? "oklch(0.145 0 0)" : "oklch(1 0 0)");
      // Both palettes read well: the shell passes in light and in dark.
      await page.getByTestId("welcome").waitFor();
      await expectNoSeriousA11y(page);
      // "system" (and an empty theme) follow later changes of the preference;
      // a fixed theme does not.
      const follows = theme === "system" || theme === "";
      await page.emulateMedia({ colorScheme: scheme === "dark" ? "light" : "dark" });
      await page.waitForTimeout(200);
      await expect
        .poll(() => page.evaluate(() => document.documentElement.classList.contains("dark")))
        .toBe(follows ? !dark : dark);
    });
  });
});
