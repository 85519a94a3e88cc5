// How many rows a data tab's filters leave, for its pager. The count runs
// beside the page's SELECT on a session of its own (a sibling of the tab's:
// cancelling it leaves the page alone, and the page's held results stay),
// and is kept while only the page changes. A table too large to count
// quickly shows the server's estimate instead, until the user asks for the
// exact figure.
import * as bridge from "../bridge";
import { log } from "../log";
import { bound, dbKind, tableCountSql, tableEstimateSql } from "../sql";
import type { CellValue } from "../types";
import { connections } from "./connections.svelte";
import type { TableView } from "./tableViews";
import type { Tab } from "./tabs.svelte";

// Past this many rows (by the estimate) a table is not counted on its own.
export const countLimit = 500_000;

export class RowCount {
  // The rows counted; null while unknown.
  total = $state<number | null>(null);
  // `total` is the server's estimate, not a count.
  about = $state(false);
  counting = $state(false);
  // The last count was stopped by the user, or failed (`failure` says why).
  stopped = $state(false);
  failure = $state<string | null>(null);
  // What `total` counts: the table and its filters.
  key = "";
  // The count's own session while it runs.
  session = "";
  // Bumped by every new count and cancel: a late answer of an older one is
  // dropped.
  run = 0;
}

export function rowCountOf(tab: Tab): RowCount {
  return tab.local("table-data.count", () => new RowCount());
}

function countKey(view: TableView): string {
  return JSON.stringify([view.tableName, (view as { schema?: string }).schema ?? "", view.filters ?? []]);
}

function whole(value: CellValue | undefined): number | null {
  const n = typeof value === "string" ? Number(value) : value;
  return typeof n === "number" && Number.isFinite(n) ? Math.trunc(n) : null;
}

function closeCountSession(id: string): void {
  if (id) bridge.CloseSession(id).catch((e) => log.error("Failed to close the count's session:", e));
}

// Counts the rows of the tab's view unless the same filters were counted
// already. `fresh` counts again anyway (Refresh, a save); `exact` counts even
// a table too large to count on its own.
export async function countRows(tab: Tab, options: { fresh?: boolean; exact?: boolean } = {}): Promise<void> {
  const view = tab.tableView;
  if (!view || !tab.sessionId || tab.closed) return;
  const c = rowCountOf(tab);
  const key = countKey(view);
  if (!options.fresh && !options.exact && c.key === key && (c.counting || c.total !== null || c.stopped)) return;
  cancelCount(tab, false);
  const run = ++c.run;
  c.key = key;
  c.total = null;
  c.about = false;
  c.stopped = false;
  c.failure = null;
  c.counting = true;
  const kind = dbKind(connections.get(tab.connectionId)?.driver) ?? "mysql";

  let session = "";
  try {
    session = (await bridge.NewTab(tab.sessionId)).session_id;
  } catch (e) {
    log.error("Failed to open a session for counting rows:", e);
    if (run === c.run) {
      c.counting = false;
      c.failure = bridge.errorText(e);
    }
    return;
  }
  if (run !== c.run || tab.closed) {
    closeCountSession(session);
    return;
  }
  c.session = session;
  try {
    // Names and filter values go as bound values, as the page's do.
    const estimate =
      (view.filters?.length ?? 0) === 0 && !options.exact && tableEstimateSql(kind, view) !== undefined
        ? bound(kind, (w) => tableEstimateSql(kind, view, w)!)
        : undefined;
    if (estimate) {
      const [answer] = (await bridge.RunQuery(session, estimate.sql, estimate.params)) ?? [];
      const n = whole(answer?.rows?.[0]?.[0]);
      if (run !== c.run) return;
      if (n !== null && n >= countLimit) {
        c.total = n;
        c.about = true;
        return;
      }
    }
    const counting = bound(kind, (w) => tableCountSql(kind, view, w));
    const [answer] = (await bridge.RunQuery(session, counting.sql, counting.params)) ?? [];
    if (run !== c.run) return;
    if (answer?.error) throw new Error(answer.error);
    c.total = whole(answer?.rows?.[0]?.[0]);
  } catch (e) {
    if (run !== c.run) return;
    log.error("Failed to count rows:", e);
    c.failure = bridge.errorText(e);
    c.stopped = true;
  } finally {
    // A cancel closes the session itself.
    if (run === c.run) {
      c.counting = false;
      c.session = "";
      closeCountSession(session);
    }
  }
}

// Stops a count under way; `byUser` leaves the pager saying so.
export function cancelCount(tab: Tab, byUser = true): void {
  const c = rowCountOf(tab);
  if (!c.counting) return;
  c.run++;
  c.counting = false;
  if (byUser) c.stopped = true;
  const session = c.session;
  c.session = "";
  if (!session) return;
  bridge
    .CancelQuery(session)
    .catch((e) => log.error("Failed to cancel the count:", e))
    .finally(() => closeCountSession(session));
}
