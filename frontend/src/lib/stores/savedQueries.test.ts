import { describe, expect, it } from "vitest";
import type { SavedQuery } from "../types";
import { deferred, freshApp, settle } from "./test-helpers";

const query = (id: string, content: string, updatedAt: string, parentId: string | null = null): SavedQuery => ({
  id, workspaceId: "default", parentId, itemType: "query", name: id.replace(/^.*\//, "").replace(/\.sql$/, ""),
  content, createdAt: updatedAt, updatedAt,
});
const folder = (id: string, parentId: string | null = null): SavedQuery => ({
  id, workspaceId: "default", parentId, itemType: "folder", name: id.replace(/^.*\//, ""), content: "",
  createdAt: "", updatedAt: "",
});

async function panelApp(handlers: Record<string, (...args: any[]) => unknown> = {}) {
  const app = await freshApp(handlers);
  const toasts: string[] = [];
  (await import("../notify")).setToastSink({
    success: (m) => void toasts.push(`success: ${m}`),
    error: (m) => void toasts.push(`error: ${m}`),
    info: (m) => void toasts.push(`info: ${m}`),
    warning: (m) => void toasts.push(`warning: ${m}`),
  });
  const saved = await import("./savedQueries.svelte");
  // Answers the confirmation on top of the dialog stack.
  const answer = async (yes: boolean) => {
    await settle();
    const top = app.dialogs.dialogs.stack.at(-1);
    if (!top) throw new Error("nothing was asked");
    (top.props.close as (r: boolean) => void)(yes);
    return top.props as { title: string; description: string };
  };
  return { ...app, saved, toasts, answer };
}

describe("listing the folder", () => {
  it("shows an answer unless a newer one is shown, and none for a workspace left since", async () => {
    const answers: ReturnType<typeof deferred<unknown>>[] = [];
    const app = await panelApp({
      ListSavedQueries: () => {
        answers.push(deferred());
        return answers.at(-1)!.promise;
      },
    });
    const names = () => app.saved.savedQueries.items.map((i) => i.id);
    const early = app.saved.loadSavedQueries("default");
    const late = app.saved.loadSavedQueries("default");
    answers[0].resolve([query("early.sql", "", "t1")]);
    await early;
    expect(names()).toEqual(["early.sql"]);
    answers[1].resolve([query("late.sql", "", "t2")]);
    await late;
    expect(names()).toEqual(["late.sql"]);

    const older = app.saved.loadSavedQueries("default");
    const newer = app.saved.loadSavedQueries("default");
    answers[3].resolve([query("newer.sql", "", "t3")]);
    await newer;
    answers[2].reject(new Error("open /q: no such file or directory"));
    await older;
    expect(names()).toEqual(["newer.sql"]);
    expect(app.saved.savedQueries.error).toBe("");

    const left = app.saved.loadSavedQueries("default");
    const other = app.saved.loadSavedQueries("other");
    answers[4].resolve([query("left.sql", "", "t4")]);
    await left;
    expect(names()).toEqual(["newer.sql"]);
    answers[5].resolve([]);
    await other;
    expect(names()).toEqual([]);
  });
});

describe("saving a tab into its saved query", () => {
  it("sends the time the file was read at, and asks before replacing a file changed on disk", async () => {
    let onDisk = { content: "select 1", updatedAt: "2026-12-15T09:00:00.1+01:00" };
    const app = await panelApp({
      ListSavedQueries: () => [query("q.sql", onDisk.content, onDisk.updatedAt)],
      UpdateSavedQueryContent: (_ws, _id, content, expected) => {
        if (expected !== null && expected !== onDisk.updatedAt) throw new Error("saved query changed on disk");
        onDisk = { content, updatedAt: `2026-12-15T09:00:0${app.callsOf("UpdateSavedQueryContent").length}+01:00` };
        return onDisk.updatedAt;
      },
    });
    await app.saved.loadSavedQueries("default");
    const tab = app.tabs.openTab();
    app.saved.linkTab(tab, app.saved.savedQueries.items[0]);

    tab.query = "select 2";
    expect(await app.saved.saveTabToSavedQuery(tab, "default")).toBe(true);
    expect(onDisk.content).toBe("select 2");
    // A second save names the time of its own write, not the first read.
    tab.query = "select 3";
    expect(await app.saved.saveTabToSavedQuery(tab, "default")).toBe(true);
    expect(app.callsOf("UpdateSavedQueryContent").map((c) => c[3])).toEqual([
      "2026-12-15T09:00:00.1+01:00", "2026-12-15T09:00:01+01:00",
    ]);

    // Another program writes the file.
    onDisk = { content: "their text", updatedAt: "2026-12-15T10:00:00+01:00" };
    tab.query = "select 4";
    const kept = app.saved.saveTabToSavedQuery(tab, "default");
    const asked = await app.answer(false);
    expect(asked.description).toContain('"q.sql" was changed on disk');
    expect(await kept).toBe(false);
    expect(onDisk.content).toBe("their text");

    const replaced = app.saved.saveTabToSavedQuery(tab, "default");
    await app.answer(true);
    expect(await replaced).toBe(true);
    expect(onDisk.content).toBe("select 4");
    expect(app.callsOf("UpdateSavedQueryContent").at(-1)![3]).toBeNull();
    // From here on the tab knows the file as it wrote it.
    tab.query = "select 5";
    expect(await app.saved.saveTabToSavedQuery(tab, "default")).toBe(true);
    expect(app.dialogs.dialogs.stack).toEqual([]);
  });

  it("passes other failures on without asking", async () => {
    const app = await panelApp({
      UpdateSavedQueryContent: () => {
        throw new Error("stat /q/gone.sql: no such file or directory");
      },
    });
    const tab = app.tabs.openTab();
    app.saved.linkTab(tab, query("gone.sql", "", "2026-12-15T09:00:00Z"));
    await expect(app.saved.saveTabToSavedQuery(tab, "default")).rejects.toThrow("no such file");
    expect(app.dialogs.dialogs.stack).toEqual([]);
  });
});

// What ReadSavedQuery finds on disk, by id.
const onDisk = (...items: ReturnType<typeof query>[]) => {
  const byId = new Map(items.map((i) => [i.id, i]));
  return (_ws: string, id: string) => {
    const found = byId.get(id);
    if (!found) throw new Error(`stat /q/${id}: no such file or directory`);
    return found;
  };
};

describe("opening saved queries", () => {
  it("opens one tab per saved query with its text as on disk now, on the active tab's connection, clean and titled", async () => {
    const app = await panelApp({
      NewQueryTab: () => ({ session_id: "s2", pool_key: "pk", database: "shop", databases: [] }),
      ReadSavedQuery: onDisk(query("reports/monthly.sql", "select sum(x) from t", "2026-12-15T09:00:05Z", "reports")),
    });
    const first = app.tabs.openTab("s1", "c1", "pk", "shop");
    // The listing carries no text, and an older time than the file has now.
    const { content: _, ...item } = query("reports/monthly.sql", "", "2026-12-15T09:00:00Z", "reports");
    await app.saved.openSavedQuery(item);
    const opened = app.tabs.tabs.active!;
    expect(opened).toMatchObject({
      id: "s2", sessionId: "s2", connectionId: "c1", database: "shop", title: "monthly",
      query: "select sum(x) from t", isDirty: false, savedQueryPath: "reports/monthly.sql",
    });
    app.tabs.activateTab(first.id);
    await app.saved.openSavedQuery(item);
    expect(app.tabs.tabs.activeId).toBe("s2");
    expect(app.tabs.tabs.size).toBe(2);
    expect(app.callsOf("NewQueryTab")).toEqual([["c1", "shop"]]);
    expect(app.callsOf("ReadSavedQuery")).toEqual([["default", "reports/monthly.sql"]]);
    // Its Save names the time the text was read at.
    app.handlers.UpdateSavedQueryContent = () => "2026-12-15T09:00:06Z";
    app.handlers.ListSavedQueries = () => [];
    await app.saved.saveTabToSavedQuery(opened, "default");
    expect(app.callsOf("UpdateSavedQueryContent")[0][3]).toBe("2026-12-15T09:00:05Z");
  });

  it("a file gone since the listing opens nothing and says why", async () => {
    const app = await panelApp({ ReadSavedQuery: onDisk() });
    const tab = app.tabs.openTab("s1", "c1", "pk", "shop");
    const text = tab.query;
    await app.saved.openSavedQuery(query("gone.sql", "", ""));
    await app.saved.openSavedQueryInActiveTab(query("gone.sql", "", ""), tab);
    expect(app.tabs.tabs.size).toBe(1);
    expect(tab.query).toBe(text);
    expect(tab.savedQueryPath).toBeUndefined();
    expect(app.callsOf("NewQueryTab")).toEqual([]);
    expect(app.toasts).toEqual(["error: Failed to open query", "error: Failed to open query"]);
  });

  it("without a connection opens a tab of its own; a failed session opens nothing", async () => {
    const app = await panelApp({
      NewQueryTab: () => {
        throw new Error("connection not found");
      },
      ReadSavedQuery: onDisk(query("a.sql", "A", ""), query("b.sql", "B", "")),
    });
    await app.saved.openSavedQuery(query("a.sql", "A", ""));
    expect(app.tabs.tabs.active).toMatchObject({ title: "a", status: "disconnected", sessionId: "", query: "A" });
    expect(app.callsOf("NewQueryTab")).toEqual([]);

    app.tabs.openTab("s1", "c1", "pk", "shop");
    await app.saved.openSavedQuery(query("b.sql", "B", ""));
    expect(app.tabs.tabs.size).toBe(2);
    expect(app.toasts).toEqual(["error: Failed to create new tab"]);
  });
});

describe("the panel's changes", () => {
  it("a rename reads the file anew, writes that text and keeps open tabs linked", async () => {
    let listing = [folder("reports"), query("reports/m.sql", "listed text", "t1", "reports")];
    const app = await panelApp({
      ListSavedQueries: () => listing,
      ReadSavedQuery: (_ws, id) => listing.find((i) => i.id === id),
      UpdateSavedQuery: (_ws, id, parent, name, content) => {
        expect([id, parent, name]).toEqual(["reports/m.sql", "reports", "monthly"]);
        listing = [folder("reports"), query("reports/monthly.sql", content, "t3", "reports")];
      },
    });
    await app.saved.loadSavedQueries("default");
    const item = app.saved.savedQueries.items[1];
    const current = app.tabs.openTab();
    app.saved.linkTab(current, item);
    // Another program changes the file after the listing.
    listing = [folder("reports"), query("reports/m.sql", "newer text", "t2", "reports")];

    expect(await app.saved.renameSavedQuery("default", item, "  monthly ")).toBe(true);
    expect(app.callsOf("UpdateSavedQuery")[0][4]).toBe("newer text");
    expect(current.savedQueryPath).toBe("reports/monthly.sql");
    expect(app.toasts).toEqual(["success: Item renamed successfully"]);
    // The tab had read the file before the other program's change: its next
    // Save still asks.
    app.handlers.UpdateSavedQueryContent = (_ws, _id, _c, expected) => {
      if (expected !== "t3") throw new Error("saved query changed on disk");
      return "t4";
    };
    const saving = app.saved.saveTabToSavedQuery(current, "default");
    await app.answer(false);
    expect(await saving).toBe(false);
  });

  it("moving a folder carries the links of the tabs inside it", async () => {
    let listing = [folder("a"), folder("b"), query("a/x.sql", "X", "t1", "a")];
    const app = await panelApp({
      ListSavedQueries: () => listing,
      UpdateSavedQuery: () => {
        listing = [folder("b"), folder("b/a", "b"), query("b/a/x.sql", "X", "t1", "b/a")];
      },
    });
    await app.saved.loadSavedQueries("default");
    const tab = app.tabs.openTab();
    app.saved.linkTab(tab, listing[2]);
    const other = app.tabs.openTab();
    other.savedQueryPath = "ab.sql";

    expect(await app.saved.dropSavedQuery("default", "a", "b")).toEqual({ parentId: "b" });
    expect(app.callsOf("UpdateSavedQuery")).toEqual([["default", "a", "b", "a", ""]]);
    expect(tab.savedQueryPath).toBe("b/a/x.sql");
    expect(other.savedQueryPath).toBe("ab.sql");

    // Back onto its own sub-folder: refused with the Part's text.
    expect(await app.saved.dropSavedQuery("default", "b", "b/a")).toBeNull();
    expect(app.toasts.at(-1)).toBe("error: Cannot move a folder into itself");
    expect(app.callsOf("UpdateSavedQuery")).toHaveLength(1);
  });

  it("a delete asks first, naming the folder and its queries; no leaves the disk alone", async () => {
    let listing = [folder("old"), query("old/a.sql", "A", "t", "old"), query("old/b.sql", "B", "t", "old")];
    const app = await panelApp({
      ListSavedQueries: () => listing,
      DeleteSavedQuery: () => {
        listing = [];
      },
    });
    await app.saved.loadSavedQueries("default");
    const tab = app.tabs.openTab();
    app.saved.linkTab(tab, listing[1]);
    tab.isDirty = false;

    const declined = app.saved.deleteSavedQuery("default", listing[0]);
    const asked = await app.answer(false);
    expect(await declined).toBe(false);
    expect(asked.title).toBe("Delete folder?");
    expect(asked.description).toContain('"old"');
    expect(asked.description).toContain("2 queries");
    expect(app.callsOf("DeleteSavedQuery")).toEqual([]);

    const accepted = app.saved.deleteSavedQuery("default", listing[0]);
    await app.answer(true);
    expect(await accepted).toBe(true);
    expect(app.callsOf("DeleteSavedQuery")).toEqual([["default", "old"]]);
    expect(app.saved.savedQueries.items).toEqual([]);
    // The tab's text is no longer saved anywhere.
    expect(tab.savedQueryPath).toBeUndefined();
    expect(tab.isDirty).toBe(true);
    expect(app.toasts).toEqual(["success: Item deleted"]);
  });
});
