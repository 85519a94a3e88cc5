// The active workspace's query history.
import { get, writable } from "svelte/store";
import * as bridge from "../bridge";
import { toast } from "../notify";
import type { QueryHistory } from "../types";
import { activeWorkspaceId } from "./workspaces";

export const queryHistory = writable<QueryHistory[]>([]);

export async function loadHistory(): Promise<void> {
  const workspaceId = get(activeWorkspaceId);
  if (!workspaceId) return;
  try {
    queryHistory.set((await bridge.GetQueryHistory(workspaceId, 100)) ?? []);
  } catch (e) {
    console.error("Failed to fetch query history", e);
  }
}

export async function clearHistory(): Promise<void> {
  try {
    await bridge.ClearQueryHistory(get(activeWorkspaceId));
    queryHistory.set([]);
    toast.success("Query history cleared");
  } catch (e) {
    console.error("Failed to clear query history", e);
    toast.error("Failed to clear query history");
  }
}

export async function deleteHistoryEntry(id: string): Promise<void> {
  try {
    await bridge.DeleteQueryHistoryItem(id);
    queryHistory.update((list) => list.filter((h) => h.id !== id));
    toast.success("Item deleted");
  } catch (e) {
    console.error("Failed to delete history item", e);
    toast.error("Failed to delete history item");
  }
}

export async function recordHistory(connectionId: string, database: string, query: string): Promise<void> {
  const workspaceId = get(activeWorkspaceId);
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
    console.error("Failed to save query history", e);
    return;
  }
  await loadHistory();
}
