import { get } from "svelte/store";
import { beforeEach, describe, expect, it } from "vitest";
import { freshApp } from "./test-helpers";

let app: Awaited<ReturnType<typeof freshApp>>;

beforeEach(async () => {
  app = await freshApp();
});

function order(): string[] {
  return [...get(app.tabs.tabs).keys()];
}

describe("openTab", () => {
  it("starts a query tab dirty with four empty lines, connected only with a connection id", () => {
    const { openTab, tabs, sessions, activeTabId, activeSessionId } = app.tabs;
    openTab("a", "c1", "pool-1", "shop");
    expect(get(tabs).get("a")).toEqual({
      id: "a",
      title: "New Query",
      isDirty: true,
      orientation: "vertical",
      type: "query",
    });
    expect(get(sessions).get("a")).toEqual({
      id: "a",
      connectionId: "c1",
      poolKey: "pool-1",
      database: "shop",
      query: "\n\n\n\n",
      status: "idle",
    });
    expect([get(activeTabId), get(activeSessionId)]).toEqual(["a", "a"]);

    openTab("s", "c1", "pool-1", "shop", "table-structure", "users", "Structure: users");
    expect(get(tabs).get("s")).toMatchObject({ isDirty: false, type: "table-structure", tableName: "users" });
    expect(get(sessions).get("s")).toMatchObject({ query: "", status: "idle" });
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
    const { openTab, setTabOrientation, sessions } = app.tabs;
    openTab("first", "c1", "pool-1", "shop");
    setTabOrientation("first", "horizontal");
    const id = openTab(undefined, ...args);
    expect(id).toMatch(/^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
    expect(get(sessions).get(id)).toMatchObject(want);
    expect(get(app.tabs.tabs).get(id)?.orientation).toBe("horizontal");
  });

  it("without an active tab is vertical and disconnected", () => {
    const id = app.tabs.openTab();
    expect(get(app.tabs.tabs).get(id)?.orientation).toBe("vertical");
    expect(get(app.tabs.sessions).get(id)?.status).toBe("disconnected");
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
    app.tabs.activateTab(active);
    app.tabs.removeTab(removed);
    expect(order()).toEqual(["t1", "t2", "t3", "t4", "t5"].filter((id) => id !== removed));
    expect(get(app.tabs.activeTabId)).toBe(want);
    expect(get(app.tabs.activeSessionId)).toBe(want);
    // The session entry stays for a later reconnect.
    expect(get(app.tabs.sessions).has(removed)).toBe(true);
  });

  it("removing the only tab leaves nothing active", () => {
    app.tabs.openTab("only", "c1", "p", "db");
    app.tabs.removeTab("only");
    expect(get(app.tabs.activeTabId)).toBeNull();
    expect(get(app.tabs.activeTab)).toBeNull();
    expect(get(app.tabs.activeSession)).toBeNull();
  });

  it("an unknown id changes nothing and notifies nobody", () => {
    five();
    let notified = 0;
    const stop = app.tabs.tabs.subscribe(() => notified++);
    app.tabs.removeTab("nope");
    app.tabs.setTabTitle("nope", "x");
    app.tabs.setTabTitle("t1", "New Query");
    stop();
    expect(notified).toBe(1);
  });
});

describe("re-keying", () => {
  it("keeps the place in the order and the active tab", () => {
    const t = app.tabs;
    for (const id of ["a", "b", "c"]) t.openTab(id, "c1", "p", "db");
    t.activateTab("b");
    app.tableViews.initTableView("b", "orders");
    t.renameSessionId("b", "B");
    t.renameTabId("b", "B");
    app.tableViews.renameTableViewId("b", "B");
    expect(order()).toEqual(["a", "B", "c"]);
    expect([...get(t.sessions).keys()]).toEqual(["a", "B", "c"]);
    expect(get(t.tabs).get("B")?.id).toBe("B");
    expect(get(t.sessions).get("B")?.id).toBe("B");
    expect(get(t.activeTabId)).toBe("B");
    expect(get(t.activeSessionId)).toBe("B");
    expect(get(app.tableViews.tableViews).get("B")?.tableName).toBe("orders");
    expect(get(app.tableViews.tableViews).has("b")).toBe(false);
  });

  it("re-keying an inactive tab leaves the active one alone", () => {
    const t = app.tabs;
    for (const id of ["a", "b"]) t.openTab(id, "c1", "p", "db");
    t.renameTabId("a", "A");
    t.renameSessionId("a", "A");
    expect(order()).toEqual(["A", "b"]);
    expect(get(t.activeTabId)).toBe("b");
    expect(get(t.activeSessionId)).toBe("b");
  });
});
