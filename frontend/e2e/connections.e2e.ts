// The connection dialog in a real Chromium against the real web-mode server
// and the real test servers: each opening's defaults, the Port field, TLS
// that checks the server against a chosen CA, local sockets, and pasted
// connection URLs. Outcomes are read where they land: the local store on
// disk and what the explorer lists from the server.
import { execFileSync } from "node:child_process";
import { chmodSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import type { Page } from "playwright-core";
import { describe, expect, it, vi } from "vitest";
import { expectNoSeriousA11y, tempDir } from "./harness.mjs";
import { browser, cleanup, onPage, server, type Web } from "./work";

const user = process.env.MORVANE_TEST_USER ?? "morvane_test";
const tlsUser = process.env.MORVANE_TEST_TLS_USER ?? "morvane_tls";
const peerUser = process.env.MORVANE_TEST_PEER_USER ?? "morvane_peer";
const password = process.env.MORVANE_TEST_PASSWORD ?? "test pass 'q\"";
const mysqlPort = process.env.MORVANE_TEST_MYSQL_PORT ?? "3306";
const pgPort = process.env.MORVANE_TEST_PG_PORT ?? "5432";
const tlsDir = process.env.MORVANE_TEST_TLS_DIR ?? "/etc/morvane-test-tls";
const mysqlSocket = process.env.MORVANE_TEST_MYSQL_SOCKET ?? "/run/mysqld/mysqld.sock";
const pgSocketDir = process.env.MORVANE_TEST_PG_SOCKET_DIR ?? "/var/run/postgresql";

vi.setConfig({ testTimeout: 180_000 });

// The local store's rows, read from the file on disk.
function stored(web: Web, sql: string): string[] {
  const out = execFileSync("sqlite3", [join(web.configHome, "Morvane", "morvane.db"), sql], { encoding: "utf8" });
  return out.split("\n").filter((l) => l !== "");
}

const dialogOf = (page: Page) => page.getByTestId("connection-dialog");
const field = (page: Page, label: string) => dialogOf(page).getByLabel(label, { exact: true });
const toast = (page: Page, text: string) => page.locator("[data-sonner-toast]").filter({ hasText: text }).first();

async function openNewConnection(page: Page) {
  await page.getByTestId("explorer").getByRole("button", { name: "New Connection" }).click();
  await dialogOf(page).waitFor();
}

async function choose(page: Page, testId: string, label: string) {
  await page.getByTestId(testId).click();
  await page.getByRole("option", { name: label, exact: true }).click();
}

async function connectAndClose(page: Page) {
  await dialogOf(page).getByRole("button", { name: "Connect" }).click();
  await toast(page, "Connection added successfully!").waitFor();
  await dialogOf(page).waitFor({ state: "detached" });
}

const fieldValues = (page: Page, labels: string[]) =>
  Promise.all(labels.map(async (l) => ((await field(page, l).count()) ? field(page, l).inputValue() : null)));

describe("the connection dialog", () => {
  it("each opening starts empty with the kind's defaults, and switching the kind resets what does not apply", async () => {
    const web = await server();
    await onPage("connections-defaults", await browser(), web.url, async (page) => {
      await openNewConnection(page);
      // The first field has the keyboard: typing at once is not lost.
      await page.keyboard.type("Typed at once");
      expect(await field(page, "Connection Name").inputValue()).toBe("Typed at once");

      await field(page, "Host").fill("db.example.com");
      await field(page, "User").fill("app");
      await field(page, "Password").fill("secret");
      await field(page, "Database").fill("shop");
      const labels = ["Host", "Port", "User", "Password", "Database", "Database File Path"];
      expect(await fieldValues(page, labels)).toEqual(["db.example.com", "3306", "app", "secret", "shop", null]);

      // Each step: the kind chosen, then the fields as they stand.
      const steps: [string, (string | null)[]][] = [
        ["PostgreSQL", ["db.example.com", "5432", "app", "secret", "shop", null]],
        ["SQLite", [null, null, null, null, null, ""]],
        ["MySQL", ["", "3306", "", "", "", null]],
      ];
      for (const [kind, want] of steps) {
        await choose(page, "driver-select", kind);
        expect(await fieldValues(page, labels), kind).toEqual(want);
      }

      // Cancel, then open again: nothing of the last entries.
      await dialogOf(page).getByRole("button", { name: "Cancel" }).click();
      await dialogOf(page).waitFor({ state: "detached" });
      await openNewConnection(page);
      expect(await field(page, "Connection Name").inputValue()).toBe("");
      expect(await page.getByTestId("driver-select").textContent()).toContain("MySQL");
      expect(await fieldValues(page, labels)).toEqual(["", "3306", "", "", "", null]);
      expect(await page.getByTestId("tls-select").textContent()).toContain("Off");
    });
  });

  it("the Port field takes digits only, from 1 to 65535, and says so in the form", async () => {
    const web = await server();
    await onPage("connections-port", await browser(), web.url, async (page) => {
      await openNewConnection(page);
      const port = field(page, "Port");
      const message = dialogOf(page).getByRole("alert");
      // What is typed, what the field keeps, and the message it shows.
      const cases: [string, string, string][] = [
        ["3a3x07", "3307", ""],
        ["0", "0", "Port must be a number from 1 to 65535"],
        ["65536", "65536", "Port must be a number from 1 to 65535"],
        ["-80", "80", ""],
        ["65535", "65535", ""],
        ["1", "1", ""],
      ];
      for (const [typed, kept, shown] of cases) {
        await port.fill("");
        await port.pressSequentially(typed);
        expect(await port.inputValue(), typed).toBe(kept);
        expect((await message.allTextContents()).join(""), typed).toBe(shown);
      }

      // A form with a bad port is not sent: the field is pointed at.
      await field(page, "Connection Name").fill("Bad port");
      await field(page, "Host").fill("127.0.0.1");
      await port.fill("99999");
      await dialogOf(page).getByRole("button", { name: "Connect" }).click();
      await page.waitForTimeout(300);
      expect(await port.evaluate((el) => el === document.activeElement)).toBe(true);
      expect(await message.textContent()).toBe("Port must be a number from 1 to 65535");
      expect(stored(web, "SELECT count(*) FROM connections")).toEqual(["0"]);
    });
  });

  it("TLS: verify full with the servers' CA connects, another CA is refused with the library's reason", async () => {
    const web = await server();
    await onPage("connections-tls", await browser(), web.url, async (page) => {
      const kinds = [
        { label: "MySQL", port: mysqlPort, db: "", refused: "self-signed certificate" },
        { label: "PostgreSQL", port: pgPort, db: "postgres", refused: "certificate verify failed" },
      ];
      for (const k of kinds) {
        await openNewConnection(page);
        await field(page, "Connection Name").fill(`${k.label} verified`);
        await choose(page, "driver-select", k.label);
        await field(page, "Host").fill("127.0.0.1");
        await field(page, "User").fill(tlsUser);
        await field(page, "Password").fill(password);
        await field(page, "Database").fill(k.db);
        await choose(page, "tls-select", "Verify full");
        expect(await field(page, "CA Certificate").getAttribute("placeholder")).toBe("(the system's trusted CAs)");
        await expectNoSeriousA11y(page, { include: "[data-testid=connection-dialog]" });

        // A CA that issued nothing of the server's.
        await web.setDialogs({ open_file: join(tlsDir, "other-ca.crt") });
        await dialogOf(page).getByRole("button", { name: "Browse for the CA certificate" }).click();
        await expect.poll(() => field(page, "CA Certificate").inputValue()).toBe(join(tlsDir, "other-ca.crt"));
        await dialogOf(page).getByRole("button", { name: "Connect" }).click();
        await toast(page, k.refused).waitFor();
        expect(await dialogOf(page).isVisible()).toBe(true);

        // The servers' own certificate is their CA.
        await field(page, "CA Certificate").fill(join(tlsDir, "server.crt"));
        await connectAndClose(page);
      }
      expect(stored(web, "SELECT name, username, ssl, ssl_mode, ssl_ca FROM connections ORDER BY created_at")).toEqual([
        `MySQL verified|${tlsUser}|1|verify-full|${tlsDir}/server.crt`,
        `PostgreSQL verified|${tlsUser}|1|verify-full|${tlsDir}/server.crt`,
      ]);

      // Editing shows the mode and the file; "Require" keeps no CA.
      await page.getByTestId("connection-row").filter({ hasText: "PostgreSQL verified" }).click({ button: "right" });
      await page.getByRole("menuitem", { name: "Edit Connection", exact: true }).click();
      await expect.poll(() => field(page, "CA Certificate").inputValue()).toBe(`${tlsDir}/server.crt`);
      expect(await page.getByTestId("tls-select").textContent()).toContain("Verify full");
      await choose(page, "tls-select", "Require");
      expect(await field(page, "CA Certificate").count()).toBe(0);
      await dialogOf(page).getByRole("button", { name: "Save", exact: true }).click();
      await toast(page, "Connection updated successfully!").waitFor();
      expect(stored(web, "SELECT ssl_mode, ssl_ca FROM connections WHERE name = 'PostgreSQL verified'")).toEqual(["require|"]);
    });
  });

  it("a local socket: the host field takes MariaDB's socket path and PostgreSQL's socket folder", async () => {
    const web = await server();
    await onPage("connections-socket", await browser(), web.url, async (page) => {
      await openNewConnection(page);
      expect(await field(page, "Host").getAttribute("placeholder")).toBe("localhost or socket /run/mysqld/mysqld.sock");
      await field(page, "Connection Name").fill("Maria socket");
      await field(page, "Host").fill(mysqlSocket);
      await field(page, "User").fill(user);
      await field(page, "Password").fill(password);
      await connectAndClose(page);
      // The explorer lists the server's databases through the socket.
      await page.getByTestId("connection-row").filter({ hasText: "Maria socket" }).click();
      await page.getByRole("treeitem", { name: "information_schema", exact: true }).waitFor();
      await page.getByTestId("explorer-back").click();

      await openNewConnection(page);
      await choose(page, "driver-select", "PostgreSQL");
      expect(await field(page, "Host").getAttribute("placeholder")).toBe("localhost or socket folder /var/run/postgresql");
      if (process.getuid?.() === 0) {
        // Peer authentication: no password at all.
        await field(page, "Connection Name").fill("Postgres socket");
        await field(page, "Host").fill(pgSocketDir);
        await field(page, "User").fill(peerUser);
        await field(page, "Database").fill(process.env.MORVANE_TEST_PG_DB ?? "morvane_test");
        await connectAndClose(page);
        expect(stored(web, "SELECT name, host FROM connections ORDER BY created_at")).toEqual([
          `Maria socket|${mysqlSocket}`,
          `Postgres socket|${pgSocketDir}`,
        ]);
        // The explorer names the socket each reaches.
        expect(await page.getByTestId("connection-row").allInnerTexts()).toEqual([
          `Maria socket\n${mysqlSocket}`,
          `Postgres socket\n${pgSocketDir}/.s.PGSQL.${pgPort}`,
        ]);
      }
    });
  });

  it("a pasted URL fills the fields and connects; a malformed one says what is wrong and changes nothing", async () => {
    const web = await server();
    const b = await browser();
    await b.context.grantPermissions(["clipboard-read", "clipboard-write"], { origin: web.origin });
    await onPage("connections-url", b, web.url, async (page) => {
      await openNewConnection(page);
      const url = field(page, "Connection URL");
      const labels = ["Host", "Port", "User", "Password", "Database"];

      await url.fill("postgres://app@db.example.com:99999/shop");
      await url.press("Enter");
      expect(await dialogOf(page).getByRole("alert").textContent()).toBe('the port "99999" is not a number from 1 to 65535');
      expect(await fieldValues(page, labels)).toEqual(["", "3306", "", "", ""]);

      // Pasted into the Host field, as a user would.
      const link = `postgresql://${user}:${encodeURIComponent(password)}@127.0.0.1:${pgPort}/postgres?sslmode=require&application_name=x`;
      await page.evaluate((text) => navigator.clipboard.writeText(text), link);
      await field(page, "Host").click();
      await page.keyboard.press("ControlOrMeta+V");
      await expect.poll(() => fieldValues(page, labels)).toEqual(["127.0.0.1", pgPort, user, password, "postgres"]);
      expect(await page.getByTestId("driver-select").textContent()).toContain("PostgreSQL");
      expect(await page.getByTestId("tls-select").textContent()).toContain("Require");
      expect(await field(page, "Connection Name").inputValue()).toBe("postgres on 127.0.0.1");
      // What was read, without the password, and what was not used.
      expect(await dialogOf(page).getByText("Filled from").textContent()).toBe(
        `Filled from postgres://${user}@127.0.0.1:${pgPort}/postgres; not used: application_name`,
      );
      await connectAndClose(page);
      expect(stored(web, "SELECT name, driver, host, port, username, database, ssl, ssl_mode FROM connections")).toEqual([
        `postgres on 127.0.0.1|postgres|127.0.0.1|${pgPort}|${user}|postgres|1|require`,
      ]);
    });
  });
});

// A folder of the test's own for the files it imports and exports.
function folder(): string {
  const dir = tempDir("morvane-e2e-import-");
  cleanup(() => rmSync(dir, { recursive: true, force: true }));
  return dir;
}

const pgpassField = (s: string) => s.replaceAll("\\", "\\\\").replaceAll(":", "\\:");

async function openImport(page: Page, from: "welcome" | "explorer") {
  if (from === "welcome") {
    await page.getByTestId("welcome").getByRole("button", { name: "Import Config" }).click();
  } else {
    await page.getByRole("button", { name: "More connection actions" }).click();
    await page.getByRole("menuitem", { name: "Import Config..." }).click();
  }
  await page.getByTestId("import-dialog").waitFor();
}

const importDialog = (page: Page) => page.getByTestId("import-dialog");
const entries = (page: Page) =>
  importDialog(page).getByTestId("import-entry").evaluateAll((rows) =>
    rows.map((r) => {
      const box = r.querySelector("[role=checkbox]");
      const badge = r.textContent?.includes("Already exists") ? " (exists)" : "";
      return `${box?.getAttribute("aria-checked") === "true" ? "[x]" : "[ ]"} ${r.querySelector("span")?.textContent}${badge}`;
    }),
  );

describe("Import Config and Export Connections", () => {
  it("a password file: what it holds with a checkbox each, existing ones marked, the chosen ones stored and connected", async () => {
    const dir = folder();
    const pgpass = join(dir, "pgpass");
    writeFileSync(pgpass, [
      "# the test server",
      `127.0.0.1:${pgPort}:postgres:${pgpassField(user)}:${pgpassField(password)}`,
      "other.example.com:*:*:app:secret",
      "not a line of this file",
    ].join("\n") + "\n");
    chmodSync(pgpass, 0o644);
    const web = await server();
    // One of them is in the workspace already.
    await web.call("Connect", {
      name: "Already here", driver: "postgres", host: "127.0.0.1", port: Number(pgPort), user, pass: password,
      db: "postgres", workspace_id: "default", save_password: false,
    }).then((r: any) => web.call("CloseSession", r.session_id));

    await onPage("connections-import-pgpass", await browser(), web.url, async (page) => {
      await openImport(page, "explorer");
      await choose(page, "import-source", "PostgreSQL password file (~/.pgpass)");
      await importDialog(page).getByLabel("File", { exact: true }).fill(pgpass);
      await importDialog(page).getByRole("button", { name: "Read" }).click();
      await importDialog(page).getByTestId("import-entries").waitFor();
      expect(await entries(page)).toEqual([
        `[ ] ${user}@127.0.0.1:${pgPort}/postgres (exists)`,
        "[x] app@other.example.com:5432/postgres",
      ]);
      // libpq's warning for a file others can read, and the line skipped.
      expect(await importDialog(page).getByTestId("import-warnings").locator("li").allTextContents()).toEqual([
        `password file "${pgpass}" has group or world access; permissions should be u=rw (0600) or less`,
        "line 4: expected host:port:database:user:password",
      ]);
      await expectNoSeriousA11y(page, { include: "[data-testid=import-dialog]" });
      // The user takes the existing one too and leaves the other out.
      await importDialog(page).getByRole("checkbox", { name: `${user}@127.0.0.1:${pgPort}/postgres` }).click();
      await importDialog(page).getByRole("checkbox", { name: "app@other.example.com:5432/postgres" }).click();
      await importDialog(page).getByRole("button", { name: "Import 1" }).click();
      await toast(page, "Imported 1 connection").waitFor();
      await importDialog(page).waitFor({ state: "detached" });

      expect(stored(web, "SELECT name, driver, host, port, database, username, save_password, workspace_id FROM connections ORDER BY created_at, name")).toEqual([
        `Already here|postgres|127.0.0.1|${pgPort}|postgres|${user}|0|default`,
        `${user}@127.0.0.1:${pgPort}/postgres|postgres|127.0.0.1|${pgPort}|postgres|${user}|1|default`,
      ]);
      // No password in the program's files.
      expect(readFileSync(join(web.configHome, "Morvane", "morvane.db")).includes(Buffer.from(password))).toBe(false);
      // It connects with the password the file gave.
      await page.getByTestId("connection-row").filter({ hasText: `${user}@127.0.0.1` }).dblclick();
      await page.getByRole("treeitem", { name: "postgres", exact: true }).waitFor();
    });
  });

  it("an export holds no password and imports back into another program's workspace; a malformed file names its line", async () => {
    const dir = folder();
    const exported = join(dir, "connections.json");
    const first = await server();
    await onPage("connections-export", await browser(), first.url, async (page) => {
      await openNewConnection(page);
      await field(page, "Connection Name").fill("Maria TLS");
      await field(page, "Host").fill("127.0.0.1");
      await field(page, "User").fill(tlsUser);
      await field(page, "Password").fill(password);
      await choose(page, "tls-select", "Verify full");
      await field(page, "CA Certificate").fill(join(tlsDir, "server.crt"));
      await connectAndClose(page);

      await page.getByRole("button", { name: "More connection actions" }).click();
      await page.getByRole("menuitem", { name: "Export Connections..." }).click();
      const dialog = page.getByTestId("export-dialog");
      expect(await dialog.textContent()).toContain("Passwords are not exported.");
      await expectNoSeriousA11y(page, { include: "[data-testid=export-dialog]" });
      await first.setDialogs({ save_file: exported });
      await dialog.getByRole("button", { name: "Export..." }).click();
      await toast(page, `Exported 1 connection to ${exported}`).waitFor();
    });
    const text = readFileSync(exported, "utf8");
    expect(text).not.toContain(password);
    expect(JSON.parse(text)).toMatchObject({
      format: "morvane-connections", version: 1,
      connections: [{ name: "Maria TLS", driver: "mysql", host: "127.0.0.1", user: tlsUser, ssl: true, ssl_mode: "verify-full" }],
    });

    const broken = join(dir, "broken.json");
    writeFileSync(broken, '{\n  "version": 1,\n  "connections": [\n    {"name": "x",}\n  ]\n}\n');
    const second = await server();
    await onPage("connections-import-export", await browser(), second.url, async (page) => {
      await openImport(page, "welcome");
      await second.setDialogs({ open_file: broken });
      await importDialog(page).getByRole("button", { name: "Browse" }).click();
      await expect.poll(() => importDialog(page).getByLabel("File", { exact: true }).inputValue()).toBe(broken);
      await importDialog(page).getByRole("button", { name: "Read" }).click();
      expect(await importDialog(page).getByTestId("import-error").textContent()).toBe(
        `${broken}: not valid JSON: parse error at line 4, column 18: syntax error while parsing object key - unexpected '}'; expected string literal`,
      );
      expect(await importDialog(page).getByRole("button", { name: /^Import/ }).isDisabled()).toBe(true);

      await importDialog(page).getByLabel("File", { exact: true }).fill(exported);
      await importDialog(page).getByRole("button", { name: "Read" }).click();
      await importDialog(page).getByTestId("import-entries").waitFor();
      expect(await entries(page)).toEqual(["[x] Maria TLS"]);
      await importDialog(page).getByRole("button", { name: "Import 1" }).click();
      await toast(page, "Imported 1 connection").waitFor();
      expect(stored(second, "SELECT name, host, username, ssl, ssl_mode, ssl_ca, save_password FROM connections")).toEqual([
        `Maria TLS|127.0.0.1|${tlsUser}|1|verify-full|${tlsDir}/server.crt|0`,
      ]);
      // No password came with it: the server says so when it connects.
      await page.getByTestId("connection-row").filter({ hasText: "Maria TLS" }).dblclick();
      await toast(page, "Access denied for user").waitFor();
    });
  });
});
