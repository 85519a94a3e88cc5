// The settings of a table-data tab: which table, its filters, sorts and
// page. The view is kept on the tab; its JSON text is the tab's saved payload.
import * as bridge from "../bridge";
import { log } from "../log";
import { bound, dbKind, tableSelectSql, type BoundStatement, type TableFilter, type TableSort } from "../sql";
import type { Column } from "../types";
import { connections } from "./connections.svelte";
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
};

// "51 - 100"
export function rangeText(v: TableView): string {
  return `${v.offset + 1} - ${v.offset + v.limit}`;
}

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
  return tableSelectSql(kind, view);
}

// The same SELECT as it runs: filter values bound, not written into it.
function boundTableSelect(tab: Tab, view: TableView): BoundStatement {
  const kind = dbKind(connections.get(tab.connectionId)?.driver) ?? "mysql";
  return bound(kind, (w) => tableSelectSql(kind, view, w));
}

export async function runTableView(tab: Tab): Promise<void> {
  const view = tab.tableView;
  if (!view) return;
  let select: BoundStatement;
  try {
    select = boundTableSelect(tab, view);
  } catch (e) {
    tab.status = "error";
    tab.error = bridge.errorText(e);
    return;
  }
  const sessionId = tab.sessionId;

  tab.query = tableViewPayload(view);
  tab.status = "running";

  if (!view.columns) {
    try {
      const columns = (await bridge.ListColumns(tab.connectionId, tab.database, view.tableName)) ?? [];
      if (tab.tableView) tab.tableView = { ...tab.tableView, columns };
    } catch (e) {
      log.error("Failed to load columns", e);
    }
  }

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
