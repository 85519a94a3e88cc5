// The open tabs: what the tab bar shows (`tabs`) and what each tab works on
// (`sessions`), both keyed by the tab id, which is the backend session id
// wherever the backend opened one. All operations here are synchronous and
// ignore ids they do not hold, so a late answer for a re-keyed tab is dropped.
import { derived, get, writable, type Writable } from "svelte/store";
import type { SQLResult } from "../types";

export type TabKind = "query" | "table-data" | "table-structure";
export type Orientation = "vertical" | "horizontal";
export type SessionStatus = "idle" | "running" | "done" | "error" | "cancelled" | "disconnected";

export interface TabEntry {
  id: string;
  title: string;
  isDirty: boolean;
  orientation: string;
  // Any text may come back from the local store; unknown kinds show as queries.
  type: string;
  tableName?: string;
}

export interface SessionEntry {
  id: string;
  connectionId: string;
  poolKey: string;
  database: string;
  query: string;
  status: SessionStatus;
  results?: SQLResult[];
  error?: string;
  savedQueryPath?: string;
}

export const tabs = writable<Map<string, TabEntry>>(new Map());
export const activeTabId = writable<string | null>(null);
export const activeTab = derived([tabs, activeTabId], ([$tabs, $id]) =>
  $id === null ? null : ($tabs.get($id) ?? null),
);

export const sessions = writable<Map<string, SessionEntry>>(new Map());
export const activeSessionId = writable<string | null>(null);
export const activeSession = derived([sessions, activeSessionId], ([$sessions, $id]) =>
  $id === null ? null : ($sessions.get($id) ?? null),
);

// A random version-4 UUID. randomUUID exists only in secure contexts, which
// a page served from the program's own scheme may not be.
export function newId(): string {
  if (typeof crypto.randomUUID === "function") return crypto.randomUUID();
  const b = crypto.getRandomValues(new Uint8Array(16));
  b[6] = (b[6] & 0x0f) | 0x40;
  b[8] = (b[8] & 0x3f) | 0x80;
  const h = [...b].map((x) => x.toString(16).padStart(2, "0")).join("");
  return `${h.slice(0, 8)}-${h.slice(8, 12)}-${h.slice(12, 16)}-${h.slice(16, 20)}-${h.slice(20)}`;
}

// Replaces one entry with a changed copy; nothing is written (and nobody is
// told) when the id is unknown or no field changes.
function patch<T extends object>(store: Writable<Map<string, T>>, id: string, change: Partial<T>): void {
  const map = get(store);
  const entry = map.get(id);
  if (!entry) return;
  const keys = Object.keys(change) as (keyof T)[];
  if (keys.every((k) => entry[k] === change[k])) return;
  const next = new Map(map);
  next.set(id, { ...entry, ...change });
  store.set(next);
}

// Moves an entry to a new key at the same place in the order; `rewrite`
// adjusts the value to its new key.
export function rekey<T>(
  store: Writable<Map<string, T>>,
  oldId: string,
  newKey: string,
  rewrite: (value: T) => T,
): boolean {
  const map = get(store);
  if (oldId === newKey || !map.has(oldId)) return false;
  const next = new Map<string, T>();
  for (const [k, v] of map) {
    if (k === oldId) next.set(newKey, rewrite(v));
    else if (k !== newKey) next.set(k, v);
  }
  store.set(next);
  return true;
}

export function openTab(
  id?: string | null,
  connectionId?: string | null,
  poolKey?: string | null,
  database?: string | null,
  kind: string = "query",
  tableName?: string,
  title: string = "New Query",
): string {
  const tabId = id || newId();
  const previousTab = get(activeTab);
  const previousSession = get(activeSession);
  const orientation = previousTab?.orientation || "vertical";

  const tab: TabEntry = { id: tabId, title, isDirty: kind === "query", orientation, type: kind };
  if (tableName !== undefined) tab.tableName = tableName;
  const nextTabs = new Map(get(tabs));
  nextTabs.set(tabId, tab);
  tabs.set(nextTabs);
  activeTabId.set(tabId);

  let conn = connectionId ?? "";
  let pool = poolKey ?? "";
  let db = database ?? "";
  if (!conn && !pool && !db && previousSession) {
    conn = previousSession.connectionId;
    pool = previousSession.poolKey;
    db = previousSession.database;
  }
  const session: SessionEntry = {
    id: tabId,
    connectionId: conn,
    poolKey: pool,
    database: db,
    query: kind === "query" ? "\n\n\n\n" : "",
    status: conn ? "idle" : "disconnected",
  };
  putSession(session);
  activeSessionId.set(tabId);
  return tabId;
}

export function activateTab(id: string | null): void {
  activeTabId.set(id);
  activeSessionId.set(id);
}

export function removeTab(id: string): void {
  const map = get(tabs);
  if (!map.has(id)) return;
  if (get(activeTabId) === id) {
    const order = [...map.keys()];
    const at = order.indexOf(id);
    activateTab(order[at + 1] ?? order[at - 1] ?? null);
  }
  const next = new Map(map);
  next.delete(id);
  tabs.set(next);
}

export function setTabDirty(id: string, flag: boolean): void {
  patch(tabs, id, { isDirty: flag });
}

export function setTabTitle(id: string, title: string): void {
  patch(tabs, id, { title });
}

export function setTabOrientation(id: string, orientation: string): void {
  patch(tabs, id, { orientation });
}

// The map with its entries in the order of `ids`; entries that `ids` does
// not name keep their relative order at the end. Answers the same map when
// the order does not change.
export function reordered<T>(map: Map<string, T>, ids: string[]): Map<string, T> {
  const next = new Map<string, T>();
  for (const id of ids) {
    const entry = map.get(id);
    if (entry !== undefined) next.set(id, entry);
  }
  for (const [id, entry] of map) if (!next.has(id)) next.set(id, entry);
  const before = [...map.keys()];
  return [...next.keys()].every((k, i) => k === before[i]) ? map : next;
}

// The tab bar's drag and drop.
export function reorderTabs(ids: string[]): void {
  const map = get(tabs);
  const next = reordered(map, ids);
  if (next !== map) tabs.set(next);
}

export function renameTabId(oldId: string, newKey: string): void {
  if (rekey(tabs, oldId, newKey, (t) => ({ ...t, id: newKey })) && get(activeTabId) === oldId) {
    activeTabId.set(newKey);
  }
}

export function putSession(entry: SessionEntry): void {
  const next = new Map(get(sessions));
  next.set(entry.id, entry);
  sessions.set(next);
}

export function removeSession(id: string): void {
  const map = get(sessions);
  if (!map.has(id)) return;
  const next = new Map(map);
  next.delete(id);
  sessions.set(next);
}

export function setSessionConnection(id: string, connectionId: string): void {
  patch(sessions, id, { connectionId, database: "", poolKey: "" });
}

export function setSessionPoolAndDatabase(id: string, poolKey: string, database: string): void {
  patch(sessions, id, { poolKey, database });
}

export function setSessionQuery(id: string, text: string): void {
  patch(sessions, id, { query: text });
}

export function setSessionSavedQueryPath(id: string, path: string): void {
  patch(sessions, id, { savedQueryPath: path });
}

export function setSessionStatus(id: string, status: SessionStatus): void {
  patch(sessions, id, { status });
}

export function setSessionError(id: string, message: string): void {
  patch(sessions, id, { error: message });
}

export function setSessionResults(id: string, results: SQLResult[]): void {
  const map = get(sessions);
  const entry = map.get(id);
  if (!entry) return;
  const { error: _dropped, ...rest } = entry;
  const next = new Map(map);
  next.set(id, { ...rest, results });
  sessions.set(next);
}

export function renameSessionId(oldId: string, newKey: string): void {
  if (rekey(sessions, oldId, newKey, (s) => ({ ...s, id: newKey })) && get(activeSessionId) === oldId) {
    activeSessionId.set(newKey);
  }
}
