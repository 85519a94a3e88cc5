// Everything the command palette lists, built when it opens: the tables and
// views of every connected connection, the open tabs (most recently used
// first), saved queries, recent history and every command of the keymap.
import * as bridge from "$lib/bridge";
import { formatKeys, keyEventInit, shortcuts, type ShortcutId } from "$lib/keymap";
import { log } from "$lib/log";
import { toast } from "$lib/notify";
import { connections } from "$lib/stores/connections.svelte";
import { queryHistory } from "$lib/stores/history.svelte";
import { openSavedQuery, savedQueries } from "$lib/stores/savedQueries.svelte";
import { activateTab, openTab, tabs } from "$lib/stores/tabs.svelte";
import { viewTableData, tableKind } from "$lib/features/explorer/explorer-actions";
import type { Table } from "$lib/types";
import { byRecentUse } from "./recentTabs.svelte";

export type PaletteKind = "tab" | "command" | "saved" | "table" | "history";

export interface PaletteItem {
  id: string;
  kind: PaletteKind;
  label: string;
  detail: string;
  // What the search reads, and its lower-case form.
  text: string;
  lower: string;
  keys?: string;
  // What kind of thing it is, shown at the right when it has no keys.
  badge: string;
  // Runs the item; `focused` is what had the focus before the palette.
  run: (focused: Element | null) => void | Promise<void>;
}

// Commands that make no sense from the palette.
const notListed = new Set<ShortcutId>(["commandPalette", "goToTab"]);

// Runs a shortcut as if its keys were pressed where the focus was, so that
// the editor, the grid or the shell does what the keys do there.
export function pressKeys(keys: string, target: Element | null): void {
  const at = target && target.isConnected ? target : document.body;
  at.dispatchEvent(new KeyboardEvent("keydown", keyEventInit(keys)));
}

const badges: Record<PaletteKind, string> = { tab: "Tab", command: "Command", saved: "Saved query", table: "Table", history: "History" };

function item(kind: PaletteKind, id: string, label: string, detail: string, run: PaletteItem["run"], keys?: string, search = label): PaletteItem {
  return { id: `${kind}:${id}`, kind, label, detail, text: search, lower: search.toLowerCase(), run, keys, badge: badges[kind] };
}

export function paletteItems(): PaletteItem[] {
  const out: PaletteItem[] = [];
  for (const tab of byRecentUse(tabs.list)) {
    const where = connections.get(tab.connectionId)?.name ?? "";
    out.push(item("tab", tab.id, tab.title || "Untitled", [where, tab.database].filter(Boolean).join(" · "), () => activateTab(tab.id)));
  }
  for (const [id, s] of Object.entries(shortcuts) as [ShortcutId, (typeof shortcuts)[ShortcutId]][]) {
    if (notListed.has(id)) continue;
    const keys = s.keys[0];
    out.push(item("command", id, s.label, s.area, (focused) => pressKeys(keys, focused), formatKeys(keys)));
  }
  for (const q of savedQueries.items) {
    if (q.itemType === "folder") continue;
    out.push(item("saved", q.id, q.name, q.id.includes("/") ? q.id.slice(0, q.id.lastIndexOf("/")) : "Saved query", () => openSavedQuery(q), undefined, q.id));
  }
  for (const [connectionId, databases] of connections.tableMap) {
    const connection = connections.get(connectionId);
    if (!connection) continue;
    for (const [database, tables] of databases) {
      for (const entry of tableItems(connectionId, connection.name, database, tables)) out.push(entry);
    }
  }
  for (const h of queryHistory.entries.slice(0, 50)) {
    const firstLine = h.query.trim().split("\n")[0].slice(0, 120);
    out.push(item("history", h.id, firstLine, `${h.connectionName ?? connections.get(h.connectionId)?.name ?? ""} · ${h.database}`, () => openHistoryEntry(h.connectionId, h.database, h.query), undefined, h.query.slice(0, 500)));
  }
  return out;
}

// A database's table items, made once per table list (a list is replaced,
// not changed, when it is read again): a palette opened again over 10,000
// tables does not build them anew.
const madeTables = new WeakMap<readonly Table[], { key: string; items: PaletteItem[] }>();

function tableItems(connectionId: string, connectionName: string, database: string, tables: readonly Table[]): PaletteItem[] {
  const key = `${connectionId}\u0000${connectionName}\u0000${database}`;
  const made = madeTables.get(tables);
  if (made && made.key === key) return made.items;
  const items = tables.map((t) => {
    const kind = tableKind(t);
    const entry = item("table", `${connectionId}\u0000${database}\u0000${t.name}`, t.name, `${connectionName} · ${database}`, () => viewTableData(connectionId, database, t.name), undefined, `${database}.${t.name}`);
    entry.badge = kind === "table" ? "Table" : kind === "view" ? "View" : "Materialized view";
    return entry;
  });
  madeTables.set(tables, { key, items });
  return items;
}

// A history entry opens in a new query tab on the connection and database
// it ran on.
async function openHistoryEntry(connectionId: string, database: string, query: string): Promise<void> {
  if (!connections.has(connectionId)) {
    toast.error("The connection of this entry no longer exists");
    return;
  }
  try {
    const result = await bridge.NewQueryTab(connectionId, database);
    const tab = openTab(result.session_id, connectionId, result.pool_key, result.database);
    tab.query = query;
  } catch (e) {
    log.error("Failed to open a history entry:", e);
    toast.error(`Failed to open the query: ${bridge.errorText(e)}`);
  }
}
