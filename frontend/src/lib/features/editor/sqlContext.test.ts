import { describe, expect, it } from "vitest";
import { qualifierBefore, resolveQualifier, tableRefs, wantsColumns } from "./sqlContext";

describe("the tables a statement names", () => {
  it.each<[string, ReturnType<typeof tableRefs>]>([
    ["SELECT * FROM users", [{ table: "users" }]],
    ["SELECT * FROM users u JOIN orders AS o ON o.uid = u.id", [{ table: "users", alias: "u" }, { table: "orders", alias: "o" }]],
    ["SELECT * FROM a x, b, public.c y WHERE 1", [{ table: "a", alias: "x" }, { table: "b" }, { schema: "public", table: "c", alias: "y" }]],
    ['select * from "My Table" "t" left join `odd``name` z using (id)', [{ table: "My Table", alias: "t" }, { table: "odd`name", alias: "z" }]],
    ["SELECT * FROM users WHERE id IN (SELECT uid FROM orders o)", [{ table: "users" }, { table: "orders", alias: "o" }]],
    ["UPDATE items i SET price = 1", [{ table: "items", alias: "i" }]],
    ["INSERT INTO log (a) VALUES (1)", [{ table: "log" }]],
    ["SELECT 'FROM fake f' FROM real r -- FROM nope n", [{ table: "real", alias: "r" }]],
    ["SELECT * FROM t ORDER BY x", [{ table: "t" }]],
    ["SELECT * FROM [brackets] b", [{ table: "brackets", alias: "b" }]],
    ['SELECT * FROM "a#b" x, y', [{ table: "a#b", alias: "x" }, { table: "y" }]],
  ])("%j", (sql, want) => expect(tableRefs(sql)).toEqual(want));
});

describe("what a qualifier stands for", () => {
  const refs = tableRefs("SELECT * FROM users u JOIN sales.orders o ON 1 JOIN orders ON 1");
  it.each<[string[], ReturnType<typeof resolveQualifier>]>([
    [["u"], { table: "users", alias: "u" }],
    [["U"], { table: "users", alias: "u" }],
    [["o"], { schema: "sales", table: "orders", alias: "o" }],
    [["users"], { table: "users", alias: "u" }],
    [["sales", "orders"], { schema: "sales", table: "orders", alias: "o" }],
    // Not in the statement: the name itself, whose columns may still be found.
    [["customers"], { table: "customers" }],
    [["crm", "people"], { schema: "crm", table: "people" }],
  ])("%j", (q, want) => expect(resolveQualifier(refs, q)).toEqual(want));

  it.each<[string, ReturnType<typeof qualifierBefore>]>([
    ["SELECT u.", { names: ["u"], typed: "" }],
    ["SELECT u.na", { names: ["u"], typed: "na" }],
    ["SELECT sales.orders.to", { names: ["sales", "orders"], typed: "to" }],
    ['SELECT "My Table".', { names: ["My Table"], typed: "" }],
    ["SELECT 1.5", null],
    ["SELECT name", null],
  ])("%j", (before, want) => expect(qualifierBefore(before)).toEqual(want));
});

describe("where a column goes", () => {
  it.each<[string, boolean]>([
    ["SELECT ", true],
    ["SELECT a, ", true],
    ["SELECT a FROM t WHERE ", true],
    ["SELECT a FROM t WHERE x = 1 AND ", true],
    ["SELECT * FROM a JOIN b ON ", true],
    ["SELECT * FROM t ORDER BY ", true],
    ["SELECT * FROM t GROUP BY a HAVING ", true],
    ["UPDATE t SET ", true],
    ["SELECT * FROM ", false],
    ["SELECT * FROM t JOIN ", false],
    ["INSERT INTO ", false],
    ["SELECT * FROM t LIMIT ", false],
    ["SELECT 'where ' FROM ", false],
    ["", false],
  ])("%j: %s", (before, want) => expect(wantsColumns(before)).toBe(want));
});
