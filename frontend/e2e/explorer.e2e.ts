// Connections, the explorer, its dialogs and workspaces in a real Chromium
// against the real web-mode server, the real MariaDB and PostgreSQL test
// servers and real SQLite files. Outcomes are read where they land: the
// servers' catalogues (through their own command-line clients), the local
// store and the files on disk.
import { execFileSync } from "node:child_process";
import { mkdirSync, rmSync } from "node:fs";
import { join } from "node:path";
import type { Page } from "playwright-core";
import { describe, expect, it, vi } from "vitest";
import { expectNoSeriousA11y, frontendDir, startWeb, tempDir } from "./harness.mjs";
import { browser, cleanup, connection, onPage, server, type Kind, type Web } from "./work";

const user = process.env.MORVANE_TEST_USER ?? "morvane_test";
const tlsUser = process.env.MORVANE_TEST_TLS_USER ?? "morvane_tls";
const password = process.env.MORVANE_TEST_PASSWORD ?? "test pass 'q\"";
const mysqlPort = process.env.MORVANE_TEST_MYSQL_PORT ?? "3306";
const pgPort = process.env.MORVANE_TEST_PG_PORT ?? "5432";

// Each test walks a user through several screens against real servers: on a
// busy machine that takes more than the usual minute.
vi.setConfig({ testTimeout: 180_000 });

const unique = (prefix: string) => `${prefix}_${process.pid}_${Math.floor(Math.random() * 1e6)}`;

// ---- The servers' own clients, for setting up and for reading catalogues.

function mysql(sql: string, database = ""): string[] {
  const out = execFileSync(
    "mariadb",
    ["--no-defaults", "--protocol=TCP", "-h127.0.0.1", `-P${mysqlPort}`, `-u${user}`, "--batch", "--skip-column-names",
      ...(database ? [`-D${database}`] : []), "-e", sql],
    { env: { ...process.env, MYSQL_PWD: password }, encoding: "utf8" },
  );
  return out.split("\n").filter((l) => l !== "");
}

function psql(sql: string, database = "postgres"): string[] {
  const out = execFileSync(
    "psql",
    ["-X", "-q", "-w", "-At", "-v", "ON_ERROR_STOP=1", "-h", "127.0.0.1", "-p", pgPort, "-U", user, "-d", database, "-c", sql],
    { env: { ...process.env, PGPASSWORD: password }, encoding: "utf8" },
  );
  return out.split("\n").filter((l) => l !== "");
}

const mysqlIdent = (name: string) => "`" + name.replaceAll("`", "``") + "`";
const pgIdent = (name: string) => '"' + name.replaceAll('"', '""') + '"';
const literal = (text: string) => "'" + text.replaceAll("\\", "\\\\").replaceAll("'", "''") + "'";

function sqliteFile(tables: string[]): string {
  const dir = tempDir("morvane-e2e-explorer-");
  cleanup(() => rmSync(dir, { recursive: true, force: true }));
  const file = join(dir, "shop.sqlite");
  execFileSync("sqlite3", [file, tables.map((t) => `CREATE TABLE ${pgIdent(t)} (id INTEGER PRIMARY KEY);`).join("")]);
  return file;
}

// The local store's rows, read from the file on disk.
function stored(web: Web, sql: string): string[] {
  const out = execFileSync("sqlite3", [join(web.configHome, "Morvane", "morvane.db"), sql], { encoding: "utf8" });
  return out.split("\n").filter((l) => l !== "");
}

// ---- What a user does.

const explorer = (page: Page) => page.getByTestId("explorer");
const connectionRows = (page: Page) => page.getByTestId("connection-name").allTextContents();
const toast = (page: Page, text: string) => page.locator("[data-sonner-toast]").filter({ hasText: text }).first();

async function openNewConnection(page: Page) {
  await explorer(page).getByRole("button", { name: "New Connection" }).click();
  await page.getByTestId("connection-dialog").waitFor();
}

async function chooseDriver(page: Page, label: "MySQL" | "PostgreSQL" | "SQLite") {
  await page.getByTestId("driver-select").click();
  await page.getByRole("option", { name: label }).click();
}

interface ServerForm {
  name: string;
  driver: "MySQL" | "PostgreSQL";
  user?: string;
  database?: string;
  ssl?: boolean;
  port?: string;
}

async function fillServerForm(page: Page, f: ServerForm) {
  const dialog = page.getByTestId("connection-dialog");
  await dialog.getByLabel("Connection Name").fill(f.name);
  await chooseDriver(page, f.driver);
  await dialog.getByLabel("Host").fill("127.0.0.1");
  await dialog.getByLabel("Port").fill(f.port ?? (f.driver === "MySQL" ? mysqlPort : pgPort));
  await dialog.getByLabel("User").fill(f.user ?? user);
  await dialog.getByLabel("Password", { exact: true }).fill(password);
  await dialog.getByLabel("Database", { exact: true }).fill(f.database ?? "");
  await chooseTls(page, f.ssl ? "Require" : "Off");
}

async function chooseTls(page: Page, label: "Off" | "Require" | "Verify CA" | "Verify full") {
  const select = page.getByTestId("tls-select");
  if ((await select.textContent())?.trim() === label) return;
  await select.click();
  await page.getByRole("option", { name: label, exact: true }).click();
}

async function menu(page: Page, row: ReturnType<Page["locator"]>, entry: string) {
  await row.click({ button: "right" });
  await page.getByRole("menuitem", { name: entry, exact: true }).click();
}

const connectionRow = (page: Page, name: string) =>
  page.getByTestId("connection-row").filter({ has: page.getByTestId("connection-name").getByText(name, { exact: true }) });
const databaseRow = (page: Page, name: string) => page.getByRole("treeitem", { name, exact: true });
const tableRow = databaseRow;

async function connectFromMenu(page: Page, name: string) {
  await menu(page, connectionRow(page, name), "Connect");
  await page.getByTestId("explorer-level").getByText("Databases").waitFor();
}

describe("connections", () => {
  it("a connection of each kind is added through the dialog and walks down to its tables", async () => {
    const mysqlDb = unique("e2e_expl");
    const pgDb = unique("e2e_expl");
    mysql(`CREATE DATABASE ${mysqlDb}; CREATE TABLE ${mysqlDb}.orders (id INT PRIMARY KEY);`);
    cleanup(() => void mysql(`DROP DATABASE IF EXISTS ${mysqlDb}`));
    psql(`CREATE DATABASE ${pgDb}`);
    cleanup(() => void psql(`DROP DATABASE IF EXISTS ${pgDb} WITH (FORCE)`));
    psql("CREATE TABLE invoices (id int PRIMARY KEY)", pgDb);
    const file = sqliteFile(["customers"]);

    const web = await server();
    await onPage("explorer-add", await browser(), web.url, async (page) => {
      await explorer(page).waitFor();
      expect(await explorer(page).textContent()).toContain("No connections found");

      // MariaDB, with the database left empty.
      await openNewConnection(page);
      const dialog = page.getByTestId("connection-dialog");
      expect(await dialog.getByLabel("Port").inputValue()).toBe("3306");
      await expectNoSeriousA11y(page, { include: "[data-testid=connection-dialog]" });
      await fillServerForm(page, { name: "Maria", driver: "MySQL" });
      await dialog.getByRole("button", { name: "Connect" }).click();
      await toast(page, "Connection added successfully!").waitFor();
      await dialog.waitFor({ state: "detached" });
      expect(await page.getByTestId("tab-title").allTextContents()).toEqual(["New Query"]);

      // PostgreSQL with the database left empty: its placeholder says what
      // it means, and it connects to postgres.
      await openNewConnection(page);
      expect(await dialog.getByLabel("Connection Name").inputValue()).toBe(""); // each opening starts empty
      await chooseDriver(page, "PostgreSQL");
      expect(await dialog.getByLabel("Port").inputValue()).toBe("5432"); // the kind's own port
      expect(await dialog.getByLabel("Database", { exact: true }).getAttribute("placeholder")).toBe("(optional, defaults to postgres)");
      await fillServerForm(page, { name: "Postgres", driver: "PostgreSQL" });
      await dialog.getByRole("button", { name: "Test" }).click();
      await toast(page, "Connection successful!").waitFor();
      await dialog.getByRole("button", { name: "Connect" }).click();
      await dialog.waitFor({ state: "detached" });

      // SQLite: the file comes from the file picker; cancelling it keeps the path.
      await openNewConnection(page);
      await dialog.getByLabel("Connection Name").fill("Shop file");
      await chooseDriver(page, "SQLite");
      expect(await dialog.getByLabel("Host").count()).toBe(0);
      expect(await dialog.getByRole("checkbox", { name: "Save password securely" }).count()).toBe(0);
      expect(await dialog.getByTestId("tls-select").count()).toBe(0);
      await web.setDialogs({ open_file: file });
      await dialog.getByRole("button", { name: "Browse" }).click();
      await expect.poll(() => dialog.getByLabel("Database File Path").inputValue()).toBe(file);
      await web.setDialogs({ open_file: "" });
      await dialog.getByRole("button", { name: "Browse" }).click();
      await page.waitForTimeout(300);
      expect(await dialog.getByLabel("Database File Path").inputValue()).toBe(file);
      await dialog.getByLabel("Database File Path").press("Enter"); // Enter submits as "Connect"
      await dialog.waitFor({ state: "detached" });

      expect(await connectionRows(page)).toEqual(["Maria", "Postgres", "Shop file"]);
      expect(stored(web, "SELECT name, driver, host, port, database, ssl, workspace_id FROM connections ORDER BY created_at")).toEqual([
        `Maria|mysql|127.0.0.1|${mysqlPort}||0|default`,
        `Postgres|postgres|127.0.0.1|${pgPort}|postgres|0|default`,
        // A file keeps no server fields.
        `Shop file|sqlite||0|${file}|0|default`,
      ]);
      await expectNoSeriousA11y(page, { include: "[data-testid=explorer]" });

      // Down to the tables of each.
      for (const [name, database, table] of [
        ["Maria", mysqlDb, "orders"],
        ["Postgres", pgDb, "invoices"],
        ["Shop file", "main", "customers"],
      ]) {
        await connectionRow(page, name).click();
        await databaseRow(page, database).click();
        await tableRow(page, table).waitFor();
        expect(await page.getByTestId("explorer-level").textContent()).toContain("Tables");
        await page.getByTestId("explorer-back").click();
        await page.getByTestId("explorer-back").click();
      }
    });
  });

  it("editing shows the stored settings without the password; a blank password keeps the current one", async () => {
    const web = await server();
    await onPage("explorer-edit", await browser(), web.url, async (page) => {
      await openNewConnection(page);
      const dialog = page.getByTestId("connection-dialog");
      await fillServerForm(page, { name: "Maria", driver: "MySQL", database: "mysql" });
      await dialog.getByRole("button", { name: "Connect" }).click();
      await dialog.waitFor({ state: "detached" });

      await menu(page, connectionRow(page, "Maria"), "Edit Connection");
      await dialog.waitFor();
      expect(await dialog.getByRole("heading").first().textContent()).toBe("Edit Connection");
      await expect.poll(() => dialog.getByLabel("Connection Name").inputValue()).toBe("Maria");
      expect(await dialog.getByLabel("Password", { exact: true }).inputValue()).toBe("");
      expect(await dialog.getByLabel("Password", { exact: true }).getAttribute("placeholder")).toBe("(leave blank to keep current)");
      expect(await dialog.getByLabel("Database", { exact: true }).inputValue()).toBe("mysql");
      await dialog.getByLabel("Connection Name").fill("Maria renamed");
      await dialog.getByRole("checkbox", { name: "Make this connection global" }).click();
      await dialog.getByRole("button", { name: "Save & Connect" }).click();
      await toast(page, "Connection updated successfully!").waitFor();
      // Reconnected with the password of this run, though none is saved.
      await toast(page, "Connection re-established successfully!").waitFor();
      await dialog.waitFor({ state: "detached" });
      expect(await connectionRows(page)).toEqual(["Maria renamed"]);
      expect(stored(web, "SELECT name, workspace_id, save_password FROM connections")).toEqual(["Maria renamed|global|0"]);

      // After the edit the next new connection starts from the defaults.
      await openNewConnection(page);
      expect(await dialog.getByLabel("Connection Name").inputValue()).toBe("");
      expect(await dialog.getByRole("heading").first().textContent()).toBe("New Connection");
    });
  });

  it("bad input: a port out of range is refused by the form, an unreachable server and a folder answer errors and keep the input", async () => {
    const web = await server();
    const folder = tempDir("morvane-e2e-folder-");
    cleanup(() => rmSync(folder, { recursive: true, force: true }));
    await onPage("explorer-bad-input", await browser(), web.url, async (page) => {
      await openNewConnection(page);
      const dialog = page.getByTestId("connection-dialog");
      await fillServerForm(page, { name: "Nowhere", driver: "MySQL", port: "70000" });
      await dialog.getByRole("button", { name: "Connect" }).click();
      await page.waitForTimeout(300);
      expect(await dialog.getByRole("alert").allTextContents()).toEqual(["Port must be a number from 1 to 65535"]);
      expect(await dialog.getByLabel("Port").evaluate((el: HTMLInputElement) => el.validity.valid)).toBe(false);
      expect(stored(web, "SELECT count(*) FROM connections")).toEqual(["0"]);

      // Nothing listens on port 1: refused at once, the dialog keeps the input.
      await dialog.getByLabel("Port").fill("1");
      await dialog.getByRole("button", { name: "Connect" }).click();
      await toast(page, "Connection failed: ").waitFor();
      expect(await dialog.getByLabel("Connection Name").inputValue()).toBe("Nowhere");
      expect(await dialog.getByLabel("Password", { exact: true }).inputValue()).toBe(password);

      // A wrong password: the server's own message.
      await dialog.getByLabel("Port").fill(mysqlPort);
      await dialog.getByLabel("Password", { exact: true }).fill("wrong");
      await dialog.getByRole("button", { name: "Connect" }).click();
      await toast(page, "Access denied for user").waitFor();

      // A SQLite "file" that is a folder.
      await chooseDriver(page, "SQLite");
      await dialog.getByLabel("Database File Path").fill(folder);
      await dialog.getByRole("button", { name: "Connect" }).click();
      const error = toast(page, folder.split("/").pop()!).or(toast(page, "unable to open database file"));
      await error.waitFor();
      expect(await dialog.isVisible()).toBe(true);
      expect(stored(web, "SELECT count(*) FROM connections")).toEqual(["0"]);
    });
  });

  it("TLS: the TLS-only account is refused without it and connects with it", async () => {
    const web = await server();
    await onPage("explorer-tls", await browser(), web.url, async (page) => {
      const dialog = page.getByTestId("connection-dialog");
      for (const driver of ["MySQL", "PostgreSQL"] as const) {
        await openNewConnection(page);
        await fillServerForm(page, { name: `${driver} TLS`, driver, user: tlsUser, ssl: false });
        await dialog.getByRole("button", { name: "Connect" }).click();
        await toast(page, driver === "MySQL" ? "Access denied for user" : "no encryption").waitFor();

        await chooseTls(page, "Require");
        await dialog.getByRole("button", { name: "Connect" }).click();
        await dialog.waitFor({ state: "detached" });
      }
      expect(stored(web, "SELECT name, username, ssl FROM connections ORDER BY created_at")).toEqual([
        `MySQL TLS|${tlsUser}|1`,
        `PostgreSQL TLS|${tlsUser}|1`,
      ]);
      // The explorer reaches the databases over TLS.
      await connectionRow(page, "PostgreSQL TLS").click();
      await databaseRow(page, "postgres").waitFor();
    });
  });

  it("connections are reordered by dragging and by Alt+arrow, not while searching, and keep their order after a restart", async () => {
    const configHome = tempDir("morvane-e2e-config-");
    cleanup(() => rmSync(configHome, { recursive: true, force: true }));
    let web = await startWeb({ configHome });
    cleanup(() => web.stop());
    for (const name of ["one", "two", "three"]) await connection(web, "sqlite", name);
    const b = await browser();
    await onPage("explorer-order", b, web.url, async (page) => {
      await explorer(page).waitFor();
      await expect.poll(() => connectionRows(page)).toEqual(["one", "two", "three"]);

      // Drag "three" above "one".
      const from = (await connectionRow(page, "three").boundingBox())!;
      const to = (await connectionRow(page, "one").boundingBox())!;
      await page.mouse.move(from.x + from.width / 2, from.y + from.height / 2);
      await page.mouse.down();
      for (let i = 1; i <= 10; i++) {
        await page.mouse.move(from.x + from.width / 2, from.y + from.height / 2 + ((to.y - from.y - 5) * i) / 10);
        await page.waitForTimeout(30);
      }
      await page.waitForTimeout(300);
      await page.mouse.up();
      await expect.poll(() => connectionRows(page)).toEqual(["three", "one", "two"]);
      await expect
        .poll(async () => ((await web.call("GetConnections", "default")) as { name: string }[]).map((c) => c.name))
        .toEqual(["three", "one", "two"]);

      // By keyboard.
      await connectionRow(page, "one").focus();
      await page.keyboard.press("Alt+ArrowDown");
      await expect.poll(() => connectionRows(page)).toEqual(["three", "two", "one"]);

      // While a search is active nothing moves.
      await page.getByTestId("explorer-search").fill("o");
      expect(await connectionRows(page)).toEqual(["two", "one"]);
      await connectionRow(page, "one").focus();
      await page.keyboard.press("Alt+ArrowUp");
      await page.waitForTimeout(300);
      await page.getByTestId("explorer-search").fill("");
      expect(await connectionRows(page)).toEqual(["three", "two", "one"]);
    });
    await expect
      .poll(() => stored(web, "SELECT name FROM connections ORDER BY position"))
      .toEqual(["three", "two", "one"]);

    await web.stop();
    web = await startWeb({ configHome });
    cleanup(() => web.stop());
    await onPage("explorer-order-restart", b, web.url, async (page) => {
      await expect.poll(() => connectionRows(page)).toEqual(["three", "two", "one"]);
    });
  });
});

// Names that quote, escape and encode badly, for databases and tables.
const oddName = (prefix: string) => `${prefix} 'q" \`b\` é ${Math.floor(Math.random() * 1e6)}`;

describe("database and table dialogs", () => {
  it.each(["mysql", "postgres"] as const)(
    "%s: create, edit and drop a database, rename and drop a table, with odd names",
    async (kind: Kind) => {
      const dbName = oddName("e2e db");
      const renamedDb = `${dbName} ü`;
      const table = oddName("t");
      const renamedTable = `${table} ø`;
      cleanup(() => {
        for (const name of [dbName, renamedDb]) {
          if (kind === "mysql") mysql(`DROP DATABASE IF EXISTS ${mysqlIdent(name)}`);
          else psql(`DROP DATABASE IF EXISTS ${pgIdent(name)} WITH (FORCE)`);
        }
      });
      const databases = () =>
        kind === "mysql" ? mysql("SELECT schema_name FROM information_schema.schemata") : psql("SELECT datname FROM pg_database");

      const web = await server();
      await connection(web, kind, "Server", kind === "postgres" ? "postgres" : "");
      await onPage(`explorer-admin-${kind}`, await browser(), web.url, async (page) => {
        await connectFromMenu(page, "Server");

        // Create.
        await page.getByRole("button", { name: "Create New Database" }).click();
        const create = page.getByTestId("create-database-dialog");
        await expectNoSeriousA11y(page, { include: "[data-testid=create-database-dialog]" });
        expect(await create.getByRole("button", { name: "Create Database" }).isDisabled()).toBe(true);
        await create.getByLabel("Database Name").fill(`  ${dbName}  `);
        await create.getByRole("button", { name: "Create Database" }).click();
        await create.waitFor({ state: "detached" });
        await toast(page, `Database '  ${dbName}  ' created successfully`).waitFor();
        await databaseRow(page, dbName).waitFor();
        expect(databases()).toContain(dbName);

        // Edit: MySQL only changes the collation, PostgreSQL renames.
        await menu(page, databaseRow(page, dbName), "Edit Database");
        const edit = page.getByTestId("edit-database-dialog");
        const save = edit.getByRole("button", { name: "Save Changes" });
        expect(await save.isDisabled()).toBe(true);
        if (kind === "mysql") {
          expect(await edit.getByLabel("Database Name").isDisabled()).toBe(true);
          await edit.getByText("Renaming a database is not natively supported in MySQL.").waitFor();
          await edit.getByTestId("collation-picker").click();
          await page.getByPlaceholder("Search collation...").fill("utf8mb4_bin");
          await page.getByRole("option", { name: "utf8mb4_bin", exact: true }).click();
          await save.click();
          await edit.waitFor({ state: "detached" });
          await toast(page, "Database updated successfully").waitFor();
          expect(mysql(`SELECT default_collation_name FROM information_schema.schemata WHERE schema_name = ${literal(dbName)}`)).toEqual([
            "utf8mb4_bin",
          ]);
        } else {
          await edit.getByLabel("Database Name").fill(` ${dbName} `);
          expect(await save.isDisabled()).toBe(true); // the same name, with spaces around it
          await edit.getByLabel("Database Name").fill(renamedDb);
          await save.click();
          await edit.waitFor({ state: "detached" });
          await toast(page, "Database updated successfully").waitFor();
          expect(databases()).toContain(renamedDb);
          expect(databases()).not.toContain(dbName);
        }
        const dbNow = kind === "mysql" ? dbName : renamedDb;

        // A table made outside, renamed and dropped here.
        if (kind === "mysql") mysql(`CREATE TABLE ${mysqlIdent(table)} (id INT); CREATE TABLE keep_me (id INT);`, dbNow);
        else psql(`CREATE TABLE ${pgIdent(table)} (id int); CREATE TABLE keep_me (id int);`, dbNow);
        const tables = () =>
          kind === "mysql"
            ? mysql(`SELECT table_name FROM information_schema.tables WHERE table_schema = ${literal(dbNow)} ORDER BY 1`)
            : psql("SELECT tablename FROM pg_tables WHERE schemaname = 'public' ORDER BY 1", dbNow);

        await databaseRow(page, dbNow).click();
        await tableRow(page, table).waitFor();
        await menu(page, tableRow(page, table), "Rename Table");
        const rename = page.getByTestId("rename-table-dialog");
        expect(await rename.getByRole("button", { name: "Rename Table" }).isDisabled()).toBe(true);
        await rename.getByLabel("New Table Name").fill(renamedTable);
        await rename.getByRole("button", { name: "Rename Table" }).click();
        await rename.waitFor({ state: "detached" });
        await toast(page, `Table renamed to '${renamedTable}' successfully`).waitFor();
        await tableRow(page, renamedTable).waitFor();
        expect(tables()).toEqual(["keep_me", renamedTable].sort());

        // (PostgreSQL refuses to drop a database that a session still uses,
        // and the data tab's session outlives its tab.)
        if (kind === "mysql") {
          await menu(page, tableRow(page, renamedTable), "View Data");
          await expect.poll(() => page.getByTestId("tab-title").allTextContents()).toContain(`Data: ${renamedTable}`);
        }
        await menu(page, tableRow(page, renamedTable), "Delete Table");
        const dropTable = page.getByTestId("drop-table-dialog");
        expect(await dropTable.locator("strong").textContent()).toBe(renamedTable);
        await expectNoSeriousA11y(page, { include: "[data-testid=drop-table-dialog]" });
        await dropTable.getByRole("button", { name: "Drop Table" }).click();
        await dropTable.waitFor({ state: "detached" });
        await toast(page, `Table '${renamedTable}' dropped successfully`).waitFor();
        expect(tables()).toEqual(["keep_me"]);
        // Its data tab went with it.
        expect(await page.getByTestId("tab-title").allTextContents()).not.toContain(`Data: ${renamedTable}`);
        await tableRow(page, "keep_me").waitFor();
        expect(await tableRow(page, renamedTable).count()).toBe(0);

        // Drop the database.
        await page.getByTestId("explorer-back").click();
        await menu(page, databaseRow(page, dbNow), "Delete Database");
        const dropDbDialog = page.getByTestId("drop-database-dialog");
        await dropDbDialog.getByRole("button", { name: "Drop Database" }).click();
        await dropDbDialog.waitFor({ state: "detached" });
        await toast(page, `Database '${dbNow}' dropped successfully`).waitFor();
        await expect.poll(() => databaseRow(page, dbNow).count()).toBe(0);
        expect(databases()).not.toContain(dbNow);
      });
    },
  );

  it("removing a connection leaves its tabs open, disconnected, and keeps other connections", async () => {
    const web = await server();
    await connection(web, "sqlite", "Going");
    await connection(web, "sqlite", "Staying");
    await onPage("explorer-remove", await browser(), web.url, async (page) => {
      await connectFromMenu(page, "Going");
      await page.getByTestId("explorer-back").click();
      await menu(page, connectionRow(page, "Going"), "Remove Connection");
      const confirmDialog = page.getByTestId("confirm-dialog");
      expect(await confirmDialog.textContent()).toContain(
        'This action cannot be undone. This will permanently delete the connection "Going" from your workspace.',
      );
      await confirmDialog.getByRole("button", { name: "Continue" }).click();
      await toast(page, "Connection deleted successfully!").waitFor();
      expect(await connectionRows(page)).toEqual(["Staying"]);
      expect(stored(web, "SELECT name FROM connections")).toEqual(["Staying"]);
      // The tab that "Connect" opened stays, showing that its connection is gone.
      expect(await page.getByTestId("tab-title").allTextContents()).toEqual(["New Query"]);
      await expect.poll(() => page.getByTestId("disconnected-overlay").getAttribute("data-state")).toBe("deleted");
    });
  });

  it("searching filters each level; a right-click on empty space opens no menu", async () => {
    const web = await server();
    const file = sqliteFile(["alpha", "beta", "Alphabet"]);
    const r = (await web.call("Connect", { name: "Files", driver: "sqlite", db: file, workspace_id: "default", save_password: false })) as {
      session_id: string;
    };
    await web.call("CloseSession", r.session_id);
    await connection(web, "sqlite", "Other");
    await onPage("explorer-search", await browser("dark"), web.url, async (page) => {
      const search = page.getByTestId("explorer-search");
      expect(await search.getAttribute("placeholder")).toBe("Search connections...");
      await search.fill("FIL");
      expect(await connectionRows(page)).toEqual(["Files"]);
      await search.fill("zzz");
      await explorer(page).getByText("No connections match your search").waitFor();
      await search.fill("");

      await connectFromMenu(page, "Files");
      expect(await search.inputValue()).toBe("");
      await databaseRow(page, "main").click();
      await tableRow(page, "beta").waitFor();
      expect(await search.getAttribute("placeholder")).toBe("Search tables...");
      await search.fill("alpha");
      await expect.poll(async () => (await page.getByRole("treeitem").allTextContents()).map((t) => t.trim())).toEqual(["alpha", "Alphabet"]);
      await expectNoSeriousA11y(page, { include: "[data-testid=explorer]" });

      // Empty space below the rows: no menu of ours, none of the browser's.
      const box = (await explorer(page).boundingBox())!;
      await page.mouse.click(box.x + box.width / 2, box.y + box.height - 10, { button: "right" });
      await page.waitForTimeout(300);
      expect(await page.getByTestId("explorer-menu").count()).toBe(0);

      // Back empties the search and returns to the same connection's databases.
      await page.getByTestId("explorer-back").click();
      expect(await search.inputValue()).toBe("");
      await databaseRow(page, "main").waitFor();
    });
  });
});

describe("workspaces", () => {
  it("are created, switched with their own tabs, renamed and deleted from the title bar", async () => {
    const web = await server();
    await connection(web, "sqlite", "Everywhere");
    await onPage("workspaces", await browser(), web.url, async (page) => {
      const manager = page.getByTestId("workspace-manager");
      const rows = () => manager.getByTestId("workspace-name").allTextContents();
      await page.getByTestId("workspace-switcher").click();
      await manager.waitFor();
      // "default" can be renamed but never deleted.
      const defaultRow = manager.locator("[data-workspace-id=default]");
      await defaultRow.hover();
      expect(await defaultRow.getByRole("button", { name: "Delete" }).count()).toBe(0);

      await manager.getByRole("button", { name: "New Workspace" }).click();
      const name = manager.getByPlaceholder("Workspace name...");
      await name.fill("   ");
      expect(await manager.getByRole("button", { name: "Create workspace" }).isDisabled()).toBe(true);
      await name.fill("Client work");
      await name.press("Enter");
      await toast(page, 'Workspace "Client work" created!').waitFor();
      expect(await rows()).toEqual(["Default Workspace", "Client work"]);
      // Created, not switched to.
      expect(await page.getByTestId("workspace-switcher").textContent()).toContain("Default Workspace");
      await expectNoSeriousA11y(page, { include: "[data-testid=workspace-manager]" });

      // A tab in the default workspace.
      await manager.getByRole("button", { name: "Close" }).click();
      await connectFromMenu(page, "Everywhere");
      await expect.poll(() => page.getByTestId("tab-title").allTextContents()).toEqual(["New Query"]);

      // Switch: the other workspace has no tabs and no connections.
      await page.getByTestId("workspace-switcher").click();
      await manager.getByTestId("workspace-name").getByText("Client work").click();
      await manager.waitFor({ state: "detached" });
      await expect.poll(() => page.getByTestId("workspace-switcher").textContent()).toContain("Client work");
      await page.getByTestId("welcome").waitFor();
      expect(await connectionRows(page)).toEqual([]);

      // Back: the default workspace's tab comes back (disconnected).
      await page.getByTestId("workspace-switcher").click();
      await manager.getByTestId("workspace-name").getByText("Default Workspace").click();
      await expect.poll(() => page.getByTestId("tab-title").allTextContents()).toEqual(["New Query"]);
      expect(await connectionRows(page)).toEqual(["Everywhere"]);

      // Rename: Escape in the field cancels the rename only.
      await page.getByTestId("workspace-switcher").click();
      const clientRow = manager.getByTestId("workspace-row").filter({ hasText: "Client work" });
      await clientRow.hover();
      await clientRow.getByRole("button", { name: "Rename" }).click();
      const field = manager.getByLabel("Workspace name");
      await field.fill("Renamed");
      await field.press("Escape");
      expect(await manager.isVisible()).toBe(true);
      expect(await rows()).toEqual(["Default Workspace", "Client work"]);
      await clientRow.hover();
      await clientRow.getByRole("button", { name: "Rename" }).click();
      await manager.getByLabel("Workspace name").fill("Acme");
      await manager.getByRole("button", { name: "Confirm rename" }).click();
      await toast(page, "Workspace renamed.").waitFor();
      expect(await rows()).toEqual(["Default Workspace", "Acme"]);

      // Delete the active workspace: "default" becomes active.
      await manager.getByTestId("workspace-name").getByText("Acme").click();
      await expect.poll(() => page.getByTestId("workspace-switcher").textContent()).toContain("Acme");
      await page.getByTestId("workspace-switcher").click();
      const acmeRow = manager.getByTestId("workspace-row").filter({ hasText: "Acme" });
      await acmeRow.hover();
      await acmeRow.getByRole("button", { name: "Delete" }).click();
      await acmeRow.getByRole("button", { name: "Delete" }).click();
      await toast(page, 'Workspace "Acme" deleted.').waitFor();
      expect(await rows()).toEqual(["Default Workspace"]);
      await expect.poll(() => page.getByTestId("workspace-switcher").textContent()).toContain("Default Workspace");
      expect(stored(web, "SELECT name FROM workspaces")).toEqual(["Default Workspace"]);
    });
  });
});


describe("looks", () => {
  // Every menu and dialog of the explorer, each checked by axe over the
  // whole page while it is open; the pictures stay in
  // test-results/screenshots/ to compare with the layout.
  it.each(["light", "dark"] as const)("%s: the menus and dialogs pass axe", async (scheme) => {
    const database = unique("e2e_looks");
    mysql(`CREATE DATABASE ${database}; CREATE TABLE ${database}.orders (id INT PRIMARY KEY);`);
    cleanup(() => void mysql(`DROP DATABASE IF EXISTS ${database}`));
    const shots = join(frontendDir, "test-results", "screenshots");
    mkdirSync(shots, { recursive: true });

    const web = await server();
    await connection(web, "mysql", "Maria");
    await onPage(`explorer-looks-${scheme}`, await browser(scheme), web.url, async (page) => {
      const check = async (screen: string) => {
        await page.waitForTimeout(250); // the opening animations
        await page.screenshot({ path: join(shots, `explorer-${screen}-${scheme}.png`) });
        await expectNoSeriousA11y(page);
      };
      const cancel = async (testid: string) => {
        await page.getByTestId(testid).getByRole("button", { name: "Cancel" }).click();
        await page.getByTestId(testid).waitFor({ state: "detached" });
      };

      await openNewConnection(page);
      await check("connection-dialog");
      await page.keyboard.press("Escape");

      await connectionRow(page, "Maria").click({ button: "right" });
      await page.getByTestId("explorer-menu").waitFor();
      await check("connection-menu");
      await page.keyboard.press("Escape");
      await menu(page, connectionRow(page, "Maria"), "Remove Connection");
      await check("remove-connection");
      await cancel("confirm-dialog");

      await connectFromMenu(page, "Maria");
      await databaseRow(page, database).click({ button: "right" });
      await page.getByTestId("explorer-menu").waitFor();
      await check("database-menu");
      await page.keyboard.press("Escape");

      await page.getByRole("button", { name: "Create New Database" }).click();
      await page.getByTestId("collation-picker").click();
      await page.getByPlaceholder("Search collation...").waitFor();
      await check("create-database");
      await page.keyboard.press("Escape");
      await cancel("create-database-dialog");
      await menu(page, databaseRow(page, database), "Edit Database");
      await check("edit-database");
      await cancel("edit-database-dialog");
      await menu(page, databaseRow(page, database), "Delete Database");
      await check("drop-database");
      await cancel("drop-database-dialog");

      await databaseRow(page, database).click();
      await tableRow(page, "orders").click({ button: "right" });
      await page.getByTestId("explorer-menu").waitFor();
      await check("table-menu");
      await page.keyboard.press("Escape");
      await menu(page, tableRow(page, "orders"), "Rename Table");
      await check("rename-table");
      await cancel("rename-table-dialog");
      await menu(page, tableRow(page, "orders"), "Delete Table");
      await check("drop-table");
      await cancel("drop-table-dialog");

      await page.getByTestId("workspace-switcher").click();
      const manager = page.getByTestId("workspace-manager");
      await manager.getByRole("button", { name: "New Workspace" }).click();
      await manager.getByPlaceholder("Workspace name...").fill("Client work");
      await check("workspaces");
    });
  });
});

describe("browsing", () => {
  // Tables in name order whatever order the server answers, views (and
  // materialized views) drawn as such, a double click or Enter opening a
  // table's data, a double click connecting a connection.
  const setups: Record<Kind, (p: string) => Promise<{ database: string; views: string[] }>> = {
    mysql: async (p) => {
      mysql(`CREATE DATABASE ${p}; USE ${p}; CREATE TABLE b_tab (id INT PRIMARY KEY); CREATE TABLE c10 (id INT); CREATE TABLE A_tab (id INT); CREATE TABLE c9 (id INT); CREATE VIEW v_view AS SELECT id FROM b_tab;`);
      cleanup(() => void mysql(`DROP DATABASE IF EXISTS ${p}`));
      return { database: p, views: ["v_view"] };
    },
    postgres: async (p) => {
      psql(`CREATE DATABASE ${p}`);
      cleanup(() => void psql(`DROP DATABASE IF EXISTS ${p} WITH (FORCE)`));
      psql("CREATE TABLE b_tab (id int PRIMARY KEY); CREATE TABLE c10 (id int); CREATE TABLE \"A_tab\" (id int); CREATE TABLE c9 (id int); CREATE VIEW v_view AS SELECT id FROM b_tab; CREATE MATERIALIZED VIEW m_view AS SELECT id FROM b_tab;", p);
      return { database: p, views: ["v_view", "m_view"] };
    },
    sqlite: async () => ({ database: "main", views: ["v_view"] }),
  };

  it.each(["mysql", "postgres", "sqlite"] as const)("%s: tables by name, views with their own icon, double click and Enter open the data", async (kind) => {
    const p = unique("e2e_browse");
    const { database, views } = await setups[kind](p);
    const web = await server();
    let name = "Browse";
    if (kind === "sqlite") {
      const file = sqliteFile(["b_tab", "c10", "A_tab", "c9"]);
      execFileSync("sqlite3", [file, "CREATE VIEW v_view AS SELECT id FROM b_tab;"]);
      // A name a narrow breadcrumb used to cut.
      name = "Analytics prod";
      const c = (await web.call("Connect", { name, workspace_id: "default", save_password: false, driver: "sqlite", db: file })) as { session_id: string };
      await web.call("CloseSession", c.session_id);
    } else {
      await connection(web, kind, name, database);
    }
    await onPage(`explorer-browse-${kind}`, await browser(), web.url, async (page) => {
      // Not connected yet: a double click connects and shows its databases.
      await connectionRow(page, name).dblclick();
      await page.getByTestId("explorer-level").getByText("Databases").waitFor();
      await databaseRow(page, database).click();
      await page.getByTestId("table-row").first().waitFor();
      const expected = kind === "postgres" ? ["A_tab", "b_tab", "c9", "c10", "m_view", "v_view"] : ["A_tab", "b_tab", "c9", "c10", "v_view"];
      expect((await page.getByTestId("table-row").allTextContents()).map((t) => t.trim())).toEqual(expected);
      const kinds = await page.getByTestId("table-row").evaluateAll((rows) => rows.map((r) => r.getAttribute("data-kind")));
      expect(kinds).toEqual(expected.map((t) => (t === "m_view" ? "materialized" : views.includes(t) ? "view" : "table")));
      await expectNoSeriousA11y(page, { include: "[data-testid=explorer]" });
      if (kind === "sqlite") {
        // The breadcrumb has the room for the whole name.
        const cut = await page.getByTestId("crumb-connection").evaluate((el) => el.scrollWidth > el.clientWidth);
        expect(cut).toBe(false);
        expect(await page.getByTestId("crumb-connection").textContent()).toBe(name);
      }

      // One click selects, two open the data; Enter opens the one selected.
      const tabsBefore = await page.getByTestId("tab-title").allTextContents();
      await tableRow(page, "c9").click();
      await page.waitForTimeout(300);
      expect(await page.getByTestId("tab-title").allTextContents()).toEqual(tabsBefore);
      await tableRow(page, "c9").dblclick();
      await expect.poll(() => page.getByTestId("tab-title").allTextContents()).toEqual([...tabsBefore, "Data: c9"]);
      await tableRow(page, "b_tab").click();
      await page.keyboard.press("Enter");
      await expect.poll(() => page.getByTestId("tab-title").allTextContents()).toEqual([...tabsBefore, "Data: c9", "Data: b_tab"]);
      await page.getByTestId("table-data-view").first().waitFor();
    });
  });

  it("a workspace switch from inside a connection listed everywhere shows the new workspace's connections", async () => {
    const web = await server();
    const file = sqliteFile(["t"]);
    const c = (await web.call("Connect", { name: "Shared", workspace_id: "global", save_password: false, driver: "sqlite", db: file })) as { session_id: string };
    await web.call("CloseSession", c.session_id);
    await connection(web, "sqlite", "Mine");
    await web.call("CreateWorkspace", "Other");
    await onPage("explorer-workspace-switch", await browser(), web.url, async (page) => {
      await connectionRow(page, "Shared").dblclick();
      await databaseRow(page, "main").click();
      await tableRow(page, "t").waitFor();
      await page.getByTestId("workspace-switcher").click();
      const manager = page.getByTestId("workspace-manager");
      await manager.getByTestId("workspace-name").getByText("Other").click();
      await manager.waitFor({ state: "detached" });
      await expect.poll(() => page.getByTestId("explorer-level").textContent()).toBe("Connections");
      await expect.poll(() => connectionRows(page)).toEqual(["Shared"]);
      // The connection is not connected there: no tab, and its row connects again.
      await connectionRow(page, "Shared").dblclick();
      await page.getByTestId("explorer-level").getByText("Databases").waitFor();
    });
  });
});
