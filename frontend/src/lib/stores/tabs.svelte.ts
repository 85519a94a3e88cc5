// The open tabs. Each tab is one record (`Tab`) with an id that never
// changes; the backend session it works on is a field of it, so a reconnect
// changes that field and everything hung off the tab (its text, results,
// table view, and whatever a feature keeps with `tab.local`) stays put.
//
// Answers from the backend are applied only while they still belong to the
// tab: `tab.owns(sessionId)` is false once the tab was closed or moved to
// another session, and such late answers are dropped.
import { untrack } from "svelte";
import type { SQLResult, TransactionState } from "../types";
import type { TableView } from "./tableViews";

export type TabKind = "query" | "table-data" | "table-structure";
export type Orientation = "vertical" | "horizontal";
export type SessionStatus = "idle" | "running" | "done" | "error" | "cancelled" | "disconnected";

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

// Feature state kept with a tab that can hold work saved nowhere yet (row
// edits, a table design): closing the tab asks before it is dropped.
export interface HoldsUnsavedWork {
  readonly hasUnsavedWork: boolean;
}

function holdsUnsavedWork(value: unknown): value is HoldsUnsavedWork {
  return typeof value === "object" && value !== null && "hasUnsavedWork" in value;
}

export class Tab {
  readonly id: string;

  // What the tab bar shows. `type` may be any text read back from the local
  // store; unknown kinds show as queries.
  title = $state("New Query");
  isDirty = $state(false);
  orientation = $state<string>("vertical");
  type = $state<string>("query");
  // The table of a data or structure tab; "" for a structure tab in create mode.
  tableName = $state<string | undefined>(undefined);

  // What the tab works on. `sessionId` is the live backend session, "" when
  // there is none (a restored or connection-less tab).
  sessionId = $state("");
  connectionId = $state("");
  poolKey = $state("");
  database = $state("");
  // The SQL text of a query tab; the table view's JSON for a data tab.
  query = $state("");
  status = $state<SessionStatus>("idle");
  // Results can be large: held as they came, never made deeply reactive, so
  // that editing the text does not touch the grid's readers.
  results = $state.raw<SQLResult[] | undefined>(undefined);
  error = $state<string | undefined>(undefined);
  savedQueryPath = $state<string | undefined>(undefined);
  tableView = $state.raw<TableView | undefined>(undefined);
  // The session's transaction as the backend last reported it (after each
  // run), with when it began (ms since the epoch), and a notice about its
  // connection to show until dismissed (a reconnect, a lost transaction).
  transaction = $state<TransactionState>("none");
  transactionSince = $state<number | null>(null);
  sessionNotice = $state<string | undefined>(undefined);

  // Set when the tab leaves the tab bar.
  closed = false;
  // A query tab the user just opened: its editor takes the focus when it
  // is first shown.
  focusOnShow = false;
  // Per-tab state of the features (editor state, grid scroll and selection,
  // drafts, pending edits), made on first use and kept for the tab's life.
  #locals = new Map<string, unknown>();
  // Counts the locals made, so that readers of `hasUnsavedWork` (the tab
  // bar's dirty mark) hear of one made after they first looked.
  #made = $state(0);

  constructor(id: string) {
    this.id = id;
  }

  // Whether an answer for `sessionId` still belongs to this tab.
  owns(sessionId: string): boolean {
    return !this.closed && sessionId !== "" && this.sessionId === sessionId;
  }

  local<T>(key: string, make: () => T): T {
    if (!this.#locals.has(key)) {
      this.#locals.set(key, make());
      // Made while a component reads its state: counting it is no change
      // that component depends on.
      untrack(() => this.#made++);
    }
    return this.#locals.get(key) as T;
  }

  get hasUnsavedWork(): boolean {
    void this.#made;
    for (const value of this.#locals.values()) {
      if (holdsUnsavedWork(value) && value.hasUnsavedWork) return true;
    }
    return false;
  }

  dropLocal(key: string): void {
    this.#locals.delete(key);
  }
}

class TabList {
  // The order of the tab bar and of persistence.
  #list = $state.raw<Tab[]>([]);
  #activeId = $state<string | null>(null);
  #active = $derived(this.#activeId === null ? null : (this.#list.find((t) => t.id === this.#activeId) ?? null));

  get list(): readonly Tab[] {
    return this.#list;
  }

  get activeId(): string | null {
    return this.#activeId;
  }

  get active(): Tab | null {
    return this.#active;
  }

  get size(): number {
    return this.#list.length;
  }

  get(id: string | null | undefined): Tab | undefined {
    return id ? this.#list.find((t) => t.id === id) : undefined;
  }

  has(id: string): boolean {
    return this.get(id) !== undefined;
  }

  ids(): string[] {
    return this.#list.map((t) => t.id);
  }

  // Internal writers for the operations below.
  setList(list: Tab[]): void {
    this.#list = list;
  }

  setActive(id: string | null): void {
    this.#activeId = id;
  }
}

export const tabs = new TabList();

// Opens a tab and makes it active. `id` is the backend session's id when
// the caller opened one (the tab keeps it as its id too); without one the
// tab gets a fresh id and no session. When connection, pool and database are
// all empty they come from the tab active before.
export function openTab(
  id?: string | null,
  connectionId?: string | null,
  poolKey?: string | null,
  database?: string | null,
  kind: string = "query",
  tableName?: string,
  title: string = "New Query",
): Tab {
  const previous = tabs.active;
  const tab = new Tab(id || newId());
  tab.title = title;
  tab.orientation = previous?.orientation || "vertical";
  tab.type = kind;
  tab.tableName = tableName;

  let conn = connectionId ?? "";
  let pool = poolKey ?? "";
  let db = database ?? "";
  if (!conn && !pool && !db && previous) {
    conn = previous.connectionId;
    pool = previous.poolKey;
    db = previous.database;
  }
  tab.connectionId = conn;
  tab.poolKey = pool;
  tab.database = db;
  // A new tab is empty and clean: there is nothing in it to lose yet.
  tab.query = "";
  tab.focusOnShow = kind === "query";
  tab.status = conn ? "idle" : "disconnected";
  tab.sessionId = conn && id ? id : "";

  tabs.setList([...tabs.list, tab]);
  tabs.setActive(tab.id);
  return tab;
}

// Puts restored tabs in place of all open ones, activating none.
export function replaceTabs(list: Tab[]): void {
  for (const tab of tabs.list) if (!list.includes(tab)) tab.closed = true;
  tabs.setActive(null);
  tabs.setList(list);
}

export function activateTab(id: string | null): void {
  tabs.setActive(id !== null && tabs.has(id) ? id : null);
}

// Takes the tab out of the tab bar; when it was active, the one after it
// (else the one before) becomes active. Its backend session is left alone:
// `closeTab` is the full close.
export function removeTab(id: string): void {
  const list = tabs.list;
  const at = list.findIndex((t) => t.id === id);
  if (at < 0) return;
  if (tabs.activeId === id) activateTab(list[at + 1]?.id ?? list[at - 1]?.id ?? null);
  list[at].closed = true;
  tabs.setList(list.filter((_, i) => i !== at));
}

// The list with its entries in the order of `ids`; entries that `ids` does
// not name keep their relative order at the end. Answers the same list when
// the order does not change.
export function reordered<T extends { id: string }>(list: readonly T[], ids: string[]): readonly T[] {
  const byId = new Map(list.map((t) => [t.id, t]));
  const next: T[] = [];
  for (const id of ids) {
    const entry = byId.get(id);
    if (entry !== undefined && !next.includes(entry)) next.push(entry);
  }
  for (const entry of list) if (!next.includes(entry)) next.push(entry);
  return next.every((t, i) => t === list[i]) ? list : next;
}

// The tab bar's drag and drop.
export function reorderTabs(ids: string[]): void {
  const next = reordered(tabs.list, ids);
  if (next !== tabs.list) tabs.setList([...next]);
}

// A new connection for the tab: its database and pool are those of the
// connection once it connects.
export function setSessionConnection(tab: Tab, connectionId: string): void {
  tab.connectionId = connectionId;
  tab.database = "";
  tab.poolKey = "";
}

// The results of a run; a result clears the last run's error.
export function setSessionResults(tab: Tab, results: SQLResult[]): void {
  tab.results = results;
  tab.error = undefined;
}

// Every tab whose session works on `connectionId`.
export function tabsOfConnection(connectionId: string): Tab[] {
  return tabs.list.filter((t) => t.connectionId === connectionId);
}
