// The interface's SQL builders against the real servers, through the web-mode
// program's RunQuery: what the literals say must be what lands in the table,
// byte for byte, and a key must find exactly its own row.
import { randomUUID } from "node:crypto";
import { rmSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import {
  deleteRowSql,
  insertRowSql,
  quoteIdent,
  quoteLiteral,
  tableSelectSql,
  updateRowSql,
  type DbKind,
  type TableRef,
} from "../src/lib/sql";
import { startWeb, tempDir } from "./harness.mjs";

type Web = Awaited<ReturnType<typeof startWeb>>;
type Result = { columns?: string[] | null; rows?: unknown[][] | null; affected_rows?: number; error?: string };

const user = process.env.MORVANE_TEST_USER ?? "morvane_test";
const pass = process.env.MORVANE_TEST_PASSWORD ?? "test pass 'q\"";

// Values that break naive quoting; NUL only where the kind can store it.
const values = [
  "O'Brien",
  "C:\\dir\\",
  "\\'; DROP TABLE x; --",
  "two\nlines\r\n\ttab",
  "emoji 🚀 ü",
  "%_ \"quoted\" `ticked`",
  "",
];
const withNul = ["a\0b", "\0"];

// A table whose own name and column names need their quotes doubled.
const tableName = 'odd "name" `here`';
const textColumn = 'we"ird `col`';

const bigA = "9007199254740992"; // 2^53
const bigB = "9007199254740993"; // 2^53 + 1: the same double as bigA

interface Target {
  kind: DbKind;
  table: TableRef;
  idType: string;
  hex: (column: string) => string;
  idText: string; // the id as text, so no number rounds on the way back
  cleanup: () => Promise<void>;
  session: string;
}

let web: Web;
const targets: Target[] = [];
const unique = `e2e_${randomUUID().slice(0, 8)}`;

async function run(session: string, sql: string): Promise<Result> {
  const results = (await web.call("RunQuery", session, sql)) as Result[];
  expect(results, sql).toHaveLength(1);
  expect(results[0].error || undefined, sql).toBeUndefined();
  return results[0];
}

async function connect(config: Record<string, unknown>): Promise<string> {
  const result = (await web.call("Connect", { name: unique, workspace_id: "default", save_password: false, ...config })) as { session_id: string };
  return result.session_id;
}

beforeAll(async () => {
  web = await startWeb();

  const dir = tempDir("morvane-e2e-sql-");
  const file = join(dir, "builders.sqlite");
  writeFileSync(file, "");
  targets.push({
    kind: "sqlite",
    table: { name: tableName },
    idType: "INTEGER",
    hex: (c) => `hex(${c})`,
    idText: "CAST(id AS TEXT)",
    session: await connect({ driver: "sqlite", db: file }),
    cleanup: async () => rmSync(dir, { recursive: true, force: true }),
  });

  // MariaDB: a database of its own, named as the table's schema.
  const admin = await connect({ driver: "mysql", host: "127.0.0.1", port: 3306, user, pass });
  targets.push({
    kind: "mysql",
    table: { schema: unique, name: tableName },
    idType: "BIGINT",
    hex: (c) => `HEX(${c})`,
    idText: "CAST(id AS CHAR)",
    session: admin,
    cleanup: async () => void (await run(admin, `DROP DATABASE IF EXISTS ${quoteIdent("mysql", unique)}`)),
  });
  await run(admin, `CREATE DATABASE ${quoteIdent("mysql", unique)} CHARACTER SET utf8mb4`);

  // PostgreSQL: a schema of its own.
  const pg = await connect({ driver: "postgres", host: "127.0.0.1", port: 5432, user, pass, db: "morvane_test" });
  targets.push({
    kind: "postgres",
    table: { schema: unique, name: tableName },
    idType: "bigint",
    hex: (c) => `upper(encode(convert_to(${c}, 'UTF8'), 'hex'))`,
    idText: "id::text",
    session: pg,
    cleanup: async () => void (await run(pg, `DROP SCHEMA IF EXISTS ${quoteIdent("postgres", unique)} CASCADE`)),
  });
  await run(pg, `CREATE SCHEMA ${quoteIdent("postgres", unique)}`);
}, 60_000);

afterAll(async () => {
  for (const t of targets) await t.cleanup().catch(() => {});
  await web?.stop();
});

const hexOf = (text: string) => Buffer.from(text, "utf8").toString("hex").toUpperCase();

describe.each(["sqlite", "mysql", "postgres"] as const)("%s", (kind) => {
  const target = () => targets.find((t) => t.kind === kind)!;

  it("writes names and values that come back unchanged, and finds rows by exact big keys", async () => {
    const { table, session, idType, hex, idText } = target();
    const q = (name: string) => quoteIdent(kind, name);
    const qualified = `${table.schema ? `${q(table.schema)}.` : ""}${q(tableName)}`;
    await run(session, `CREATE TABLE ${qualified} (id ${idType} PRIMARY KEY, n ${idType}, ${q(textColumn)} TEXT, note TEXT)`);

    const texts = kind === "postgres" ? values : [...values, ...withNul];
    const rows = [
      ...texts.map((v, i) => ({ id: String(i + 1), text: v })),
      { id: bigA, text: "a" },
      { id: bigB, text: "b" },
    ];
    for (const r of rows) {
      const sql = insertRowSql(kind, table, [
        { column: "id", value: r.id, dataType: idType },
        { column: "n", value: r.id, dataType: idType },
        { column: textColumn, value: r.text, dataType: "text" },
      ]);
      expect((await run(session, sql)).affected_rows, sql).toBe(1);
    }

    // Byte for byte, compared on the server's side of the wire.
    const stored = await run(session, `SELECT ${idText}, ${hex(q(textColumn))} FROM ${qualified} ORDER BY id`);
    expect(stored.rows).toEqual(rows.map((r) => [r.id, hexOf(r.text)]));

    // Each value found by the table view's filter, and nothing else.
    for (const r of rows.slice(0, texts.length)) {
      const select = tableSelectSql(kind, {
        tableName,
        schema: table.schema,
        filters: [{ column: textColumn, operator: "=", value: r.text, logic: "AND" }],
        limit: 50,
        offset: 0,
      });
      expect((await run(session, select.replace("SELECT *", `SELECT ${idText}`))).rows, select).toEqual([[r.id]]);
    }

    // Neighbouring integers beyond 2^53 (one double for both) stay apart, on
    // the key and on an unindexed column: an UPDATE and a DELETE each touch
    // exactly their own row, a filter finds only its own.
    const key = (id: string) => [{ column: "id", value: id, dataType: idType }];
    const update = updateRowSql(kind, table, [{ column: "note", value: "it's me\\" }], key(bigB));
    expect((await run(session, update)).affected_rows, update).toBe(1);
    const notes = await run(session, `SELECT ${idText}, note FROM ${qualified} WHERE note IS NOT NULL`);
    expect(notes.rows).toEqual([[bigB, "it's me\\"]]);

    const filtered = tableSelectSql(kind, {
      tableName,
      schema: table.schema,
      filters: [{ column: "n", operator: "=", value: bigA, logic: "AND" }],
      limit: 50,
      offset: 0,
      columns: [{ name: "n", data_type: idType }],
    });
    expect((await run(session, filtered.replace("SELECT *", `SELECT ${idText}`))).rows, filtered).toEqual([[bigA]]);

    const del = deleteRowSql(kind, table, key(bigA));
    expect((await run(session, del)).affected_rows, del).toBe(1);
    const left = await run(session, `SELECT ${idText} FROM ${qualified} WHERE id > ${quoteLiteral(kind, "1000", idType)}`);
    expect(left.rows).toEqual([[bigB]]);
  });
});
