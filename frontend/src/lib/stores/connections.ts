// The workspace's connections and what is known of each server's databases
// and tables, plus the connection dialog's form and flags.
import { get, writable } from "svelte/store";
import type { Connection, ConnectResult, Database, Table } from "../types";
import { openTab, reordered } from "./tabs";

// Insertion order is the explorer's order.
export const connections = writable<Map<string, Connection>>(new Map());
export const databases = writable<Map<string, Database[]>>(new Map());
// A database without an entry has not been loaded yet.
export const tables = writable<Map<string, Map<string, Table[]>>>(new Map());

export interface ConnectionForm {
  id: string;
  workspace_id: string;
  name: string;
  driver: string;
  host: string;
  port: number;
  user: string;
  pass: string;
  db: string;
  ssl: boolean;
  save_password: boolean;
}

export function defaultConnectionForm(): ConnectionForm {
  return {
    id: "",
    workspace_id: "default",
    name: "",
    driver: "mysql",
    host: "",
    port: 3306,
    user: "",
    pass: "",
    db: "",
    ssl: false,
    save_password: false,
  };
}

export const connectionConfig = writable<ConnectionForm>(defaultConnectionForm());
export const openModalConnection = writable(false);
export const editConnectionId = writable<string | null>(null);

export function upsertConnection(connection: Connection): void {
  const next = new Map(get(connections));
  next.set(connection.id, connection);
  connections.set(next);
}

export function setConnections(list: Connection[] | null | undefined): void {
  connections.set(new Map((list ?? []).map((c) => [c.id, c])));
}

export function findConnection(id: string): Connection | null {
  return get(connections).get(id) ?? null;
}

export function removeConnection(id: string): void {
  const map = get(connections);
  if (!map.has(id)) return;
  const next = new Map(map);
  next.delete(id);
  connections.set(next);
}

// Rebuilds `connections` in the given order (the explorer's drag and drop).
export function reorderConnections(ids: string[]): void {
  const map = get(connections);
  const next = reordered(map, ids);
  if (next !== map) connections.set(next);
}

export function setDatabases(connectionId: string, list: Database[] | null | undefined): void {
  const next = new Map(get(databases));
  next.set(connectionId, list ?? []);
  databases.set(next);
}

export function setTables(connectionId: string, database: string, list: Table[] | null | undefined): void {
  const next = new Map(get(tables));
  const perDatabase = new Map(next.get(connectionId) ?? []);
  perDatabase.set(database, list ?? []);
  next.set(connectionId, perDatabase);
  tables.set(next);
}

// Forgets a database's table list so that the explorer shows it loading.
export function forgetTables(connectionId: string, database: string): void {
  const perDatabase = get(tables).get(connectionId);
  if (!perDatabase?.has(database)) return;
  const next = new Map(get(tables));
  const copy = new Map(perDatabase);
  copy.delete(database);
  next.set(connectionId, copy);
  tables.set(next);
}

export function applyConnectResult(result: ConnectResult): void {
  const connection = result.connection;
  if (!connection) {
    console.log("No connection info returned from ConnectResult", result);
    return;
  }
  upsertConnection(connection);
  setDatabases(connection.id, result.databases);
  if (result.tables) {
    setTables(connection.id, result.database, result.tables[result.database] ?? []);
  }
}

// A result without `connection` only logs (in applyConnectResult) and opens
// no tab.
export function applyConnectResultAndOpenTab(result: ConnectResult): void {
  applyConnectResult(result);
  if (result.connection) {
    openTab(result.session_id, result.connection.id, result.pool_key, result.database);
  }
}

export function openNewConnectionDialog(): void {
  editConnectionId.set(null);
  openModalConnection.set(true);
}

export function openEditConnectionDialog(connectionId: string): void {
  editConnectionId.set(connectionId);
  openModalConnection.set(true);
}
