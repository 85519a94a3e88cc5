import { beforeEach, describe, expect, it } from "vitest";
import { freshApp } from "./test-helpers";

let app: Awaited<ReturnType<typeof freshApp>>;

beforeEach(async () => {
  app = await freshApp();
});

function order(): string[] {
  return app.tabs.tabs.ids();
}

// The fields users and the stored tabs see.
function fields(id: string) {
  const t = app.tabs.tabs.get(id)!;
  return {
    id: t.id, title: t.title, isDirty: t.isDirty, orientation: t.orientation, type: t.type, tableName: t.tableName,
    sessionId: t.sessionId, connectionId: t.connectionId, poolKey: t.poolKey, database: t.database,
    query: t.query, status: t.status,
  };
}

describe("openTab", () => {
  it("starts a query tab empty and clean, connected only with a connection id", () => {
    const { openTab, tabs } = app.tabs;
    openTab("a", "c1", "pool-1", "shop");
    expect(fields("a")).toEqual({
      id: "a", title: "New Query", isDirty: false, orientation: "vertical", type: "query", tableName: undefined,
      sessionId: "a", connectionId: "c1", poolKey: "pool-1", database: "shop", query: "", status: "idle",
    });
    expect(tabs.activeId).toBe("a");
    expect(tabs.active?.id).toBe("a");

    openTab("s", "c1", "pool-1", "shop", "table-structure", "users", "Structure: users");
    expect(fields("s")).toMatchObject({ isDirty: false, type: "table-structure", tableName: "users", query: "", status: "idle" });
  });

  it.each([
    {
      name: "all three empty: taken from the active session",
      args: [undefined, "", undefined] as const,
      want: { connectionId: "c1", poolKey: "pool-1", database: "shop", status: "idle" },
    },
    {
      name: "only a database given: nothing inherited",
      args: [undefined, undefined, "other"] as const,
      want: { connectionId: "", poolKey: "", database: "other", status: "disconnected" },
    },
    {
      name: "a pool key given: nothing inherited",
      args: ["", "pool-9", ""] as const,
      want: { connectionId: "", poolKey: "pool-9", database: "", status: "disconnected" },
    },
  ])("inheritance: $name", ({ args, want }) => {
    const { openTab } = app.tabs;
    const first = openTab("first", "c1", "pool-1", "shop");
    first.orientation = "horizontal";
    const { id } = openTab(undefined, ...args);
    expect(id).toMatch(/^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
    expect(fields(id)).toMatchObject(want);
    expect(fields(id).orientation).toBe("horizontal");
    // A tab opened without an id has no backend session of its own.
    expect(fields(id).sessionId).toBe("");
  });

  it("without an active tab is vertical and disconnected", () => {
    const { id } = app.tabs.openTab();
    expect(fields(id)).toMatchObject({ orientation: "vertical", status: "disconnected", sessionId: "" });
  });
});

describe("removeTab", () => {
  function five() {
    for (const id of ["t1", "t2", "t3", "t4", "t5"]) app.tabs.openTab(id, "c1", "p", "db");
  }

  it.each([
    { removed: "t3", active: "t3", want: "t4" },
    { removed: "t5", active: "t5", want: "t4" },
    { removed: "t1", active: "t1", want: "t2" },
    { removed: "t2", active: "t4", want: "t4" },
  ])("removing $removed while $active is active leaves $want active", ({ removed, active, want }) => {
    five();
    const gone = app.tabs.tabs.get(removed)!;
    app.tabs.activateTab(active);
    app.tabs.removeTab(removed);
    expect(order()).toEqual(["t1", "t2", "t3", "t4", "t5"].filter((id) => id !== removed));
    expect(app.tabs.tabs.activeId).toBe(want);
    expect(app.tabs.tabs.active?.id).toBe(want);
    // Answers that arrive for the removed tab's session are dropped.
    expect(gone.owns(removed)).toBe(false);
  });

  it("removing the only tab leaves nothing active", () => {
    app.tabs.openTab("only", "c1", "p", "db");
    app.tabs.removeTab("only");
    expect(app.tabs.tabs.activeId).toBeNull();
    expect(app.tabs.tabs.active).toBeNull();
  });

  it("an unknown id or an unchanged order changes nothing", () => {
    five();
    const before = app.tabs.tabs.list;
    app.tabs.removeTab("nope");
    app.tabs.reorderTabs(["t1", "t2", "t3", "t4", "t5"]);
    app.tabs.reorderTabs(["nope"]);
    expect(app.tabs.tabs.list).toBe(before);
    app.tabs.reorderTabs(["t5", "t1"]);
    expect(order()).toEqual(["t5", "t1", "t2", "t3", "t4"]);
  });
});

describe("a tab's identity", () => {
  it("stays when its session changes: place, active state and what features keep on it", () => {
    const t = app.tabs;
    for (const id of ["a", "b", "c"]) t.openTab(id, "c1", "p", "db");
    t.activateTab("b");
    const b = t.tabs.get("b")!;
    const kept = b.local("editor", () => ({ undo: ["SELECT 1"] }));
    b.sessionId = "B";
    expect(order()).toEqual(["a", "b", "c"]);
    expect(t.tabs.activeId).toBe("b");
    expect(b.local("editor", () => ({ undo: [] }))).toBe(kept);
    expect(b.owns("B")).toBe(true);
    expect(b.owns("b")).toBe(false);
  });
});
