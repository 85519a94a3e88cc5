// "Import Config": read a configuration file, choose what it found, and
// store the chosen connections in the active workspace. What the backend
// read is shown as it is; passwords never reach the page.
import * as bridge from "$lib/bridge";
import { log } from "$lib/log";
import { toast } from "$lib/notify";
import { upsertConnection } from "$lib/stores/connections.svelte";
import type { ImportEntry, ImportScan, ImportSource } from "$lib/types";

export const sources: { value: ImportSource; label: string; usual: string }[] = [
  { value: "morvane", label: "Morvane export (.json)", usual: "" },
  { value: "pgpass", label: "PostgreSQL password file", usual: "~/.pgpass" },
  { value: "pg_service", label: "PostgreSQL service file", usual: "~/.pg_service.conf" },
  { value: "my_cnf", label: "MySQL option file", usual: "~/.my.cnf" },
];

const kinds: Record<string, string> = { mysql: "MySQL", postgres: "PostgreSQL", sqlite: "SQLite", sqlite3: "SQLite" };

// One line about where a connection goes: "PostgreSQL · app@db:5432/shop".
export function entrySummary(
  e: Pick<ImportEntry, "driver" | "host" | "port" | "db" | "user" | "ssl"> & {
    ssl_mode?: string;
    ssh?: boolean | { enabled?: boolean } | null;
  },
): string {
  const viaSsh = typeof e.ssh === "object" ? Boolean(e.ssh?.enabled) : Boolean(e.ssh);
  const kind = kinds[e.driver] ?? e.driver;
  if (kind === "SQLite") return `${kind} · ${e.db}`;
  const user = e.user ? `${e.user}@` : "";
  const tls = e.ssl ? ` · TLS ${e.ssl_mode || "require"}` : "";
  return `${kind} · ${user}${e.host}:${e.port}/${e.db}${tls}${viaSsh ? " · SSH" : ""}`;
}

export class ImportState {
  source = $state<ImportSource>("morvane");
  path = $state("");
  scan = $state.raw<ImportScan | null>(null);
  error = $state("");
  chosen = $state.raw(new Set<string>());
  busy = $state<"" | "read" | "import">("");

  readonly workspaceId: string;
  constructor(workspaceId: string) {
    this.workspaceId = workspaceId;
  }

  get entries(): ImportEntry[] {
    return this.scan?.entries ?? [];
  }

  // Another source starts from its usual file, read at once.
  async chooseSource(source: ImportSource): Promise<void> {
    this.source = source;
    this.path = "";
    this.scan = null;
    this.error = "";
    this.chosen = new Set();
    if (source !== "morvane") await this.read();
  }

  // Reads the file; what it found is chosen unless the workspace has it.
  async read(): Promise<void> {
    this.busy = "read";
    try {
      const scan = await bridge.ScanImportFile(this.source, this.path, this.workspaceId);
      this.scan = scan;
      this.error = "";
      if (!this.path) this.path = scan.path;
      this.chosen = new Set((scan.entries ?? []).filter((e) => !e.exists).map((e) => e.key));
    } catch (e) {
      log.error("Failed to read import file:", e);
      this.scan = null;
      this.chosen = new Set();
      this.error = bridge.errorText(e);
    } finally {
      this.busy = "";
    }
  }

  toggle(key: string, on: boolean): void {
    const next = new Set(this.chosen);
    if (on) next.add(key);
    else next.delete(key);
    this.chosen = next;
  }

  async browse(): Promise<string> {
    try {
      return await bridge.OpenImportFileDialog();
    } catch (e) {
      log.error("Failed to open file dialog", e);
      return "";
    }
  }

  // Stores the chosen entries; answers whether it did (the dialog closes).
  async importChosen(): Promise<boolean> {
    if (!this.scan || this.chosen.size === 0) return false;
    this.busy = "import";
    try {
      const keys = this.entries.filter((e) => this.chosen.has(e.key)).map((e) => e.key);
      const result = await bridge.ImportConnections(this.source, this.scan.path, this.workspaceId, keys);
      const stored = result.connections ?? [];
      for (const c of stored) upsertConnection(c);
      toast.success(stored.length === 1 ? "Imported 1 connection" : `Imported ${stored.length} connections`);
      for (const w of result.warnings ?? []) toast.warning(w);
      return true;
    } catch (e) {
      log.error("Import failed:", e);
      this.error = bridge.errorText(e);
      return false;
    } finally {
      this.busy = "";
    }
  }
}
