// The active workspace's saved queries, as the flat list the backend reads
// from the workspace's folder. Every change reloads the list; failures are
// logged and passed on to the caller, which decides what the user sees.
import * as bridge from "../bridge";
import { log } from "../log";
import type { SavedQuery } from "../types";

class SavedQueryStore {
  items = $state.raw<SavedQuery[]>([]);
}

export const savedQueries = new SavedQueryStore();

export async function loadSavedQueries(workspaceId: string): Promise<void> {
  try {
    savedQueries.items = (await bridge.GetSavedQueries(workspaceId)) ?? [];
  } catch (e) {
    log.error("Failed to load saved queries:", e);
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

export async function saveSavedQueryContent(workspaceId: string, itemId: string, content: string): Promise<void> {
  try {
    await bridge.UpdateSavedQueryContent(workspaceId, itemId, content);
    await loadSavedQueries(workspaceId);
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
