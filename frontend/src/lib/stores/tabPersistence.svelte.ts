// Saving the open tabs to the local store and reading them back.
//
// The tabs are those of one workspace at a time. Saving is switched off
// from the start, and from every change of the active workspace, until that
// workspace's saved tabs have been read, so the tabs are only ever written
// under the workspace they were loaded for: neither an empty list during a
// slow load nor another workspace's tabs can replace what is stored.
import * as bridge from "../bridge";
import { log } from "../log";
import type { SavedTab } from "../types";
import { restoreTableView } from "./tableViews";
import { activateTab, replaceTabs, Tab, tabs } from "./tabs.svelte";
import { workspaces } from "./workspaces.svelte";

export const SAVE_DELAY_MS = 1000;

// The workspace whose tabs are open, once its load has finished; null while
// a load is under way (or failed).
let loadedWorkspaceId: string | null = null;
// A save fell due while saving was off; it runs when the load finishes.
let savePending = false;
// Bumped on every workspace change, so that answers for an earlier
// workspace are dropped.
let generation = 0;
let timer: ReturnType<typeof setTimeout> | null = null;
// What was last written (or loaded) for the loaded workspace, so that a
// workspace change can tell whether a change is still unsaved even before
// the save timer has heard of it.
let lastWritten = "";

export function savedTabsFromStores(workspaceId: string): SavedTab[] {
  const active = tabs.activeId;
  return tabs.list.map((tab, position) => ({
    id: tab.id,
    workspaceId,
    connectionId: tab.connectionId,
    database: tab.database,
    query: tab.query,
    title: tab.title,
    tabType: tab.type || "query",
    orientation: tab.orientation,
    position,
    isDirty: tab.isDirty,
    isActive: tab.id === active,
    savedQueryPath: tab.savedQueryPath ?? "",
  }));
}

// The list is taken at the call, before any wait.
async function writeTabs(workspaceId: string): Promise<void> {
  const list = savedTabsFromStores(workspaceId);
  lastWritten = JSON.stringify(list);
  try {
    await bridge.SaveTabs(workspaceId, list);
  } catch (e) {
    log.error("Failed to save tabs:", e);
  }
}

export async function saveTabs(): Promise<void> {
  const workspaceId = workspaces.activeId;
  if (loadedWorkspaceId === null || loadedWorkspaceId !== workspaceId) {
    savePending = true;
    return;
  }
  await writeTabs(workspaceId);
}

// Everything of the tabs that a change of restarts the save timer: the
// order, the active tab and each tab's fields.
function readAllTabFields(): void {
  void tabs.activeId;
  for (const tab of tabs.list) {
    void [tab.title, tab.isDirty, tab.orientation, tab.type, tab.tableName];
    void [tab.connectionId, tab.poolKey, tab.database, tab.query, tab.status];
    void [tab.results, tab.error, tab.savedQueryPath, tab.tableView];
  }
}

// Restarts the save timer on every change of the tabs: a burst of changes
// gives one save, a second after the last.
export function startTabAutosave(): () => void {
  const restart = () => {
    if (timer !== null) clearTimeout(timer);
    timer = setTimeout(() => {
      timer = null;
      void saveTabs();
    }, SAVE_DELAY_MS);
  };
  const stop = $effect.root(() => {
    let first = true;
    $effect(() => {
      readAllTabFields();
      // The first run reads the current state; that is not a change.
      if (first) first = false;
      else restart();
    });
  });
  return () => {
    stop();
    if (timer !== null) clearTimeout(timer);
    timer = null;
  };
}

function tableNameOf(saved: SavedTab): string | undefined {
  const title = String(saved.title ?? "");
  if (saved.tabType === "table-data") return title.replace("Data: ", "");
  // A structure tab titled otherwise ("Create Table") was designing a new
  // table: it comes back in create mode, not as a table of that name.
  if (saved.tabType === "table-structure") return title.startsWith("Structure: ") ? title.slice(11) : "";
  return undefined;
}

function restoredTab(saved: SavedTab): Tab {
  const tab = new Tab(saved.id);
  tab.title = saved.title;
  tab.isDirty = saved.isDirty;
  tab.orientation = saved.orientation || "vertical";
  tab.type = saved.tabType;
  tab.tableName = tableNameOf(saved);
  tab.connectionId = saved.connectionId ?? "";
  tab.database = saved.database ?? "";
  tab.query = saved.query ?? "";
  tab.status = "disconnected";
  if (saved.savedQueryPath) tab.savedQueryPath = saved.savedQueryPath;
  if (saved.tabType === "table-data") restoreTableView(tab, String(saved.query ?? ""));
  return tab;
}

// Replaces the open tabs by the active workspace's saved ones, all
// disconnected; answers whether the stored list was read.
async function restoreTabs(): Promise<boolean> {
  const mine = generation;
  // The previous workspace's tabs must not outlive it: a new tab would
  // otherwise inherit a closed session.
  replaceTabs([]);

  const workspaceId = workspaces.activeId;
  if (!workspaceId) return false;
  let list: SavedTab[];
  try {
    list = (await bridge.GetSavedTabs(workspaceId)) ?? [];
  } catch (e) {
    log.error("Failed to load saved tabs:", e);
    return false;
  }
  if (mine !== generation) return false;
  if (list.length === 0) return true;

  log.info("Loaded saved tabs:", list);
  const restored: Tab[] = [];
  try {
    for (const saved of list) restored.push(restoredTab(saved));
  } catch (e) {
    log.error("Failed to load saved tabs:", e);
  }
  // Tabs opened while the list was being read stay, before the restored ones.
  replaceTabs([...tabs.list, ...restored]);
  const active = list.find((t) => t.isActive) ?? list[0];
  if (tabs.has(active.id)) activateTab(active.id);
  return true;
}

export async function loadSavedTabs(): Promise<void> {
  await restoreTabs();
}

// The first half of a workspace change, run at once when the id changes:
// a save still waiting for the previous workspace is written under it now,
// then saving is off until `finishWorkspaceLoad`.
export function beginWorkspaceLoad(): number {
  if (timer !== null) clearTimeout(timer);
  timer = null;
  if (loadedWorkspaceId !== null && JSON.stringify(savedTabsFromStores(loadedWorkspaceId)) !== lastWritten) {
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
  lastWritten = JSON.stringify(savedTabsFromStores(workspaceId));
  if (savePending) {
    savePending = false;
    await saveTabs();
  }
}
