// The sample databases (Chinook, Sakila) loaded into databases of their own
// on the test servers with each kind's own client (mariadb, psql, sqlite3),
// for browser tests that need real schemas.
import { spawnSync } from "node:child_process";
import { randomUUID } from "node:crypto";
import { readFileSync } from "node:fs";
import { join, resolve } from "node:path";
import { repoDir, tempDir } from "./harness.mjs";

export const testUser = process.env.MORVANE_TEST_USER ?? "morvane_test";
export const testPassword = process.env.MORVANE_TEST_PASSWORD ?? "test pass 'q\"";
export const mysqlPort = Number(process.env.MORVANE_TEST_MYSQL_PORT ?? 3306);
export const pgPort = Number(process.env.MORVANE_TEST_PG_PORT ?? 5432);
const pgAdminDb = process.env.MORVANE_TEST_PG_DB ?? "morvane_test";

// Where the sample scripts are: MORVANE_SAMPLE_DATA, else the copy the
// repository carries.
export const sampleDir: string = process.env.MORVANE_SAMPLE_DATA || resolve(repoDir, "testing", "data");

export type SampleKind = "mysql" | "postgres" | "sqlite";

// The script of each sample per kind.
const scripts: Record<string, Partial<Record<SampleKind, string>>> = {
  chinook: {
    mysql: "chinook/mysql/Chinook_MySql_AutoIncrementPKs.sql",
    postgres: "chinook/postgres/Chinook_PostgreSql_AutoIncrementPKs.sql",
    sqlite: "chinook/sqlite/Chinook_Sqlite_AutoIncrementPKs.sql",
  },
  sakila: {
    mysql: "sakila/mysql/sakila-schema.sql",
    postgres: "sakila/postgres/postgres-sakila-schema.sql",
  },
};

export function uniqueName(prefix: string): string {
  return `${prefix}_${randomUUID().replaceAll("-", "").slice(0, 10)}`;
}

function run(command: string, args: string[], input: string, env: Record<string, string> = {}): string {
  const result = spawnSync(command, args, {
    input,
    env: { ...process.env, ...env },
    encoding: "utf8",
    maxBuffer: 64 << 20,
  });
  if (result.error) throw result.error;
  return `${result.stdout}${result.stderr}`;
}

// The samples create and enter a database of their own; here they load into
// the one given instead.
function withoutDatabaseSwitch(script: string): string {
  return script.replace(/^\s*(DROP DATABASE|CREATE DATABASE|CREATE SCHEMA|USE\s|\\c\s).*$/gim, "");
}

export function mysql(sql: string, database = ""): string {
  const args = ["-h", "127.0.0.1", "-P", String(mysqlPort), "-u", testUser, "--batch", "--skip-column-names"];
  if (database) args.push(database);
  return run("mariadb", args, sql, { MYSQL_PWD: testPassword });
}

export function psql(sql: string, database = pgAdminDb): string {
  return run("psql", ["-X", "-q", "-A", "-t", "-h", "127.0.0.1", "-p", String(pgPort), "-U", testUser, "-d", database], sql, {
    PGPASSWORD: testPassword,
  });
}

export interface SampleDatabase {
  kind: SampleKind;
  // The server's database, or the SQLite file.
  database: string;
  config: Record<string, unknown>;
  drop: () => void;
}

// A fresh database (or SQLite file) holding the sample; errors of statements
// the test account may not run (owners, routines) are ignored, the tables
// are what the tests need.
export function loadSample(kind: SampleKind, sample: "chinook" | "sakila" | null): SampleDatabase {
  const script = sample ? readFileSync(join(sampleDir, scripts[sample][kind]!), "utf8") : "";
  if (kind === "sqlite") {
    const dir = tempDir("morvane-e2e-sample-");
    const file = join(dir, `${sample ?? "empty"}.sqlite`);
    run("sqlite3", [file], script || "VACUUM;");
    return { kind, database: file, config: { driver: "sqlite", db: file }, drop: () => run("rm", ["-rf", dir], "") };
  }
  const name = uniqueName(`e2e_${sample ?? "empty"}`);
  if (kind === "mysql") {
    mysql(`CREATE DATABASE \`${name}\` CHARACTER SET utf8mb4`);
    if (script) run("mariadb", ["-h", "127.0.0.1", "-P", String(mysqlPort), "-u", testUser, "--force", name], withoutDatabaseSwitch(script), { MYSQL_PWD: testPassword });
    return {
      kind,
      database: name,
      config: { driver: "mysql", host: "127.0.0.1", port: mysqlPort, user: testUser, pass: testPassword, db: name },
      drop: () => mysql(`DROP DATABASE IF EXISTS \`${name}\``),
    };
  }
  psql(`CREATE DATABASE "${name}"`);
  if (script) psql(withoutDatabaseSwitch(script), name);
  return {
    kind,
    database: name,
    config: { driver: "postgres", host: "127.0.0.1", port: pgPort, user: testUser, pass: testPassword, db: name },
    drop: () => psql(`DROP DATABASE IF EXISTS "${name}" WITH (FORCE)`),
  };
}
