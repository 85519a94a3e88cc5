import { describe, expect, it, vi } from "vitest";
import type { Connection, ConnectResult } from "$lib/types";
import { freshApp, settle, type Handler } from "$lib/stores/test-helpers";
import { byName, matches, tableKind } from "./explorer-actions";

// Each test loads the stores afresh, which takes seconds on a busy machine.
vi.setConfig({ testTimeout: 30_000 });

function conn(id: string): Connection {
  return {
    id, workspace_id: "default", name: `name ${id}`, driver: "mysql", host: "127.0.0.1", port: 3306, db: "",
    user: "u", ssl: false, save_password: false, is_connected: true, position: 0,
  };
}

function refresh(connectionId: string): ConnectResult {
  return {
    session_id: "refresh-session", pool_key: "k", database: "", databases: [{ name: "left" }],
    tables: {}, connection: conn(connectionId),
  };
}

async function explorerApp(handlers: Record<string, Handler> = {}) {
  const app = await freshApp({ CloseSession: () => null, ...handlers });
  const toasts: string[] = [];
  (await import("$lib/notify")).setToastSink({
    success: (m) => toasts.push(`success: ${m}`),
    error: (m) => toasts.push(`error: ${m}`),
    info: (m) => toasts.push(`info: ${m}`),
    warning: (m) => toasts.push(`warning: ${m}`),
  });
  app.connections.setConnections([conn("a"), conn("b"), conn("c")]);
  return {
    ...app,
    toasts,
    admin: await import("./admin/admin"),
    actions: await import("./explorer-actions"),
    // Answers the dialog on top of the stack.
    answer: (result: unknown) => {
      const top = app.dialogs.dialogs.stack.at(-1)!;
      (top.props.close as (r: unknown) => void)(result);
    },
  };
}

// Tabs on connection `c`, database `db`, with a session each (restored tabs have none).
function openTabs(app: Awaited<ReturnType<typeof explorerApp>>) {
  const { openTab } = app.tabs;
  openTab("q-shop", "a", "k", "shop");
  openTab("d-orders", "a", "k", "shop", "table-data", "orders", "Data: orders");
  openTab("s-orders", "a", "k", "shop", "table-structure", "orders", "Structure: orders");
  openTab("d-users", "a", "k", "shop", "table-data", "users", "Data: users");
  openTab("q-main", "a", "k", "main");
  openTab("other", "b", "k", "shop", "table-data", "orders", "Data: orders");
  const restored = openTab(null, "a", "", "shop", "table-structure", "orders", "Structure: orders");
  restored.status = "disconnected";
  return restored.id;
}

describe("removing a connection", () => {
  it("after Continue: its tabs stay, disconnected, their sessions closed; other tabs untouched", async () => {
    const app = await explorerApp({ DeleteConnection: () => null });
    openTabs(app);
    const removing = app.admin.removeConnectionEntry("a");
    await settle();
    const asked = app.dialogs.dialogs.stack[0].props;
    expect(asked).toMatchObject({
      title: "Are you absolutely sure?",
      description: 'This action cannot be undone. This will permanently delete the connection "name a" from your workspace.',
      confirmLabel: "Continue",
    });
    app.answer(true);
    await removing;

    expect(app.connections.connections.list.map((c) => c.id)).toEqual(["b", "c"]);
    expect(app.tabs.tabs.size).toBe(7);
    for (const tab of app.tabs.tabsOfConnection("a")) {
      expect(tab.status).toBe("disconnected");
      expect(tab.sessionId).toBe("");
    }
    expect(app.tabs.tabs.get("other")?.status).toBe("idle");
    expect(app.callsOf("CloseSession").map(([id]) => id).sort()).toEqual(["d-orders", "d-users", "q-main", "q-shop", "s-orders"]);
    expect(app.toasts).toEqual(["success: Connection deleted successfully!"]);
  });

  it("Cancel or a failed delete changes nothing", async () => {
    const app = await explorerApp({
      DeleteConnection: () => {
        throw new Error("database is locked");
      },
    });
    openTabs(app);
    for (const answer of [false, true]) {
      const removing = app.admin.removeConnectionEntry("a");
      await settle();
      app.answer(answer);
      await removing;
    }
    expect(app.callsOf("DeleteConnection")).toEqual([["a"]]);
    expect(app.connections.connections.has("a")).toBe(true);
    expect(app.tabs.tabs.get("q-shop")?.status).toBe("idle");
    expect(app.callsOf("CloseSession")).toEqual([]);
  });
});

describe("dropping", () => {
  it("a database closes the tabs of that database only and refreshes without keeping a session", async () => {
    const app = await explorerApp({ DropDatabase: () => null, ConnectByID: () => refresh("a") });
    openTabs(app);
    await app.admin.dropDatabase("a", "shop");
    expect(app.tabs.tabs.ids()).toEqual(["q-main", "other"]);
    expect(app.connections.connections.databases("a")).toEqual([{ name: "left" }]);
    expect(app.callsOf("CloseSession")).toEqual([["refresh-session"]]);
    expect(app.toasts).toEqual(["success: Database 'shop' dropped successfully"]);
  });

  it("a table closes its data and structure tabs, restored ones too, and relists the tables", async () => {
    const app = await explorerApp({ DropTable: () => null, ListTables: () => null });
    openTabs(app);
    await app.admin.dropTable("a", "shop", "orders");
    expect(app.tabs.tabs.ids()).toEqual(["q-shop", "d-users", "q-main", "other"]);
    expect(app.connections.connections.tables("a", "shop")).toEqual([]);
    expect(app.toasts).toEqual(["success: Table 'orders' dropped successfully"]);
  });

  it("a failed drop leaves tabs and lists alone and says why", async () => {
    const app = await explorerApp({
      DropTable: () => {
        throw new Error("Table 'shop.orders' doesn't exist");
      },
    });
    openTabs(app);
    app.connections.setTables("a", "shop", [{ name: "orders", type: "BASE TABLE" }]);
    await app.admin.dropTable("a", "shop", "orders");
    expect(app.tabs.tabs.size).toBe(7);
    expect(app.connections.connections.tables("a", "shop")).toHaveLength(1);
    expect(app.toasts).toEqual(["error: Failed to drop table: Table 'shop.orders' doesn't exist"]);
  });
});

describe("explorer actions", () => {
  it("a new order is shown and stored; a failed store keeps it on screen", async () => {
    let fail = false;
    const app = await explorerApp({
      UpdateConnectionOrders: () => {
        if (fail) throw new Error("database is locked");
        return null;
      },
    });
    await app.actions.saveConnectionOrder(["c", "a", "b"]);
    fail = true;
    await app.actions.saveConnectionOrder(["b", "c", "a"]);
    expect(app.callsOf("UpdateConnectionOrders")).toEqual([[["c", "a", "b"]], [["b", "c", "a"]]]);
    expect(app.connections.connections.list.map((c) => c.id)).toEqual(["b", "c", "a"]);
    expect(app.toasts).toEqual(["error: Failed to save connection order"]);
  });

  it("opening a database shows it loading until the answer; a failure lists nothing", async () => {
    let answer!: () => void;
    const app = await explorerApp({
      ListTables: () =>
        new Promise((_, reject) => {
          answer = () => reject(new Error("Access denied for user 'u'"));
        }),
    });
    app.connections.setTables("a", "shop", [{ name: "old", type: "BASE TABLE" }]);
    const loading = app.actions.loadTables("a", "shop");
    expect(app.connections.connections.tables("a", "shop")).toBeUndefined();
    answer();
    await loading;
    expect(app.connections.connections.tables("a", "shop")).toEqual([]);
    expect(app.toasts).toEqual(["error: Failed to load tables: Access denied for user 'u'"]);
  });

  it("a data tab opens on its own session and loads its first page", async () => {
    const app = await explorerApp({
      NewQueryTab: () => ({ session_id: "s9", pool_key: "k9", database: "shop", databases: [] }),
      ListColumns: () => [],
      RunQuery: () => [{ columns: ["id"], rows: [[1]] }],
    });
    await app.actions.viewTableData("a", "shop", "or`ders");
    const tab = app.tabs.tabs.active!;
    expect(tab).toMatchObject({ id: "s9", sessionId: "s9", type: "table-data", title: "Data: or`ders", tableName: "or`ders", status: "done" });
    expect(app.callsOf("RunQuery")).toEqual([["s9", "SELECT * FROM `or``ders` LIMIT 50 OFFSET 0", []]]);
  });

  it.each([
    ["localhost", ["local", "remote"], ["local"]],
    ["PROD", ["prod-db", "Production"], ["prod-db", "Production"]],
    ["", ["x", "y"], ["x", "y"]],
  ])("search %j is a case-insensitive substring test", (search, names, want) => {
    expect(names.filter((n) => matches(search, n, n === "local" ? "localhost" : "10.0.0.1"))).toEqual(want);
  });
});

describe("table order and kinds", () => {
  it("sorts by name without regard to case, numbers by value", () => {
    const names = ["b", "A", "c10", "c9", "_x", "B"].map((name) => ({ name, type: "" }));
    expect(byName(names).map((t) => t.name)).toEqual(["_x", "A", "B", "b", "c9", "c10"]);
  });
  it.each([
    ["BASE TABLE", "table"],
    ["table", "table"],
    ["", "table"],
    ["VIEW", "view"],
    ["view", "view"],
    ["SYSTEM VIEW", "view"],
    ["MATERIALIZED VIEW", "materialized"],
  ])("draws %j as a %s", (type, kind) => {
    expect(tableKind({ name: "t", type })).toBe(kind);
  });
});
