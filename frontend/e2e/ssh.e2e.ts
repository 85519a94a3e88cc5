// A MariaDB database reached through the test's two-hop SSH chain (the
// bastion, which forwards only to the inner host, then the inner host), set
// up through the connection dialog as a user would: host keys asked about
// and remembered, then the explorer, the editor, Stop, the table data view
// and the structure editor all through the tunnel. Outcomes are read on the
// server (through its own client, directly), in the local store and in the
// known_hosts file on disk.
import { execFileSync } from "node:child_process";
import { readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import type { Page } from "playwright-core";
import { describe, expect, it, vi } from "vitest";
import { startWeb, tempDir } from "./harness.mjs";
import { browser, cleanup, onPage, typeInEditor, type Web } from "./work";

vi.setConfig({ testTimeout: 240_000 });

const env = process.env;
const user = env.MORVANE_TEST_USER ?? "morvane_test";
const password = env.MORVANE_TEST_PASSWORD ?? "test pass 'q\"";
const mysqlPort = env.MORVANE_TEST_MYSQL_PORT ?? "3306";
const sshDir = env.MORVANE_TEST_SSH_DIR ?? "/etc/morvane-test-ssh";
const bastionPort = env.MORVANE_TEST_SSH_PORT ?? "2222";
const innerPort = env.MORVANE_TEST_SSH_INNER_PORT ?? "2223";
const sshPassword = env.MORVANE_TEST_SSH_PASSWORD ?? "ssh pass 'q\"";
const passphrase = env.MORVANE_TEST_SSH_PASSPHRASE ?? "key phrase 'q\"";

const unique = (prefix: string) => `${prefix}_${process.pid}_${Math.floor(Math.random() * 1e6)}`;

function mysql(sql: string, database = ""): string[] {
  const out = execFileSync(
    "mariadb",
    ["--no-defaults", "--protocol=TCP", "-h127.0.0.1", `-P${mysqlPort}`, `-u${user}`, "--batch", "--skip-column-names",
      ...(database ? [`-D${database}`] : []), "-e", sql],
    { env: { ...env, MYSQL_PWD: password }, encoding: "utf8" },
  );
  return out.split("\n").filter((l) => l !== "");
}

// "type base64" of a host's key, as known_hosts writes it.
const hostKey = (host: "bastion" | "inner") =>
  readFileSync(join(sshDir, `${host}_host_ed25519.pub`), "utf8").split(" ").slice(0, 2).join(" ");

// A web mode whose user has no known_hosts of their own and no agent.
async function sshServer(): Promise<{ web: Web; home: string }> {
  const home = tempDir("morvane-e2e-home-");
  const web = await startWeb({ fakeDialogs: true, env: { HOME: home, SSH_AUTH_SOCK: "" } });
  cleanup(() => web.stop());
  return { web, home };
}

const toast = (page: Page, text: string) => page.locator("[data-sonner-toast]").filter({ hasText: text }).first();
const dialogOf = (page: Page) => page.getByTestId("connection-dialog");

async function choose(page: Page, trigger: string, option: string) {
  await page.getByTestId(trigger).click();
  await page.getByRole("option", { name: option, exact: true }).click();
}

// The form: MariaDB on the inner host's side, through the bastion (a
// password) and then the inner host (an ed25519 key with its passphrase).
async function fillChain(page: Page, name: string, database: string) {
  const dialog = dialogOf(page);
  await dialog.getByLabel("Connection Name").fill(name);
  await dialog.getByLabel("Host", { exact: true }).fill("127.0.0.1");
  await dialog.getByLabel("Port", { exact: true }).fill(mysqlPort);
  await dialog.getByLabel("User", { exact: true }).fill(user);
  await dialog.getByLabel("Password", { exact: true }).fill(password);
  await dialog.getByLabel("Database", { exact: true }).fill(database);
  await dialog.getByRole("checkbox", { name: "Save password securely" }).click();
  await dialog.getByRole("checkbox", { name: "Connect through SSH" }).click();
  await dialog.getByLabel("SSH Host").fill("127.0.0.1");
  await dialog.getByLabel("SSH Port").fill(innerPort);
  await dialog.getByLabel("SSH User").fill("morvane_sshkey");
  await choose(page, "ssh-auth", "Private key");
  await dialog.getByLabel("Private Key File", { exact: true }).fill(join(sshDir, "client", "id_ed25519"));
  await dialog.getByLabel("Key Passphrase").fill(passphrase);
  await dialog.getByRole("button", { name: "Add jump host" }).click();
  await dialog.getByLabel("Jump host 1", { exact: true }).fill(`morvane_sshpw@127.0.0.1:${bastionPort}`);
  await dialog.getByTestId("ssh-jump").getByLabel("SSH Password").fill(sshPassword);
}

// Answers the host key question for a hop, checking what it shows.
async function trustHostKey(page: Page, hop: string) {
  const ask = page.getByTestId("confirm-dialog");
  await ask.waitFor();
  const text = await ask.innerText();
  expect(text).toContain("Unknown SSH host key");
  expect(text).toContain(`127.0.0.1:${hop}`);
  expect(text).toMatch(/ED25519 key fingerprint is SHA256:[A-Za-z0-9+/]{43}/);
  await ask.getByRole("button", { name: "Trust and connect" }).click();
  await ask.waitFor({ state: "detached" });
}

const gridRows = (page: Page) =>
  page.getByTestId("grid-row").evaluateAll((list) =>
    list.map((r) => Array.from(r.querySelectorAll('[role="gridcell"]'), (c) => (c.textContent ?? "").trim())),
  );

describe("SSH tunnels", () => {
  it("a two-hop chain is set up in the dialog and every screen works through it", async () => {
    const db = unique("e2e_ssh");
    mysql(`CREATE DATABASE ${db}; CREATE TABLE ${db}.people (id INT PRIMARY KEY, name VARCHAR(20));
           INSERT INTO ${db}.people VALUES (1, 'Ann'), (2, 'Bob');`);
    cleanup(() => void mysql(`DROP DATABASE IF EXISTS ${db}`));
    const { web } = await sshServer();
    const knownHosts = join(web.configHome, "Morvane", "known_hosts");

    await onPage("ssh-chain", await browser(), web.url, async (page) => {
      await page.getByTestId("explorer").getByRole("button", { name: "New Connection" }).click();
      const dialog = dialogOf(page);
      await dialog.waitFor();
      await fillChain(page, "Behind the bastion", db);

      // Test asks about each hop's key in order, then succeeds.
      await dialog.getByRole("button", { name: "Test" }).click();
      await trustHostKey(page, bastionPort);
      await trustHostKey(page, innerPort);
      await toast(page, "Connection successful!").waitFor();
      expect(readFileSync(knownHosts, "utf8")).toBe(
        `[127.0.0.1]:${bastionPort} ${hostKey("bastion")}\n[127.0.0.1]:${innerPort} ${hostKey("inner")}\n`,
      );

      // Remembered: Connect asks nothing.
      await dialog.getByRole("button", { name: "Connect" }).click();
      await toast(page, "Connection added successfully!").waitFor();
      await dialog.waitFor({ state: "detached" });
      expect(await page.getByRole("alertdialog").count()).toBe(0);

      // The explorer, down to the table.
      const row = page.getByTestId("connection-row").filter({ hasText: "Behind the bastion" });
      await row.click();
      await page.getByRole("treeitem", { name: db, exact: true }).click();
      const table = page.getByRole("treeitem", { name: "people", exact: true });
      await table.waitFor();

      // The editor, and Stop.
      await typeInEditor(page, "SELECT name FROM people ORDER BY id");
      await page.getByTestId("run-query").click();
      await expect.poll(() => gridRows(page)).toEqual([["Ann"], ["Bob"]]);
      await typeInEditor(page, "SELECT SLEEP(30)");
      await page.getByTestId("run-query").click();
      await page.getByTestId("stop-query").click();
      const stopped = Date.now();
      await page.getByTestId("run-query").waitFor({ timeout: 5000 });
      expect(Date.now() - stopped).toBeLessThan(3000);

      // The table data view: an edited cell saved reaches the server.
      await table.click({ button: "right" });
      await page.getByRole("menuitem", { name: "View Data", exact: true }).click();
      await page.getByTestId("result-grid").waitFor();
      await expect.poll(() => gridRows(page)).toEqual([["1", "Ann"], ["2", "Bob"]]);
      const bob = page.getByTestId("grid-row").filter({ has: page.getByRole("gridcell", { name: "Bob", exact: true }) });
      await bob.getByRole("gridcell").nth(1).dblclick();
      await page.getByTestId("cell-editor").fill("Robert");
      await page.getByTestId("cell-editor").press("Enter");
      await page.getByTestId("save-changes").click();
      await expect.poll(() => mysql("SELECT name FROM people WHERE id = 2", db)).toEqual(["Robert"]);

      // The structure editor: a renamed column is applied on the server.
      await table.click({ button: "right" });
      await page.getByRole("menuitem", { name: "Table Structure", exact: true }).click();
      await page.getByTestId("columns-view").waitFor();
      await page.getByTestId("alter-table").click();
      await page.getByTestId("columns-edit").waitFor();
      await page.getByTestId("column-row").nth(1).getByTestId("column-name").fill("full_name");
      await page.getByTestId("review-apply").click();
      await page.getByTestId("execute-changes").click();
      await page.getByTestId("review-dialog").waitFor({ state: "detached", timeout: 30_000 });
      await expect
        .poll(() => mysql(`SELECT column_name FROM information_schema.columns WHERE table_schema = '${db}' ORDER BY ordinal_position`))
        .toEqual(["id", "full_name"]);
    });

    // What is stored: the route without its secrets.
    const stored = execFileSync("sqlite3", [join(web.configHome, "Morvane", "morvane.db"), "SELECT ssh FROM connections"], {
      encoding: "utf8",
    });
    expect(stored).toContain('"jump_hosts"');
    expect(stored).toContain(join(sshDir, "client", "id_ed25519"));
    expect(stored).not.toContain(sshPassword);
    expect(stored).not.toContain(passphrase);
  });

  it("a host key that changed is refused, naming the file and line; nothing else is asked", async () => {
    const { web } = await sshServer();
    const knownHosts = join(web.configHome, "Morvane", "known_hosts");
    // The inner host known with the bastion's key: as if it had been replaced.
    writeFileSync(knownHosts, `[127.0.0.1]:${bastionPort} ${hostKey("bastion")}\n[127.0.0.1]:${innerPort} ${hostKey("bastion")}\n`);
    await onPage("ssh-changed-key", await browser(), web.url, async (page) => {
      await page.getByTestId("explorer").getByRole("button", { name: "New Connection" }).click();
      await dialogOf(page).waitFor();
      await fillChain(page, "Intercepted", "");
      await dialogOf(page).getByRole("button", { name: "Test" }).click();
      const refused = toast(page, `SSH host key for 127.0.0.1:${innerPort} has changed`);
      await refused.waitFor();
      expect(await refused.innerText()).toContain(`remove line 2 of ${knownHosts}`);
      expect(await page.getByRole("alertdialog").count()).toBe(0);
      // The dialog keeps everything typed.
      expect(await dialogOf(page).getByLabel("Jump host 1", { exact: true }).inputValue()).toBe(`morvane_sshpw@127.0.0.1:${bastionPort}`);
      // Reading the SSH config lets its Port apply in place of the default
      // 22, which comes back when the config is no longer read.
      const port = dialogOf(page).getByLabel("SSH Port");
      await port.fill("22");
      const useConfig = dialogOf(page).getByRole("checkbox", { name: "Use my SSH config" });
      await useConfig.click();
      expect(await port.inputValue()).toBe("");
      expect(await port.getAttribute("placeholder")).toBe("(config)");
      await useConfig.click();
      expect(await port.inputValue()).toBe("22");
    });
  });
});
