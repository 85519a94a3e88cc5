import { describe, expect, it } from "vitest";
import type { Connection, SQLResult } from "../types";
import { deferred, freshApp, settle } from "./test-helpers";

const conn = (driver: string): Connection => ({
  id: "c1", workspace_id: "default", name: "c1", driver, host: "h", port: 1, db: "main",
  user: "u", ssl: false, save_password: false, is_connected: true, position: 0,
});
const one = (value: unknown): SQLResult[] => [{ columns: ["n"], rows: [[value as number]] }];

async function dataTab(driver: string, handlers: Record<string, (...args: any[]) => unknown>) {
  let sessions = 0;
  const app = await freshApp({
    NewTab: () => ({ session_id: `count-${++sessions}`, pool_key: "pk", database: "shop", databases: [] }),
    CloseSession: () => null,
    CancelQuery: () => null,
    ...handlers,
  });
  app.connections.setConnections([conn(driver)]);
  const tab = app.tabs.openTab("t", "c1", "pk", "shop", "table-data", "orders", "Data: orders");
  tab.tableView = { tableName: "orders", filters: [], sorts: [], limit: 50, offset: 0 };
  const count = await import("./tableCount.svelte");
  return { app, tab, count };
}

describe("countRows", () => {
  it("counts on a session of its own, keeps the count while only the page changes, and closes the session", async () => {
    const { app, tab, count } = await dataTab("sqlite", { RunQuery: () => one(80) });
    await count.countRows(tab);
    expect(app.callsOf("RunQuery")).toEqual([["count-1", 'SELECT COUNT(*) FROM "orders"', []]]);
    expect(app.callsOf("CloseSession")).toEqual([["count-1"]]);
    expect(count.rowCountOf(tab)).toMatchObject({ total: 80, about: false, counting: false });

    tab.tableView = { ...tab.tableView!, offset: 50 };
    await count.countRows(tab);
    expect(app.callsOf("RunQuery")).toHaveLength(1);
    await count.countRows(tab, { fresh: true });
    expect(app.callsOf("RunQuery")).toHaveLength(2);
  });

  it("takes the estimate of a large table as about, and counts exactly when asked or filtered", async () => {
    const { app, tab, count } = await dataTab("postgres", {
      RunQuery: (_: string, sql: string) => (sql.startsWith("SELECT reltuples") ? one("1200000") : one(1_199_998)),
    });
    await count.countRows(tab);
    expect(count.rowCountOf(tab)).toMatchObject({ total: 1_200_000, about: true });
    expect(app.callsOf("RunQuery")).toHaveLength(1);
    await count.countRows(tab, { exact: true });
    expect(count.rowCountOf(tab)).toMatchObject({ total: 1_199_998, about: false });
    tab.tableView = { ...tab.tableView!, filters: [{ column: "id", operator: ">", value: "3", logic: "AND" }] };
    await count.countRows(tab);
    expect(app.callsOf("RunQuery").at(-1)).toEqual(["count-3", `SELECT COUNT(*) FROM "orders" WHERE "id" > $1`, [{ type: "text", value: "3" }]]);
  });

  it("a cancel stops the count's statement, closes its session and drops its late answer", async () => {
    const answer = deferred<SQLResult[]>();
    const { app, tab, count } = await dataTab("sqlite", { RunQuery: () => answer.promise });
    const counting = count.countRows(tab);
    await settle();
    expect(count.rowCountOf(tab).counting).toBe(true);
    count.cancelCount(tab);
    await settle();
    expect(app.callsOf("CancelQuery")).toEqual([["count-1"]]);
    expect(app.callsOf("CloseSession")).toEqual([["count-1"]]);
    answer.resolve(one(80));
    await counting;
    expect(count.rowCountOf(tab)).toMatchObject({ total: null, counting: false, stopped: true });
    // A stopped count is not started again by a page turn.
    await count.countRows(tab);
    expect(app.callsOf("NewTab")).toHaveLength(1);
  });
});
