// Saving the open tabs to the local store and reading them back.
//
// The stores hold the tabs of one workspace at a time. Saving is switched off
// from the start, and from every change of the active workspace, until that
// workspace's saved tabs have been read, so the tabs are only ever written
// under the workspace they were loaded for: neither an empty list during a
// slow load nor another workspace's tabs can replace what is stored.
import { get } from "svelte/store";
import * as bridge from "../bridge";
import type { SavedTab } from "../types";
import { restoreTableView } from "./tableViews";
import { activateTab, activeTabId, putSession, sessions, tabs, type TabEntry } from "./tabs";
import { activeWorkspaceId } from "./workspaces";

export const SAVE_DELAY_MS = 1000;

// The workspace whose tabs the stores hold, once its load has finished; null
// while a load is under way (or failed).
let loadedWorkspaceId: string | null = null;
// A save fell due while saving was off; it runs when the load finishes.
let savePending = false;
// Bumped on every workspace change, so that answers for an earlier
// workspace are dropped.
let generation = 0;
let timer: ReturnType<typeof setTimeout> | null = null;

export function savedTabsFromStores(workspaceId: string): SavedTab[] {
  const sessionMap = get(sessions);
  const active = get(activeTabId);
  return [...get(tabs).values()].map((tab, position) => {
    const session = sessionMap.get(tab.id);
    return {
      id: tab.id,
      workspaceId,
      connectionId: session?.connectionId ?? "",
      database: session?.database ?? "",
      query: session?.query ?? "",
      title: tab.title,
      tabType: tab.type || "query",
      orientation: tab.orientation,
      position,
      isDirty: tab.isDirty,
      isActive: tab.id === active,
      savedQueryPath: session?.savedQueryPath ?? "",
    };
  });
}

// The list is taken at the call, before any wait.
async function writeTabs(workspaceId: string): Promise<void> {
  const list = savedTabsFromStores(workspaceId);
  try {
    await bridge.SaveTabs(workspaceId, list);
  } catch (e) {
    console.error("Failed to save tabs:", e);
  }
}

export async function saveTabs(): Promise<void> {
  const workspaceId = get(activeWorkspaceId);
  if (loadedWorkspaceId === null || loadedWorkspaceId !== workspaceId) {
    savePending = true;
    return;
  }
  await writeTabs(workspaceId);
}

// Restarts the save timer on every change of the tabs, the sessions or the
// active tab: a burst of changes gives one save, a second after the last.
export function startTabAutosave(): () => void {
  const restart = () => {
    if (timer !== null) clearTimeout(timer);
    timer = setTimeout(() => {
      timer = null;
      void saveTabs();
    }, SAVE_DELAY_MS);
  };
  // subscribe() reports the current value at once; that is not a change.
  const watch = (store: { subscribe(run: () => void): () => void }) => {
    let first = true;
    return store.subscribe(() => {
      if (first) first = false;
      else restart();
    });
  };
  const stops = [watch(tabs), watch(sessions), watch(activeTabId)];
  return () => {
    for (const stop of stops) stop();
    if (timer !== null) clearTimeout(timer);
    timer = null;
  };
}

function tableNameOf(saved: SavedTab): string | undefined {
  const title = String(saved.title ?? "");
  if (saved.tabType === "table-data") return title.replace("Data: ", "");
  if (saved.tabType === "table-structure") return title.replace("Structure: ", "");
  return undefined;
}

// Replaces the open tabs by the active workspace's saved ones, all
// disconnected; answers whether the stored list was read.
async function restoreTabs(): Promise<boolean> {
  const mine = generation;
  tabs.set(new Map());
  // Sessions and the active ids of the previous workspace must not outlive
  // their tabs: a new tab would otherwise inherit a closed session.
  activateTab(null);
  sessions.set(new Map());

  const workspaceId = get(activeWorkspaceId);
  if (!workspaceId) return false;
  let list: SavedTab[];
  try {
    list = (await bridge.GetSavedTabs(workspaceId)) ?? [];
  } catch (e) {
    console.error("Failed to load saved tabs:", e);
    return false;
  }
  if (mine !== generation) return false;
  if (list.length === 0) return true;

  console.log("Loaded saved tabs:", list);
  try {
    for (const saved of list) {
      const entry: TabEntry = {
        id: saved.id,
        title: saved.title,
        isDirty: saved.isDirty,
        orientation: saved.orientation || "vertical",
        type: saved.tabType,
      };
      const tableName = tableNameOf(saved);
      if (tableName !== undefined) entry.tableName = tableName;
      const next = new Map(get(tabs));
      next.set(saved.id, entry);
      tabs.set(next);
      putSession({
        id: saved.id,
        connectionId: saved.connectionId ?? "",
        poolKey: "",
        database: saved.database ?? "",
        query: saved.query ?? "",
        status: "disconnected",
        ...(saved.savedQueryPath ? { savedQueryPath: saved.savedQueryPath } : {}),
      });
      if (saved.tabType === "table-data") restoreTableView(saved.id, String(saved.query ?? ""));
    }
  } catch (e) {
    console.error("Failed to load saved tabs:", e);
  }
  const active = list.find((t) => t.isActive) ?? list[0];
  if (get(tabs).has(active.id)) activateTab(active.id);
  return true;
}

export async function loadSavedTabs(): Promise<void> {
  await restoreTabs();
}

// The first half of a workspace change, run at once when the id changes:
// a save still waiting for the previous workspace is written under it now,
// then saving is off until `finishWorkspaceLoad`.
export function beginWorkspaceLoad(): number {
  if (timer !== null && loadedWorkspaceId !== null) {
    clearTimeout(timer);
    timer = null;
    void writeTabs(loadedWorkspaceId);
  }
  loadedWorkspaceId = null;
  generation += 1;
  return generation;
}

export function isCurrentLoad(token: number): boolean {
  return token === generation;
}

// Restores the workspace's tabs for the load `token`, then lets saving run
// again. After a failed read saving stays off for this workspace, so that
// its stored tabs are not replaced by an empty list.
export async function finishWorkspaceLoad(token: number, workspaceId: string): Promise<void> {
  if (!isCurrentLoad(token)) return;
  const ok = await restoreTabs();
  if (!isCurrentLoad(token) || !ok) return;
  loadedWorkspaceId = workspaceId;
  if (savePending) {
    savePending = false;
    await saveTabs();
  }
}
