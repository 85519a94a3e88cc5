// The administration the explorer's menus offer: removing a connection,
// creating, editing and dropping databases, renaming and dropping tables.
// Each runs one backend call, says how it went in a toast, and brings the
// explorer's lists and the open tabs up to date.
import * as bridge from "$lib/bridge";
import { log } from "$lib/log";
import { toast } from "$lib/notify";
import {
  applyConnectResult,
  applyConnectResultAndOpenTab,
  connections,
  removeConnection,
  setTables,
} from "$lib/stores/connections.svelte";
import { confirm } from "$lib/stores/dialogs.svelte";
import { forgetSessionState, settleTransactions } from "$lib/stores/sessionState";
import { removeTab, tabs, tabsOfConnection } from "$lib/stores/tabs.svelte";

function closeSession(sessionId: string): void {
  if (!sessionId) return;
  bridge.CloseSession(sessionId).catch((e) => log.error("Failed to close session:", e));
}

// A fresh look at the connection's databases. The refresh opens a backend
// session that nothing uses, so it is closed again at once.
async function refreshDatabases(connectionId: string): Promise<void> {
  try {
    const result = await bridge.ConnectByID(connectionId);
    applyConnectResult(result);
    closeSession(result.session_id);
  } catch {
    // The lists keep what they showed.
  }
}

async function refreshTables(connectionId: string, database: string): Promise<void> {
  try {
    setTables(connectionId, database, await bridge.ListTables(connectionId, database));
  } catch {
    // The list keeps what it showed.
  }
}

export async function removeConnectionEntry(connectionId: string): Promise<void> {
  const name = connections.get(connectionId)?.name ?? "";
  const sure = await confirm({
    title: "Are you absolutely sure?",
    description: `This action cannot be undone. This will permanently delete the connection "${name}" from your workspace.`,
    confirmLabel: "Continue",
    destructive: true,
  });
  if (!sure) return;
  if (!(await settleTransactions(tabsOfConnection(connectionId), { action: "Delete connection" }))) return;
  log.info("Deleting connection with ID:", connectionId);
  try {
    await bridge.DeleteConnection(connectionId);
  } catch (e) {
    log.error("Failed to delete connection:", e);
    return;
  }
  // Its tabs stay open, disconnected; their sessions end.
  for (const tab of tabsOfConnection(connectionId)) {
    const sessionId = tab.sessionId;
    tab.status = "disconnected";
    tab.sessionId = "";
    tab.poolKey = "";
    forgetSessionState(tab);
    closeSession(sessionId);
  }
  removeConnection(connectionId);
  toast.success("Connection deleted successfully!");
}

export async function createDatabase(connectionId: string, name: string, collation: string): Promise<void> {
  try {
    await bridge.CreateDatabase(connectionId, name.trim(), collation);
  } catch (e) {
    log.error("Failed to create database:", e);
    toast.error(`Failed to create database: ${bridge.errorText(e)}`);
    return;
  }
  toast.success(`Database '${name}' created successfully`);
  await refreshDatabases(connectionId);
}

export async function editDatabase(
  connectionId: string,
  name: string,
  newName: string,
  collation: string,
): Promise<void> {
  try {
    await bridge.EditDatabase(connectionId, name, newName.trim(), collation);
  } catch (e) {
    log.error("Failed to edit database:", e);
    toast.error(`Failed to edit database: ${bridge.errorText(e)}`);
    return;
  }
  toast.success("Database updated successfully");
  try {
    applyConnectResultAndOpenTab(await bridge.ConnectByID(connectionId));
  } catch {
    // The lists keep what they showed.
  }
}

export async function dropDatabase(connectionId: string, name: string): Promise<void> {
  try {
    await bridge.DropDatabase(connectionId, name);
  } catch (e) {
    log.error("Failed to drop database:", e);
    toast.error(`Failed to drop database: ${bridge.errorText(e)}`);
    return;
  }
  toast.success(`Database '${name}' dropped successfully`);
  for (const tab of [...tabs.list]) {
    if (tab.connectionId === connectionId && tab.database === name) removeTab(tab.id);
  }
  await refreshDatabases(connectionId);
}

export async function renameTable(connectionId: string, database: string, table: string, newName: string): Promise<void> {
  const target = newName.trim();
  try {
    await bridge.RenameTable(connectionId, database, table, target);
  } catch (e) {
    log.error("Failed to rename table:", e);
    toast.error(`Failed to rename table: ${bridge.errorText(e)}`);
    return;
  }
  toast.success(`Table renamed to '${target}' successfully`);
  await refreshTables(connectionId, database);
}

export async function dropTable(connectionId: string, database: string, table: string): Promise<void> {
  try {
    await bridge.DropTable(connectionId, database, table);
    toast.success(`Table '${table}' dropped successfully`);
    for (const tab of [...tabs.list]) {
      if (tab.connectionId === connectionId && tab.database === database && tab.tableName === table) {
        removeTab(tab.id);
      }
    }
    setTables(connectionId, database, await bridge.ListTables(connectionId, database));
  } catch (e) {
    log.error("Failed to drop table:", e);
    toast.error(`Failed to drop table: ${bridge.errorText(e)}`);
  }
}

// The create and edit dialogs share one list, loaded each time either
// opens; a failure keeps the list of the last success.
let collations: string[] = [];

export async function loadCollations(connectionId: string): Promise<string[]> {
  try {
    collations = (await bridge.ListCollations(connectionId)) ?? [];
  } catch (e) {
    log.error("Failed to list collations:", e);
  }
  return collations;
}
