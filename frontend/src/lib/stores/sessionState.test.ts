import { describe, expect, it } from "vitest";
import type { SessionState } from "../types";
import { freshApp, settle } from "./test-helpers";

function state(over: Partial<SessionState> = {}): SessionState {
  return {
    pool_key: "mysql|u@h:3306|shop", database: "shop", transaction: "none",
    transaction_started_at: null, connected: true, notice: "", ...over,
  };
}

// A stacked choice dialog's answer, as the user clicks it.
function answer(app: Awaited<ReturnType<typeof freshApp>>, value?: string) {
  const [dialog] = app.dialogs.dialogs.stack;
  expect(dialog).toBeDefined();
  (dialog.props.close as (v?: string) => void)(value);
}

describe("session state", () => {
  it("follows the server: a USE moves the tab's database and loads its tables once; a notice stays until dismissed", async () => {
    const app = await freshApp({ ListTables: () => [{ name: "orders", type: "BASE TABLE" }], SaveTabs: () => null });
    const { applySessionState } = await import("./sessionState");
    const tab = app.tabs.openTab("s1", "c1", "mysql|u@h:3306|main", "main");
    applySessionState(tab, state({ transaction: "open", transaction_started_at: "2026-12-18T10:00:00Z", notice: "Reconnected: x" }));
    expect(tab).toMatchObject({ database: "shop", poolKey: "mysql|u@h:3306|shop", transaction: "open", sessionNotice: "Reconnected: x" });
    expect(tab.transactionSince).toBe(Date.parse("2026-12-18T10:00:00Z"));
    await settle();
    expect(app.connections.connections.tables("c1", "shop")).toEqual([{ name: "orders", type: "BASE TABLE" }]);
    applySessionState(tab, state());
    await settle();
    expect(app.callsOf("ListTables")).toEqual([["c1", "shop"]]);
    expect(tab).toMatchObject({ transaction: "none", transactionSince: null, sessionNotice: "Reconnected: x" });
  });

  it("closing a tab with an open transaction asks; Cancel keeps the tab and its transaction, Commit commits then closes", async () => {
    const app = await freshApp({
      CommitTransaction: () => state(),
      CloseSession: () => null,
      DeleteSavedTab: () => null,
    });
    const first = app.tabs.openTab("s1", "c1", "k", "shop", "query", undefined, "Report");
    const second = app.tabs.openTab("s2", "c1", "k", "shop");
    first.transaction = "open";

    const cancelled = app.actions.closeTab("s1");
    await settle();
    expect(app.dialogs.dialogs.stack[0].props).toMatchObject({
      description: '"Report" has a transaction that is not committed.',
    });
    answer(app);
    await cancelled;
    expect(app.tabs.tabs.ids()).toEqual(["s1", "s2"]);
    expect(first.transaction).toBe("open");
    expect(app.calls.map((c) => c.method)).toEqual([]);

    const committed = app.actions.closeTab("s1");
    await settle();
    answer(app, "commit");
    await committed;
    await settle();
    expect(app.calls.map((c) => c.method)).toEqual(["CommitTransaction", "DeleteSavedTab", "CloseSession"]);
    expect(app.tabs.tabs.ids()).toEqual(["s2"]);
    expect(second.closed).toBe(false);
  });

  it("settles every holding tab at once, and a failed commit keeps the way closed", async () => {
    const app = await freshApp({
      CommitTransaction: (id: string) => {
        if (id === "s2") throw new Error("deadlock found");
        return state();
      },
      GetSessionState: () => state({ transaction: "open" }),
    });
    const { settleTransactions } = await import("./sessionState");
    const a = app.tabs.openTab("s1", "c1", "k", "shop", "query", undefined, "A");
    const b = app.tabs.openTab("s2", "c1", "k", "shop", "query", undefined, "B");
    app.tabs.openTab("s3", "c1", "k", "shop", "query", undefined, "C");
    a.transaction = "open";
    b.transaction = "aborted";

    const asked = settleTransactions(app.tabs.tabs.list, { action: "Quit" });
    await settle();
    expect(app.dialogs.dialogs.stack[0].props.items).toEqual(["A", "B"]);
    answer(app, "commit");
    expect(await asked).toBe(false);
    expect(app.callsOf("CommitTransaction")).toEqual([["s1"], ["s2"]]);
    expect(a.transaction).toBe("none");
    expect(b.transaction).toBe("open");

    // Nothing to settle: no question.
    b.transaction = "none";
    expect(await settleTransactions(app.tabs.tabs.list, { action: "Quit" })).toBe(true);
    expect(app.dialogs.dialogs.stack).toEqual([]);
  });
});
