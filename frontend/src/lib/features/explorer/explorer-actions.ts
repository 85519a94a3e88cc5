// What the explorer's rows and menus do: connect, open a database, open
// query, data and structure tabs, and keep the connections' order. Each
// action calls the backend first and changes the stores with its answer.
import * as bridge from "$lib/bridge";
import { log } from "$lib/log";
import { toast } from "$lib/notify";
import {
  applyConnectResultAndOpenTab,
  connections,
  forgetTables,
  reorderConnections,
  setTables,
} from "$lib/stores/connections.svelte";
import { initTableView, runTableView } from "$lib/stores/tableViews";
import { openTab } from "$lib/stores/tabs.svelte";
import type { Table } from "$lib/types";
import { withHostKeyTrust } from "$lib/stores/sshHostKeys";
import { isReadOnly, readOnlyTexts } from "$lib/features/safety/readOnly";

// Tables in name order on every kind (servers answer them in their own
// order): without regard to case, numbers by value.
const collator = new Intl.Collator(undefined, { sensitivity: "base", numeric: true });
export function byName(list: readonly Table[]): Table[] {
  return [...list].sort((a, b) => collator.compare(a.name, b.name) || (a.name < b.name ? -1 : a.name > b.name ? 1 : 0));
}

// How the explorer draws a table: the kind text differs by server ("VIEW",
// "view", "SYSTEM VIEW", "MATERIALIZED VIEW").
export function tableKind(table: Table): "table" | "view" | "materialized" {
  const type = (table.type ?? "").toUpperCase();
  if (type.includes("MATERIALIZED")) return "materialized";
  return type.includes("VIEW") ? "view" : "table";
}

// Connects a stored connection from its menu and opens a query tab on the
// new session. Answers whether it connected.
export async function connectConnection(connectionId: string): Promise<boolean> {
  log.info("Connecting to connection with ID:", connectionId);
  try {
    const result = await withHostKeyTrust(() => bridge.ConnectByID(connectionId));
    applyConnectResultAndOpenTab(result);
    toast.success("Connected successfully!");
    return true;
  } catch (e) {
    log.error("Connection failed:", e);
    toast.error(`Connection failed: ${bridge.errorText(e)}`);
    return false;
  }
}

// Lists a database's tables afresh: the list shows "Loading..." until the
// answer, even when it was loaded before.
export async function loadTables(connectionId: string, database: string): Promise<void> {
  forgetTables(connectionId, database);
  try {
    const list = await bridge.ListTables(connectionId, database);
    setTables(connectionId, database, list);
  } catch (e) {
    log.error("Failed to list tables for", connectionId, database, e);
    toast.error(`Failed to load tables: ${bridge.errorText(e)}`);
    setTables(connectionId, database, []);
  }
}

export async function queryDatabase(connectionId: string, database: string): Promise<void> {
  if (!connections.has(connectionId)) {
    log.error("Connection not found for ID:", connectionId);
    return;
  }
  try {
    const result = await bridge.NewQueryTab(connectionId, database);
    openTab(result.session_id, connectionId, result.pool_key, result.database);
    const listed = result.tables?.[database];
    if (listed) setTables(connectionId, database, listed);
  } catch (e) {
    log.error("Failed to open query tab:", e);
  }
}

// "Run SQL File..." on a database: once a file is chosen, a query tab opens
// on the database and the file runs on its session. The feature (and its
// dialog) loads when first used.
export async function runSqlFileOn(connectionId: string, database: string): Promise<void> {
  const { runSqlFile } = await import("$lib/features/run-file");
  await runSqlFile(async () => {
    try {
      const result = await bridge.NewQueryTab(connectionId, database);
      openTab(result.session_id, connectionId, result.pool_key, result.database);
      return result.session_id;
    } catch (e) {
      log.error("Failed to open query tab:", e);
      toast.error(`Failed to run SQL file: ${bridge.errorText(e)}`);
      return "";
    }
  }, { connectionId, database });
}

// "Import Data..." on a table and "Import File into New Table..." on a
// database; a new table shows in the list once rows went in. The feature
// (and its dialog) loads when first used.
export async function importDataOn(connectionId: string, database: string, table?: string): Promise<void> {
  const { importDataFile } = await import("$lib/features/data-import");
  await importDataFile({
    connectionId,
    database,
    table,
    onimported: () => {
      if (table === undefined) void loadTables(connectionId, database);
    },
  });
}

export async function createTableTab(connectionId: string, database: string): Promise<void> {
  if (isReadOnly(connectionId)) {
    toast.error(readOnlyTexts.admin);
    return;
  }
  try {
    const result = await bridge.NewQueryTab(connectionId, database);
    openTab(result.session_id, connectionId, result.pool_key, database, "table-structure", "", "Create Table");
  } catch (e) {
    log.error("Failed to create table tab:", e);
    toast.error(`Failed to open create table: ${bridge.errorText(e)}`);
  }
}

export async function viewTableData(connectionId: string, database: string, table: string): Promise<void> {
  try {
    const result = await bridge.NewQueryTab(connectionId, database);
    const tab = openTab(result.session_id, connectionId, result.pool_key, database, "table-data", table, `Data: ${table}`);
    initTableView(tab, table);
    await runTableView(tab);
  } catch (e) {
    log.error("Failed to view data:", e);
    toast.error(`Failed to open data viewer: ${bridge.errorText(e)}`);
  }
}

export async function viewTableStructure(connectionId: string, database: string, table: string): Promise<void> {
  try {
    const result = await bridge.NewQueryTab(connectionId, database);
    openTab(result.session_id, connectionId, result.pool_key, database, "table-structure", table, `Structure: ${table}`);
  } catch (e) {
    log.error("Failed to view table structure:", e);
    toast.error(`Failed to open table structure: ${bridge.errorText(e)}`);
  }
}

// Takes over a new order of the connections and stores it. A failure keeps
// the new order on screen.
export async function saveConnectionOrder(ids: string[]): Promise<void> {
  reorderConnections(ids);
  try {
    await bridge.UpdateConnectionOrders(connections.list.map((c) => c.id));
  } catch (e) {
    log.error("Failed to update connection orders", e);
    toast.error("Failed to save connection order");
  }
}

// Case-insensitive substring match; an empty search matches everything.
export function matches(search: string, ...texts: string[]): boolean {
  const needle = search.trim().toLowerCase();
  return needle === "" || texts.some((t) => t.toLowerCase().includes(needle));
}
