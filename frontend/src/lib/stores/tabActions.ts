// Tab operations that go through the backend: closing, opening a new query
// tab from the active one, switching a tab's database and reconnecting.
import { get } from "svelte/store";
import * as bridge from "../bridge";
import { toast } from "../notify";
import { applyConnectResult, connections, openEditConnectionDialog, setTables } from "./connections";
import { saveTabs } from "./tabPersistence";
import { renameTableViewId, runTableView } from "./tableViews";
import {
  activeSession,
  openTab,
  removeSession,
  removeTab,
  renameSessionId,
  renameTabId,
  sessions,
  setSessionPoolAndDatabase,
  setSessionStatus,
  tabs,
} from "./tabs";

export function closeTab(id: string): void {
  if (!get(tabs).has(id)) return;
  removeTab(id);
  removeSession(id);
  bridge.DeleteSavedTab(id).catch((e) => console.error("Failed to delete saved tab:", e));
  bridge.CloseSession(id).catch((e) => console.error("Failed to close session:", e));
}

// The tab bar's plus button and Mod-t: a new query tab on the active tab's
// connection and database, with a session of its own.
export async function openNewTab(): Promise<void> {
  const session = get(activeSession);
  if (!session) return;
  console.log("Creating new tab for connection:", session.connectionId);
  try {
    const result = await bridge.NewQueryTab(session.connectionId, session.database);
    openTab(result.session_id, session.connectionId, result.pool_key, result.database);
  } catch (e) {
    console.error("Failed to open new tab:", e);
  }
}

export async function switchDatabase(sessionId: string, database: string): Promise<void> {
  const session = get(sessions).get(sessionId);
  if (!session) return;
  try {
    const poolKey = await bridge.SetActiveDatabase(sessionId, database);
    setSessionPoolAndDatabase(sessionId, poolKey, database);
    void saveTabs();
  } catch (e) {
    console.error("Error switching database:", e);
  }
  try {
    const list = await bridge.ListTables(session.connectionId, database);
    setTables(session.connectionId, database, list);
  } catch (e) {
    console.error("Failed to list tables:", e);
  }
}

// Gives a tab a new backend session on `connectionId`; the tab takes the new
// session's id and keeps its place, title, text and table view.
export async function reconnectSession(id: string, connectionId: string): Promise<void> {
  const session = get(sessions).get(id);
  if (!session) return;
  const rememberedDatabase = session.database;
  let currentId = id;
  setSessionStatus(id, "running");
  try {
    const result = await bridge.ConnectByID(connectionId);
    if (result.session_id && result.session_id !== id) {
      renameSessionId(id, result.session_id);
      renameTabId(id, result.session_id);
      renameTableViewId(id, result.session_id);
      currentId = result.session_id;
    }
    if (rememberedDatabase && rememberedDatabase !== result.database) {
      await switchDatabase(currentId, rememberedDatabase);
    } else {
      setSessionPoolAndDatabase(currentId, result.pool_key, result.database);
    }
    setSessionStatus(currentId, "idle");
    applyConnectResult(result);
    if (get(tabs).get(currentId)?.type === "table-data") await runTableView(currentId);
  } catch (e) {
    console.error("Reconnect failed:", e);
    setSessionStatus(currentId, "disconnected");
    if (get(connections).has(connectionId)) openEditConnectionDialog(connectionId);
  }
}

// The overlay's "Reconnect": every disconnected tab of the connection, one
// after another.
export async function reconnectConnection(connectionId: string): Promise<void> {
  if (!get(connections).has(connectionId)) {
    toast.error("Cannot reconnect: connection no longer exists.");
    return;
  }
  const waiting = [...get(sessions).values()]
    .filter((s) => s.connectionId === connectionId && s.status === "disconnected")
    .map((s) => s.id);
  for (const id of waiting) await reconnectSession(id, connectionId);
}
