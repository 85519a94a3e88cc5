// The row source of each result of a tab. A result the backend holds in
// more rows than its first page is read through pages fetched with its
// handle; the sources live with the tab (a tab switch keeps what was
// fetched) and are let go when a run replaces the results.
import * as bridge from "$lib/bridge";
import type { Tab } from "$lib/stores/tabs.svelte";
import type { CellValue, SQLResult } from "$lib/types";
import { HeldRows, PagedRows, type RowSource } from "./rowSource.svelte";

interface Held {
  results: readonly SQLResult[] | undefined;
  sources: Map<SQLResult, RowSource>;
}

export function sourceFor(tab: Tab, result: SQLResult): RowSource {
  const held = tab.local<Held>("results.sources", () => ({ results: undefined, sources: new Map() }));
  if (held.results !== tab.results) {
    for (const source of held.sources.values()) (source as Partial<PagedRows>).dispose?.();
    held.results = tab.results;
    held.sources = new Map();
  }
  let source = held.sources.get(result);
  if (!source) {
    source = makeSource(tab.sessionId, result);
    held.sources.set(result, source);
  }
  return source;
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
  const handle = result.handle;
  // The backend may answer fewer rows than asked (very large ones): the rest
  // of the page is asked for from where the answer stopped.
  const fetch = async (offset: number, n: number) => {
    const out: CellValue[][] = [];
    while (out.length < n) {
      const part = await bridge.FetchRows(sessionId, handle, offset + out.length, n - out.length);
      if (!part || part.length === 0) break;
      for (const row of part) out.push(row);
    }
    return out;
  };
  return new PagedRows(columns, rows, count, fetch, { pageSize: fetchedPageRows });
}

// The number of rows a result has (held by the backend or here).
export function rowCountOf(result: SQLResult): number {
  return result.row_count ?? result.rows?.length ?? 0;
}
