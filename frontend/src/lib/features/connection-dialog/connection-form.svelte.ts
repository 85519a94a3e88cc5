// The connection dialog's form and what its buttons do. Each opening
// starts from the stored connection or the kind's defaults.
import * as bridge from "$lib/bridge";
import { log } from "$lib/log";
import { toast } from "$lib/notify";
import { dbKind } from "$lib/sql";
import {
  applyConnectResultAndOpenTab,
  defaultConnectionForm,
  defaultPort,
  upsertConnection,
  type ConnectionForm,
} from "$lib/stores/connections.svelte";
import { closeDialog, dialogs } from "$lib/stores/dialogs.svelte";
import { withHostKeyTrust } from "$lib/stores/sshHostKeys";
import { workspaces } from "$lib/stores/workspaces.svelte";
import type { ConnectionConfig } from "$lib/types";
import type { UrlFields } from "./connectionUrl";
import { defaultSshForm, sshFormOf, sshSettingsOf, type SshForm } from "./ssh-form";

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
  // The SSH section (servers only).
  ssh = $state<SshForm>(defaultSshForm());
  busy = $state<"" | "test" | "save">("");
  // Counts the fillings, so that a slow read for an earlier opening never
  // overwrites a later one.
  filling = 0;
}

export const connectionForm = new FormState();

export function resetForm(): void {
  connectionForm.values = defaultConnectionForm();
  connectionForm.global = false;
  connectionForm.ssh = defaultSshForm();
}

type TlsMode = ConnectionForm["tls"];

export const tlsModes: { value: TlsMode; label: string; note: string }[] = [
  { value: "off", label: "Off", note: "Not encrypted." },
  { value: "require", label: "Require", note: "Encrypted; the server's certificate is not checked." },
  { value: "verify-ca", label: "Verify CA", note: "Encrypted; the server's certificate must be issued by the CA." },
  {
    value: "verify-full",
    label: "Verify full",
    note: "Encrypted; the server's certificate must be issued by the CA and name the host.",
  },
];

export function tlsModeOf(c: { ssl: boolean; ssl_mode?: string }): TlsMode {
  if (!c.ssl) return "off";
  const mode = c.ssl_mode ?? "";
  return mode === "verify-ca" || mode === "verify-full" ? mode : "require";
}

export const verifies = (tls: TlsMode) => tls === "verify-ca" || tls === "verify-full";

// Fills the form at each opening of the dialog: the stored connection for
// editing `editId`, the defaults for a new one (nothing of the last one).
export async function fillForm(editId: string | null): Promise<void> {
  const filling = ++connectionForm.filling;
  if (editId === null) {
    resetForm();
    return;
  }
  try {
    const c = await bridge.GetConnection(editId);
    if (connectionForm.filling !== filling || !c) return;
    connectionForm.values = {
      id: c.id,
      workspace_id: c.workspace_id,
      name: c.name,
      driver: c.driver,
      host: c.host,
      port: isSqlite(c.driver) ? "" : String(c.port),
      user: c.user,
      pass: "",
      db: c.db,
      tls: tlsModeOf(c),
      ssl_ca: c.ssl_ca ?? "",
      ssl_cert: c.ssl_cert ?? "",
      ssl_key: c.ssl_key ?? "",
      save_password: c.save_password,
      read_only: c.read_only ?? false,
      environment: c.environment ?? "",
    };
    connectionForm.global = c.workspace_id === "global";
    connectionForm.ssh = sshFormOf(c.ssh);
  } catch (e) {
    log.error("Failed to load connection for edit:", e);
    toast.error(`Failed to load connection: ${bridge.errorText(e)}`);
  }
}

// The form after choosing another kind: the kind's own port, and nothing
// kept that the new kind does not use (a file has no server fields; a
// database name is no file path, nor a path a database name).
export function switchDriver(values: ConnectionForm, driver: string): ConnectionForm {
  if (driver === values.driver) return values;
  const next = { ...values, driver, port: defaultPort(driver) };
  if (isSqlite(driver)) {
    return { ...next, host: "", user: "", pass: "", db: "", tls: "off", ssl_ca: "", ssl_cert: "", ssl_key: "", save_password: false };
  }
  if (isSqlite(values.driver)) next.db = "";
  return next;
}

export const portMessage = "Port must be a number from 1 to 65535";

// "" for a port the field may hold, else what is wrong.
export function portError(text: string): string {
  return /^\d{1,5}$/.test(text) && Number(text) >= 1 && Number(text) <= 65535 ? "" : portMessage;
}

// What the Port field keeps of typed or pasted text: its digits.
export const portDigits = (text: string) => text.replace(/\D+/g, "").slice(0, 5);

// What is sent for the form: the workspace it goes to, PostgreSQL's default
// database when none is named, and no TLS for a file. Fields the chosen
// TLS mode does not show are not sent.
export function requestOf(
  values: ConnectionForm,
  global: boolean,
  activeWorkspaceId: string,
  ssh: SshForm = defaultSshForm(),
): ConnectionConfig {
  const sqlite = isSqlite(values.driver);
  const port = sqlite || portError(values.port) !== "" ? 0 : Number(values.port);
  let db = values.db;
  if (values.driver === "postgres" && db.trim() === "") db = postgresDefaultDatabase;
  const tls = sqlite ? "off" : values.tls;
  return {
    id: values.id,
    workspace_id: global ? "global" : activeWorkspaceId,
    name: values.name,
    driver: values.driver,
    host: sqlite ? "" : values.host,
    port,
    user: sqlite ? "" : values.user,
    pass: sqlite ? "" : values.pass,
    db,
    ssl: tls !== "off",
    ssl_mode: tls === "off" ? "" : tls,
    ssl_ca: verifies(tls) ? values.ssl_ca : "",
    ssl_cert: tls === "off" ? "" : values.ssl_cert,
    ssl_key: tls === "off" ? "" : values.ssl_key,
    ssh: sqlite ? null : sshSettingsOf(ssh),
    read_only: values.read_only,
    save_password: sqlite ? false : values.save_password,
    environment: values.environment,
  };
}

// Fills the form from a connection URL (what the kind, server, account and
// TLS are); the name only when none is typed yet.
export function applyUrl(fields: UrlFields): void {
  const v = connectionForm.values;
  let name = v.name;
  if (name.trim() === "") {
    name = fields.driver === "sqlite" ? (fields.db.split(/[\\/]/).pop() ?? fields.db) : fields.db ? `${fields.db} on ${fields.host}` : fields.host;
  }
  connectionForm.values = { ...v, ...fields, name, save_password: fields.driver === "sqlite" ? false : v.save_password };
}

function request(): ConnectionConfig {
  const req = requestOf(connectionForm.values, connectionForm.global, workspaces.activeId, connectionForm.ssh);
  connectionForm.values.workspace_id = req.workspace_id ?? "";
  return req;
}

const editing = () => (dialogs.connection?.editId ?? null) !== null;

export async function testConnection(): Promise<void> {
  log.info("Testing connection...");
  connectionForm.busy = "test";
  try {
    await withHostKeyTrust(() => bridge.TestConnect(request()));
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
    const result = await withHostKeyTrust(() =>
      edit ? bridge.ConnectByID(req.id ?? "") : bridge.Connect(req),
    );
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
  // The form shows the port's message; nothing goes out with a bad port.
  if (!isSqlite(connectionForm.values.driver) && portError(connectionForm.values.port)) return;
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

// The key file of the SSH host or of a jump host.
export async function browseForKey(set: (path: string) => void): Promise<void> {
  try {
    const path = await bridge.OpenSshKeyDialog();
    if (path) set(path);
  } catch (e) {
    log.error("Failed to open file dialog", e);
  }
}

// The file pickers of the dialog: each answers the chosen path or "".
export async function browseForDatabase(): Promise<string> {
  try {
    return await bridge.OpenFileDialog();
  } catch (e) {
    log.error("Failed to open file dialog", e);
    return "";
  }
}

export async function browseForCertificate(): Promise<string> {
  try {
    return await bridge.OpenCertificateFileDialog();
  } catch (e) {
    log.error("Failed to open file dialog", e);
    return "";
  }
}
