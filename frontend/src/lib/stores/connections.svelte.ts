// The workspace's connections and what is known of each server's databases
// and tables. Each map is replaced whole on a change, so readers see every
// change and never a half-made one.
import { log } from "../log";
import { toast } from "../notify";
import type { Connection, ConnectResult, Database, Environment, Table } from "../types";
import { openDialog } from "./dialogs.svelte";
import { openTab, reordered } from "./tabs.svelte";

class ConnectionStore {
  // Insertion order is the explorer's order.
  #all = $state.raw(new Map<string, Connection>());
  #databases = $state.raw(new Map<string, Database[]>());
  // A database without an entry has not been loaded yet.
  #tables = $state.raw(new Map<string, Map<string, Table[]>>());

  get all(): ReadonlyMap<string, Connection> {
    return this.#all;
  }
  get list(): Connection[] {
    return [...this.#all.values()];
  }
  get(id: string | null | undefined): Connection | undefined {
    return id ? this.#all.get(id) : undefined;
  }
  has(id: string): boolean {
    return this.#all.has(id);
  }
  databases(connectionId: string): Database[] | undefined {
    return this.#databases.get(connectionId);
  }
  tables(connectionId: string, database: string): Table[] | undefined {
    return this.#tables.get(connectionId)?.get(database);
  }

  setAll(map: Map<string, Connection>): void {
    this.#all = map;
  }
  get databaseMap(): Map<string, Database[]> {
    return this.#databases;
  }
  setDatabaseMap(map: Map<string, Database[]>): void {
    this.#databases = map;
  }
  get tableMap(): Map<string, Map<string, Table[]>> {
    return this.#tables;
  }
  setTableMap(map: Map<string, Map<string, Table[]>>): void {
    this.#tables = map;
  }
}

export const connections = new ConnectionStore();

// The connection dialog's form. The port is the field's text, checked
// before anything is sent; `tls` is what TLS checks ("off" for none).
export interface ConnectionForm {
  id: string;
  workspace_id: string;
  name: string;
  driver: string;
  host: string;
  port: string;
  user: string;
  pass: string;
  db: string;
  tls: "off" | "require" | "verify-ca" | "verify-full";
  ssl_ca: string;
  ssl_cert: string;
  ssl_key: string;
  save_password: boolean;
  read_only: boolean;
  environment: Environment;
}

// Each kind's port; a file has none.
export function defaultPort(driver: string): string {
  if (driver === "postgres") return "5432";
  if (driver === "mysql") return "3306";
  return "";
}

export function defaultConnectionForm(driver = "mysql"): ConnectionForm {
  return {
    id: "",
    workspace_id: "default",
    name: "",
    driver,
    host: "",
    port: defaultPort(driver),
    user: "",
    pass: "",
    db: "",
    tls: "off",
    ssl_ca: "",
    ssl_cert: "",
    ssl_key: "",
    save_password: false,
    read_only: false,
    environment: "",
  };
}

export function upsertConnection(connection: Connection): void {
  connections.setAll(new Map(connections.all).set(connection.id, connection));
}

export function setConnections(list: Connection[] | null | undefined): void {
  connections.setAll(new Map((list ?? []).map((c) => [c.id, c])));
}

export function findConnection(id: string): Connection | null {
  return connections.get(id) ?? null;
}

export function removeConnection(id: string): void {
  if (!connections.has(id)) return;
  const next = new Map(connections.all);
  next.delete(id);
  connections.setAll(next);
}

// Rebuilds the order (the explorer's drag and drop).
export function reorderConnections(ids: string[]): void {
  const list = connections.list;
  const next = reordered(list, ids);
  if (next !== list) connections.setAll(new Map(next.map((c) => [c.id, c])));
}

export function setDatabases(connectionId: string, list: Database[] | null | undefined): void {
  connections.setDatabaseMap(new Map(connections.databaseMap).set(connectionId, list ?? []));
}

export function setTables(connectionId: string, database: string, list: Table[] | null | undefined): void {
  const perDatabase = new Map(connections.tableMap.get(connectionId) ?? []);
  perDatabase.set(database, list ?? []);
  connections.setTableMap(new Map(connections.tableMap).set(connectionId, perDatabase));
}

// Forgets a database's table list so that the explorer shows it loading.
export function forgetTables(connectionId: string, database: string): void {
  const perDatabase = connections.tableMap.get(connectionId);
  if (!perDatabase?.has(database)) return;
  const copy = new Map(perDatabase);
  copy.delete(database);
  connections.setTableMap(new Map(connections.tableMap).set(connectionId, copy));
}

export function applyConnectResult(result: ConnectResult): void {
  const connection = result.connection;
  if (!connection) {
    log.info("No connection info returned from ConnectResult", result);
    return;
  }
  // Shown once, with this answer: a password the backend could not keep
  // (no keyring) works for this run only.
  if (result.warning) toast.warning(`Connected, but ${result.warning}`);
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
  openDialog.connection(null);
}

export function openEditConnectionDialog(connectionId: string): void {
  openDialog.connection(connectionId);
}
