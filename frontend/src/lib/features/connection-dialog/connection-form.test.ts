import { describe, expect, it, vi } from "vitest";
import type { ConnectionForm } from "$lib/stores/connections.svelte";
import type { Connection } from "$lib/types";
import { freshApp, type Handler } from "$lib/stores/test-helpers";
import { requestOf } from "./connection-form.svelte";

// Each test loads the stores afresh, which takes seconds on a busy machine.
vi.setConfig({ testTimeout: 30_000 });

const stored: Connection = {
  id: "c1", workspace_id: "global", name: "shop", driver: "postgres", host: "db", port: 5432, db: "",
  user: "app", ssl: true, save_password: true, is_connected: false, position: 0,
};

async function dialogApp(handlers: Record<string, Handler> = {}) {
  const app = await freshApp(handlers);
  const form = await import("./connection-form.svelte");
  const toasts: string[] = [];
  (await import("$lib/notify")).setToastSink({
    success: (m) => toasts.push(`success: ${m}`),
    error: (m) => toasts.push(`error: ${m}`),
    info: (m) => toasts.push(`info: ${m}`),
    warning: (m) => toasts.push(`warning: ${m}`),
  });
  return { ...app, form, toasts };
}

const base: ConnectionForm = {
  id: "", workspace_id: "default", name: "n", driver: "mysql", host: "h", port: 3306, user: "u", pass: "p",
  db: "", ssl: false, save_password: false,
};

describe("requestOf", () => {
  it.each([
    ["PostgreSQL without a database connects to postgres", { driver: "postgres", db: "" }, false, { db: "postgres" }],
    ["PostgreSQL with blanks only counts as empty", { driver: "postgres", db: "  " }, false, { db: "postgres" }],
    ["PostgreSQL keeps a named database", { driver: "postgres", db: "shop" }, false, { db: "shop" }],
    ["MySQL may name none", { driver: "mysql", db: "" }, false, { db: "" }],
    ["a file has no TLS and no saved password", { driver: "sqlite", db: "/x.db", ssl: true, save_password: true }, false,
      { ssl: false, save_password: false }],
    ["TLS travels for a server", { driver: "mysql", ssl: true }, false, { ssl: true }],
    ["global goes to every workspace", {}, true, { workspace_id: "global" }],
    ["an empty port field sends 0", { port: null as unknown as number }, false, { port: 0 }],
  ])("%s", (_name, change, global, want) => {
    const req = requestOf({ ...base, ...change }, global, "ws-2");
    expect(req).toMatchObject({ workspace_id: global ? "global" : "ws-2", ...want });
  });
});

describe("the connection dialog's flows", () => {
  it("a failed connect keeps the dialog open with the input; a later success opens a tab and closes it", async () => {
    let fail = true;
    const app = await dialogApp({
      Connect: () => {
        if (fail) throw new Error("failed to ping database: Access denied for user 'u'");
        return {
          session_id: "s1", pool_key: "k", database: "shop", databases: [{ name: "shop" }],
          connection: { ...stored, id: "new", driver: "mysql", is_connected: true },
        };
      },
    });
    app.dialogs.openDialog.connection(null);
    await app.form.fillForm(null);
    app.form.connectionForm.values = { ...base, name: "mine", pass: "secret" };

    await app.form.submitForm(false);
    expect(app.dialogs.dialogs.connection).not.toBeNull();
    expect(app.form.connectionForm.values).toMatchObject({ name: "mine", pass: "secret" });
    expect(app.toasts).toEqual(["error: Connection failed: failed to ping database: Access denied for user 'u'"]);

    fail = false;
    await app.form.submitForm(false);
    expect(app.dialogs.dialogs.connection).toBeNull();
    expect(app.tabs.tabs.active?.sessionId).toBe("s1");
    expect(app.connections.connections.get("new")?.is_connected).toBe(true);
    expect(app.toasts.at(-1)).toBe("success: Connection added successfully!");
    // Reopening for a new connection shows what was typed.
    app.dialogs.openDialog.connection(null);
    await app.form.fillForm(null);
    expect(app.form.connectionForm.values.name).toBe("mine");
  });

  it("editing fills the form without the password and moves an unticked global connection into the active workspace", async () => {
    const app = await dialogApp({
      GetConnection: () => stored,
      UpdateConnection: (req: Connection) => ({ ...stored, ...req, position: 0 }),
    });
    app.workspaces.workspaces.activeId = "ws-2";
    app.dialogs.openDialog.connection("c1");
    await app.form.fillForm("c1");
    expect(app.form.connectionForm.values).toMatchObject({ id: "c1", pass: "", ssl: true, db: "" });
    expect(app.form.connectionForm.global).toBe(true);

    app.form.connectionForm.global = false;
    await app.form.submitForm(false);
    const [req] = app.callsOf("UpdateConnection")[0] as [Record<string, unknown>];
    // A blank password keeps the current one; the empty database means postgres.
    expect(req).toMatchObject({ id: "c1", workspace_id: "ws-2", pass: "", db: "postgres", ssl: true });
    expect(app.dialogs.dialogs.connection).toBeNull();
    expect(app.toasts).toEqual(["success: Connection updated successfully!"]);
    // The edit is over: the next new connection starts from the defaults.
    await app.form.fillForm(null);
    expect(app.form.connectionForm.values).toMatchObject({ id: "", name: "", driver: "mysql", port: 3306 });
  });

  it("Save & Connect with a failing update does not connect", async () => {
    const app = await dialogApp({
      GetConnection: () => stored,
      UpdateConnection: () => {
        throw new Error("connection not found: sql: no rows in result set");
      },
    });
    app.dialogs.openDialog.connection("c1");
    await app.form.fillForm("c1");
    await app.form.submitForm(true);
    expect(app.callsOf("ConnectByID")).toEqual([]);
    expect(app.dialogs.dialogs.connection).not.toBeNull();
    expect(app.toasts).toEqual(["error: Update failed: connection not found: sql: no rows in result set"]);
  });
});
