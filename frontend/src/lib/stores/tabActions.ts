// Tab operations that go through the backend: closing (and reopening what
// was closed), opening a new query tab from the active one, duplicating,
// switching a tab's database and reconnecting.
import * as bridge from "../bridge";
import { errorText } from "../bridge";
import { shortcutText } from "../keymap";
import { log } from "../log";
import { toast } from "../notify";
import type { ConnectResult } from "../types";
import { applyConnectResult, connections, openEditConnectionDialog, setTables } from "./connections.svelte";
import { confirm } from "./dialogs.svelte";
import { forgetSessionState, holdsTransaction, settleTransactions } from "./sessionState";
import { currentText, isQueryTab } from "./editorText";
import { settings } from "./settings.svelte";
import { saveTabs } from "./tabPersistence.svelte";
import { runTableView, type TableView } from "./tableViews";
import { activateTab, openTab, removeTab, reorderTabs, tabs, type Tab } from "./tabs.svelte";
import { withHostKeyTrust } from "./sshHostKeys";

function closeSession(sessionId: string): void {
  if (!sessionId) return;
  bridge.CloseSession(sessionId).catch((e) => log.error("Failed to close session:", e));
}

// Whether closing a query tab with text saved nowhere asks first (the
// setting "Ask before closing a tab with unsaved text"; on unless turned off).
export function asksBeforeClosingText(): boolean {
  return settings.current?.tabs?.ask_before_close !== false;
}

// What closing the tab would lose, one sentence each; empty when nothing.
// A query tab's text counts when it is not saved to a file and not blank.
export function closeWarnings(tab: Tab): string[] {
  const warnings: string[] = [];
  if (isQueryTab(tab) && asksBeforeClosingText()) {
    const text = currentText(tab);
    if (tab.isDirty && text.trim() !== "") warnings.push(`"${tab.title}" holds text that is not saved to a file.`);
  }
  if (tab.hasUnsavedWork) warnings.push(`Your changes in "${tab.title}" have not been saved and will be lost.`);
  return warnings;
}

// What is kept of a closed tab to open it again.
interface TabSnapshot {
  index: number;
  title: string;
  type: string;
  tableName: string | undefined;
  connectionId: string;
  database: string;
  query: string;
  savedQueryPath: string | undefined;
  orientation: string;
  isDirty: boolean;
  tableView: TableView | undefined;
}

// The last closed tabs, newest last.
export const closedTabLimit = 20;
let closedTabs: TabSnapshot[] = [];

function snapshot(tab: Tab): TabSnapshot {
  return {
    index: tabs.list.indexOf(tab),
    title: tab.title,
    type: tab.type,
    tableName: tab.tableName,
    connectionId: tab.connectionId,
    database: tab.database,
    query: tab.type === "table-data" || tab.type === "table-structure" ? tab.query : currentText(tab),
    savedQueryPath: tab.savedQueryPath,
    orientation: tab.orientation,
    isDirty: tab.isDirty,
    tableView: tab.tableView,
  };
}

// A closed tab of another workspace is not reopened in this one.
export function forgetClosedTabs(): void {
  closedTabs = [];
}

export function closedTabCount(): number {
  return closedTabs.length;
}

// Takes the tab out for good: its snapshot goes on the reopen stack, its
// saved copy and its backend session go.
function finishClose(tab: Tab): void {
  if (tab.closed) return;
  closedTabs.push(snapshot(tab));
  if (closedTabs.length > closedTabLimit) closedTabs = closedTabs.slice(-closedTabLimit);
  removeTab(tab.id);
  bridge.DeleteSavedTab(tab.id).catch((e) => log.error("Failed to delete saved tab:", e));
  closeSession(tab.sessionId);
}

const reopenHint = () => `${shortcutText("reopenTab")} reopens a closed tab with its text.`;

// The full close. Work saved nowhere yet (a query's text, row edits, a
// table design) is dropped only when the user says so, in one question.
export async function closeTab(id: string): Promise<void> {
  const tab = tabs.get(id);
  if (!tab) return;
  const warnings = closeWarnings(tab);
  if (holdsTransaction(tab)) {
    // One question: the transaction's, saying what else goes with the tab.
    const alsoLost = tab.hasUnsavedWork
      ? "Its unsaved changes will be lost too."
      : warnings.length > 0
        ? "Its text, saved nowhere, goes with it."
        : undefined;
    if (!(await settleTransactions([tab], { action: "Close tab", alsoLost })) || tab.closed) return;
  } else if (warnings.length > 0) {
    const textOnly = !tab.hasUnsavedWork;
    const discard = await confirm({
      title: textOnly ? "Close tab with unsaved text?" : "Close tab with unsaved changes?",
      description: textOnly ? `${warnings.join(" ")} ${reopenHint()}` : warnings.join(" "),
      confirmLabel: "Close Tab",
      destructive: true,
    });
    if (!discard || tab.closed) return;
  }
  finishClose(tab);
}

// Closes several tabs with one question for all that hold unsaved work.
export async function closeTabs(ids: readonly string[]): Promise<void> {
  const list = ids.map((id) => tabs.get(id)).filter((t): t is Tab => t !== undefined);
  if (list.length === 0) return;
  const holding = list.filter((t) => closeWarnings(t).length > 0);
  if (list.some(holdsTransaction)) {
    const alsoLost = holding.length > 0 ? `What is not saved in ${holding.map((t) => `"${t.title}"`).join(", ")} will be lost.` : undefined;
    if (!(await settleTransactions(list, { action: list.length === 1 ? "Close tab" : "Close tabs", alsoLost }))) return;
  } else if (holding.length > 0) {
    const names = holding.map((t) => `"${t.title}"`).join(", ");
    const discard = await confirm({
      title: holding.length === 1 ? "Close a tab with unsaved work?" : `Close ${holding.length} tabs with unsaved work?`,
      description: `What is not saved in ${names} will be lost.`,
      confirmLabel: list.length === 1 ? "Close Tab" : "Close Tabs",
      destructive: true,
    });
    if (!discard) return;
  }
  for (const tab of list) finishClose(tab);
}

export function closeOtherTabs(id: string): Promise<void> {
  return closeTabs(tabs.ids().filter((other) => other !== id));
}

export function closeTabsToTheRight(id: string): Promise<void> {
  const ids = tabs.ids();
  const at = ids.indexOf(id);
  return at < 0 ? Promise.resolve() : closeTabs(ids.slice(at + 1));
}

export function closeAllTabs(): Promise<void> {
  return closeTabs(tabs.ids());
}

// Opens a tab like the snapshot at its place in the bar: with a session of
// its own on the same connection and database when that can be had,
// otherwise disconnected (its text is kept either way).
async function openFrom(s: TabSnapshot): Promise<Tab> {
  let opened: ConnectResult | null = null;
  if (s.connectionId && connections.has(s.connectionId)) {
    try {
      opened = await withHostKeyTrust(() => bridge.NewQueryTab(s.connectionId, s.database));
    } catch (e) {
      log.error("Failed to open a session for the tab:", e);
    }
  }
  const tab = opened
    ? openTab(opened.session_id, s.connectionId, opened.pool_key, opened.database, s.type, s.tableName, s.title)
    : openTab(null, s.connectionId || null, "", s.database, s.type, s.tableName, s.title);
  if (!opened) {
    tab.connectionId = s.connectionId;
    tab.database = s.database;
    tab.poolKey = "";
    tab.status = "disconnected";
  }
  tab.orientation = s.orientation;
  tab.query = s.query;
  tab.isDirty = s.isDirty;
  // One tab per saved query: a second one is a copy, not the file.
  if (s.savedQueryPath && !tabs.list.some((t) => t !== tab && t.savedQueryPath === s.savedQueryPath)) {
    tab.savedQueryPath = s.savedQueryPath;
  } else if (s.savedQueryPath) {
    tab.isDirty = s.query.trim() !== "";
  }
  if (s.tableView) tab.tableView = { ...s.tableView };
  const ids = tabs.ids().filter((id) => id !== tab.id);
  ids.splice(Math.max(0, Math.min(s.index, ids.length)), 0, tab.id);
  reorderTabs(ids);
  return tab;
}

// Mod-Shift-T: the tab closed last, with its text, where it was.
export async function reopenClosedTab(): Promise<void> {
  const s = closedTabs.pop();
  if (!s) return;
  await openFrom(s);
}

// A copy of the tab right after it: same connection, database, text or
// table view, with a session of its own. It is no saved query's tab.
export async function duplicateTab(id: string): Promise<void> {
  const tab = tabs.get(id);
  if (!tab) return;
  const s = snapshot(tab);
  s.index += 1;
  s.savedQueryPath = undefined;
  s.isDirty = isQueryTab(tab) && s.query.trim() !== "";
  await openFrom(s);
}

// Mod-Tab and Mod-Shift-Tab, around the ends.
export function activateNeighbourTab(step: 1 | -1): void {
  const ids = tabs.ids();
  if (ids.length === 0) return;
  const at = tabs.activeId === null ? -1 : ids.indexOf(tabs.activeId);
  activateTab(ids[(at + step + ids.length) % ids.length]);
}

// Alt+1 to Alt+8: that tab; Alt+9: the last one.
export function activateTabAt(n: number): void {
  const ids = tabs.ids();
  if (ids.length === 0) return;
  const id = n >= 9 ? ids[ids.length - 1] : ids[n - 1];
  if (id !== undefined) activateTab(id);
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
    if (tab.type === "table-data") await runTableView(tab, { fresh: true });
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
