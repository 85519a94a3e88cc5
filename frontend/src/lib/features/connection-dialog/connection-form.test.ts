import { describe, expect, it, vi } from "vitest";
import type { ConnectionForm } from "$lib/stores/connections.svelte";
import type { Connection } from "$lib/types";
import { freshApp, type Handler } from "$lib/stores/test-helpers";
import { defaultConnectionForm } from "$lib/stores/connections.svelte";
import { portDigits, portError, requestOf, switchDriver } from "./connection-form.svelte";

// Each test loads the stores afresh, which takes seconds on a busy machine.
vi.setConfig({ testTimeout: 30_000 });

const stored: Connection = {
  id: "c1", workspace_id: "global", name: "shop", driver: "postgres", host: "db", port: 5432, db: "",
  user: "app", ssl: true, ssl_mode: "verify-ca", ssl_ca: "/ca.pem", save_password: true, is_connected: false, position: 0,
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
  ...defaultConnectionForm(), name: "n", host: "h", user: "u", pass: "p",
};

describe("requestOf", () => {
  it.each<[string, Partial<ConnectionForm>, boolean, Record<string, unknown>]>([
    ["PostgreSQL without a database connects to postgres", { driver: "postgres", db: "" }, false, { db: "postgres" }],
    ["PostgreSQL with blanks only counts as empty", { driver: "postgres", db: "  " }, false, { db: "postgres" }],
    ["PostgreSQL keeps a named database", { driver: "postgres", db: "shop" }, false, { db: "shop" }],
    ["MySQL may name none", { driver: "mysql", db: "" }, false, { db: "" }],
    ["a file has no server fields, TLS or saved password",
      { driver: "sqlite", db: "/x.db", tls: "require", ssl_cert: "/c.pem", save_password: true }, false,
      { host: "", port: 0, user: "", pass: "", ssl: false, ssl_mode: "", ssl_cert: "", save_password: false }],
    ["TLS off sends no files", { tls: "off", ssl_ca: "/ca.pem", ssl_cert: "/c.pem" }, false,
      { ssl: false, ssl_mode: "", ssl_ca: "", ssl_cert: "" }],
    ["Require sends the client certificate but no CA", { tls: "require", ssl_ca: "/ca.pem", ssl_cert: "/c.pem", ssl_key: "/k.pem" },
      false, { ssl: true, ssl_mode: "require", ssl_ca: "", ssl_cert: "/c.pem", ssl_key: "/k.pem" }],
    ["Verify full sends the CA", { tls: "verify-full", ssl_ca: "/ca.pem" }, false,
      { ssl: true, ssl_mode: "verify-full", ssl_ca: "/ca.pem" }],
    ["the port travels as a number", { port: "6543" }, false, { port: 6543 }],
    ["global goes to every workspace", {}, true, { workspace_id: "global" }],
    ["an empty port field sends 0", { port: "" }, false, { port: 0 }],
  ])("%s", (_name, change, global, want) => {
    const req = requestOf({ ...base, ...change }, global, "ws-2");
    expect(req).toMatchObject({ workspace_id: global ? "global" : "ws-2", ...want });
  });
});

describe("the Port field", () => {
  it.each([
    ["3306", ""], ["1", ""], ["65535", ""], ["0", "Port must be a number from 1 to 65535"],
    ["65536", "Port must be a number from 1 to 65535"], ["", "Port must be a number from 1 to 65535"],
    ["33a6", "Port must be a number from 1 to 65535"], ["-1", "Port must be a number from 1 to 65535"],
  ])("%j: %j", (text, error) => expect(portError(text)).toBe(error));

  it.each([["33a06", "3306"], ["5,432", "5432"], [" 80 ", "80"], ["abc", ""], ["1234567", "12345"]])(
    "keeps the digits of %j",
    (typed, kept) => expect(portDigits(typed)).toBe(kept),
  );
});

describe("switching the kind", () => {
  const server: ConnectionForm = { ...base, port: "3307", db: "shop", tls: "verify-full", ssl_ca: "/ca.pem", save_password: true };

  it.each<[string, ConnectionForm, string, Partial<ConnectionForm>]>([
    ["MySQL to PostgreSQL takes its port and keeps the server's fields", server, "postgres",
      { driver: "postgres", port: "5432", host: "h", user: "u", pass: "p", db: "shop", tls: "verify-full", ssl_ca: "/ca.pem", save_password: true }],
    ["PostgreSQL to MySQL", { ...server, driver: "postgres", port: "6000" }, "mysql", { driver: "mysql", port: "3306" }],
    ["a server to SQLite keeps nothing of the server, and no database name as a path", server, "sqlite",
      { driver: "sqlite", host: "", port: "", user: "", pass: "", db: "", tls: "off", ssl_ca: "", save_password: false }],
    ["SQLite to a server keeps no path as a database name", { ...defaultConnectionForm("sqlite"), name: "f", db: "/x.db" }, "postgres",
      { driver: "postgres", port: "5432", db: "", name: "f" }],
    ["the same kind changes nothing", server, "mysql", { port: "3307", db: "shop" }],
  ])("%s", (_name, from, driver, want) => {
    expect(switchDriver(from, driver)).toMatchObject(want);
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
    // Reopening for a new connection starts empty, with the defaults.
    app.dialogs.openDialog.connection(null);
    await app.form.fillForm(null);
    expect(app.form.connectionForm.values).toEqual(defaultConnectionForm());
  });

  it("a port that is not one sends nothing", async () => {
    const app = await dialogApp();
    app.dialogs.openDialog.connection(null);
    await app.form.fillForm(null);
    app.form.connectionForm.values = { ...base, port: "70000" };
    await app.form.submitForm(false);
    expect(app.callsOf("Connect")).toEqual([]);
    expect(app.dialogs.dialogs.connection).not.toBeNull();
  });

  it("editing fills the form without the password and moves an unticked global connection into the active workspace", async () => {
    const app = await dialogApp({
      GetConnection: () => stored,
      UpdateConnection: (req: Connection) => ({ ...stored, ...req, position: 0 }),
    });
    app.workspaces.workspaces.activeId = "ws-2";
    app.dialogs.openDialog.connection("c1");
    await app.form.fillForm("c1");
    expect(app.form.connectionForm.values).toMatchObject({ id: "c1", pass: "", tls: "verify-ca", ssl_ca: "/ca.pem", port: "5432", db: "" });
    expect(app.form.connectionForm.global).toBe(true);

    app.form.connectionForm.global = false;
    await app.form.submitForm(false);
    const [req] = app.callsOf("UpdateConnection")[0] as [Record<string, unknown>];
    // A blank password keeps the current one; the empty database means postgres.
    expect(req).toMatchObject({ id: "c1", workspace_id: "ws-2", pass: "", db: "postgres", ssl: true, ssl_mode: "verify-ca", ssl_ca: "/ca.pem", port: 5432 });
    expect(app.dialogs.dialogs.connection).toBeNull();
    expect(app.toasts).toEqual(["success: Connection updated successfully!"]);
    // The edit is over: the next new connection starts from the defaults.
    await app.form.fillForm(null);
    expect(app.form.connectionForm.values).toEqual(defaultConnectionForm());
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
