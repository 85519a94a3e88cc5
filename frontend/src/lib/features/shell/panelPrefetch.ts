// The saved queries' and the history's lists, fetched and made ready to
// draw when a workspace opens, so that the first show of their panel only
// paints. Each panel still asks for its list again when shown.
import { buildTree, indexItems } from "$lib/features/saved-queries/tree";
import { warmHistory } from "$lib/features/history/entries";
import { loadHistory, queryHistory } from "$lib/stores/history.svelte";
import { loadSavedQueries, savedQueries } from "$lib/stores/savedQueries.svelte";

export async function prefetchPanels(workspaceId: string): Promise<void> {
  await Promise.all([
    loadSavedQueries(workspaceId).then(() => void buildTree(indexItems(savedQueries.items))),
    loadHistory().then(() => warmHistory(queryHistory.entries)),
  ]);
}

// Runs `work` when the page is idle (at the latest after `timeout` ms);
// answers the function that cancels it.
export function whenIdle(work: () => void, timeout = 2000): () => void {
  if (typeof requestIdleCallback === "function") {
    const handle = requestIdleCallback(work, { timeout });
    return () => cancelIdleCallback(handle);
  }
  const timer = setTimeout(work, 200);
  return () => clearTimeout(timer);
}

// Runs `work` once the next frame has been painted; answers the function
// that cancels it.
export function afterPaint(work: () => void): () => void {
  let timer: ReturnType<typeof setTimeout> | undefined;
  const frame = requestAnimationFrame(() => (timer = setTimeout(work, 0)));
  return () => {
    cancelAnimationFrame(frame);
    clearTimeout(timer);
  };
}
