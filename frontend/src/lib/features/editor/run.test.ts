import { describe, expect, it } from "vitest";
import { deferred, freshApp, settle, type Handler } from "$lib/stores/test-helpers";
import type { Connection, QueryHistory, SQLResult } from "$lib/types";

const rows = (n: number): SQLResult[] => [{ columns: ["n"], rows: [[n]], execution_time: 10 }];

async function setup(handlers: Record<string, Handler> = {}) {
  const app = await freshApp({ SaveQueryHistory: () => null, GetQueryHistory: () => [], ...handlers });
  const toasts: string[] = [];
  const actions: { label: string; onClick: () => void }[] = [];
  const record = (kind: string) => (m: string, o?: { description?: string; action?: { label: string; onClick: () => void } }) => {
    toasts.push(`${kind}: ${m}${o?.description ? ` (${o.description})` : ""}`);
    if (o?.action) actions.push(o.action);
  };
  (await import("$lib/notify")).setToastSink({
    success: record("success"), error: record("error"), info: record("info"), warning: record("warning"),
  });
  const run = await import("./run");
  return { ...app, run, toasts, actions };
}

describe("running a query", () => {
  it("files the history entry under the session that ran it, not the tab active when it answers", async () => {
    const answer = deferred<SQLResult[]>();
    const app = await setup({ RunQuery: () => answer.promise });
    const a = app.tabs.openTab("s-a", "conn-a", "pool-a", "shop");
    const running = app.run.runQuery(a, "SELECT 1");
    expect(a.status).toBe("running");
    app.tabs.openTab("s-b", "conn-b", "pool-b", "crm");
    answer.resolve(rows(1));
    await running;
    expect(app.callsOf("RunQuery")).toEqual([["s-a", "SELECT 1"]]);
    expect(app.callsOf("SaveQueryHistory")).toEqual([
      [expect.objectContaining({ workspaceId: "default", connectionId: "conn-a", database: "shop", query: "SELECT 1" })],
    ]);
    expect([a.status, a.results]).toEqual(["done", rows(1)]);
  });

  it("keeps the newest run's answer when an older one returns later; both go to history", async () => {
    const answers = [deferred<SQLResult[]>(), deferred<SQLResult[]>()];
    let call = 0;
    const app = await setup({ RunQuery: () => answers[call++].promise });
    const tab = app.tabs.openTab("s", "c", "p", "db");
    const first = app.run.runQuery(tab, "SELECT 1");
    const second = app.run.runQuery(tab, "SELECT 2");
    answers[1].resolve(rows(2));
    await second;
    expect([tab.status, tab.results]).toEqual(["done", rows(2)]);
    answers[0].resolve(rows(1));
    await first;
    expect([tab.status, tab.results]).toEqual(["done", rows(2)]);
    expect(app.callsOf("SaveQueryHistory").map(([h]) => (h as { query: string }).query)).toEqual(["SELECT 2", "SELECT 1"]);

    // An older run that fails after a newer one finished leaves the newer
    // results and status alone, but the user hears of the failure.
    const late = deferred<SQLResult[]>();
    const fresh = deferred<SQLResult[]>();
    const queue = [late, fresh];
    app.handlers.RunQuery = () => queue.shift()!.promise;
    const older = app.run.runQuery(tab, "SELECT 3");
    const newer = app.run.runQuery(tab, "SELECT 4");
    fresh.resolve(rows(4));
    await newer;
    late.reject(new Error("connection lost"));
    await older;
    expect([tab.status, tab.error, tab.results]).toEqual(["done", undefined, rows(4)]);
    expect(app.toasts).toEqual(["error: connection lost"]);
  });

  it("a failed call keeps the previous results, says why and goes to history marked failed", async () => {
    const app = await setup({ RunQuery: () => rows(1) });
    const tab = app.tabs.openTab("s", "c", "p", "db");
    await app.run.runQuery(tab, "SELECT 1");
    app.handlers.RunQuery = () => {
      throw new Error("session not found");
    };
    await app.run.runQuery(tab, "SELECT oops");
    expect([tab.status, tab.error, tab.results]).toEqual(["error", "session not found", rows(1)]);
    expect(app.toasts).toEqual(["error: session not found"]);
    const entries = app.callsOf("SaveQueryHistory").map(([h]) => h as QueryHistory);
    expect(entries.map((h) => [h.query, h.failed, h.error])).toEqual([
      ["SELECT 1", false, ""],
      ["SELECT oops", true, "session not found"],
    ]);
    for (const h of entries) expect(h.duration).toBeGreaterThanOrEqual(0);
    // The next successful run clears the error.
    app.handlers.RunQuery = () => rows(2);
    await app.run.runQuery(tab, "SELECT 2");
    expect([tab.status, tab.error]).toEqual(["done", undefined]);
  });

  it("a script with a failing statement goes to history marked failed with that statement's error", async () => {
    const app = await setup({
      RunQuery: () => [...rows(1), { error: "no such table: nowhere" }, { error: "not reached either" }],
    });
    app.connections.setConnections([{ id: "c", name: "Shop" } as Connection]);
    const tab = app.tabs.openTab("s", "c", "p", "db");
    await app.run.runQuery(tab, "SELECT 1; SELECT * FROM nowhere; SELECT 2");
    const [entry] = app.callsOf("SaveQueryHistory")[0] as [QueryHistory];
    expect(entry).toMatchObject({ connectionName: "Shop", failed: true, error: "no such table: nowhere" });
    expect(Number.isInteger(entry.duration)).toBe(true);
  });

  it("drops an answer for a tab that was closed or reconnected meanwhile", async () => {
    const answer = deferred<SQLResult[]>();
    const app = await setup({ RunQuery: () => answer.promise });
    const tab = app.tabs.openTab("s", "c", "p", "db");
    const running = app.run.runQuery(tab, "SELECT 1");
    tab.sessionId = "s-new";
    tab.status = "idle";
    answer.resolve(rows(1));
    await running;
    expect([tab.status, tab.results]).toEqual(["idle", undefined]);
  });

  it("runs nothing for blank text or a tab without a session, and records no history without a connection", async () => {
    const app = await setup({ RunQuery: () => rows(1) });
    const tab = app.tabs.openTab("s", "c", "p", "db");
    await app.run.runQuery(tab, "  \n\t ");
    const loose = app.tabs.openTab(null, "", "", "");
    await app.run.runQuery(loose, "SELECT 1");
    expect(app.callsOf("RunQuery")).toEqual([]);
    expect(tab.status).toBe("idle");
  });

  it("Stop marks the run cancelled until it ends, and leaves a finished run alone", async () => {
    const answer = deferred<SQLResult[]>();
    const app = await setup({ RunQuery: () => answer.promise, CancelQuery: () => null });
    const tab = app.tabs.openTab("s", "c", "p", "db");
    const running = app.run.runQuery(tab, "SELECT SLEEP(30)");
    await app.run.cancelQuery(tab);
    expect(tab.status).toBe("cancelled");
    answer.resolve([{ error: "query cancelled" }]);
    await running;
    expect(tab.status).toBe("done");
    await app.run.cancelQuery(tab);
    expect(tab.status).toBe("done");
    app.handlers.CancelQuery = () => {
      throw new Error("session not found");
    };
    await app.run.cancelQuery(tab);
    expect(app.toasts).toEqual(["error: session not found"]);
  });

  it("a run whose fetch the cancel cut short ends cancelled, with its rows", async () => {
    const cut: SQLResult = { columns: ["n"], rows: [[1]], row_count: 159494, handle: "h", partial: "cancelled" };
    const app = await setup({ RunQuery: () => [cut, ...rows(2)], CancelQuery: () => null });
    const tab = app.tabs.openTab("s", "c", "p", "db");
    await app.run.runQuery(tab, "SELECT n FROM big; SELECT 2");
    expect([tab.status, tab.results]).toEqual(["cancelled", [cut, ...rows(2)]]);
    // Cut by the memory limit, the run itself was not cancelled.
    app.handlers.RunQuery = () => [{ ...cut, partial: "memory_limit" }];
    await app.run.runQuery(tab, "SELECT n FROM big");
    expect(tab.status).toBe("done");
  });
});

describe("saving a query", () => {
  it("saves a linked tab in place and keeps it dirty when that fails", async () => {
    const app = await setup({ UpdateSavedQueryContent: () => null, ListSavedQueries: () => [] });
    const tab = app.tabs.openTab("s", "c", "p", "db");
    tab.query = "SELECT 1";
    expect(await app.run.saveInPlace(tab)).toBe(false);
    tab.savedQueryPath = "reports/daily.sql";
    expect(await app.run.saveInPlace(tab)).toBe(true);
    expect(app.callsOf("UpdateSavedQueryContent")).toEqual([["default", "reports/daily.sql", "SELECT 1", null]]);
    expect(tab.isDirty).toBe(false);
    tab.isDirty = true;
    app.handlers.UpdateSavedQueryContent = () => {
      throw new Error("permission denied");
    };
    await app.run.saveInPlace(tab);
    expect(tab.isDirty).toBe(true);
    expect(app.toasts).toEqual(["success: Query saved", "error: Failed to save to disk: permission denied"]);

    // Changed on disk by another program: the user keeps the file; nothing
    // is written, the tab stays dirty, no toast.
    app.handlers.UpdateSavedQueryContent = () => {
      throw new Error("saved query changed on disk");
    };
    const saving = app.run.saveInPlace(tab);
    await settle();
    const asked = app.dialogs.dialogs.stack.at(-1)!;
    (asked.props.close as (answer: boolean) => void)(false);
    expect(await saving).toBe(true);
    expect(tab.isDirty).toBe(true);
    expect(app.toasts).toHaveLength(2);
  });

  it("saves as a new query under the trimmed name and links the tab", async () => {
    const app = await setup({
      CreateSavedQuery: (_w: string, _p: null, name: string) => ({ id: `${name}.sql`, name, workspaceId: "default", itemType: "query", content: "", createdAt: "", updatedAt: "" }),
      ListSavedQueries: () => [],
    });
    const tab = app.tabs.openTab("s", "c", "p", "db");
    tab.query = "SELECT 1";
    expect(await app.run.saveAs(tab, "   ", null, () => {})).toBe(false);
    expect(await app.run.saveAs(tab, "  Daily report ", null, () => {})).toBe(true);
    expect(app.callsOf("CreateSavedQuery")).toEqual([["default", null, "Daily report", "query", "SELECT 1"]]);
    expect([tab.title, tab.savedQueryPath, tab.isDirty]).toEqual(["Daily report", "Daily report.sql", false]);
    expect(app.toasts).toEqual(["success: Query saved to Saved Queries"]);
  });

  it("points to the Saved Queries panel when the workspace has no folder", async () => {
    const app = await setup({
      CreateSavedQuery: () => {
        throw new Error("saved queries path not set for workspace default");
      },
    });
    const ui = (await import("$lib/stores/ui.svelte")).ui;
    const tab = app.tabs.openTab("s", "c", "p", "db");
    let closed = false;
    expect(await app.run.saveAs(tab, "q", null, () => (closed = true))).toBe(false);
    expect(app.toasts).toEqual(["error: Workspace folder not set (Choose a folder for this workspace's saved queries first.)"]);
    expect(app.actions.map((a) => a.label)).toEqual(["Open Saved Queries"]);
    app.actions[0].onClick();
    expect([closed, ui.sidebarTab, tab.savedQueryPath]).toEqual([true, "Saved Queries", undefined]);

    app.handlers.CreateSavedQuery = () => {
      throw new Error("name taken");
    };
    await app.run.saveAs(tab, "q", "reports", () => {});
    expect(app.callsOf("CreateSavedQuery").at(-1)?.[1]).toBe("reports");
    expect(app.toasts.at(-1)).toBe("error: Failed to save query: name taken");
    await settle();
  });
});
