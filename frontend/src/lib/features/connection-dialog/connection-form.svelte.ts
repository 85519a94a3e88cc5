// The connection dialog's form and what its buttons do. The form lives as
// long as the page: reopening "New Connection" shows what was typed last.
import * as bridge from "$lib/bridge";
import { log } from "$lib/log";
import { toast } from "$lib/notify";
import { dbKind } from "$lib/sql";
import {
  applyConnectResultAndOpenTab,
  defaultConnectionForm,
  upsertConnection,
  type ConnectionForm,
} from "$lib/stores/connections.svelte";
import { closeDialog, dialogs } from "$lib/stores/dialogs.svelte";
import { workspaces } from "$lib/stores/workspaces.svelte";
import type { ConnectionConfig } from "$lib/types";

export const drivers = [
  { value: "mysql", label: "MySQL" },
  { value: "postgres", label: "PostgreSQL" },
  { value: "sqlite", label: "SQLite" },
] as const;

// A stored driver value with no label (such as "sqlite3") shows as itself.
export function driverLabel(value: string): string {
  return drivers.find((d) => d.value === value)?.label ?? value;
}

export function isSqlite(driver: string): boolean {
  return dbKind(driver) === "sqlite";
}

// The database every PostgreSQL server has: what an empty "Database" means
// there, since a PostgreSQL connection must name one.
export const postgresDefaultDatabase = "postgres";

class FormState {
  values = $state<ConnectionForm>(defaultConnectionForm());
  // Whether the connection is listed in every workspace.
  global = $state(false);
  // The id the form was last filled for; null for a new connection.
  filledFor: string | null = null;
  busy = $state<"" | "test" | "save">("");
}

export const connectionForm = new FormState();

export function resetForm(): void {
  connectionForm.values = defaultConnectionForm();
  connectionForm.global = false;
}

// Fills the form for editing `editId`, or with the defaults for a new
// connection. Runs when the dialog is made and whenever the edited id
// changes, so reopening "New Connection" keeps what was typed.
export async function fillForm(editId: string | null): Promise<void> {
  if (editId === connectionForm.filledFor) return;
  connectionForm.filledFor = editId;
  if (editId === null) {
    resetForm();
    return;
  }
  try {
    const c = await bridge.GetConnection(editId);
    if (connectionForm.filledFor !== editId || !c) return;
    connectionForm.values = {
      id: c.id,
      workspace_id: c.workspace_id,
      name: c.name,
      driver: c.driver,
      host: c.host,
      port: c.port,
      user: c.user,
      pass: "",
      db: c.db,
      ssl: c.ssl,
      save_password: c.save_password,
    };
    connectionForm.global = c.workspace_id === "global";
  } catch (e) {
    log.error("Failed to load connection for edit:", e);
    toast.error(`Failed to load connection: ${bridge.errorText(e)}`);
  }
}

// What is sent for the form: the workspace it goes to, PostgreSQL's default
// database when none is named, and no TLS for a file.
export function requestOf(values: ConnectionForm, global: boolean, activeWorkspaceId: string): ConnectionConfig {
  const sqlite = isSqlite(values.driver);
  const port = Number.isFinite(values.port) ? values.port : 0;
  let db = values.db;
  if (values.driver === "postgres" && db.trim() === "") db = postgresDefaultDatabase;
  return {
    id: values.id,
    workspace_id: global ? "global" : activeWorkspaceId,
    name: values.name,
    driver: values.driver,
    host: values.host,
    port,
    user: values.user,
    pass: values.pass,
    db,
    ssl: sqlite ? false : values.ssl,
    save_password: sqlite ? false : values.save_password,
  };
}

function request(): ConnectionConfig {
  const req = requestOf(connectionForm.values, connectionForm.global, workspaces.activeId);
  connectionForm.values.workspace_id = req.workspace_id ?? "";
  return req;
}

const editing = () => (dialogs.connection?.editId ?? null) !== null;

export async function testConnection(): Promise<void> {
  log.info("Testing connection...");
  connectionForm.busy = "test";
  try {
    await bridge.TestConnect(request());
    toast.success("Connection successful!");
  } catch (e) {
    log.error("Connection test failed:", e);
    toast.error(`Connection failed: ${bridge.errorText(e)}`);
  } finally {
    connectionForm.busy = "";
  }
}

async function updateStep(connectAfter: boolean): Promise<boolean> {
  log.info("Updating connection...");
  try {
    const updated = await bridge.UpdateConnection(request());
    if (updated) upsertConnection(updated);
    if (!connectAfter) closeDialog("connection");
    toast.success("Connection updated successfully!");
    return true;
  } catch (e) {
    log.error("Update failed:", e);
    toast.error(`Update failed: ${bridge.errorText(e)}`);
    return false;
  }
}

async function connectStep(edit: boolean): Promise<void> {
  log.info("Connecting to database...");
  try {
    const req = request();
    const result = edit ? await bridge.ConnectByID(req.id ?? "") : await bridge.Connect(req);
    applyConnectResultAndOpenTab(result);
    closeDialog("connection");
    toast.success(edit ? "Connection re-established successfully!" : "Connection added successfully!");
  } catch (e) {
    log.error("Connection failed:", e);
    toast.error(`Connection failed: ${bridge.errorText(e)}`);
  }
}

// The form's submit: "Connect" for a new connection; "Save" or "Save &
// Connect" for a stored one. Every failure leaves the dialog open with the
// input as it was.
export async function submitForm(connectAfter: boolean): Promise<void> {
  if (connectionForm.busy) return;
  connectionForm.busy = "save";
  try {
    if (!editing()) {
      await connectStep(false);
    } else if ((await updateStep(connectAfter)) && connectAfter) {
      await connectStep(true);
    }
  } finally {
    connectionForm.busy = "";
  }
}

export async function browseForFile(): Promise<void> {
  try {
    const path = await bridge.OpenFileDialog();
    if (path) connectionForm.values.db = path;
  } catch (e) {
    log.error("Failed to open file dialog", e);
  }
}
