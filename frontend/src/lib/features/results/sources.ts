// The row source of each result of a tab. A result the backend holds in
// more rows than its first page is read through pages fetched with its
// handle; the sources live with the tab (a tab switch keeps what was
// fetched) and are let go when a run replaces the results.
import * as bridge from "$lib/bridge";
import type { Tab } from "$lib/stores/tabs.svelte";
import type { CellValue, SQLResult } from "$lib/types";
import { ResultFind } from "./resultFind.svelte";
import { ResultSort } from "./resultSort.svelte";
import { HeldRows, PagedRows, type RowSource } from "./rowSource.svelte";
import type { HeaderSort } from "./sorting";

interface Held {
  results: readonly SQLResult[] | undefined;
  sources: Map<SQLResult, RowSource>;
  sorts: Map<SQLResult, ResultSort>;
  finds: Map<SQLResult, ResultFind>;
}

const dispose = (source: RowSource | null | undefined) => (source as Partial<PagedRows> | null | undefined)?.dispose?.();

function heldOf(tab: Tab): Held {
  const held = tab.local<Held>("results.sources", () => ({ results: undefined, sources: new Map(), sorts: new Map(), finds: new Map() }));
  if (held.results !== tab.results) {
    for (const source of held.sources.values()) dispose(source);
    for (const sort of held.sorts.values()) dispose(sort.source);
    held.results = tab.results;
    held.sources = new Map();
    held.sorts = new Map();
    held.finds = new Map();
  }
  return held;
}

// The rows of a result as the grid shows them: sorted when its headers
// sorted it. Reading it inside a derived follows a sort.
export function sourceFor(tab: Tab, result: SQLResult): RowSource {
  const held = heldOf(tab);
  const sorted = held.sorts.get(result)?.source;
  if (sorted) return sorted;
  let source = held.sources.get(result);
  if (!source) {
    source = makeSource(tab.sessionId, result);
    held.sources.set(result, source);
  }
  return source;
}

// How a result is sorted (kept with the tab until the next run).
export function sortOf(tab: Tab, result: SQLResult): ResultSort {
  const held = heldOf(tab);
  let sort = held.sorts.get(result);
  if (!sort) {
    sort = new ResultSort();
    held.sorts.set(result, sort);
  }
  return sort;
}

// The find bar of a result (kept with the tab until the next run); null for
// a result the backend does not hold.
export function findOf(tab: Tab, result: SQLResult): ResultFind | null {
  if (!result.handle) return null;
  const held = heldOf(tab);
  let find = held.finds.get(result);
  if (!find) {
    find = new ResultFind(tab.sessionId, result.handle);
    held.finds.set(result, find);
  }
  return find;
}

// Has the backend sort the result's rows and shows them so: the grid reads
// the sorted rows through a new source; no keys shows them as they came.
// Throws the backend's error, leaving the sort as it was.
export async function sortResult(tab: Tab, result: SQLResult, keys: readonly HeaderSort<number>[], ignoreCase: boolean): Promise<void> {
  if (!result.handle) throw new Error("the result is no longer held; run the query again");
  const sort = sortOf(tab, result);
  const sessionId = tab.sessionId;
  sort.busy = true;
  try {
    await bridge.SortResult(
      sessionId,
      result.handle,
      keys.map((k) => ({ column: k.key, descending: k.descending })),
      { ignore_case: ignoreCase },
    );
    if (sortOf(tab, result) !== sort) return;  // a new run replaced the result meanwhile
    dispose(sort.source);
    sort.keys = keys;
    sort.source = keys.length === 0 ? null : sortedSource(sessionId, result);
  } finally {
    sort.busy = false;
  }
}

// Every row read from the backend in its order: the result's first page
// is no longer its first rows.
function sortedSource(sessionId: string, result: SQLResult): RowSource {
  return new PagedRows(result.columns ?? [], [], rowCountOf(result), pageFetcher(sessionId, result.handle!), { pageSize: fetchedPageRows });
}

// Rows fetched at a time. Small enough that the rows for where a scrollbar
// drag stops come in one quick answer (the view shows about 40), large
// enough that a wheel scroll asks rarely.
export const fetchedPageRows = 250;

export function makeSource(sessionId: string, result: SQLResult): RowSource {
  const columns = result.columns ?? [];
  const rows = result.rows ?? [];
  const count = result.row_count ?? rows.length;
  if (!result.handle || count <= rows.length) return new HeldRows(columns, rows);
  return new PagedRows(columns, rows, count, pageFetcher(sessionId, result.handle), { pageSize: fetchedPageRows });
}

// The backend may answer fewer rows than asked (very large ones): the rest
// of the page is asked for from where the answer stopped.
function pageFetcher(sessionId: string, handle: string) {
  return async (offset: number, n: number) => {
    const out: CellValue[][] = [];
    while (out.length < n) {
      const part = await bridge.FetchRows(sessionId, handle, offset + out.length, n - out.length);
      if (!part || part.length === 0) break;
      for (const row of part) out.push(row);
    }
    return out;
  };
}

// The number of rows a result has (held by the backend or here).
export function rowCountOf(result: SQLResult): number {
  return result.row_count ?? result.rows?.length ?? 0;
}
