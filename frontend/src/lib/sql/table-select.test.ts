import { describe, expect, it } from "vitest";
import { bound, SqlBuildError } from "./quote";
import { tableCountSql, tableEstimateSql, tableSelectSql, type TableFilter, type TableSelect } from "./table-select";

const view = (over: Partial<TableSelect> = {}): TableSelect => ({
  tableName: "orders",
  filters: [],
  sorts: [],
  limit: 50,
  offset: 0,
  ...over,
});
const filter = (column: string, operator: string, value = "", logic = "AND"): TableFilter => ({
  column,
  operator,
  value,
  logic,
});

describe("tableSelectSql", () => {
  it("writes the page, filters and sorts in order, quoted for each kind", () => {
    const v = view({
      filters: [filter("status", "=", "open"), filter("total", ">", "100")],
      sorts: [{ column: "created", direction: "DESC" }],
      offset: 100,
    });
    expect(tableSelectSql("mysql", v)).toBe(
      "SELECT * FROM `orders` WHERE `status` = 'open' AND `total` > '100' ORDER BY `created` DESC LIMIT 50 OFFSET 100",
    );
    const quoted = `SELECT * FROM "orders" WHERE "status" = 'open' AND "total" > '100' ORDER BY "created" DESC LIMIT 50 OFFSET 100`;
    expect(tableSelectSql("postgres", v)).toBe(quoted);
    expect(tableSelectSql("sqlite", v)).toBe(quoted);
    expect(tableSelectSql("sqlite", view())).toBe('SELECT * FROM "orders" LIMIT 50 OFFSET 0');
  });

  it.each([
    // [filters, WHERE part on MySQL]
    [[filter("a", "=", "1"), filter("b", "=", "2", "OR")], "`a` = '1' OR `b` = '2'"],
    // The first filter's logic is never written; later empty logic is AND.
    [[filter("a", "=", "1", "OR"), filter("b", "<=", "2", ""), filter("c", "!=", "3", "or")], "`a` = '1' AND `b` <= '2' OR `c` != '3'"],
    // No value for the NULL tests, whatever the value field still holds.
    [[filter("deleted_at", "IS NULL", "stale"), filter("name", "is not null", "x")], "`deleted_at` IS NULL AND `name` IS NOT NULL"],
    [[filter("name", "LIKE", "%O'Br_en%"), filter("name", "not  like", "a\\_%")], "`name` LIKE '%O''Br_en%' AND `name` NOT LIKE 'a\\\\_%'"],
    [[filter("", "=", "x")], "`` = 'x'"],
    [[filter("we`ird col", ">=", "it's\nhere 🚀")], "`we``ird col` >= 'it''s\nhere 🚀'"],
  ])("filters %j", (filters, where) => {
    expect(tableSelectSql("mysql", view({ filters }))).toBe(`SELECT * FROM \`orders\` WHERE ${where} LIMIT 50 OFFSET 0`);
  });

  it("compares numeric columns with bare whole numbers once the columns are known", () => {
    const columns = [
      { name: "id", data_type: "bigint unsigned" },
      { name: "price", data_type: "decimal(10,2)" },
      { name: "code", data_type: "varchar(10)" },
    ];
    const v = view({
      columns,
      filters: [
        filter("id", "=", "9007199254740993"),
        filter("price", "<", "12.50"),
        filter("code", "=", "0042"),
        filter("id", "LIKE", "90%"),
        filter("id", "!=", "1; DROP TABLE orders"),
      ],
    });
    expect(tableSelectSql("mysql", v)).toBe(
      "SELECT * FROM `orders` WHERE `id` = 9007199254740993 AND `price` < 12.50 AND `code` = '0042' AND `id` LIKE '90%' AND `id` != '1; DROP TABLE orders' LIMIT 50 OFFSET 0",
    );
    // Same-named columns of two schemas that disagree keep the quoted text.
    const mixed = view({
      columns: [...columns, { name: "id", data_type: "text" }],
      filters: [filter("id", "=", "7")],
    });
    expect(tableSelectSql("postgres", mixed)).toBe(`SELECT * FROM "orders" WHERE "id" = '7' LIMIT 50 OFFSET 0`);

    // As it runs: every value bound, typed as it was written above.
    expect(bound("postgres", (w) => tableSelectSql("postgres", v, w))).toEqual({
      sql: `SELECT * FROM "orders" WHERE "id" = $1 AND "price" < $2 AND "code" = $3 AND "id" LIKE $4 AND "id" != $5 LIMIT 50 OFFSET 0`,
      params: [
        { type: "integer", value: "9007199254740993" },
        { type: "text", value: "12.50" },
        { type: "text", value: "0042" },
        { type: "text", value: "90%" },
        { type: "text", value: "1; DROP TABLE orders" },
      ],
    });
  });

  it("joins several sorts and qualifies a table by its schema", () => {
    const v = view({
      tableName: 'my "table"',
      schema: "aux",
      sorts: [
        { column: "b", direction: "asc" },
        { column: "a", direction: "DESC" },
        { column: "c", direction: "" },
      ],
      limit: 1000,
      offset: 3000,
    });
    expect(tableSelectSql("sqlite", v)).toBe(
      `SELECT * FROM "aux"."my ""table""" ORDER BY "b" ASC, "a" DESC, "c" ASC LIMIT 1000 OFFSET 3000`,
    );
  });

  it.each([
    ["an operator outside the list", view({ filters: [filter("a", "= 1 OR 1 =", "1")] }), /operator/],
    ["an unknown logic word", view({ filters: [filter("a", "=", "1"), filter("b", "=", "2", "AND 1=1 OR")] }), /logic/],
    ["an unknown direction", view({ sorts: [{ column: "a", direction: "DESC; DROP TABLE x" }] }), /direction/],
    ["a fractional limit", view({ limit: 2.5 }), /limit/],
    ["a negative offset", view({ offset: -50 }), /offset/],
    ["a NUL in a column name", view({ sorts: [{ column: "a\0", direction: "ASC" }] }), /NUL/],
  ])("refuses %s", (_, v, message) => {
    expect(() => tableSelectSql("mysql", v)).toThrow(SqlBuildError);
    expect(() => tableSelectSql("mysql", v)).toThrow(message);
  });
});

describe("the order, the count and the estimate", () => {
  it("orders by the key only when no sort is chosen, and counts what the filters leave", () => {
    const keyed = view({ orderKey: ["id", "line"], filters: [filter("status", "=", "open")], offset: 50 });
    expect(tableSelectSql("mysql", keyed)).toBe(
      "SELECT * FROM `orders` WHERE `status` = 'open' ORDER BY `id`, `line` LIMIT 50 OFFSET 50",
    );
    expect(tableSelectSql("postgres", { ...keyed, sorts: [{ column: "total", direction: "DESC" }] })).toBe(
      `SELECT * FROM "orders" WHERE "status" = 'open' ORDER BY "total" DESC LIMIT 50 OFFSET 50`,
    );
    expect(tableCountSql("mysql", keyed)).toBe("SELECT COUNT(*) FROM `orders` WHERE `status` = 'open'");
    expect(tableCountSql("sqlite", view({ schema: "aux" }))).toBe('SELECT COUNT(*) FROM "aux"."orders"');
    // As it runs: the filter's value bound, as the page's SELECT has it.
    expect(bound("postgres", (w) => tableCountSql("postgres", keyed, w))).toEqual({
      sql: `SELECT COUNT(*) FROM "orders" WHERE "status" = $1`,
      params: [{ type: "text", value: "open" }],
    });
  });

  it("asks each kind's catalogue for its estimate, names quoted as values", () => {
    expect(tableEstimateSql("mysql", { tableName: "o'rders" })).toBe(
      "SELECT TABLE_ROWS FROM information_schema.TABLES WHERE TABLE_SCHEMA = DATABASE() AND TABLE_NAME = 'o''rders'",
    );
    expect(tableEstimateSql("postgres", { tableName: 'we"ird', schema: "shop" })).toBe(
      `SELECT reltuples::bigint FROM pg_class WHERE oid = to_regclass('"shop"."we""ird"')`,
    );
    expect(tableEstimateSql("sqlite", { tableName: "orders" })).toBeUndefined();
    expect(bound("mysql", (w) => tableEstimateSql("mysql", { tableName: "orders" }, w)!).params).toEqual([
      { type: "text", value: "orders" },
    ]);
  });
});
