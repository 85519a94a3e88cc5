// The table structure editor in a real Chromium against the real web-mode
// server and real MariaDB, PostgreSQL and SQLite databases: the sample
// schemas read, reviewed and written back unchanged; a designed table
// created through the editor, read back from the catalogue and edited; a
// failing execution on each server; edits kept across a tab switch; a
// table of 200 columns, drawn only in part, edited far down.
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import type { Locator, Page } from "playwright-core";
import { afterEach, describe, expect, it } from "vitest";
import type { Column, ForeignKey, Index } from "../src/lib/types";
import { expectNoSeriousA11y, findWebBinary, frontendDir, launchBrowser, startWeb } from "./harness.mjs";
import { loadSample, mysql, psql, type SampleDatabase, type SampleKind } from "./samples";

type Web = Awaited<ReturnType<typeof startWeb>>;

const shots = join(frontendDir, "test-results", "e2e");
const cleanups: (() => Promise<void> | void)[] = [];

afterEach(async () => {
  while (cleanups.length) await cleanups.pop()!();
});

interface Setup {
  web: Web;
  page: Page;
  db: SampleDatabase;
  connectionId: string;
  // The database the structure tabs work on ("main" for SQLite).
  database: string;
}

// A web-mode server with a connection to a fresh copy of the sample, and a
// page; a failing test leaves a screenshot named after `name`.
async function setUp(name: string, kind: SampleKind, sample: "chinook" | "sakila" | null, colorScheme: "light" | "dark" = "light"): Promise<Setup> {
  if (!findWebBinary()) throw new Error("morvane-web is not built: build the morvane-web target or set MORVANE_WEB");
  const db = loadSample(kind, sample);
  cleanups.push(() => db.drop());
  const web = await startWeb();
  cleanups.push(() => web.stop());
  const browser = await launchBrowser({ colorScheme, width: 1440, height: 900 });
  cleanups.push(() => browser.close());
  const page = await browser.context.newPage();
  const problems: string[] = [];
  page.on("pageerror", (e) => problems.push(String(e)));
  cleanups.push(async () => {
    if (problems.length) throw new Error(`errors thrown in the page:\n${problems.join("\n")}`);
  });
  const connected = (await web.call("Connect", { name: `${kind} ${sample}`, workspace_id: "default", save_password: false, ...db.config })) as {
    session_id: string;
    connection: { id: string };
  };
  await web.call("CloseSession", connected.session_id);
  const setup = { web, page, db, connectionId: connected.connection.id, database: kind === "sqlite" ? "main" : db.database };
  onFailure(name, page);
  return setup;
}

let failureShot: (() => Promise<void>) | null = null;
function onFailure(name: string, page: Page) {
  failureShot = async () => {
    mkdirSync(shots, { recursive: true });
    await page.screenshot({ path: join(shots, `${name}.png`) }).catch(() => {});
  };
}
afterEach(async (context) => {
  if (context.task.result?.state === "fail") await failureShot?.();
  failureShot = null;
});

async function tablesOf(s: Setup): Promise<{ name: string; type: string }[]> {
  return ((await s.web.call("ListTables", s.connectionId, s.database)) as { name: string; type: string }[] | null) ?? [];
}

interface Catalogue {
  columns: Column[];
  indexes: Index[];
  keys: ForeignKey[];
}

async function catalogue(s: Setup, table: string): Promise<Catalogue> {
  const [columns, indexes, keys] = await Promise.all([
    s.web.call("ListColumns", s.connectionId, s.database, table),
    s.web.call("ListIndexes", s.connectionId, s.database, table),
    s.web.call("ListForeignKeys", s.connectionId, s.database, table),
  ]);
  const byName = <T extends { name: string }>(list: T[] | null) =>
    [...(list ?? [])].sort((a, b) => a.name.localeCompare(b.name) || JSON.stringify(a).localeCompare(JSON.stringify(b)));
  return { columns: (columns as Column[] | null) ?? [], indexes: byName(indexes as Index[]), keys: byName(keys as ForeignKey[]) };
}

// Opens the page with one structure tab per title ("Structure: t", or
// "Create Table" for a new table), the first active, and reconnects them:
// what a user finds after a restart.
async function openStructureTabs(s: Setup, titles: string[]) {
  await s.web.call(
    "SaveTabs",
    "default",
    titles.map((title, position) => ({
      id: `tab-${position}`, workspaceId: "default", connectionId: s.connectionId, database: s.database, query: "", title,
      tabType: "table-structure", orientation: "vertical", position, isDirty: false, isActive: position === 0, savedQueryPath: "",
    })),
  );
  await s.page.goto(s.web.url);
  await s.page.getByRole("button", { name: "Reconnect" }).click();
  await expect.poll(() => s.page.getByTestId("disconnected-badge").count(), { timeout: 60_000 }).toBe(0);
}

async function showTab(page: Page, title: string) {
  await page.getByTestId("tab-title").getByText(title, { exact: true }).click();
  await settled(page);
}

// Waits until the structure is loaded (or has failed).
async function settled(page: Page) {
  await page.getByTestId("structure-editor").waitFor();
  await page.locator('[data-testid="columns-view"], [data-testid="columns-edit"], [data-testid="structure-empty"], [data-testid="structure-error"], [data-testid="no-columns"]').first().waitFor({ state: "attached" });
  await expect.poll(() => page.getByTestId("structure-loading").count()).toBe(0);
}

// Opens the review and answers the SQL shown once generated.
async function review(page: Page): Promise<string> {
  await page.getByTestId("review-apply").click();
  const dialog = page.getByTestId("review-dialog");
  await dialog.waitFor();
  await expect.poll(() => dialog.getByTestId("review-generating").count()).toBe(0);
  if ((await dialog.getByTestId("review-sql-error").count()) > 0) return dialog.getByTestId("review-sql-error").innerText();
  return dialog.getByTestId("review-sql").inputValue();
}

async function closeReview(page: Page) {
  await page.getByTestId("review-dialog").getByRole("button", { name: "Cancel" }).click();
  await page.getByTestId("review-dialog").waitFor({ state: "detached" });
}

// Executes the reviewed SQL and waits for the editor to read the table again.
async function executeOk(page: Page) {
  await page.getByTestId("execute-changes").click();
  const dialog = page.getByTestId("review-dialog");
  await Promise.race([
    dialog.waitFor({ state: "detached", timeout: 30_000 }),
    dialog.getByTestId("review-failure").waitFor({ timeout: 30_000 }),
  ]);
  if ((await dialog.count()) > 0) throw new Error(`execution failed: ${await dialog.getByTestId("review-failure").innerText()}`);
  await page.getByTestId("alter-table").waitFor();
  await settled(page);
}

async function subTab(page: Page, which: "columns" | "indexes" | "foreign-keys") {
  await page.getByTestId(`subtab-${which}`).click();
}

const columnRow = (page: Page, i: number) => page.getByTestId("column-row").nth(i);
const columnMarks = (page: Page) => page.getByTestId("columns-edit").getByTestId("row-mark").allTextContents();

async function setType(page: Page, row: Locator, type: string) {
  await row.getByTestId("column-type").click();
  const menu = page.getByTestId("type-menu");
  await menu.getByPlaceholder("Search or type custom...").fill(type);
  await page.keyboard.press("Enter");
  await menu.waitFor({ state: "detached" });
}

// Opens a row's type list, checks it with axe and closes it unchanged.
async function typeMenuPassesAxe(page: Page, row: Locator) {
  await row.getByTestId("column-type").click();
  const menu = page.getByTestId("type-menu");
  await menu.waitFor();
  await expectNoSeriousA11y(page, { include: '[data-testid="type-menu"]' });
  await page.keyboard.press("Escape");
  await menu.waitFor({ state: "detached" });
}

async function showOptionalColumns(page: Page) {
  for (const label of ["Default Value", "Comment", "Extra Options"]) {
    await page.getByTestId("view-options").click();
    await page.getByRole("menuitemcheckbox", { name: label }).click();
  }
}

interface DesignedColumn {
  name: string;
  type: string;
  length?: string;
  pk?: boolean;
  notNull?: boolean;
  ai?: boolean;
  options?: string;
  collation?: string;
  default?: string;
  comment?: string;
  extra?: string;
}

async function addColumn(page: Page, design: DesignedColumn) {
  await page.getByTestId("add-row").click();
  const row = page.getByTestId("column-row").last();
  await row.getByTestId("column-name").fill(design.name);
  await setType(page, row, design.type);
  if (design.length) await row.getByTestId("column-length").fill(design.length);
  if (design.pk) await row.getByTestId("column-pk").click();
  if (design.notNull) await row.getByTestId("column-nullable").click();
  if (design.ai) await row.getByTestId("column-ai").click();
  if (design.options) await row.getByTestId("column-options").selectOption(design.options);
  if (design.collation) {
    await row.getByTestId("column-collation").click();
    const menu = page.getByTestId("collation-menu");
    await menu.getByPlaceholder("Search collation...").fill(design.collation);
    await menu.getByRole("option", { name: design.collation, exact: true }).click();
    await menu.waitFor({ state: "detached" });
    expect(await row.getByTestId("column-collation").innerText()).toBe(design.collation);
  }
  if (design.default !== undefined) await row.getByTestId("column-default").fill(design.default);
  if (design.comment !== undefined) await row.getByTestId("column-comment").fill(design.comment);
  if (design.extra !== undefined) await row.getByTestId("column-extra").fill(design.extra);
}

async function addIndex(page: Page, name: string, columns: string[], unique: boolean) {
  await subTab(page, "indexes");
  await page.getByTestId("add-row").click();
  const row = page.getByTestId("index-row").last();
  await row.getByTestId("index-name").fill(name);
  // The name is its row form's one text field: Enter must not submit it.
  await row.getByTestId("index-name").press("Enter");
  if (unique) await row.getByTestId("index-unique").click();
  await row.getByTestId("index-columns").click();
  for (const column of columns) await page.getByRole("option", { name: column, exact: true }).click();
  await page.keyboard.press("Escape");
}

async function addForeignKey(page: Page, key: Omit<ForeignKey, "name"> & { name: string }) {
  await subTab(page, "foreign-keys");
  await page.getByTestId("add-row").click();
  const row = page.getByTestId("fk-row").last();
  await row.getByTestId("fk-name").fill(key.name);
  await row.getByTestId("fk-column").selectOption(key.column);
  await row.getByTestId("fk-ref-table").selectOption(key.referenced_table);
  await expect.poll(() => row.getByTestId("fk-ref-column").locator("option").allTextContents()).toContain(key.referenced_column);
  await row.getByTestId("fk-ref-column").selectOption(key.referenced_column);
  await row.getByTestId("fk-on-update").selectOption(key.on_update);
  await row.getByTestId("fk-on-delete").selectOption(key.on_delete);
}

// Every column edited without a change: the whole definition as read goes
// back to the server.
async function touchEveryColumn(page: Page) {
  const names = page.getByTestId("column-name");
  const n = await names.count();
  for (let i = 0; i < n; i++) await names.nth(i).fill(await names.nth(i).inputValue());
}

// The editor's own screens (the shell around them has tests of its own).
const editorArea = { include: '[data-testid="structure-editor"]' };

const samples: [SampleKind, "chinook" | "sakila"][] = [
  ["mysql", "chinook"],
  ["mysql", "sakila"],
  ["postgres", "chinook"],
  ["postgres", "sakila"],
  ["sqlite", "chinook"],
];

describe("the sample databases", () => {
  // Every table (and view) reviews to no SQL without a change. Written back
  // whole, every column as read, the catalogue reads the same again: what
  // the catalogue answers can be written back. SQLite changes columns only
  // by rebuilding the table, and PostgreSQL refuses retyping a column a view
  // or rule uses even to its own type (the Sakila schema is full of them), so
  // these two are only reviewed.
  it.each(samples)("%s %s: unchanged tables review to no SQL and write back as they were", async (kind, sample) => {
    const s = await setUp(`samples-${kind}-${sample}`, kind, sample);
    const tables = (await tablesOf(s)).map((t) => t.name).sort();
    expect(tables.length).toBeGreaterThan(8);
    const views = new Set(
      kind === "mysql"
        ? (await tablesOf(s)).filter((t) => t.type === "VIEW").map((t) => t.name)
        : kind === "postgres"
          ? psql("SELECT table_name FROM information_schema.views WHERE table_schema = 'public'", s.db.database).split("\n").filter(Boolean)
          : [],
    );
    const writeBack = kind === "mysql" || (kind === "postgres" && sample === "chinook");
    await openStructureTabs(s, tables.map((t) => `Structure: ${t}`));

    for (const table of tables) {
      await showTab(s.page, `Structure: ${table}`);
      const before = await catalogue(s, table);
      expect(await s.page.getByTestId("column-view-row").count(), table).toBe(before.columns.length);
      await s.page.getByTestId("alter-table").click();
      expect(await s.page.getByTestId("unsaved-changes").count(), table).toBe(0);
      expect(await columnMarks(s.page), table).toEqual(before.columns.map((_, i) => String(i + 1)));
      expect(await review(s.page), table).toBe("");
      expect(await s.page.getByTestId("execute-changes").isDisabled()).toBe(true);
      await closeReview(s.page);

      if (!writeBack || views.has(table)) {
        await s.page.getByTestId("cancel-edit").click();
        continue;
      }
      await touchEveryColumn(s.page);
      const sql = await review(s.page);
      expect(sql, table).not.toBe("");
      await executeOk(s.page);
      expect(await catalogue(s, table), `${table} after\n${sql}`).toEqual(before);
    }
  }, 900_000);
});

// A table designed through the editor, per kind: every column option the
// kind has, a composite unique index and a foreign key with actions.
interface Design {
  table: string;
  columns: DesignedColumn[];
  index: { name: string; columns: string[] };
  key: ForeignKey;
}

const designs: Record<SampleKind, Design> = {
  mysql: {
    table: "Désign \"t\" `x`",
    columns: [
      { name: "id", type: "INT", pk: true, notNull: true, ai: true, options: "unsigned" },
      { name: "na`me", type: "VARCHAR", length: "80", notNull: true, collation: "utf8mb4_unicode_ci", default: "anon", comment: "it's" },
      { name: "price", type: "DECIMAL", length: "10,2", options: "unsigned zerofill", default: "1.50" },
      { name: "created", type: "TIMESTAMP", notNull: true, default: "CURRENT_TIMESTAMP", extra: "ON UPDATE CURRENT_TIMESTAMP" },
      { name: "kind", type: "ENUM", length: "'a','b'", default: "b" },
      { name: "artist_id", type: "INT" },
    ],
    index: { name: "ix name", columns: ["na`me", "created"] },
    key: { name: "fk_artist", column: "artist_id", referenced_table: "Artist", referenced_column: "ArtistId", on_update: "SET NULL", on_delete: "CASCADE" },
  },
  postgres: {
    table: "Désign \"t\"",
    columns: [
      { name: "id", type: "INTEGER", pk: true, notNull: true, ai: true },
      { name: "na\"me", type: "VARCHAR", length: "80", notNull: true, collation: "C", default: "'anon'", comment: "it's" },
      { name: "price", type: "DECIMAL", length: "10,2", default: "1.50" },
      { name: "created", type: "TIMESTAMP", length: "3", default: "now()" },
      { name: "tags", type: "text[]" },
      { name: "artist_id", type: "INTEGER" },
    ],
    index: { name: "ix name", columns: ["na\"me", "created"] },
    key: { name: "fk_artist", column: "artist_id", referenced_table: "artist", referenced_column: "artist_id", on_update: "SET NULL", on_delete: "CASCADE" },
  },
  sqlite: {
    table: "Désign \"t\"",
    columns: [
      { name: "id", type: "INTEGER", pk: true, notNull: true, ai: true },
      { name: "na\"me", type: "TEXT", notNull: true, default: "'anon'" },
      { name: "price", type: "NUMERIC", length: "10,2", default: "1.5" },
      { name: "created", type: "DATETIME", default: "CURRENT_TIMESTAMP" },
      { name: "artist_id", type: "INTEGER" },
    ],
    index: { name: "ix name", columns: ["na\"me", "created"] },
    key: { name: "", column: "artist_id", referenced_table: "Artist", referenced_column: "ArtistId", on_update: "SET NULL", on_delete: "CASCADE" },
  },
};

// What the catalogue answers for the designed columns (the fields every
// kind reads back).
const designedColumns: Record<SampleKind, Partial<Column>[]> = {
  mysql: [
    { name: "id", data_type: "int(10) unsigned", nullable: false, is_primary: true, is_auto_increment: true, is_unsigned: true },
    { name: "na`me", data_type: "varchar(80)", nullable: false, default: "anon", collation: "utf8mb4_unicode_ci", comment: "it's" },
    // The server pads the default of a zerofill column.
    { name: "price", data_type: "decimal(10,2) unsigned zerofill", nullable: true, default: "00000001.50", is_unsigned: true, is_zerofill: true },
    { name: "created", data_type: "timestamp", nullable: false, default: "CURRENT_TIMESTAMP" },
    { name: "kind", data_type: "enum('a','b')", nullable: true, default: "b" },
    { name: "artist_id", data_type: "int(11)", nullable: true, is_unsigned: false },
  ],
  postgres: [
    { name: "id", data_type: "integer", nullable: false, is_primary: true, is_auto_increment: true },
    { name: "na\"me", data_type: "VARCHAR(80)", nullable: false, default: "'anon'::character varying", collation: "C", comment: "it's" },
    { name: "price", data_type: "DECIMAL(10,2)", nullable: true, default: "1.50" },
    { name: "created", data_type: "timestamp(3) without time zone", nullable: true, default: "now()" },
    { name: "tags", data_type: "text[]", nullable: true },
    { name: "artist_id", data_type: "integer", nullable: true },
  ],
  sqlite: [
    { name: "id", data_type: "INTEGER", nullable: false, is_primary: true, is_auto_increment: true },
    { name: "na\"me", data_type: "TEXT", nullable: false, default: "'anon'" },
    { name: "price", data_type: "NUMERIC(10,2)", nullable: true, default: "1.5" },
    { name: "created", data_type: "DATETIME", nullable: true, default: "CURRENT_TIMESTAMP" },
    { name: "artist_id", data_type: "INTEGER", nullable: true },
  ],
};

async function design(s: Setup, d: Design) {
  await openStructureTabs(s, ["Create Table"]);
  await settled(s.page);
  expect(await s.page.getByTestId("subtab-count").allTextContents()).toEqual(["0", "0", "0"]);
  expect(await s.page.getByTestId("review-apply").isDisabled()).toBe(true);
  await s.page.getByTestId("new-table-name").fill(d.table);
  await showOptionalColumns(s.page);
  for (const column of d.columns) await addColumn(s.page, column);
  await addIndex(s.page, d.index.name, d.index.columns, true);
  await addForeignKey(s.page, { ...d.key, name: d.key.name || "fk" });
  const sql = await review(s.page);
  expect(sql).toContain("CREATE TABLE");
  await executeOk(s.page);
  await expect.poll(() => s.page.getByTestId("tab-title").allTextContents()).toContain(`Structure: ${d.table}`);
}

describe("a designed table", () => {
  it.each(["mysql", "postgres", "sqlite"] as const)("%s: created through the editor, reads back as designed and survives each kind of edit", async (kind) => {
    const s = await setUp(`design-${kind}`, kind, "chinook");
    const d = designs[kind];
    await design(s, d);

    let now = await catalogue(s, d.table);
    expect(now.columns.map((c) => c.name)).toEqual(d.columns.map((c) => c.name));
    now.columns.forEach((c, i) => expect(c, c.name).toMatchObject(designedColumns[kind][i]));
    if (kind === "mysql") expect(now.columns[3].extra?.toLowerCase()).toMatch(/^on update current_timestamp/);
    expect(now.indexes.find((x) => x.name === d.index.name)).toEqual({ name: d.index.name, columns: d.index.columns, is_unique: true });
    const key = now.keys[0];
    expect(now.keys).toHaveLength(1);
    expect(key).toMatchObject({ column: d.key.column, referenced_table: d.key.referenced_table, referenced_column: d.key.referenced_column, on_update: "SET NULL", on_delete: "CASCADE" });
    if (kind !== "sqlite") expect(key.name).toBe(d.key.name);
    // The read-only view shows what was read.
    expect(await s.page.getByTestId("view-name").allTextContents()).toEqual(d.columns.map((c) => c.name));
    expect(await s.page.getByTestId("view-type").allTextContents()).toEqual(now.columns.map((c) => c.data_type));
    await expectNoSeriousA11y(s.page, editorArea);

    // Applies one edit made by `edit` and answers the catalogue before and
    // after it.
    const apply = async (edit: () => Promise<void>) => {
      const before = await catalogue(s, d.table);
      await s.page.getByTestId("alter-table").click();
      await subTab(s.page, "columns");
      await edit();
      await review(s.page);
      await executeOk(s.page);
      return { before, after: await catalogue(s, d.table) };
    };
    const withoutColumns = (c: Catalogue) => ({ ...c, columns: [] });

    if (kind === "sqlite") {
      // SQLite's ALTER TABLE adds columns and changes indexes in place.
      const { before, after } = await apply(async () => {
        // An added column's default is a text here (a new table's is SQL).
        await addColumn(s.page, { name: "note", type: "TEXT", default: "x" });
        await subTab(s.page, "indexes");
        const names = await s.page.getByTestId("index-name").evaluateAll((inputs) => inputs.map((i) => (i as HTMLInputElement).value));
        await s.page.getByTestId("index-row").nth(names.indexOf(d.index.name)).getByTestId("index-unique").click();
        await subTab(s.page, "columns");
      });
      expect(after.columns).toEqual([...before.columns, { name: "note", data_type: "TEXT", nullable: true, default: "'x'", is_primary: false, is_auto_increment: false, is_unsigned: false, is_zerofill: false }]);
      expect(after.indexes.find((x) => x.name === d.index.name)?.is_unique).toBe(false);
      return;
    }

    // Rename.
    const renamed = kind === "mysql" ? "kind" : "tags";
    let r = await apply(async () => {
      await columnRow(s.page, 4).getByTestId("column-name").fill(`${renamed} 2`);
    });
    expect(r.after.columns.map((c) => c.name)).toEqual(r.before.columns.map((c) => (c.name === renamed ? `${renamed} 2` : c.name)));
    expect(r.after.columns.map(({ name: _, ...rest }) => rest)).toEqual(r.before.columns.map(({ name: _, ...rest }) => rest));
    expect(withoutColumns(r.after)).toEqual(withoutColumns(r.before));

    // Retype.
    r = await apply(async () => {
      await columnRow(s.page, 2).getByTestId("column-length").fill("12,3");
    });
    expect(r.after.columns[2].data_type).toBe(kind === "mysql" ? "decimal(12,3) unsigned zerofill" : "DECIMAL(12,3)");
    expect({ ...r.after.columns[2], data_type: "", default: "" }).toEqual({ ...r.before.columns[2], data_type: "", default: "" });
    expect(r.after.columns.filter((_, i) => i !== 2)).toEqual(r.before.columns.filter((_, i) => i !== 2));

    // Reorder (MySQL): the last column moves up past the one before it.
    if (kind === "mysql") {
      r = await apply(async () => {
        await columnRow(s.page, 5).getByTestId("column-up").click();
        expect(await columnMarks(s.page)).toEqual(["1", "2", "3", "4", "MOD", "MOD"]);
      });
      const names = r.before.columns.map((c) => c.name);
      expect(r.after.columns.map((c) => c.name)).toEqual([...names.slice(0, 4), names[5], names[4]]);
      expect([...r.after.columns].sort((a, b) => a.name.localeCompare(b.name))).toEqual([...r.before.columns].sort((a, b) => a.name.localeCompare(b.name)));
    }

    // Drop.
    r = await apply(async () => {
      await columnRow(s.page, 2).getByTestId("column-delete").click();
      expect(await columnRow(s.page, 2).getByTestId("row-mark").textContent()).toBe("DEL");
    });
    expect(r.after.columns).toEqual(r.before.columns.filter((_, i) => i !== 2));
    expect(r.after.indexes).toEqual(r.before.indexes);
    expect(r.after.keys).toEqual(r.before.keys);
  }, 300_000);
});

describe("a failing execution", () => {
  it("postgres: the script runs in one transaction, so nothing changes and the edits stay", async () => {
    const s = await setUp("fail-postgres", "postgres", "chinook");
    await openStructureTabs(s, ["Structure: genre"]);
    await settled(s.page);
    const before = await catalogue(s, "genre");
    await s.page.getByTestId("alter-table").click();
    // The rename runs first; the key from a text column to an integer one
    // is refused after it.
    await columnRow(s.page, 1).getByTestId("column-name").fill("title");
    await addForeignKey(s.page, { name: "fk_bad", column: "title", referenced_table: "artist", referenced_column: "artist_id", on_update: "NO ACTION", on_delete: "NO ACTION" });
    const sql = await review(s.page);
    expect(sql.indexOf('RENAME COLUMN "name" TO "title"')).toBeGreaterThanOrEqual(0);
    await s.page.getByTestId("execute-changes").click();
    const failure = s.page.getByTestId("review-failure");
    await failure.waitFor();
    expect(await failure.innerText()).toContain("Execution failed: ");
    expect(await failure.getByTestId("review-failure-note").innerText()).toBe(
      "Nothing was changed: the script ran in one transaction, which was rolled back.",
    );
    expect(await failure.getByTestId("review-applied").count()).toBe(0);
    await expectNoSeriousA11y(s.page, { include: '[data-testid="review-dialog"]' });
    expect(await catalogue(s, "genre")).toEqual(before);
    await closeReview(s.page);
    // The edits are still there to correct.
    await subTab(s.page, "columns");
    expect(await columnRow(s.page, 1).getByTestId("column-name").inputValue()).toBe("title");
    await subTab(s.page, "foreign-keys");
    expect(await s.page.getByTestId("fk-row").count()).toBe(1);
  }, 180_000);

  it("mariadb: the statements that ran are named, every edit stays and a refresh shows the table as it now is", async () => {
    const s = await setUp("fail-mysql", "mysql", "chinook");
    await openStructureTabs(s, ["Structure: Album"]);
    await settled(s.page);
    const before = await catalogue(s, "Album");
    expect(before.keys.map((k) => k.name)).toEqual(["FK_AlbumArtistId"]);
    await s.page.getByTestId("alter-table").click();
    // A changed key is dropped in a statement of its own; the retype to a
    // type the server does not know fails in the next.
    await setType(s.page, columnRow(s.page, 1), "NOSUCHTYPE");
    await columnRow(s.page, 1).getByTestId("column-name").fill("Heading");
    await addColumn(s.page, { name: "Year", type: "INT" });
    await addIndex(s.page, "ix_year", ["Year"], false);
    await subTab(s.page, "foreign-keys");
    await s.page.getByTestId("fk-row").first().getByTestId("fk-on-delete").selectOption("CASCADE");
    await review(s.page);
    await s.page.getByTestId("execute-changes").click();
    const failure = s.page.getByTestId("review-failure");
    await failure.waitFor();
    expect(await failure.innerText()).toContain("NOSUCHTYPE");
    expect(await failure.getByTestId("review-failure-note").innerText()).toBe("1 statement ran before the failure and stay applied.");
    expect(await failure.getByTestId("review-applied").innerText()).toContain("DROP FOREIGN KEY `FK_AlbumArtistId`");
    const after = await catalogue(s, "Album");
    expect(after.keys).toEqual([]);
    expect(after.columns).toEqual(before.columns);
    await closeReview(s.page);
    // Every edit is still there, in edit mode, with the warning that the
    // table changed.
    await s.page.getByTestId("stale-notice").waitFor();
    await subTab(s.page, "columns");
    expect(await columnRow(s.page, 1).getByTestId("column-name").inputValue()).toBe("Heading");
    expect(await columnRow(s.page, 1).getByTestId("column-type").innerText()).toBe("NOSUCHTYPE");
    expect(await columnMarks(s.page)).toEqual(["1", "MOD", "3", "NEW"]);
    await subTab(s.page, "indexes");
    expect(await s.page.getByTestId("index-name").evaluateAll((l) => l.map((i) => (i as HTMLInputElement).value))).toContain("ix_year");
    // Refresh, after saying the edits go, reads the table as it now is.
    await s.page.getByTestId("stale-notice").getByRole("button", { name: "Refresh" }).click();
    await s.page.getByTestId("confirm-dialog").getByRole("button", { name: "Discard and Refresh" }).click();
    await settled(s.page);
    await s.page.getByTestId("alter-table").waitFor();
    expect(await s.page.getByTestId("subtab-count").allTextContents()).toEqual([String(before.columns.length), String(before.indexes.length), "0"]);
  }, 180_000);
});

describe("a table dropped while open", () => {
  it("sqlite: the server's error, the edits kept; a refresh shows the table gone", async () => {
    const s = await setUp("dropped-table", "sqlite", null);
    await s.web.call("ApplyTableChanges", s.connectionId, "main", 'CREATE TABLE "notes" (id INTEGER PRIMARY KEY, body TEXT)');
    await openStructureTabs(s, ["Structure: notes"]);
    await settled(s.page);
    await s.page.getByTestId("alter-table").click();
    await addColumn(s.page, { name: "title", type: "TEXT" });
    // Someone else drops the table meanwhile.
    await s.web.call("ApplyTableChanges", s.connectionId, "main", 'DROP TABLE "notes"');
    expect(await review(s.page)).toContain('ADD COLUMN "title"');
    await s.page.getByTestId("execute-changes").click();
    const failure = s.page.getByTestId("review-failure");
    await failure.waitFor();
    expect(await failure.innerText()).toContain("no such table");
    await closeReview(s.page);
    expect(await columnMarks(s.page)).toEqual(["1", "2", "NEW"]);
    expect(await tablesOf(s)).toEqual([]);

    await s.page.getByTestId("refresh-structure").click();
    await s.page.getByTestId("confirm-dialog").getByRole("button", { name: "Discard and Refresh" }).click();
    await settled(s.page);
    await s.page.getByTestId("structure-empty").waitFor();
    expect(await s.page.getByTestId("subtab-count").allTextContents()).toEqual(["0", "0", "0"]);
  }, 120_000);
});

describe("a failed generation", () => {
  it("shows its error, cannot be executed, and keeps the edits", async () => {
    const s = await setUp("generation-failed", "sqlite", "chinook");
    await openStructureTabs(s, ["Structure: Genre"]);
    await settled(s.page);
    await s.page.getByTestId("alter-table").click();
    await columnRow(s.page, 1).getByTestId("column-name").fill("Title");
    await typeMenuPassesAxe(s.page, columnRow(s.page, 1));
    // Another window removes the connection: the backend has nothing to
    // generate the SQL for.
    await s.web.call("DeleteConnection", s.connectionId);
    const text = await review(s.page);
    expect(text.startsWith("-- Error generating SQL:\n-- ")).toBe(true);
    expect(text.length).toBeGreaterThan("-- Error generating SQL:\n-- ".length);
    expect(await s.page.getByTestId("execute-changes").isDisabled()).toBe(true);
    await expectNoSeriousA11y(s.page, { include: '[data-testid="review-dialog"]' });
    await closeReview(s.page);
    expect(await columnRow(s.page, 1).getByTestId("column-name").inputValue()).toBe("Title");
  }, 120_000);
});

describe("a tab switch", () => {
  it("keeps unsaved edits and says the table may have changed; Refresh asks before dropping them", async () => {
    const s = await setUp("tab-switch", "sqlite", "chinook", "dark");
    await openStructureTabs(s, ["Structure: Artist", "Structure: Genre"]);
    await settled(s.page);
    await s.page.getByTestId("alter-table").click();
    await columnRow(s.page, 1).getByTestId("column-name").fill("Title");
    await addColumn(s.page, { name: "born", type: "DATE" });
    await expectNoSeriousA11y(s.page, editorArea);
    await typeMenuPassesAxe(s.page, columnRow(s.page, 2));

    await showTab(s.page, "Structure: Genre");
    await showTab(s.page, "Structure: Artist");
    expect(await columnRow(s.page, 1).getByTestId("column-name").inputValue()).toBe("Title");
    expect(await columnMarks(s.page)).toEqual(["1", "MOD", "NEW"]);
    await s.page.getByTestId("stale-notice").waitFor();

    // Without edits a tab shown again reads the table again.
    await showTab(s.page, "Structure: Genre");
    expect(await s.page.getByTestId("column-view-row").count()).toBe(2);
    await s.web.call("ApplyTableChanges", s.connectionId, "main", 'ALTER TABLE "Genre" ADD COLUMN "extra" TEXT');
    await showTab(s.page, "Structure: Artist");
    await showTab(s.page, "Structure: Genre");
    expect(await s.page.getByTestId("view-name").allTextContents()).toEqual(["GenreId", "Name", "extra"]);

    // Refresh asks first; keeping the edits keeps them.
    await showTab(s.page, "Structure: Artist");
    await s.page.getByTestId("stale-notice").getByRole("button", { name: "Refresh" }).click();
    await s.page.getByTestId("confirm-dialog").getByRole("button", { name: "Cancel" }).click();
    expect(await columnMarks(s.page)).toEqual(["1", "MOD", "NEW"]);
    await s.page.getByTestId("refresh-structure").click();
    await s.page.getByTestId("confirm-dialog").getByRole("button", { name: "Discard and Refresh" }).click();
    await settled(s.page);
    expect(await s.page.getByTestId("stale-notice").count()).toBe(0);
    expect(await s.page.getByTestId("view-name").allTextContents()).toEqual(["ArtistId", "Name"]);
  }, 120_000);
});

describe("a wide table", () => {
  // Only the rows in view are built: an edit far down, scrolled to and then
  // scrolled away from while its field keeps the focus, and a column added
  // at the end all reach the server.
  it.each(["mysql", "postgres"] as const)("%s: a far column renamed after scrolling to it and a column added reach the catalogue", async (kind) => {
    const s = await setUp(`wide-${kind}`, kind, null);
    const q = (name: string) => (kind === "mysql" ? `\`${name}\`` : `"${name}"`);
    const columns = Array.from({ length: 200 }, (_, i) => `${q(`c${i}`)} INT${i === 0 ? " PRIMARY KEY" : ""}`);
    (kind === "mysql" ? mysql : psql)(`CREATE TABLE ${q("wide")} (${columns.join(", ")})`, s.db.database);
    await openStructureTabs(s, ["Structure: wide"]);
    await settled(s.page);
    const before = await catalogue(s, "wide");
    expect(before.columns).toHaveLength(200);
    expect(await s.page.getByTestId("subtab-count").first().textContent()).toBe("200");
    await s.page.getByTestId("alter-table").click();

    // Row 181 of the table (the header is row 1) is not there until scrolled to.
    const rows = s.page.getByTestId("column-row");
    const far = s.page.locator('[data-testid="column-row"][aria-rowindex="182"]');
    expect(await rows.count()).toBeLessThan(60);
    expect(await far.count()).toBe(0);
    await s.page.getByTestId("columns-edit").hover();
    for (let i = 0; i < 200 && (await far.count()) === 0; i++) await s.page.mouse.wheel(0, 300);
    expect(await far.getByTestId("row-mark").textContent()).toBe("181");
    expect(await far.getByTestId("column-name").inputValue()).toBe("c180");
    await expectNoSeriousA11y(s.page, editorArea);
    await far.getByTestId("column-name").fill("c180 renamed");

    // Scrolled back to the top, the row being edited stays with the focus:
    // typing goes on in its field.
    for (let i = 0; i < 200 && (await rows.first().getAttribute("aria-rowindex")) !== "2"; i++) await s.page.mouse.wheel(0, -600);
    expect(await rows.first().getByTestId("column-name").inputValue()).toBe("c0");
    await s.page.keyboard.type("!");
    expect(await far.getByTestId("row-mark").textContent()).toBe("MOD");
    expect(await far.getByTestId("column-name").inputValue()).toBe("c180 renamed!");

    // Add Column from the top: the new row at the end comes into view with
    // the cursor in its name field.
    await s.page.getByTestId("add-row").click();
    await s.page.keyboard.type("added");
    const added = rows.last();
    expect(await added.getAttribute("aria-rowindex")).toBe("202");
    expect(await added.getByTestId("row-mark").textContent()).toBe("NEW");
    expect(await added.getByTestId("column-name").inputValue()).toBe("added");
    await setType(s.page, added, "INT");

    const sql = await review(s.page);
    expect(sql).toContain("c180 renamed!");
    expect(sql).toContain("added");
    await executeOk(s.page);
    const after = await catalogue(s, "wide");
    expect(after.columns.map((c) => c.name)).toEqual([...before.columns.map((c) => (c.name === "c180" ? "c180 renamed!" : c.name)), "added"]);
    expect(after.columns.slice(0, 200).map(({ name: _, ...rest }) => rest)).toEqual(before.columns.map(({ name: _, ...rest }) => rest));
  }, 180_000);
});

// Runs one query on a session of its own and answers its rows.
async function rowsOf(s: Setup, sql: string): Promise<unknown[][]> {
  const c = (await s.web.call("ConnectByID", s.connectionId)) as { session_id: string };
  try {
    const [result] = (await s.web.call("RunQuery", c.session_id, sql)) as { rows: unknown[][] | null; error?: string }[];
    if (result.error) throw new Error(result.error);
    return result.rows ?? [];
  } finally {
    await s.web.call("CloseSession", c.session_id);
  }
}

describe("sqlite: changes it makes by rebuilding the table", () => {
  it("a renamed, a retyped and a dropped column on Chinook's Track reach the file with every row, index and key", async () => {
    const s = await setUp("sqlite-rebuild", "sqlite", "chinook");
    await openStructureTabs(s, ["Structure: Track"]);
    await settled(s.page);
    const before = await catalogue(s, "Track");
    const rows = await rowsOf(s, 'SELECT "TrackId", "Name", "Composer", "Milliseconds" FROM "Track" ORDER BY "TrackId"');
    await s.page.getByTestId("alter-table").click();
    const names = await s.page.getByTestId("column-name").evaluateAll((l) => l.map((i) => (i as HTMLInputElement).value));
    await columnRow(s.page, names.indexOf("Composer")).getByTestId("column-name").fill("Writer");
    await setType(s.page, columnRow(s.page, names.indexOf("Milliseconds")), "REAL");
    await columnRow(s.page, names.indexOf("Bytes")).getByTestId("column-delete").click();
    const sql = await review(s.page);
    for (const piece of ['CREATE TABLE "Track_new"', 'DROP TABLE "Track";', 'RENAME COLUMN "Composer" TO "Writer"', "PRAGMA foreign_key_check('Track');", "COMMIT;"]) {
      expect(sql).toContain(piece);
    }
    expect(sql).not.toContain("Add your new column definitions");
    await executeOk(s.page);

    const after = await catalogue(s, "Track");
    expect(after.columns.map((c) => c.name)).toEqual(before.columns.map((c) => c.name).filter((n) => n !== "Bytes").map((n) => (n === "Composer" ? "Writer" : n)));
    expect(after.columns.find((c) => c.name === "Milliseconds")?.data_type).toBe("REAL");
    expect(after.indexes).toEqual(before.indexes);
    expect(after.keys).toEqual(before.keys);
    expect(await rowsOf(s, 'SELECT "TrackId", "Name", "Writer", "Milliseconds" FROM "Track" ORDER BY "TrackId"')).toEqual(rows);
    expect(await rowsOf(s, "PRAGMA foreign_key_check")).toEqual([]);
    // The read-only view shows the table as it now is.
    expect(await s.page.getByTestId("view-name").allTextContents()).toContain("Writer");
  }, 180_000);
});

describe("the column type picker", () => {
  // Each kind offers its own types; Tab after choosing goes on to the
  // length field, not back to the top of the page.
  const cases: [SampleKind, string, string[], string[]][] = [
    ["mysql", "SMALLINT", ["MEDIUMINT", "CHAR", "ENUM", "YEAR"], ["JSONB", "SERIAL", "UUID"]],
    ["postgres", "SMALLINT", ["SERIAL", "JSONB", "UUID", "TIMESTAMPTZ"], ["MEDIUMINT", "TINYINT"]],
    ["sqlite", "REAL", ["INTEGER", "TEXT", "NUMERIC", "BLOB"], ["JSONB", "UUID", "SERIAL", "BIGSERIAL"]],
  ];
  it.each(cases)("%s: its own list, and Tab after choosing %s moves to the next field", async (kind, choice, has, lacks) => {
    const s = await setUp(`types-${kind}`, kind, null);
    await openStructureTabs(s, ["Create Table"]);
    await settled(s.page);
    await s.page.getByTestId("add-row").click();
    const row = columnRow(s.page, 0);
    await row.getByTestId("column-type").click();
    const menu = s.page.getByTestId("type-menu");
    const offered = (await menu.getByRole("option").allTextContents()).map((t) => t.trim());
    for (const t of has) expect(offered, t).toContain(t);
    for (const t of lacks) expect(offered, t).not.toContain(t);
    await menu.getByRole("option", { name: choice, exact: true }).click();
    await menu.waitFor({ state: "detached" });
    expect(await row.getByTestId("column-type").innerText()).toBe(choice);
    await s.page.keyboard.press("Tab");
    expect(await s.page.evaluate(() => document.activeElement?.getAttribute("data-testid"))).toBe("column-length");
    // A type of its own typed in is taken as written.
    await row.getByTestId("column-type").click();
    await menu.getByPlaceholder("Search or type custom...").fill("my_domain");
    await s.page.keyboard.press("Enter");
    await menu.waitFor({ state: "detached" });
    expect(await row.getByTestId("column-type").innerText()).toBe("my_domain");
  }, 120_000);
});

describe("entering Alter mode", () => {
  // Tables with what each kind reads one way and writes another: defaults,
  // collations, unsigned and zerofill, generated columns, indexes on
  // expressions, keys with actions.
  const tables: Record<SampleKind, string> = {
    mysql: `CREATE TABLE parent (id INT UNSIGNED NOT NULL AUTO_INCREMENT PRIMARY KEY, code VARCHAR(10) COLLATE utf8mb4_bin NOT NULL DEFAULT 'x', UNIQUE KEY uq_code (code));
      CREATE TABLE child (
        id BIGINT(20) UNSIGNED ZEROFILL NOT NULL AUTO_INCREMENT PRIMARY KEY,
        parent_id INT UNSIGNED,
        name VARCHAR(50) CHARACTER SET latin1 COLLATE latin1_swedish_ci DEFAULT 'it''s',
        price DECIMAL(10,2) UNSIGNED DEFAULT 0.00,
        created TIMESTAMP NOT NULL DEFAULT CURRENT_TIMESTAMP ON UPDATE CURRENT_TIMESTAMP,
        total DECIMAL(12,2) AS (price * 2) VIRTUAL,
        kind ENUM('x','y') NOT NULL DEFAULT 'y',
        note TEXT COMMENT 'a note',
        KEY ix_two (name, price),
        CONSTRAINT fk_parent FOREIGN KEY (parent_id) REFERENCES parent (id) ON DELETE SET NULL ON UPDATE CASCADE)`,
    postgres: `CREATE TABLE parent (id serial PRIMARY KEY, code varchar(10) COLLATE "C" UNIQUE);
      CREATE TABLE child (id bigint GENERATED ALWAYS AS IDENTITY PRIMARY KEY,
        parent_id int REFERENCES parent (id) ON DELETE CASCADE ON UPDATE SET NULL,
        name varchar(50) COLLATE "C" DEFAULT 'it''s', price numeric(10,2) DEFAULT 0,
        total numeric GENERATED ALWAYS AS (price * 2) STORED, tags text[], created timestamptz DEFAULT now(), note text);
      CREATE INDEX ix_expr ON child (lower(name), price)`,
    sqlite: `CREATE TABLE parent (id INTEGER PRIMARY KEY AUTOINCREMENT, code TEXT COLLATE NOCASE UNIQUE);
      CREATE TABLE child (id INTEGER PRIMARY KEY, parent_id INTEGER REFERENCES parent (id) ON DELETE CASCADE ON UPDATE SET NULL,
        name TEXT COLLATE NOCASE DEFAULT 'it''s', price NUMERIC(10,2) DEFAULT 0, total AS (price * 2),
        created DATETIME DEFAULT CURRENT_TIMESTAMP);
      CREATE INDEX ix_expr ON child (lower(name))`,
  };

  async function createTables(s: Setup, kind: SampleKind) {
    const c = (await s.web.call("ConnectByID", s.connectionId)) as { session_id: string };
    const results = (await s.web.call("RunQuery", c.session_id, tables[kind])) as { error?: string }[];
    await s.web.call("CloseSession", c.session_id);
    expect(results.filter((r) => r.error)).toEqual([]);
  }

  const unchanged = async (page: Page, what: string) => {
    expect(await page.getByTestId("unsaved-changes").count(), what).toBe(0);
    expect((await columnMarks(page)).every((m) => /^\d+$/.test(m)), `${what}: ${await columnMarks(page)}`).toBe(true);
  };

  // A keyboard user opens each list and presses Enter, or clicks the entry
  // that is ticked: the column keeps what it had. The lists used to open on
  // their first entry (VARCHAR, INTEGER, Default), so Enter retyped the
  // column, and choosing its own type spelled in capitals marked it.
  it.each(["mysql", "postgres", "sqlite"] as const)("%s: opening the lists and keeping their choice changes nothing", async (kind) => {
    const s = await setUp(`alter-${kind}`, kind, null);
    await createTables(s, kind);
    await openStructureTabs(s, ["Structure: child"]);
    await settled(s.page);
    await s.page.getByTestId("alter-table").click();
    await unchanged(s.page, "Alter Table");

    const rows = await s.page.getByTestId("column-row").count();
    const types = (page: Page) => page.getByTestId("column-type").allInnerTexts();
    const before = await types(s.page);
    for (let i = 0; i < rows; i++) {
      const row = columnRow(s.page, i);
      await row.getByTestId("column-type").focus();
      await s.page.keyboard.press("Enter");
      const menu = s.page.getByTestId("type-menu");
      await menu.waitFor();
      await s.page.keyboard.press("Enter");
      await menu.waitFor({ state: "detached" });
      if ((await row.getByTestId("column-collation").count()) > 0) {
        await row.getByTestId("column-collation").focus();
        await s.page.keyboard.press("Enter");
        await s.page.getByTestId("collation-menu").waitFor();
        await s.page.keyboard.press("Enter");
        await s.page.getByTestId("collation-menu").waitFor({ state: "detached" });
      }
    }
    expect(await types(s.page)).toEqual(before);
    await unchanged(s.page, "Enter in each list");

    // The ticked type, whatever its spelling in the list.
    const name = columnRow(s.page, 2);
    await name.getByTestId("column-type").click();
    await s.page.getByTestId("type-menu").locator('[role="option"]:has(svg.opacity-100)').first().click();
    await unchanged(s.page, "the ticked type");
    for (const sub of ["indexes", "foreign-keys", "columns"] as const) await subTab(s.page, sub);
    await unchanged(s.page, "the sub-tabs");
    expect(await review(s.page)).toBe("");
    await closeReview(s.page);
  }, 180_000);

  // The warning that the table may have changed is about edits kept: once
  // they are discarded the table is read again, and the warning goes. And a
  // tab shown again follows its edits as before.
  it("sqlite: discarding the edits a reload waited for reads the table again; a tab shown again starts clean", async () => {
    const s = await setUp("alter-discard", "sqlite", null);
    await createTables(s, "sqlite");
    await s.web.call("SaveTabs", "default", [
      { id: "tab-0", workspaceId: "default", connectionId: s.connectionId, database: "main", query: "", title: "Structure: child",
        tabType: "table-structure", orientation: "vertical", position: 0, isDirty: false, isActive: true, savedQueryPath: "" },
      { id: "tab-1", workspaceId: "default", connectionId: s.connectionId, database: "main", query: "", title: "Structure: parent",
        tabType: "table-structure", orientation: "vertical", position: 1, isDirty: false, isActive: false, savedQueryPath: "" },
    ]);
    await s.page.goto(s.web.url);
    await s.page.getByRole("button", { name: "Reconnect" }).click();
    await expect.poll(() => s.page.getByTestId("disconnected-badge").count(), { timeout: 60_000 }).toBe(0);
    await settled(s.page);
    await s.page.getByTestId("alter-table").click();
    await columnRow(s.page, 2).getByTestId("column-name").fill("title");
    await s.web.call("ApplyTableChanges", s.connectionId, "main", 'ALTER TABLE "child" ADD COLUMN "extra" TEXT');
    await showTab(s.page, "Structure: parent");
    await showTab(s.page, "Structure: child");
    await s.page.getByTestId("stale-notice").waitFor();

    await s.page.getByTestId("discard").click();
    await s.page.getByTestId("stale-notice").waitFor({ state: "detached" });
    await expect.poll(() => s.page.getByTestId("column-name").evaluateAll((l) => l.map((i) => (i as HTMLInputElement).value)))
      .toEqual(["id", "parent_id", "name", "price", "created", "extra"]);
    // Still altering, with nothing to apply.
    await unchanged(s.page, "after Discard");
    expect(await s.page.getByTestId("discard").isDisabled()).toBe(true);

    // And once the tab has been shown again, Alter Table starts clean: the
    // editor's reading of its edits used to stop with the first view of the
    // tab, and went on saying "Unsaved Changes", holding back every reload.
    await s.page.getByTestId("cancel-edit").click();
    await showTab(s.page, "Structure: parent");
    await showTab(s.page, "Structure: child");
    await s.page.getByTestId("alter-table").click();
    await unchanged(s.page, "Alter Table again");
    await showTab(s.page, "Structure: parent");
    await showTab(s.page, "Structure: child");
    expect(await s.page.getByTestId("stale-notice").count()).toBe(0);
    await s.page.getByTestId("alter-table").click();
    await columnRow(s.page, 1).getByTestId("column-name").fill("owner_id");
    await s.page.getByTestId("unsaved-changes").waitFor();
    await s.page.getByTestId("discard").click();
    await unchanged(s.page, "a second Discard");
  }, 120_000);
});
