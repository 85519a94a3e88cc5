import { describe, expect, it, vi } from "vitest";
import type { Connection, ConnectResult } from "../types";
import { freshApp } from "./test-helpers";

function conn(id: string, name = id): Connection {
  return {
    id, workspace_id: "default", name, driver: "mysql", host: "127.0.0.1", port: 3306, db: "",
    user: "u", ssl: false, save_password: false, is_connected: true, position: 0,
  };
}

function result(over: Partial<ConnectResult>): ConnectResult {
  return { session_id: "s1", pool_key: "mysql|u@127.0.0.1:3306|shop", database: "shop", databases: [{ name: "shop" }], ...over };
}


describe("connection stores", () => {
  it("a connect answer's warning is shown once, beside the connection", async () => {
    const app = await freshApp();
    const toasts: string[] = [];
    (await import("../notify")).setToastSink({
      success: (m) => void toasts.push(`success: ${m}`),
      error: (m) => void toasts.push(`error: ${m}`),
      info: (m) => void toasts.push(`info: ${m}`),
      warning: (m) => void toasts.push(`warning: ${m}`),
    });
    app.connections.applyConnectResultAndOpenTab(
      result({ connection: conn("a"), warning: "password not saved: no keyring" }),
    );
    app.connections.applyConnectResultAndOpenTab(result({ session_id: "s2", connection: conn("a") }));
    expect(toasts).toEqual(["warning: Connected, but password not saved: no keyring"]);
    expect([...app.connections.connections.all.keys()]).toEqual(["a"]);
  });

  it("upsert keeps an existing connection's place and appends new ones", async () => {
    const { connections: c } = await freshApp();
    c.setConnections([conn("a"), conn("b"), conn("c")]);
    c.upsertConnection(conn("b", "renamed"));
    c.upsertConnection(conn("d"));
    expect(c.connections.list.map((x) => [x.id, x.name])).toEqual([
      ["a", "a"], ["b", "renamed"], ["c", "c"], ["d", "d"],
    ]);
  });

  it("setTables replaces one database and keeps the connection's others", async () => {
    const { connections: c } = await freshApp();
    c.setTables("a", "shop", [{ name: "orders", type: "BASE TABLE" }]);
    c.setTables("a", "main", null);
    c.setTables("a", "shop", [{ name: "users", type: "BASE TABLE" }]);
    const perDb = c.connections.tableMap.get("a")!;
    expect(Object.fromEntries(perDb)).toEqual({ shop: [{ name: "users", type: "BASE TABLE" }], main: [] });
  });

  it.each([
    {
      name: "without connection: nothing changes, no tab opens",
      res: result({ connection: null, tables: { shop: [{ name: "t", type: "BASE TABLE" }] } }),
      connections: [], databases: undefined, tables: undefined, tabs: 0,
    },
    {
      name: "without tables: databases set, tables untouched",
      res: result({ connection: conn("a") }),
      connections: ["a"], databases: [{ name: "shop" }], tables: undefined, tabs: 1,
    },
    {
      name: "tables without the result's database: an empty list for it",
      res: result({ connection: conn("a"), tables: { other: [{ name: "t", type: "BASE TABLE" }] } }),
      connections: ["a"], databases: [{ name: "shop" }], tables: { shop: [] }, tabs: 1,
    },
    {
      name: "tables with the database: its list",
      res: result({ connection: conn("a"), databases: null, tables: { shop: [{ name: "t", type: "VIEW" }] } }),
      connections: ["a"], databases: [], tables: { shop: [{ name: "t", type: "VIEW" }] }, tabs: 1,
    },
  ])("applyConnectResultAndOpenTab $name", async ({ res, connections, databases, tables, tabs }) => {
    const app = await freshApp();
    const c = app.connections;
    c.applyConnectResultAndOpenTab(res);
    expect([...c.connections.all.keys()]).toEqual(connections);
    expect(c.connections.databases("a")).toEqual(databases);
    const t = c.connections.tableMap.get("a");
    expect(t ? Object.fromEntries(t) : undefined).toEqual(tables);
    expect(app.tabs.tabs.size).toBe(tabs);
    if (tabs) {
      expect(app.tabs.tabs.active).toMatchObject({
        id: "s1", sessionId: "s1", connectionId: "a", poolKey: res.pool_key, database: "shop", status: "idle",
        title: "New Query",
      });
    }
  });
});

describe("workspaces", () => {
  it("a list without the active id makes its first member active and loads its connections and tabs", async () => {
    const app = await freshApp({
      GetWorkspaces: () => [
        { id: "w1", name: "One", savedQueriesPath: "", created_at: "" },
        { id: "w2", name: "Two", savedQueriesPath: "", created_at: "" },
      ],
      GetConnections: (ws: string) => [conn(`conn-${ws}`)],
      GetSavedTabs: (ws: string) => [{ id: `tab-${ws}`, title: "t", tabType: "query", isActive: true }],
      GetSettings: () => ({ appearance: { theme: "light", sidebar_collapsed: false } }),
      SaveTabs: () => null,
      CloseSession: () => null,
    });
    const started = app.startup.startInterface(async () => {});
    await started.ready;
    await vi.waitFor(() => expect(app.tabs.tabs.ids()).toEqual(["tab-w1"]));
    expect(app.workspaces.workspaces.activeId).toBe("w1");
    expect(app.workspaces.workspaces.active?.name).toBe("One");
    expect([...app.connections.connections.all.keys()]).toEqual(["conn-w1"]);
    expect(app.callsOf("GetConnections").map((a) => a[0])).toEqual(["default", "w1"]);
    started.stop();
  });

  it("an empty list keeps \"default\"; deleting the active workspace goes back to it", async () => {
    let list: unknown = null;
    const app = await freshApp({ GetWorkspaces: () => list, DeleteWorkspace: () => null });
    await app.workspaces.loadWorkspaces();
    expect(app.workspaces.workspaces.activeId).toBe("default");

    list = [
      { id: "default", name: "Default Workspace", savedQueriesPath: "", created_at: "" },
      { id: "w2", name: "Two", savedQueriesPath: "", created_at: "" },
    ];
    await app.workspaces.loadWorkspaces();
    app.workspaces.workspaces.activeId = "w2";
    expect(await app.workspaces.deleteWorkspaceEntry("w2")).toBe(true);
    expect(app.workspaces.workspaces.activeId).toBe("default");
    expect(app.workspaces.workspaces.list.map((w) => w.id)).toEqual(["default"]);
  });
});

describe("settings and history", () => {
  it("updateSettings before the settings loaded sends nothing", async () => {
    const app = await freshApp({ SaveSettings: (s: unknown) => s });
    await app.settings.updateSettings((s) => {
      s.appearance.theme = "dark";
    });
    expect(app.calls).toHaveLength(0);
  });

  it("updateSettings saves a changed copy and keeps the last saved record on failure", async () => {
    let fail = false;
    const app = await freshApp({
      GetSettings: () => ({ appearance: { theme: "light", sidebar_collapsed: true } }),
      SaveSettings: (s: unknown) => {
        if (fail) throw new Error("read-only file system");
        return s;
      },
    });
    await app.settings.loadSettings();
    const loaded = app.settings.settings.current;
    await app.settings.updateSettings((s) => {
      s.appearance.theme = "dark";
    });
    expect(loaded?.appearance.theme).toBe("light");
    expect(app.callsOf("SaveSettings")).toEqual([[{ appearance: { theme: "dark", sidebar_collapsed: true } }]]);
    fail = true;
    await app.settings.updateSettings((s) => {
      s.appearance.theme = "system";
    });
    expect(app.settings.settings.current?.appearance.theme).toBe("dark");
  });

  it("recordHistory skips blank queries and reloads after saving", async () => {
    const app = await freshApp({ SaveQueryHistory: () => null, GetQueryHistory: () => [{ id: "h1" }] });
    await app.history.recordHistory("c1", "shop", "   \n ");
    expect(app.calls).toHaveLength(0);
    await app.history.recordHistory("c1", "shop", "SELECT 1");
    const [entry] = app.callsOf("SaveQueryHistory")[0] as [Record<string, string>];
    expect(entry).toMatchObject({ id: "", workspaceId: "default", connectionId: "c1", database: "shop", query: "SELECT 1" });
    expect(entry.createdAt).toMatch(/^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$/);
    expect(app.callsOf("GetQueryHistory")).toEqual([["default", 100]]);
    expect(app.history.queryHistory.entries).toEqual([{ id: "h1" }]);
  });
});
