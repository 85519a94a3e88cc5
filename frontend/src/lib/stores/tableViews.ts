// The settings of a table-data tab: which table, its filters, sorts and
// page. The view is kept on the tab; its JSON text is the tab's saved payload.
import * as bridge from "../bridge";
import { log } from "../log";
import { dbKind, tableSelectSql, type TableFilter, type TableSort } from "../sql";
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

export async function runTableView(tab: Tab): Promise<void> {
  const view = tab.tableView;
  if (!view) return;
  let select: string;
  try {
    select = buildTableSelect(tab)!;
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
    const results = (await bridge.RunQuery(sessionId, select)) ?? [];
    if (!tab.owns(sessionId)) return;
    setSessionResults(tab, results);
    tab.status = "done";
  } catch (e) {
    if (!tab.owns(sessionId)) return;
    tab.status = "error";
    tab.error = bridge.errorText(e);
  }
}
