import { describe, expect, it } from "vitest";
import type { Column } from "../types";
import { SqlBuildError } from "./quote";
import { deleteRowSql, inexactKeyColumn, insertRowSql, keyColumns, keyOfRow, updateRowSql } from "./row-edit";

const col = (name: string, data_type: string, is_primary = false): Column => ({
  name,
  data_type,
  nullable: true,
  is_primary,
  is_auto_increment: false,
  is_unsigned: false,
  is_zerofill: false,
});

describe("row edits", () => {
  it("builds UPDATE, INSERT and DELETE for each kind", () => {
    const key = [{ column: "id", value: 7, dataType: "int" }];
    expect(updateRowSql("mysql", "users", [{ column: "name", value: "Ann" }], key)).toBe(
      "UPDATE `users` SET `name` = 'Ann' WHERE `id` = 7;",
    );
    expect(updateRowSql("postgres", "users", [{ column: "name", value: "Ann" }], key)).toBe(
      `UPDATE "users" SET "name" = 'Ann' WHERE "id" = 7;`,
    );
    const values = [
      { column: "name", value: "Bob" },
      { column: "city", value: "Oslo" },
    ];
    expect(insertRowSql("mysql", "users", values)).toBe("INSERT INTO `users` (`name`, `city`) VALUES ('Bob', 'Oslo');");
    expect(insertRowSql("sqlite", "users", values)).toBe(`INSERT INTO "users" ("name", "city") VALUES ('Bob', 'Oslo');`);
    expect(deleteRowSql("sqlite", { schema: "aux", name: "users" }, key)).toBe(`DELETE FROM "aux"."users" WHERE "id" = 7;`);
  });

  it.each([
    {
      name: "a composite key joined by AND, a NULL part matched with IS NULL",
      key: [
        { column: "order id", value: 12, dataType: "int" },
        { column: "line`no", value: null, dataType: "int" },
        { column: "sku", value: "O'Neil\\", dataType: "varchar(20)" },
      ],
      mysql: "`order id` = 12 AND `line``no` IS NULL AND `sku` = 'O''Neil\\\\'",
      postgres: `"order id" = 12 AND "line\`no" IS NULL AND "sku" = 'O''Neil\\'`,
    },
    {
      // A BIGINT beyond 2^53 arrives as text and stays an exact integer.
      name: "a big integer key given as text",
      key: [{ column: "id", value: "9007199254740993", dataType: "bigint" }],
      mysql: "`id` = 9007199254740993",
      postgres: `"id" = 9007199254740993`,
    },
    {
      name: "a boolean and a float key",
      key: [
        { column: "flag", value: true, dataType: "boolean" },
        { column: "x", value: 0.25, dataType: "double precision" },
      ],
      mysql: "`flag` = TRUE AND `x` = 0.25",
      postgres: `"flag" = TRUE AND "x" = 0.25`,
    },
  ])("WHERE: $name", ({ key, mysql, postgres }) => {
    expect(deleteRowSql("mysql", "t", key)).toBe(`DELETE FROM \`t\` WHERE ${mysql};`);
    expect(deleteRowSql("postgres", "t", key)).toBe(`DELETE FROM "t" WHERE ${postgres};`);
  });

  it("sets a new key while finding the row by the old one, values in the given order", () => {
    const sql = updateRowSql(
      "mysql",
      "t",
      [
        { column: "id", value: "9007199254740993", dataType: "bigint" },
        { column: "note", value: "", dataType: "text" },
        { column: "bio", value: "line 1\nline 2 🚀\0", dataType: "text" },
      ],
      [{ column: "id", value: "9007199254740992", dataType: "bigint" }],
    );
    expect(sql).toBe("UPDATE `t` SET `id` = 9007199254740993, `note` = '', `bio` = 'line 1\nline 2 🚀\\0' WHERE `id` = 9007199254740992;");
  });

  it.each([
    ["a rounded integer key of an integer column", () => deleteRowSql("mysql", "t", [{ column: "id", value: 9007199254740992, dataType: "bigint" }])],
    ["a rounded integer key of a column of unknown type", () => deleteRowSql("mysql", "t", [{ column: "id", value: 2 ** 60 }])],
    ["an UPDATE without a key", () => updateRowSql("mysql", "t", [{ column: "a", value: "1" }], [])],
    ["a DELETE without a key", () => deleteRowSql("sqlite", "t", [])],
    ["an UPDATE without changes", () => updateRowSql("mysql", "t", [], [{ column: "id", value: 1 }])],
    ["an INSERT without values", () => insertRowSql("mysql", "t", [])],
    ["a NUL in a PostgreSQL value", () => insertRowSql("postgres", "t", [{ column: "a", value: "x\0y" }])],
  ])("refuses %s", (_, build) => {
    expect(build).toThrow(SqlBuildError);
  });

  it("takes a row's key from the result columns by name, in key order", () => {
    const columns = [col("b", "int", true), col("name", "text"), col("a", "bigint", true)];
    const key = keyColumns(columns);
    expect(key.map((c) => c.name)).toEqual(["b", "a"]);
    expect(keyOfRow(key, ["a", "name", "b"], ["9007199254740993", "Ann", null])).toEqual([
      { column: "b", value: null, dataType: "int" },
      { column: "a", value: "9007199254740993", dataType: "bigint" },
    ]);
    expect(() => keyOfRow(key, ["a", "name"], [1, "Ann"])).toThrow(/"b"/);
    expect(() => keyOfRow(key, ["a", "name", "b"], [1, "Ann"])).toThrow(/"b"/);
  });
});

describe("keys that cannot be matched exactly", () => {
  it.each([
    ["mysql", "float", true],
    ["mysql", "FLOAT(10,2) unsigned", true],
    ["mysql", "float(24)", true],
    ["mysql", "float(25)", false],
    ["mysql", "double", false],
    ["mysql", "int", false],
    ["postgres", "real", true],
    ["postgres", "float4", true],
    ["postgres", "double precision", false],
    ["postgres", "numeric(10,2)", false],
    ["sqlite", "REAL", false],
  ] as const)("%s %s → %s", (kind, type, inexact) => {
    const key = [col("id", "int", true), col("x", type, true)];
    expect(inexactKeyColumn(kind, key)?.name).toBe(inexact ? "x" : undefined);
  });
});
