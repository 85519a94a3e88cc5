// The active workspace's saved queries, as the flat list the backend reads
// from the workspace's folder: names and times, no texts (a query's text is
// read when it is opened, as it is on disk then). Every change reloads the
// list; failures are logged and passed on to the caller, which decides what
// the user sees.
import * as bridge from "../bridge";
import { errorText } from "../bridge";
import { log } from "../log";
import { toast } from "../notify";
import type { SavedQuery, SavedQueryEntry } from "../types";
import { deleteQuestion, isFolder, itemIdAfter, moveOutcome } from "./savedQueryRules";
import { confirm } from "./dialogs.svelte";
import { insertIntoEditor } from "./editorText";
import { activateTab, newId, openTab, tabs, type Tab } from "./tabs.svelte";

class SavedQueryStore {
  items = $state.raw<SavedQueryEntry[]>([]);
  // Why the last listing failed (the folder went away or cannot be read);
  // "" after a good one.
  error = $state("");
}

export const savedQueries = new SavedQueryStore();

function sameItems(a: readonly SavedQueryEntry[], b: readonly SavedQueryEntry[]): boolean {
  return (
    a.length === b.length &&
    a.every((x, i) => {
      const y = b[i];
      return (
        x.id === y.id &&
        x.workspaceId === y.workspaceId &&
        (x.parentId ?? null) === (y.parentId ?? null) &&
        x.name === y.name &&
        x.itemType === y.itemType &&
        x.updatedAt === y.updatedAt
      );
    })
  );
}

// Listings answer in any order: an answer is shown unless a newer one has
// been already (a listing fetched in advance shows while the panel's own is
// on its way); one for a workspace left since is dropped.
let listing = 0;
let shown = 0;
let wanted = "";

export async function loadSavedQueries(workspaceId: string): Promise<void> {
  const mine = ++listing;
  wanted = workspaceId;
  const stale = () => mine < shown || workspaceId !== wanted;
  try {
    const items = (await bridge.ListSavedQueries(workspaceId)) ?? [];
    if (stale()) return;
    shown = mine;
    // An unchanged folder keeps its list, and nothing that reads it wakes.
    if (!sameItems(savedQueries.items, items)) savedQueries.items = items;
    savedQueries.error = "";
  } catch (e) {
    log.error("Failed to load saved queries:", e);
    if (stale()) return;
    shown = mine;
    savedQueries.error = errorText(e);
  }
}

// One query with its text, read now.
export async function readSavedQuery(workspaceId: string, itemId: string): Promise<SavedQuery> {
  try {
    return await bridge.ReadSavedQuery(workspaceId, itemId);
  } catch (e) {
    log.error("Failed to read saved query:", e);
    throw e;
  }
}

export async function createSavedQueryItem(
  workspaceId: string,
  parentId: string | null | undefined,
  name: string,
  itemType: string,
  content?: string,
): Promise<SavedQuery> {
  try {
    const created = await bridge.CreateSavedQuery(workspaceId, parentId || null, name, itemType, content ?? "");
    await loadSavedQueries(workspaceId);
    return created;
  } catch (e) {
    log.error("Failed to create saved query:", e);
    throw e;
  }
}

export async function updateSavedQueryItem(
  workspaceId: string,
  itemId: string,
  parentId: string | null | undefined,
  name: string,
  content: string,
): Promise<void> {
  try {
    await bridge.UpdateSavedQuery(workspaceId, itemId, parentId || null, name, content);
    await loadSavedQueries(workspaceId);
  } catch (e) {
    log.error("Failed to update saved query:", e);
    throw e;
  }
}

// `expectedUpdatedAt`: the modification time the file was read with; the
// backend refuses to replace a file changed since. Answers the new one.
export async function saveSavedQueryContent(
  workspaceId: string,
  itemId: string,
  content: string,
  expectedUpdatedAt: string | null = null,
): Promise<string> {
  try {
    const updatedAt = await bridge.UpdateSavedQueryContent(workspaceId, itemId, content, expectedUpdatedAt);
    await loadSavedQueries(workspaceId);
    return updatedAt ?? "";
  } catch (e) {
    log.error("Failed to update saved query content:", e);
    throw e;
  }
}

export async function deleteSavedQueryItem(workspaceId: string, itemId: string): Promise<void> {
  try {
    await bridge.DeleteSavedQuery(workspaceId, itemId);
    await loadSavedQueries(workspaceId);
  } catch (e) {
    log.error("Failed to delete saved query:", e);
    throw e;
  }
}

// Shows the folder picker; answers the chosen path, "" when cancelled.
export async function chooseSavedQueriesFolder(workspaceId: string): Promise<string> {
  try {
    const path = await bridge.SelectSavedQueriesFolder(workspaceId);
    if (path) await loadSavedQueries(workspaceId);
    return path ?? "";
  } catch (e) {
    log.error("Failed to select folder:", e);
    throw e;
  }
}

// ---- Tabs linked to saved queries.

// The file's modification time as the tab last read or wrote it; "" when
// not known (a tab restored from an earlier run).
interface Stamp {
  updatedAt: string;
}

function stampOf(tab: Tab): Stamp {
  return tab.local<Stamp>("savedQuery.stamp", () => ({ updatedAt: "" }));
}

// Links the tab to the item, as read in `item`.
export function linkTab(tab: Tab, item: SavedQueryEntry): void {
  tab.savedQueryPath = item.id;
  stampOf(tab).updatedAt = item.updatedAt ?? "";
}

export const CHANGED_ON_DISK = "saved query changed on disk";

// Writes the tab's text into the saved query it is linked to. When another
// program changed the file since the tab read or wrote it, the user is
// asked first. Answers false when the user kept the file; the backend's
// errors are thrown.
export async function saveTabToSavedQuery(tab: Tab, workspaceId: string): Promise<boolean> {
  const itemId = tab.savedQueryPath;
  if (!itemId) return false;
  const content = tab.query;
  const stamp = stampOf(tab);
  let updatedAt: string;
  try {
    updatedAt = await saveSavedQueryContent(workspaceId, itemId, content, stamp.updatedAt || null);
  } catch (e) {
    if (errorText(e) !== CHANGED_ON_DISK) throw e;
    const replace = await confirm({
      title: "Replace the changed file?",
      description: `"${itemId}" was changed on disk by another program after this tab opened it. Saving replaces those changes with the text of this tab.`,
      confirmLabel: "Replace",
      destructive: true,
    });
    if (!replace) return false;
    updatedAt = await saveSavedQueryContent(workspaceId, itemId, content, null);
  }
  if (tab.savedQueryPath === itemId) stamp.updatedAt = updatedAt;
  return true;
}

// Tabs follow their saved query when it (or a folder above it) is renamed
// or moved; when it is deleted they are unlinked and hold unsaved text.
// `rewritten`: a renamed query's file was written again, changing its
// modification time from `before` to `after`; a tab that had read it at
// `before` takes `after`, one that had read an older file keeps its time
// (its next Save asks).
export function relinkTabs(oldId: string, newId: string | null, rewritten?: { before: string; after: string }): void {
  const prefix = `${oldId}/`;
  for (const tab of tabs.list) {
    const path = tab.savedQueryPath;
    if (!path || (path !== oldId && !path.startsWith(prefix))) continue;
    if (newId === null) {
      tab.savedQueryPath = undefined;
      stampOf(tab).updatedAt = "";
      tab.isDirty = true;
      continue;
    }
    tab.savedQueryPath = newId + path.slice(oldId.length);
    const stamp = stampOf(tab);
    if (rewritten && path === oldId && stamp.updatedAt === rewritten.before) stamp.updatedAt = rewritten.after;
  }
}

// Opening a query from the panel: the tab that already shows it, else a new
// query tab on the active tab's connection (none without one), with the
// file's text as it is on disk now.
const opening = new Set<string>();

// The item's file as it is now, to open it; a failure is told in a toast.
async function readForOpening(item: SavedQueryEntry): Promise<SavedQuery | null> {
  try {
    return await readSavedQuery(item.workspaceId, item.id);
  } catch (e) {
    toast.error("Failed to open query", { description: errorText(e) });
    return null;
  }
}

export async function openSavedQuery(item: SavedQueryEntry): Promise<void> {
  const open = tabs.list.find((t) => t.savedQueryPath === item.id);
  if (open) {
    activateTab(open.id);
    return;
  }
  if (opening.has(item.id)) return;
  opening.add(item.id);
  try {
    const read = await readForOpening(item);
    if (!read) return;
    const active = tabs.active;
    let tab: Tab;
    if (active?.connectionId) {
      const connectionId = active.connectionId;
      try {
        const result = await bridge.NewQueryTab(connectionId, active.database);
        tab = openTab(result.session_id, connectionId, result.pool_key, result.database);
      } catch (e) {
        log.error("Failed to create new tab:", e);
        toast.error("Failed to create new tab");
        return;
      }
    } else {
      tab = openTab(newId());
    }
    tab.query = read.content ?? "";
    linkTab(tab, read);
    tab.title = read.name;
    tab.isDirty = false;
  } finally {
    opening.delete(item.id);
  }
}

// "Open in Active Tab": the item's text into the active query tab, linked
// to it; without one, the text goes to the clipboard.
export async function openSavedQueryInActiveTab(item: SavedQueryEntry, activeTab: Tab | null): Promise<void> {
  const read = await readForOpening(item);
  if (!read) return;
  if (activeTab) {
    insertIntoEditor(activeTab, read.content ?? "");
    linkTab(activeTab, read);
    activeTab.title = read.name;
    toast.success("Query loaded into active tab");
    return;
  }
  try {
    await navigator.clipboard.writeText(read.content ?? "");
    toast.success("Query copied to clipboard! (No active tab)");
  } catch (e) {
    log.error("Failed to copy to clipboard:", e);
    toast.error(`Failed to copy to clipboard: ${errorText(e)}`);
  }
}

// ---- The panel's changes, with their toasts.

// Renames or moves an item. The backend writes a query's content into the
// file on the way, so the content is read anew first: text another program
// wrote since is kept.
async function renameOrMove(workspaceId: string, item: SavedQueryEntry, parentId: string | null, name: string) {
  const fresh = isFolder(item) ? null : await readSavedQuery(workspaceId, item.id);
  await updateSavedQueryItem(workspaceId, item.id, parentId, name, fresh?.content ?? "");
  const newId = itemIdAfter(parentId, name, item.itemType);
  const after = savedQueries.items.find((i) => i.id === newId);
  relinkTabs(
    item.id,
    newId,
    fresh ? { before: fresh.updatedAt ?? "", after: after?.updatedAt ?? "" } : undefined,
  );
}

// Answers whether it was renamed (the dialog closes then).
export async function renameSavedQuery(workspaceId: string, item: SavedQueryEntry, name: string): Promise<boolean> {
  const trimmed = name.trim();
  if (!trimmed || !workspaceId) return false;
  try {
    await renameOrMove(workspaceId, item, item.parentId || null, trimmed);
    toast.success("Item renamed successfully");
    return true;
  } catch (e) {
    toast.error("Failed to rename item", { description: errorText(e) });
    return false;
  }
}

// The drop of `draggedId` on `target` (a folder id or ROOT). Answers where
// the item went (its new parent, null for the top), or null when nothing
// moved.
export async function dropSavedQuery(
  workspaceId: string,
  draggedId: string | null,
  target: string,
): Promise<{ parentId: string | null } | null> {
  if (!workspaceId) return null;
  const outcome = moveOutcome(savedQueries.items, draggedId, target);
  if (outcome.kind === "into-itself") {
    toast.error("Cannot move a folder into itself");
    return null;
  }
  if (outcome.kind !== "move") return null;
  const item = savedQueries.items.find((i) => i.id === draggedId)!;
  try {
    await renameOrMove(workspaceId, item, outcome.parentId, item.name);
    toast.success("Item moved successfully");
    return { parentId: outcome.parentId };
  } catch (e) {
    toast.error("Failed to move item", { description: errorText(e) });
    return null;
  }
}

// Deletes an item from disk once the user has agreed; a folder's question
// says how many queries go with it. Answers whether it was deleted.
export async function deleteSavedQuery(workspaceId: string, item: SavedQueryEntry): Promise<boolean> {
  if (!workspaceId) return false;
  const question = deleteQuestion(savedQueries.items, item);
  if (!(await confirm({ ...question, confirmLabel: "Delete", destructive: true }))) return false;
  try {
    await deleteSavedQueryItem(workspaceId, item.id);
    relinkTabs(item.id, null);
    toast.success("Item deleted");
    return true;
  } catch (e) {
    toast.error("Failed to delete item", { description: errorText(e) });
    return false;
  }
}
