// The settings of a table-data tab: which table, its filters, sorts and
// page. The view is kept on the tab; its JSON text is the tab's saved payload.
import * as bridge from "../bridge";
import { log } from "../log";
import { bound, dbKind, keyColumns, tableSelectSql, type BoundStatement, type TableFilter, type TableSort } from "../sql";
import type { Column } from "../types";
import { connections } from "./connections.svelte";
import { countRows } from "./tableCount.svelte";
import { setSessionResults, type Tab } from "./tabs.svelte";

export type { TableFilter, TableSort };

export interface TableView {
  tableName: string;
  filters: TableFilter[];
  sorts: TableSort[];
  limit: number;
  offset: number;
  columns?: Column[];
}

export function newTableView(tableName: string): TableView {
  return { tableName, filters: [], sorts: [], limit: 50, offset: 0 };
}

export const PAGE_SIZES = [50, 100, 500, 1000] as const;

export function newFilter(): TableFilter {
  return { column: "", operator: "=", value: "", logic: "AND" };
}

export function newSort(): TableSort {
  return { column: "", direction: "ASC" };
}

// The view's edits, each a new record (the tab holds the view raw). A line
// is inserted after `after`, or at the end without it.
function inserted<T>(list: readonly T[], item: T, after?: number): T[] {
  const at = after === undefined ? list.length : after + 1;
  return [...list.slice(0, at), item, ...list.slice(at)];
}

export const viewEdits = {
  addFilter: (v: TableView, after?: number): TableView => ({ ...v, filters: inserted(v.filters ?? [], newFilter(), after) }),
  removeFilter: (v: TableView, i: number): TableView => ({ ...v, filters: (v.filters ?? []).filter((_, k) => k !== i) }),
  changeFilter: (v: TableView, i: number, patch: Partial<TableFilter>): TableView => ({
    ...v,
    filters: (v.filters ?? []).map((f, k) => (k === i ? { ...f, ...patch } : f)),
  }),
  addSort: (v: TableView, after?: number): TableView => ({ ...v, sorts: inserted(v.sorts ?? [], newSort(), after) }),
  removeSort: (v: TableView, i: number): TableView => ({ ...v, sorts: (v.sorts ?? []).filter((_, k) => k !== i) }),
  changeSort: (v: TableView, i: number, patch: Partial<TableSort>): TableView => ({
    ...v,
    sorts: (v.sorts ?? []).map((s, k) => (k === i ? { ...s, ...patch } : s)),
  }),
  // Undefined when there is no page before this one.
  previousPage: (v: TableView): TableView | undefined =>
    v.offset >= v.limit ? { ...v, offset: v.offset - v.limit } : undefined,
  nextPage: (v: TableView): TableView => ({ ...v, offset: v.offset + v.limit }),
  pageSize: (v: TableView, limit: number): TableView => ({ ...v, limit, offset: 0 }),
  // Page `page` (from 1).
  toPage: (v: TableView, page: number): TableView => ({ ...v, offset: Math.max(0, Math.floor(page) - 1) * v.limit }),
};

// What the pager shows: the true range of the rows on the page, and the
// total when known ("1 - 50 of 80", "51 - 100 of about 1,200,000").
export function rangeText(offset: number, shown: number, total: number | null, about = false): string {
  const n = (x: number) => x.toLocaleString("en-US");
  const of = total === null ? "" : ` of ${about ? "about " : ""}${n(total)}`;
  if (shown <= 0) return offset === 0 ? "No rows" : `No rows past ${n(offset)}`;
  return `${n(offset + 1)} - ${n(offset + shown)}${of}`;
}

// Whether a page follows this one: not when the page came back short, nor
// when an exact count says this page holds the last row.
export function hasNextPage(v: TableView, shown: number, total: number | null, about: boolean): boolean {
  if (shown < v.limit) return false;
  if (total !== null && !about) return v.offset + v.limit < total;
  return true;
}

// What a run's filters and sorts were, to tell a changed view from a page turn.
function shapeKey(v: TableView): string {
  return JSON.stringify([v.filters ?? [], v.sorts ?? []]);
}
const ranShape = new WeakMap<Tab, string>();

export function initTableView(tab: Tab, tableName: string): void {
  if (!tab.tableView) tab.tableView = newTableView(tableName);
}

// Takes a saved payload back; answers whether it was a table view.
export function restoreTableView(tab: Tab, text: string): boolean {
  const trimmed = text.trim();
  if (!trimmed.startsWith("{")) return false;
  let parsed: unknown;
  try {
    parsed = JSON.parse(trimmed);
  } catch {
    return false;
  }
  if (parsed === null || typeof parsed !== "object" || !("tableName" in parsed)) return false;
  tab.tableView = parsed as TableView;
  return true;
}

// The payload: the whole view as compact JSON, keys in the view's order.
export function tableViewPayload(view: TableView): string {
  return JSON.stringify(view);
}

// The view's SELECT on the tab's kind of database (MySQL's quoting when the
// connection is no longer known). Throws SqlBuildError for a view that
// cannot be written safely (an unknown operator, say).
export function buildTableSelect(tab: Tab): string | undefined {
  const view = tab.tableView;
  if (!view) return undefined;
  const kind = dbKind(connections.get(tab.connectionId)?.driver) ?? "mysql";
  return tableSelectSql(kind, ordered(view));
}

// The view with its rows in key order when no sort is chosen. A name listed
// twice (same-named tables of two schemas) is no key.
function ordered(view: TableView): TableView & { orderKey: string[] } {
  const columns = view.columns ?? [];
  const ambiguous = new Set(columns.map((c) => c.name)).size !== columns.length;
  return { ...view, orderKey: ambiguous ? [] : keyColumns(columns).map((c) => c.name) };
}

// The same SELECT as it runs: filter values bound, not written into it.
function boundTableSelect(tab: Tab, view: TableView): BoundStatement {
  const kind = dbKind(connections.get(tab.connectionId)?.driver) ?? "mysql";
  return bound(kind, (w) => tableSelectSql(kind, ordered(view), w));
}

// Runs the tab's view. Filters or sorts changed since the last run start at
// the first page again. `fresh` counts the rows again too (Refresh, a save);
// otherwise a count of the same filters is kept.
export async function runTableView(tab: Tab, options: { fresh?: boolean } = {}): Promise<void> {
  let view = tab.tableView;
  if (!view) return;
  const shape = shapeKey(view);
  const before = ranShape.get(tab);
  if (before !== undefined && before !== shape && view.offset !== 0) {
    view = { ...view, offset: 0 };
    tab.tableView = view;
  }
  ranShape.set(tab, shape);
  const sessionId = tab.sessionId;

  tab.query = tableViewPayload(view);
  tab.status = "running";

  // The key orders the rows when no sort is chosen: the columns come first.
  if (!view.columns) {
    try {
      const columns = (await bridge.ListColumns(tab.connectionId, tab.database, view.tableName)) ?? [];
      if (tab.tableView) tab.tableView = { ...tab.tableView, columns };
    } catch (e) {
      log.error("Failed to load columns", e);
    }
  }

  let select: BoundStatement;
  try {
    select = boundTableSelect(tab, tab.tableView ?? view);
  } catch (e) {
    tab.status = "error";
    tab.error = bridge.errorText(e);
    return;
  }
  void countRows(tab, { fresh: options.fresh });

  try {
    const results = (await bridge.RunQuery(sessionId, select.sql, select.params)) ?? [];
    if (!tab.owns(sessionId)) return;
    setSessionResults(tab, results);
    tab.status = "done";
  } catch (e) {
    if (!tab.owns(sessionId)) return;
    tab.status = "error";
    tab.error = bridge.errorText(e);
  }
}
