// Tab operations that go through the backend: closing, opening a new query
// tab from the active one, switching a tab's database and reconnecting.
import * as bridge from "../bridge";
import { errorText } from "../bridge";
import { log } from "../log";
import { toast } from "../notify";
import { applyConnectResult, connections, openEditConnectionDialog, setTables } from "./connections.svelte";
import { confirm } from "./dialogs.svelte";
import { forgetSessionState, holdsTransaction, settleTransactions } from "./sessionState";
import { saveTabs } from "./tabPersistence.svelte";
import { runTableView } from "./tableViews";
import { openTab, removeTab, tabs, type Tab } from "./tabs.svelte";
import { withHostKeyTrust } from "./sshHostKeys";

function closeSession(sessionId: string): void {
  if (!sessionId) return;
  bridge.CloseSession(sessionId).catch((e) => log.error("Failed to close session:", e));
}

// The full close: the tab leaves the bar, its saved copy and its backend
// session go. Work saved nowhere yet (row edits, a table design) is dropped
// only when the user says so, and an open transaction is committed or
// rolled back as the user says (one question covers both).
export async function closeTab(id: string): Promise<void> {
  const tab = tabs.get(id);
  if (!tab) return;
  if (holdsTransaction(tab)) {
    const alsoLost = tab.hasUnsavedWork ? `Its unsaved changes will be lost too.` : undefined;
    if (!(await settleTransactions([tab], { action: "Close tab", alsoLost })) || tab.closed) return;
  } else if (tab.hasUnsavedWork) {
    const discard = await confirm({
      title: "Close tab with unsaved changes?",
      description: `Your changes in "${tab.title}" have not been saved and will be lost.`,
      confirmLabel: "Close Tab",
      destructive: true,
    });
    if (!discard || tab.closed) return;
  }
  removeTab(id);
  bridge.DeleteSavedTab(id).catch((e) => log.error("Failed to delete saved tab:", e));
  closeSession(tab.sessionId);
}

// The tab bar's plus button and Mod-t: a new query tab on the active tab's
// connection and database, with a session of its own.
export async function openNewTab(): Promise<void> {
  const active = tabs.active;
  if (!active) return;
  log.info("Creating new tab for connection:", active.connectionId);
  try {
    const result = await bridge.NewQueryTab(active.connectionId, active.database);
    openTab(result.session_id, active.connectionId, result.pool_key, result.database);
  } catch (e) {
    log.error("Failed to open new tab:", e);
  }
}

export async function switchDatabase(tab: Tab, database: string): Promise<void> {
  if (tab.closed) return;
  const sessionId = tab.sessionId;
  const connectionId = tab.connectionId;
  try {
    const poolKey = await bridge.SetActiveDatabase(sessionId, database);
    if (tab.owns(sessionId)) {
      tab.poolKey = poolKey;
      tab.database = database;
      void saveTabs();
    }
  } catch (e) {
    log.error("Error switching database:", e);
    if (tab.owns(sessionId)) toast.error(errorText(e));
  }
  try {
    const list = await bridge.ListTables(connectionId, database);
    setTables(connectionId, database, list);
  } catch (e) {
    log.error("Failed to list tables:", e);
  }
}

// Gives a tab a new backend session on `connectionId`; the tab keeps its
// place, title, text and table view.
export async function reconnectSession(tab: Tab, connectionId: string): Promise<void> {
  if (tab.closed) return;
  const rememberedDatabase = tab.database;
  const oldSession = tab.sessionId;
  tab.status = "running";
  try {
    const result = await withHostKeyTrust(() => bridge.ConnectByID(connectionId));
    if (tab.closed || tab.sessionId !== oldSession) {
      // The tab went away or was reconnected by another call meanwhile.
      closeSession(result.session_id);
      return;
    }
    tab.sessionId = result.session_id;
    forgetSessionState(tab);
    // The session the tab leaves belongs to nobody now; it may hold a
    // connection of its own.
    if (oldSession && oldSession !== result.session_id) closeSession(oldSession);
    if (rememberedDatabase && rememberedDatabase !== result.database) {
      await switchDatabase(tab, rememberedDatabase);
    } else {
      tab.poolKey = result.pool_key;
      tab.database = result.database;
    }
    tab.status = "idle";
    applyConnectResult(result);
    if (tab.type === "table-data") await runTableView(tab);
  } catch (e) {
    log.error("Reconnect failed:", e);
    tab.status = "disconnected";
    if (connections.has(connectionId)) openEditConnectionDialog(connectionId);
  }
}

// The overlay's "Reconnect": every disconnected tab of the connection, one
// after another.
export async function reconnectConnection(connectionId: string): Promise<void> {
  if (!connections.has(connectionId)) {
    toast.error("Cannot reconnect: connection no longer exists.");
    return;
  }
  const waiting = tabs.list.filter((t) => t.connectionId === connectionId && t.status === "disconnected");
  for (const tab of waiting) await reconnectSession(tab, connectionId);
}

// The window's Close button: tabs with open transactions are settled first.
export async function quitApplication(): Promise<void> {
  if (!(await settleTransactions(tabs.list, { action: "Quit" }))) return;
  await bridge.Quit();
}
