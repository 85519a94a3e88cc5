import { describe, expect, it } from "vitest";
import type { Connection } from "../types";
import { freshApp, settle } from "./test-helpers";

function conn(id: string): Connection {
  return {
    id, workspace_id: "default", name: id, driver: "mysql", host: "h", port: 3306, db: "main",
    user: "u", ssl: false, save_password: false, is_connected: true, position: 0,
  };
}


describe("reconnectSession", () => {
  it("gives the tab the new session in place and returns to the tab's own database", async () => {
    const app = await freshApp({
      ConnectByID: () => ({
        session_id: "new-id", pool_key: "mysql|u@h:3306|main", database: "main",
        databases: [{ name: "main" }, { name: "shop" }], connection: conn("c1"),
      }),
      SetActiveDatabase: () => "mysql|u@h:3306|shop",
      ListTables: () => [{ name: "orders", type: "BASE TABLE" }],
      GetConnections: () => [conn("c1")],
      GetSavedTabs: () => [
        { id: "first", title: "One", tabType: "query", connectionId: "c1", database: "main", query: "" },
        { id: "old-id", title: "Data: orders", tabType: "table-data", connectionId: "c1", database: "shop",
          query: '{"tableName":"orders","filters":[],"sorts":[],"limit":50,"offset":0,"columns":[]}', isActive: true },
        { id: "last", title: "Three", tabType: "query", connectionId: "c1", database: "main", query: "" },
      ],
      SaveTabs: () => null,
      RunQuery: () => [{ columns: ["id"], rows: [[1]] }],
    });
    await app.startup.changeWorkspace("default");

    const tab = app.tabs.tabs.get("old-id")!;
    await app.actions.reconnectSession(tab, "c1");

    expect(app.tabs.tabs.ids()).toEqual(["first", "old-id", "last"]);
    expect(app.tabs.tabs.activeId).toBe("old-id");
    expect(tab).toMatchObject({
      title: "Data: orders", sessionId: "new-id", poolKey: "mysql|u@h:3306|shop", database: "shop", status: "done",
      results: [{ columns: ["id"], rows: [[1]] }],
    });
    expect(tab.tableView?.tableName).toBe("orders");
    expect(app.callsOf("SetActiveDatabase")).toEqual([["new-id", "shop"]]);
    // The database switch saves at once, without waiting for the timer.
    const saves = app.callsOf("SaveTabs");
    expect(saves.length).toBeGreaterThan(0);
    expect((saves[0][1] as { id: string; database: string }[]).map((s) => [s.id, s.database])).toEqual([
      ["first", "main"], ["old-id", "shop"], ["last", "main"],
    ]);
    // The columns came with the payload: no second listing.
    expect(app.callsOf("ListColumns")).toHaveLength(0);
    expect(app.callsOf("RunQuery")).toEqual([["new-id", "SELECT * FROM `orders` LIMIT 50 OFFSET 0", []]]);
  });

  it("on failure leaves the tab disconnected and opens the dialog for a known connection", async () => {
    const app = await freshApp({
      ConnectByID: () => {
        throw new Error("failed to ping database: access denied");
      },
    });
    app.connections.setConnections([conn("c1")]);
    const tab = app.tabs.openTab(undefined, "c1");
    tab.status = "disconnected";
    await app.actions.reconnectSession(tab, "c1");
    expect(tab.status).toBe("disconnected");
    expect(app.dialogs.dialogs.connection).toEqual({ editId: "c1" });
  });
});

describe("reconnectConnection", () => {
  it("reconnects the connection's disconnected tabs one after another", async () => {
    let next = 0;
    let running = 0;
    let overlapped = false;
    const app = await freshApp({
      ConnectByID: async () => {
        running++;
        overlapped ||= running > 1;
        await settle();
        running--;
        next++;
        return { session_id: `n${next}`, pool_key: "p", database: "", databases: [], connection: conn("c1") };
      },
    });
    app.connections.setConnections([conn("c1")]);
    const entry = (id: string, connectionId: string, status: "disconnected" | "idle") => {
      const tab = app.tabs.openTab(undefined, connectionId);
      tab.status = status;
      return tab;
    };
    const tabs = [entry("a", "c1", "disconnected"), entry("b", "c2", "disconnected"), entry("c", "c1", "idle"),
      entry("d", "c1", "disconnected")];
    await app.actions.reconnectConnection("c1");
    expect(overlapped).toBe(false);
    expect(tabs.map((t) => t.sessionId)).toEqual(["n1", "", "", "n2"]);
  });

  it("for a connection that is gone only says so", async () => {
    const app = await freshApp();
    const errors: string[] = [];
    (await import("../notify")).setToastSink({
      success: () => {}, info: () => {}, warning: () => {}, error: (m) => errors.push(m),
    });
    await app.actions.reconnectConnection("gone");
    expect(errors).toEqual(["Cannot reconnect: connection no longer exists."]);
    expect(app.calls).toHaveLength(0);
  });
});

describe("tab bar operations", () => {
  it("closeTab removes the tab and tells the backend", async () => {
    const app = await freshApp({ DeleteSavedTab: () => null, CloseSession: () => { throw new Error("session not found"); } });
    app.tabs.openTab("a", "c1", "p", "db");
    app.tabs.openTab("b", "c1", "p", "db");
    app.actions.closeTab("b");
    await settle();
    expect(app.tabs.tabs.ids()).toEqual(["a"]);
    expect(app.tabs.tabs.activeId).toBe("a");
    expect(app.calls.map((c) => [c.method, c.args[0]])).toEqual([["DeleteSavedTab", "b"], ["CloseSession", "b"]]);
  });

  it("asks before closing a query tab with text saved nowhere, unless the setting says not to", async () => {
    const app = await freshApp({ DeleteSavedTab: () => null, CloseSession: () => null });
    const { openTab, tabs } = app.tabs;
    const cases = [
      { name: "blank text", query: "  \n", dirty: true, path: undefined, asks: false },
      { name: "text saved to its file", query: "SELECT 1", dirty: false, path: "a.sql", asks: false },
      { name: "edited text", query: "SELECT 1", dirty: true, path: undefined, asks: true },
      { name: "edited text of a saved query", query: "SELECT 2", dirty: true, path: "a.sql", asks: true },
    ];
    for (const c of cases) {
      const tab = openTab(c.name, "c1", "p", "db");
      tab.query = c.query;
      tab.isDirty = c.dirty;
      tab.savedQueryPath = c.path;
      expect(app.actions.closeWarnings(tab).length > 0, c.name).toBe(c.asks);
    }
    // Declining keeps the tab; accepting closes it.
    const kept = app.actions.closeTab("edited text");
    await settle();
    const asked = app.dialogs.dialogs.stack.at(-1)!;
    expect(asked.props.title).toBe("Close tab with unsaved text?");
    (asked.props.close as (answer: boolean) => void)(false);
    await kept;
    expect(tabs.has("edited text")).toBe(true);

    app.settings.settings.current = { appearance: { theme: "", sidebar_collapsed: false }, tabs: { ask_before_close: false } };
    await app.actions.closeTab("edited text");
    expect(tabs.has("edited text")).toBe(false);
    expect(app.dialogs.dialogs.stack).toHaveLength(0);
  });

  it("reopens the last closed tabs newest first with their text and place, keeping twenty", async () => {
    const app = await freshApp({
      DeleteSavedTab: () => null,
      CloseSession: () => null,
      NewQueryTab: (connectionId: string, database: string) => ({
        session_id: `s-${app.calls.length}`, pool_key: "pk", database, databases: [],
      }),
    });
    app.connections.setConnections([conn("c1")]);
    const { openTab, tabs } = app.tabs;
    for (const id of ["a", "b", "c"]) {
      const tab = openTab(id, "c1", "p", "shop");
      tab.title = id.toUpperCase();
      tab.query = `SELECT '${id}'`;
    }
    await app.actions.closeTab("b");
    await app.actions.closeTab("c");
    await app.actions.reopenClosedTab();
    await app.actions.reopenClosedTab();
    expect(tabs.list.map((t) => [t.title, t.query, t.database])).toEqual([
      ["A", "SELECT 'a'", "shop"], ["B", "SELECT 'b'", "shop"], ["C", "SELECT 'c'", "shop"],
    ]);
    expect(tabs.active?.title).toBe("B");
    expect(app.callsOf("NewQueryTab")).toEqual([["c1", "shop"], ["c1", "shop"]]);
    // Nothing left to reopen.
    await app.actions.reopenClosedTab();
    expect(tabs.size).toBe(3);

    // A connection that is gone: the tab comes back disconnected, with its text.
    for (let i = 0; i < 25; i++) {
      const tab = openTab(`x${i}`, "gone", "p", "");
      tab.query = `-- ${i}`;
      await app.actions.closeTab(`x${i}`);
    }
    expect(app.actions.closedTabCount()).toBe(app.actions.closedTabLimit);
    await app.actions.reopenClosedTab();
    expect(tabs.active).toMatchObject({ query: "-- 24", status: "disconnected", sessionId: "", connectionId: "gone" });
  });

  it("closes several tabs with one question for those holding unsaved text", async () => {
    const app = await freshApp({ DeleteSavedTab: () => null, CloseSession: () => null });
    const { openTab, tabs } = app.tabs;
    for (const id of ["a", "b", "c", "d"]) openTab(id, "c1", "p", "db");
    Object.assign(tabs.get("c")!, { query: "SELECT 1", isDirty: true });
    await app.actions.closeTabsToTheRight("c");
    expect(tabs.ids()).toEqual(["a", "b", "c"]);
    const closing = app.actions.closeOtherTabs("a");
    await settle();
    expect(app.dialogs.dialogs.stack).toHaveLength(1);
    expect(app.dialogs.dialogs.stack[0].props.title).toBe("Close a tab with unsaved work?");
    (app.dialogs.dialogs.stack[0].props.close as (answer: boolean) => void)(true);
    await closing;
    expect(tabs.ids()).toEqual(["a"]);
  });

  it("moves through the tabs around the ends and by number", async () => {
    const app = await freshApp();
    const { openTab, tabs, activateTab } = app.tabs;
    for (const id of ["a", "b", "c"]) openTab(id);
    app.actions.activateNeighbourTab(1);
    expect(tabs.activeId).toBe("a");
    app.actions.activateNeighbourTab(-1);
    expect(tabs.activeId).toBe("c");
    app.actions.activateTabAt(2);
    expect(tabs.activeId).toBe("b");
    app.actions.activateTabAt(9);
    expect(tabs.activeId).toBe("c");
    activateTab("a");
    app.actions.activateTabAt(5);
    expect(tabs.activeId).toBe("a");
  });

  it("openNewTab from a structure tab takes its connection and database and copies its orientation", async () => {
    const app = await freshApp({
      NewQueryTab: () => ({ session_id: "fresh", pool_key: "pk", database: "shop", databases: [] }),
    });
    app.tabs.openTab("s", "c1", "pk", "shop", "table-structure", "users", "Structure: users");
    app.tabs.tabs.get("s")!.orientation = "horizontal";
    await app.actions.openNewTab();
    expect(app.callsOf("NewQueryTab")).toEqual([["c1", "shop"]]);
    expect(app.tabs.tabs.active).toMatchObject({
      id: "fresh", type: "query", orientation: "horizontal", isDirty: false, query: "",
      sessionId: "fresh", connectionId: "c1", poolKey: "pk", database: "shop", status: "idle",
    });
  });

  it("openNewTab without an active session calls nothing; a failure opens no tab", async () => {
    const app = await freshApp({ NewQueryTab: () => { throw new Error("connection not found"); } });
    await app.actions.openNewTab();
    expect(app.calls).toHaveLength(0);
    app.tabs.openTab("a", "c1", "p", "db");
    await app.actions.openNewTab();
    expect(app.tabs.tabs.ids()).toEqual(["a"]);
  });
});

describe("buildTableSelect", () => {
  it.each([
    { driver: "mysql", want: "SELECT * FROM `orders` WHERE `status` = 'open' AND `total` > '100' OR `note` IS NULL ORDER BY `created` DESC, `id` ASC LIMIT 50 OFFSET 100" },
    { driver: "postgres", want: `SELECT * FROM "orders" WHERE "status" = 'open' AND "total" > '100' OR "note" IS NULL ORDER BY "created" DESC, "id" ASC LIMIT 50 OFFSET 100` },
  ])("builds the $driver text", async ({ driver, want }) => {
    const app = await freshApp();
    app.connections.setConnections([{ ...conn("c1"), driver }]);
    const tab = app.tabs.openTab("t", "c1", "p", "db", "table-data", "orders", "Data: orders");
    tab.tableView = {
      tableName: "orders",
      filters: [
        { column: "status", operator: "=", value: "open", logic: "OR" },
        { column: "total", operator: ">", value: "100", logic: "" },
        { column: "note", operator: "IS NULL", value: "ignored", logic: "OR" },
      ],
      sorts: [{ column: "created", direction: "DESC" }, { column: "id", direction: "ASC" }],
      limit: 50,
      offset: 100,
    };
    expect(app.tableViews.buildTableSelect(tab)).toBe(want);
  });

  it("doubles the quote character in names and single quotes in values", async () => {
    const app = await freshApp();
    const tab = app.tabs.openTab("t", "gone", "p", "db", "table-data", "people", "Data: people");
    tab.tableView = {
      tableName: "peo`ple", filters: [{ column: "name", operator: "=", value: "O'Brien", logic: "AND" }],
      sorts: [], limit: 50, offset: 0,
    };
    expect(app.tableViews.buildTableSelect(tab)).toBe("SELECT * FROM `peo``ple` WHERE `name` = 'O''Brien' LIMIT 50 OFFSET 0");
  });
});
