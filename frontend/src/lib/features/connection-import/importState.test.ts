import { describe, expect, it, vi } from "vitest";
import type { ImportEntry } from "$lib/types";
import { freshApp, type Handler } from "$lib/stores/test-helpers";
import { entrySummary } from "./importState.svelte";

vi.setConfig({ testTimeout: 30_000 });

const entry = (over: Partial<ImportEntry>): ImportEntry => ({
  key: "k", name: "n", driver: "postgres", host: "db", port: 5432, db: "shop", user: "app", ssl: false,
  ssl_mode: "", ssl_ca: "", ssl_cert: "", ssl_key: "", ssh: false, has_password: false, exists: false, line: 1,
  ...over,
});

describe("entrySummary", () => {
  it.each<[string, Partial<ImportEntry>, string]>([
    ["a server", {}, "PostgreSQL · app@db:5432/shop"],
    ["no user", { driver: "mysql", user: "", port: 3306, db: "" }, "MySQL · db:3306/"],
    ["TLS that encrypts only", { ssl: true }, "PostgreSQL · app@db:5432/shop · TLS require"],
    ["TLS that checks", { ssl: true, ssl_mode: "verify-full" }, "PostgreSQL · app@db:5432/shop · TLS verify-full"],
    ["through SSH", { ssh: true }, "PostgreSQL · app@db:5432/shop · SSH"],
    ["a file", { driver: "sqlite", db: "/data/a.db" }, "SQLite · /data/a.db"],
  ])("%s", (_name, over, want) => expect(entrySummary(entry(over))).toBe(want));
});

async function importApp(handlers: Record<string, Handler>) {
  const app = await freshApp(handlers);
  const mod = await import("./importState.svelte");
  const toasts: string[] = [];
  (await import("$lib/notify")).setToastSink({
    success: (m) => toasts.push(`success: ${m}`),
    error: (m) => toasts.push(`error: ${m}`),
    info: (m) => toasts.push(`info: ${m}`),
    warning: (m) => toasts.push(`warning: ${m}`),
  });
  return { ...app, state: new mod.ImportState("w1"), toasts };
}

describe("ImportState", () => {
  it("reads a source's usual file at once, choosing what the workspace does not have, and imports the chosen", async () => {
    const app = await importApp({
      ScanImportFile: (source: string, path: string) => ({
        source, path: path || "/home/me/.pgpass", warnings: null,
        entries: [entry({ key: "a", name: "a", exists: true }), entry({ key: "b", name: "b", has_password: true })],
      }),
      ImportConnections: () => ({
        connections: [{ id: "c9", workspace_id: "w1", name: "b", driver: "postgres", host: "db", port: 5432, db: "shop",
          user: "app", ssl: false, save_password: true, is_connected: false, position: 0 }],
        warnings: ["b: password not saved: no keyring"],
      }),
    });
    await app.state.chooseSource("pgpass");
    expect(app.callsOf("ScanImportFile")).toEqual([["pgpass", "", "w1"]]);
    expect(app.state.path).toBe("/home/me/.pgpass");
    expect([...app.state.chosen]).toEqual(["b"]);

    app.state.toggle("a", true);
    app.state.toggle("b", false);
    expect(await app.state.importChosen()).toBe(true);
    // Keys in the file's order, from the file that was read.
    expect(app.callsOf("ImportConnections")).toEqual([["pgpass", "/home/me/.pgpass", "w1", ["a"]]]);
    expect(app.connections.connections.get("c9")?.name).toBe("b");
    expect(app.toasts).toEqual(["success: Imported 1 connection", "warning: b: password not saved: no keyring"]);
  });

  it("a file that cannot be read says why and offers nothing to import", async () => {
    const app = await importApp({
      ScanImportFile: () => {
        throw new Error("/x.json: not valid JSON: parse error at line 2, column 1: syntax error");
      },
    });
    app.state.path = "/x.json";
    await app.state.read();
    expect(app.state.error).toBe("/x.json: not valid JSON: parse error at line 2, column 1: syntax error");
    expect(app.state.scan).toBeNull();
    expect(await app.state.importChosen()).toBe(false);
    expect(app.callsOf("ImportConnections")).toEqual([]);
  });
});
