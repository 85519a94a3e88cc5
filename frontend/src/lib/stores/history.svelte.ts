// The active workspace's query history.
import * as bridge from "../bridge";
import { log } from "../log";
import { toast } from "../notify";
import type { QueryHistory } from "../types";
import { connections } from "./connections.svelte";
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
        x.createdAt === y.createdAt &&
        x.connectionName === y.connectionName &&
        x.failed === y.failed &&
        x.error === y.error &&
        x.duration === y.duration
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

// How a run went, for its history entry.
export interface RunOutcome {
  // The first error: of the call, or of a statement.
  error?: string;
  // Whole microseconds from the start of the run to its answer.
  duration?: number;
}

// A server's message can quote a whole script back; the entry keeps the
// start of it.
const ERROR_KEPT = 1000;

// Writes a history entry, by default into the active workspace; a run names
// the workspace it started in. The connection's name is kept with it, so an
// entry still says where it ran once the connection is gone.
export async function recordHistory(
  connectionId: string,
  database: string,
  query: string,
  workspaceId: string = workspaces.activeId,
  outcome: RunOutcome = {},
): Promise<void> {
  if (!workspaceId || query.trim() === "") return;
  const error = outcome.error ?? "";
  try {
    await bridge.SaveQueryHistory({
      id: "",
      workspaceId,
      connectionId,
      database,
      query,
      createdAt: new Date().toISOString(),
      connectionName: connections.get(connectionId)?.name ?? "",
      failed: outcome.error !== undefined,
      error: error.length > ERROR_KEPT ? `${error.slice(0, ERROR_KEPT)}…` : error,
      duration: outcome.duration === undefined ? null : Math.max(0, Math.round(outcome.duration)),
    });
  } catch (e) {
    log.error("Failed to save query history", e);
    return;
  }
  await loadHistory();
}
