// The active workspace's query history.
import * as bridge from "../bridge";
import { log } from "../log";
import { toast } from "../notify";
import type { QueryHistory } from "../types";
import { workspaces } from "./workspaces.svelte";

class HistoryStore {
  entries = $state.raw<QueryHistory[]>([]);
}

export const queryHistory = new HistoryStore();

function sameEntries(a: readonly QueryHistory[], b: readonly QueryHistory[]): boolean {
  return (
    a.length === b.length &&
    a.every((x, i) => {
      const y = b[i];
      return (
        x.id === y.id &&
        x.workspaceId === y.workspaceId &&
        x.connectionId === y.connectionId &&
        x.database === y.database &&
        x.query === y.query &&
        x.createdAt === y.createdAt
      );
    })
  );
}

export async function loadHistory(): Promise<void> {
  const workspaceId = workspaces.activeId;
  if (!workspaceId) return;
  try {
    const list = (await bridge.GetQueryHistory(workspaceId, 100)) ?? [];
    // An answer for a workspace left meanwhile is dropped; the same list
    // again keeps the one shown.
    if (workspaces.activeId === workspaceId && !sameEntries(queryHistory.entries, list)) queryHistory.entries = list;
  } catch (e) {
    log.error("Failed to fetch query history", e);
  }
}

export async function clearHistory(): Promise<void> {
  try {
    await bridge.ClearQueryHistory(workspaces.activeId);
    queryHistory.entries = [];
    toast.success("Query history cleared");
  } catch (e) {
    log.error("Failed to clear query history", e);
    toast.error("Failed to clear query history");
  }
}

export async function deleteHistoryEntry(id: string): Promise<void> {
  try {
    await bridge.DeleteQueryHistoryItem(id);
    queryHistory.entries = queryHistory.entries.filter((h) => h.id !== id);
    toast.success("Item deleted");
  } catch (e) {
    log.error("Failed to delete history item", e);
    toast.error("Failed to delete history item");
  }
}

// Writes a history entry, by default into the active workspace; a run names
// the workspace it started in.
export async function recordHistory(
  connectionId: string,
  database: string,
  query: string,
  workspaceId: string = workspaces.activeId,
): Promise<void> {
  if (!workspaceId || query.trim() === "") return;
  try {
    await bridge.SaveQueryHistory({
      id: "",
      workspaceId,
      connectionId,
      database,
      query,
      createdAt: new Date().toISOString(),
    });
  } catch (e) {
    log.error("Failed to save query history", e);
    return;
  }
  await loadHistory();
}
