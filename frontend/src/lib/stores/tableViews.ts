// The settings of a table-data tab: which table, its filters, sorts and
// page. The view is kept on the tab; its JSON text is the tab's saved payload.
import * as bridge from "../bridge";
import { log } from "../log";
import type { Column } from "../types";
import { connections } from "./connections.svelte";
import { setSessionResults, type Tab } from "./tabs.svelte";

export interface TableFilter {
  column: string;
  operator: string;
  value: string;
  logic: string;
}

export interface TableSort {
  column: string;
  direction: string;
}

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

function quoteIdentifier(driver: string, name: string): string {
  const q = driver === "mysql" ? "`" : '"';
  return q + name.replaceAll(q, q + q) + q;
}

function quoteValue(value: string): string {
  return `'${value.replaceAll("'", "''")}'`;
}

export function buildTableSelect(tab: Tab): string | undefined {
  const view = tab.tableView;
  if (!view) return undefined;
  const driver = connections.get(tab.connectionId)?.driver ?? "mysql";
  const q = (name: string) => quoteIdentifier(driver, name);

  let sql = `SELECT * FROM ${q(view.tableName)}`;
  const filters = view.filters ?? [];
  if (filters.length > 0) {
    const clauses = filters.map((f, i) => {
      const op = String(f.operator).toUpperCase();
      const clause =
        op === "IS NULL" || op === "IS NOT NULL"
          ? `${q(f.column)} ${f.operator}`
          : `${q(f.column)} ${f.operator} ${quoteValue(String(f.value ?? ""))}`;
      return i === 0 ? clause : ` ${f.logic || "AND"} ${clause}`;
    });
    sql += ` WHERE ${clauses.join("")}`;
  }
  const sorts = view.sorts ?? [];
  if (sorts.length > 0) {
    sql += ` ORDER BY ${sorts.map((s) => `${q(s.column)} ${s.direction}`).join(", ")}`;
  }
  return `${sql} LIMIT ${view.limit} OFFSET ${view.offset}`;
}

export async function runTableView(tab: Tab): Promise<void> {
  const view = tab.tableView;
  const select = buildTableSelect(tab);
  if (!view || select === undefined) return;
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
