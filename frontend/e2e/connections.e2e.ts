// The connection dialog in a real Chromium against the real web-mode server
// and the real test servers: each opening's defaults, the Port field, TLS
// that checks the server against a chosen CA, local sockets, and pasted
// connection URLs. Outcomes are read where they land: the local store on
// disk and what the explorer lists from the server.
import { execFileSync } from "node:child_process";
import { join } from "node:path";
import type { Page } from "playwright-core";
import { describe, expect, it, vi } from "vitest";
import { browser, onPage, server, type Web } from "./work";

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
