import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { SavedTab } from "../types";
import { deferred, freshApp, settle } from "./test-helpers";

function saved(over: Partial<SavedTab> & { id: string }): SavedTab {
  return {
    workspaceId: "default",
    connectionId: "c1",
    database: "shop",
    query: "SELECT 1",
    title: "New Query",
    tabType: "query",
    orientation: "vertical",
    position: 0,
    isDirty: false,
    isActive: false,
    savedQueryPath: "",
    ...over,
  };
}

beforeEach(() => {
  vi.useFakeTimers();
});

afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe("saveTabs", () => {
  it("writes one SavedTab per tab in tab order, from the tab and its session", async () => {
    const app = await freshApp({ GetConnections: () => null, GetSavedTabs: () => null, SaveTabs: () => null });
    const stop = app.persistence.startTabAutosave();
    await app.startup.changeWorkspace("default");
    const t = app.tabs;
    const q1 = t.openTab("q1", "c1", "pool", "shop");
    const d1 = t.openTab("d1", "c2", "pool2", "main", "table-data", "orders", "Data: orders");
    q1.savedQueryPath = "reports/daily.sql";
    q1.orientation = "horizontal";
    q1.query = "SELECT 1";
    q1.isDirty = true;
    d1.results = [{ columns: ["a"], rows: [[1]] }];
    // A tab without a kind saves as a query; one without a connection saves blank ones.
    t.activateTab(null);
    const loose = t.openTab("loose");
    loose.type = "";
    t.activateTab("d1");

    await vi.advanceTimersByTimeAsync(1000);
    expect(app.callsOf("SaveTabs")).toEqual([
      [
        "default",
        [
          {
            id: "q1", workspaceId: "default", connectionId: "c1", database: "shop", query: "SELECT 1",
            title: "New Query", tabType: "query", orientation: "horizontal", position: 0,
            isDirty: true, isActive: false, savedQueryPath: "reports/daily.sql",
          },
          {
            id: "d1", workspaceId: "default", connectionId: "c2", database: "main", query: "",
            title: "Data: orders", tabType: "table-data", orientation: "vertical", position: 1,
            isDirty: false, isActive: true, savedQueryPath: "",
          },
          {
            id: "loose", workspaceId: "default", connectionId: "", database: "", query: "",
            title: "New Query", tabType: "query", orientation: "vertical", position: 2,
            isDirty: false, isActive: false, savedQueryPath: "",
          },
        ],
      ],
    ]);
    stop();
  });

  it("turns a burst of changes into one save a second after the last change", async () => {
    const app = await freshApp({ GetConnections: () => null, GetSavedTabs: () => null, SaveTabs: () => null });
    app.persistence.startTabAutosave();
    await app.startup.changeWorkspace("default");
    await vi.advanceTimersByTimeAsync(1000);
    app.calls.length = 0;

    const a = app.tabs.openTab("a", "c1", "p", "db");
    const b = app.tabs.openTab("b", "c1", "p", "db");
    await vi.advanceTimersByTimeAsync(600);
    a.title = "Renamed";
    await vi.advanceTimersByTimeAsync(600);
    b.status = "done";
    await vi.advanceTimersByTimeAsync(999);
    expect(app.callsOf("SaveTabs")).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(1);
    const saves = app.callsOf("SaveTabs");
    expect(saves).toHaveLength(1);
    const list = saves[0][1] as SavedTab[];
    expect(list.map((s) => [s.id, s.title])).toEqual([
      ["a", "Renamed"],
      ["b", "New Query"],
    ]);
  });

  it("saves nothing before the saved tabs are loaded, then the tabs as they are", async () => {
    const load = deferred<SavedTab[] | null>();
    const app = await freshApp({
      GetConnections: () => null,
      GetSavedTabs: () => load.promise,
      SaveTabs: () => null,
    });
    app.persistence.startTabAutosave();
    void app.startup.changeWorkspace("default");
    await settle();
    // Opened while the saved tabs are still being read.
    app.tabs.openTab("early", "c1", "p", "db");
    await vi.advanceTimersByTimeAsync(5000);
    await app.persistence.saveTabs();
    expect(app.callsOf("SaveTabs")).toHaveLength(0);

    load.resolve([saved({ id: "stored", isActive: true })]);
    await vi.advanceTimersByTimeAsync(0);
    const saves = app.callsOf("SaveTabs");
    expect(saves).toHaveLength(1);
    expect((saves[0][1] as SavedTab[]).map((s) => s.id)).toEqual(["early", "stored"]);
  });

  it("never writes one workspace's tabs under another across a switch", async () => {
    const loads: Record<string, ReturnType<typeof deferred<SavedTab[] | null>>> = {
      A: deferred(),
      B: deferred(),
    };
    const app = await freshApp({
      GetConnections: () => null,
      GetSavedTabs: (ws: string) => loads[ws].promise,
      SaveTabs: () => null,
      CloseSession: () => null,
    });
    app.persistence.startTabAutosave();
    void app.startup.changeWorkspace("A");
    app.workspaces.workspaces.activeId = "A";
    loads.A.resolve([saved({ id: "a1", workspaceId: "A" }), saved({ id: "a2", workspaceId: "A" })]);
    await vi.advanceTimersByTimeAsync(0);
    await vi.advanceTimersByTimeAsync(1000);
    app.calls.length = 0;

    // A change in A, then the switch before A's save fell due.
    app.tabs.tabs.get("a1")!.title = "Edited in A";
    app.workspaces.workspaces.activeId = "B";
    void app.startup.changeWorkspace("B");
    await vi.advanceTimersByTimeAsync(3000);

    // A's pending change was written under A at the switch; nothing under B yet.
    const before = app.callsOf("SaveTabs");
    expect(before.map((c) => c[0])).toEqual(["A"]);
    expect((before[0][1] as SavedTab[]).map((s) => [s.id, s.title, s.workspaceId])).toEqual([
      ["a1", "Edited in A", "A"],
      ["a2", "New Query", "A"],
    ]);
    // Restored tabs have no live session yet: nothing to close.
    expect(app.callsOf("CloseSession")).toEqual([]);

    loads.B.resolve([saved({ id: "b1", workspaceId: "B", isActive: true })]);
    await vi.advanceTimersByTimeAsync(1000);
    const after = app.callsOf("SaveTabs").slice(1);
    expect(after.length).toBeGreaterThan(0);
    for (const [ws, list] of after) {
      expect(ws).toBe("B");
      expect((list as SavedTab[]).map((s) => s.id)).toEqual(["b1"]);
    }
  });

  it("drops a late answer for a workspace that is no longer active", async () => {
    const slowA = deferred<SavedTab[] | null>();
    const app = await freshApp({
      GetConnections: (ws: string) => [{ id: `conn-${ws}` }],
      GetSavedTabs: (ws: string) => (ws === "A" ? slowA.promise : [saved({ id: "b1", workspaceId: "B" })]),
      SaveTabs: () => null,
      CloseSession: () => null,
    });
    app.persistence.startTabAutosave();
    app.workspaces.workspaces.activeId = "A";
    void app.startup.changeWorkspace("A");
    await settle();
    app.workspaces.workspaces.activeId = "B";
    await app.startup.changeWorkspace("B");
    slowA.resolve([saved({ id: "a1", workspaceId: "A" })]);
    await vi.advanceTimersByTimeAsync(2000);

    expect(app.tabs.tabs.ids()).toEqual(["b1"]);
    expect([...app.connections.connections.all.keys()]).toEqual(["conn-B"]);
    for (const [ws, list] of app.callsOf("SaveTabs")) {
      expect(ws).toBe("B");
      expect((list as SavedTab[]).map((s) => s.id)).toEqual(["b1"]);
    }
  });

  it("keeps saving off after the saved tabs could not be read", async () => {
    const app = await freshApp({
      GetConnections: () => null,
      GetSavedTabs: () => {
        throw new Error("disk I/O error");
      },
      SaveTabs: () => null,
    });
    app.persistence.startTabAutosave();
    await app.startup.changeWorkspace("default");
    app.tabs.openTab("x", "c1", "p", "db");
    await vi.advanceTimersByTimeAsync(3000);
    expect(app.callsOf("SaveTabs")).toHaveLength(0);
  });
});

describe("loadSavedTabs", () => {
  it("restores every tab disconnected, in order, with the saved active one active", async () => {
    const view = { tableName: "orders", filters: [], sorts: [], limit: 100, offset: 200 };
    const app = await freshApp({
      GetSavedTabs: () => [
        saved({ id: "q", savedQueryPath: "a.sql", orientation: "" }),
        saved({ id: "d", tabType: "table-data", title: "Data: orders", query: JSON.stringify(view), isActive: true }),
        saved({ id: "bad", tabType: "table-data", title: "Data: x", query: "{not json" }),
        saved({ id: "nokey", tabType: "table-data", title: "Data: y", query: '{"limit":50}' }),
        saved({ id: "s", tabType: "table-structure", title: "Structure: Data: users", query: "" }),
        saved({ id: "odd", tabType: "chart", title: "Structure: z", orientation: "horizontal" }),
        saved({ id: "new", tabType: "table-structure", title: "Create Table", query: "" }),
      ],
    });
    const stale = app.tabs.openTab("stale", "old", "p", "db");
    await app.persistence.loadSavedTabs();

    const tabs = app.tabs.tabs;
    expect(tabs.ids()).toEqual(["q", "d", "bad", "nokey", "s", "odd", "new"]);
    expect(stale.closed).toBe(true);
    expect(tabs.get("q")).toMatchObject({
      id: "q", title: "New Query", isDirty: false, orientation: "vertical", type: "query", tableName: undefined,
      sessionId: "", connectionId: "c1", poolKey: "", database: "shop", query: "SELECT 1",
      status: "disconnected", savedQueryPath: "a.sql",
    });
    expect(tabs.get("d")?.tableName).toBe("orders");
    expect(tabs.get("s")?.tableName).toBe("Data: users");
    expect(tabs.get("new")?.tableName).toBe("");
    expect(tabs.get("odd")?.tableName).toBeUndefined();
    expect(tabs.get("odd")?.orientation).toBe("horizontal");
    expect(tabs.get("d")?.savedQueryPath).toBeUndefined();

    expect(tabs.get("d")?.tableView).toEqual(view);
    expect(tabs.get("bad")?.tableView).toBeUndefined();
    expect(tabs.get("nokey")?.tableView).toBeUndefined();

    expect(tabs.activeId).toBe("d");
    expect(tabs.active?.id).toBe("d");
  });

  it("activates the first tab when none was active, and nothing for an empty list", async () => {
    let list: SavedTab[] | null = [saved({ id: "one" }), saved({ id: "two" })];
    const app = await freshApp({ GetSavedTabs: () => list });
    await app.persistence.loadSavedTabs();
    expect(app.tabs.tabs.activeId).toBe("one");

    list = null;
    await app.persistence.loadSavedTabs();
    expect(app.tabs.tabs.size).toBe(0);
    expect(app.tabs.tabs.activeId).toBeNull();
    expect(app.tabs.tabs.active).toBeNull();
  });
});
