// Screenshots of the shell in light and dark, for comparing with the layout.
//
//   node scripts/screenshots.mjs            the built files with a stand-in backend in the page
//   node scripts/screenshots.mjs --web      the real web-mode server (MORVANE_WEB or build/morvane-web)
//   node scripts/screenshots.mjs --out DIR  where the PNG files go (default test-results/screenshots)
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { frontendDir, launchBrowser, serveStatic, startWeb, tempDir } from "../e2e/harness.mjs";

const args = process.argv.slice(2);
const web = args.includes("--web");
const outAt = args.indexOf("--out");
const out = outAt >= 0 ? args[outAt + 1] : join(frontendDir, "test-results", "screenshots");
mkdirSync(out, { recursive: true });

// A backend in the page: two workspaces, three connections and four saved
// tabs, answering just what the shell asks at start and on reconnect.
function stubBackend({ platform, theme }) {
  const conn = (id, name, driver, host, port, db) => ({
    id, workspace_id: "default", name, driver, host, port, db, user: "app", ssl: false,
    save_password: false, is_connected: true, position: 0,
  });
  const connections = [
    conn("c-shop", "Shop (MariaDB)", "mysql", "127.0.0.1", 3306, "shop"),
    conn("c-pg", "Analytics", "postgres", "127.0.0.1", 5432, "analytics"),
    conn("c-lite", "Local notes", "sqlite", "", 0, "/home/me/notes.sqlite"),
  ];
  const tab = (id, title, tabType, connectionId, database, query, isActive) => ({
    id, workspaceId: "default", connectionId, database, query, title, tabType, orientation: "vertical",
    position: 0, isDirty: tabType === "query", isActive, savedQueryPath: "",
  });
  const savedTabs = [
    tab("t1", "New Query", "query", "c-shop", "shop", "SELECT * FROM orders WHERE total > 100;\n", true),
    tab("t2", "Data: customers", "table-data", "c-shop", "shop",
      '{"tableName":"customers","filters":[],"sorts":[],"limit":50,"offset":0}', false),
    tab("t3", "Structure: events", "table-structure", "c-pg", "analytics", "", false),
    tab("t4", "Monthly report", "query", "c-gone", "old", "SELECT 1;", false),
  ];
  let n = 0;
  const shopTables = ["customers", "order_items", "orders", "products", "suppliers"].map((name) => ({ name, type: "table" }));
  const orders = [
    [1042, "Ada Lindqvist", "2025-03-02 09:14:00", "shipped", "184.50"],
    [1043, "Tomas Rehn", "2025-03-02 10:41:00", "paid", "129.00"],
    [1047, "Mira Okafor", "2025-03-03 16:05:00", "shipped", "312.75"],
    [1051, "Jon Arendt", "2025-03-04 08:30:00", "pending", "101.20"],
    [1052, "Lea Marchetti", "2025-03-04 12:02:00", "paid", "245.00"],
    [1058, "Sven Halberg", "2025-03-05 17:48:00", "shipped", "158.90"],
    [1061, "Nora Vidal", "2025-03-06 11:27:00", "refunded", "420.00"],
  ];
  const answers = {
    GetSettings: () => ({
      appearance: { theme, sidebar_collapsed: false },
      editor: { font_size: 13, tab_size: 4, word_wrap: true, auto_autocomplete: true, editor_theme: "default" },
    }),
    SaveSettings: (s) => s,
    GetWorkspaces: () => [
      { id: "default", name: "Default Workspace", savedQueriesPath: "", created_at: "2025-01-01T00:00:00Z" },
      { id: "w2", name: "Client projects", savedQueriesPath: "", created_at: "2025-01-02T00:00:00Z" },
    ],
    GetConnections: (ws) => (ws === "default" ? connections : []),
    GetSavedTabs: (ws) => (ws === "default" ? savedTabs : null),
    SaveTabs: () => null,
    TakeOpenFiles: () => [],
    DeleteSavedTab: () => null,
    CloseSession: () => null,
    ConnectByID: (id) => ({
      session_id: `s${++n}`, pool_key: `mysql|app@127.0.0.1:3306|${id}`, database: "shop",
      databases: [{ name: "shop" }, { name: "inventory" }], tables: { shop: shopTables },
      connection: connections.find((c) => c.id === id),
    }),
    NewQueryTab: (id, db) => ({ session_id: `s${++n}`, pool_key: `k|${id}|${db}`, database: db, databases: [] }),
    SetActiveDatabase: (_s, db) => `k|${db}`,
    ListTables: () => shopTables,
    RunQuery: () => [{
      columns: ["id", "customer", "ordered_at", "status", "total"], rows: orders,
      row_count: orders.length, handle: "h1", execution_time: 2140,
    }],
    ListColumns: () => [],
  };
  window.morvane = {
    call: async (method, args) => {
      const answer = answers[method];
      if (!answer) throw new Error(`not in the stand-in backend: ${method}`);
      return answer(...args);
    },
    window: {
      Environment: async () => ({ buildType: "production", platform, arch: "amd64" }),
      WindowIsFullscreen: async () => false,
      WindowMinimise: async () => null,
      WindowToggleMaximise: async () => null,
      Quit: async () => null,
    },
  };
}

async function shoot(page, name) {
  await page.waitForTimeout(400);
  const file = join(out, `${name}.png`);
  await page.screenshot({ path: file });
  console.log(file);
}

async function stubRun() {
  const server = await serveStatic();
  try {
    for (const theme of ["light", "dark"]) {
      for (const platform of ["linux", "darwin"]) {
        const browser = await launchBrowser();
        const page = await browser.context.newPage();
        await page.addInitScript(stubBackend, { platform, theme });
        await page.goto(server.url);
        await page.getByTestId("tab-frame").waitFor();
        await shoot(page, `stub-${theme}-${platform}-tabs`);
        if (platform === "linux") {
          await page.getByRole("tab", { name: /Monthly report/ }).click();
          await shoot(page, `stub-${theme}-linux-deleted`);
          await page.getByRole("tab", { name: /New Query/ }).click();
          await page.getByRole("button", { name: "Reconnect" }).click();
          await page.getByTestId("disconnected-overlay").waitFor({ state: "detached" });
          await shoot(page, `stub-${theme}-linux-connected`);
          await page.getByRole("button", { name: "Run", exact: true }).click();
          await page.getByText("Ada Lindqvist").waitFor();
          // The sidebar opened on the shop database's tables.
          await page.getByText("Shop (MariaDB)").first().click();
          await page.getByText("inventory").waitFor();
          await page.getByRole("treeitem", { name: "shop" }).or(page.getByRole("button", { name: "shop", exact: true })).first().click();
          await page.getByText("order_items").waitFor();
          await shoot(page, `stub-${theme}-linux-results`);
          await page.keyboard.press("Control+b");
          await shoot(page, `stub-${theme}-linux-collapsed`);
          for (let i = 0; i < 4; i++) await page.keyboard.press("Control+w");
          await page.getByTestId("welcome").waitFor();
          await page.keyboard.press("Control+b");
          await shoot(page, `stub-${theme}-linux-welcome`);
        }
        await browser.close();
      }
    }
  } finally {
    await server.close();
  }
}

async function webRun() {
  const data = tempDir("morvane-shots-");
  const server = await startWeb();
  try {
    const db = join(data, "shop.sqlite");
    writeFileSync(db, "");
    await server.call("Connect", { name: "Shop", driver: "sqlite", db, workspace_id: "default", save_password: false });
    for (const theme of ["light", "dark"]) {
      await server.call("SaveSettings", {
        appearance: { theme, sidebar_collapsed: false },
        editor: { font_size: 12, tab_size: 4, word_wrap: true, auto_autocomplete: true, editor_theme: "default" },
      });
      const browser = await launchBrowser();
      const page = await browser.context.newPage();
      await page.goto(server.url);
      await page.getByTestId("welcome").waitFor();
      await shoot(page, `web-${theme}-welcome`);
      await page.getByRole("button", { name: "New Connection" }).first().click();
      await shoot(page, `web-${theme}-dialog`);
      await browser.close();
    }
  } finally {
    await server.stop();
  }
}

await (web ? webRun() : stubRun());
