// The settings of each table-data tab: which table, its filters, sorts and
// page. The view's JSON text is the tab's saved payload.
import { get, writable } from "svelte/store";
import * as bridge from "../bridge";
import type { Column } from "../types";
import { connections } from "./connections";
import { rekey, sessions, setSessionError, setSessionQuery, setSessionResults, setSessionStatus } from "./tabs";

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

export const tableViews = writable<Map<string, TableView>>(new Map());

export function newTableView(tableName: string): TableView {
  return { tableName, filters: [], sorts: [], limit: 50, offset: 0 };
}

export function setTableView(tabId: string, view: TableView): void {
  const next = new Map(get(tableViews));
  next.set(tabId, view);
  tableViews.set(next);
}

export function initTableView(tabId: string, tableName: string): void {
  if (get(tableViews).has(tabId)) return;
  setTableView(tabId, newTableView(tableName));
}

// Takes a saved payload back; answers whether it was a table view.
export function restoreTableView(tabId: string, text: string): boolean {
  const trimmed = text.trim();
  if (!trimmed.startsWith("{")) return false;
  let parsed: unknown;
  try {
    parsed = JSON.parse(trimmed);
  } catch {
    return false;
  }
  if (parsed === null || typeof parsed !== "object" || !("tableName" in parsed)) return false;
  setTableView(tabId, parsed as TableView);
  return true;
}

export function renameTableViewId(oldId: string, newKey: string): void {
  rekey(tableViews, oldId, newKey, (v) => v);
}

// The payload: the whole view as compact JSON, keys in the view's order.
export function tableViewPayload(view: TableView): string {
  return JSON.stringify(view);
}

function quoteIdentifier(driver: string, name: string): string {
  return driver === "mysql" ? `\`${name}\`` : `"${name}"`;
}

function quoteValue(value: string): string {
  return `'${value.replaceAll("'", "''")}'`;
}

export function buildTableSelect(tabId: string): string | undefined {
  const view = get(tableViews).get(tabId);
  const session = get(sessions).get(tabId);
  if (!view || !session) return undefined;
  const driver = get(connections).get(session.connectionId)?.driver ?? "mysql";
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

export async function runTableView(tabId: string): Promise<void> {
  const view = get(tableViews).get(tabId);
  const session = get(sessions).get(tabId);
  const select = buildTableSelect(tabId);
  if (!view || !session || select === undefined) return;

  setSessionQuery(tabId, tableViewPayload(view));
  setSessionStatus(tabId, "running");

  if (!view.columns) {
    try {
      const columns = (await bridge.ListColumns(session.connectionId, session.database, view.tableName)) ?? [];
      const current = get(tableViews).get(tabId);
      if (current) setTableView(tabId, { ...current, columns });
    } catch (e) {
      console.error("Failed to load columns", e);
    }
  }

  try {
    const results = (await bridge.RunQuery(tabId, select)) ?? [];
    setSessionResults(tabId, results);
    setSessionStatus(tabId, "done");
  } catch (e) {
    setSessionStatus(tabId, "error");
    setSessionError(tabId, bridge.errorText(e));
  }
}
