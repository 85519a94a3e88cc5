import { describe, expect, it } from "vitest";
import { dbKind, type DbKind } from "./kind";
import {
  bound,
  boundParam,
  isDecimalType,
  isIntegerType,
  quoteIdent,
  quoteLiteral,
  quoteTable,
  SqlBuildError,
  type BoundParam,
  type SqlValue,
  type ValueWriter,
} from "./quote";

describe("dbKind", () => {
  it.each([
    ["mysql", "mysql"],
    ["postgres", "postgres"],
    ["sqlite", "sqlite"],
    ["sqlite3", "sqlite"],
    ["", undefined],
    ["MySQL", undefined],
    [undefined, undefined],
  ] as const)("%s → %s", (driver, kind) => {
    expect(dbKind(driver)).toBe(kind);
  });
});

describe("quoteIdent", () => {
  it.each([
    ["orders", "`orders`", '"orders"'],
    ["order items", "`order items`", '"order items"'],
    ["we`ird", "`we``ird`", '"we`ird"'],
    ['say "hi"', '`say "hi"`', '"say ""hi"""'],
    ["``", "``````", '"``"'],
    ["a\\b'c", "`a\\b'c`", '"a\\b\'c"'],
    ["línea\nnueva 🚀", "`línea\nnueva 🚀`", '"línea\nnueva 🚀"'],
    ["", "``", '""'],
  ])("%j", (name, mysql, others) => {
    expect(quoteIdent("mysql", name)).toBe(mysql);
    expect(quoteIdent("postgres", name)).toBe(others);
    expect(quoteIdent("sqlite", name)).toBe(others);
  });

  it("refuses a NUL inside a name", () => {
    expect(() => quoteIdent("sqlite", "a\0b")).toThrow(SqlBuildError);
  });

  it("qualifies a table by its schema when one is given", () => {
    expect(quoteTable("postgres", { schema: "arch\"ive", name: "items" })).toBe('"arch""ive"."items"');
    expect(quoteTable("mysql", { schema: "", name: "items" })).toBe("`items`");
    expect(quoteTable("sqlite", "items")).toBe('"items"');
  });
});

describe("quoteLiteral", () => {
  // [value, dataType, mysql, postgres, sqlite]
  const cases: [SqlValue, string | undefined, string, string, string][] = [
    [null, undefined, "NULL", "NULL", "NULL"],
    [true, undefined, "TRUE", "TRUE", "TRUE"],
    [false, "boolean", "FALSE", "FALSE", "FALSE"],
    [7, undefined, "7", "7", "7"],
    [-1.5, "double", "-1.5", "-1.5", "-1.5"],
    [9007199254740993n, "bigint", "9007199254740993", "9007199254740993", "9007199254740993"],
    ["Ann", undefined, "'Ann'", "'Ann'", "'Ann'"],
    ["", "varchar(10)", "''", "''", "''"],
    ["O'Brien", undefined, "'O''Brien'", "'O''Brien'", "'O''Brien'"],
    // A trailing backslash must not swallow the closing quote on MySQL.
    ["C:\\dir\\", undefined, "'C:\\\\dir\\\\'", "'C:\\dir\\'", "'C:\\dir\\'"],
    ["\\'; DROP TABLE t; --", undefined, "'\\\\''; DROP TABLE t; --'", "'\\''; DROP TABLE t; --'", "'\\''; DROP TABLE t; --'"],
    ["two\nlines\r\n\ttab", undefined, "'two\nlines\r\n\ttab'", "'two\nlines\r\n\ttab'", "'two\nlines\r\n\ttab'"],
    ["emoji 🚀 ü", undefined, "'emoji 🚀 ü'", "'emoji 🚀 ü'", "'emoji 🚀 ü'"],
    ["a\0b", undefined, "'a\\0b'", "", "('a' || char(0) || 'b')"],
    ["it's\0", "text", "'it''s\\0'", "", "('it''s' || char(0) || '')"],
    // Exact whole numbers given as text: bare for numeric columns only.
    ["9007199254740993", "bigint", "9007199254740993", "9007199254740993", "9007199254740993"],
    ["18446744073709551615", "bigint(20) unsigned", "18446744073709551615", "18446744073709551615", "18446744073709551615"],
    ["-9223372036854775808", "int8", "-9223372036854775808", "-9223372036854775808", "-9223372036854775808"],
    ["007", "int(5) unsigned zerofill", "007", "007", "007"],
    ["9007199254740993", "varchar(20)", "'9007199254740993'", "'9007199254740993'", "'9007199254740993'"],
    ["9007199254740993", undefined, "'9007199254740993'", "'9007199254740993'", "'9007199254740993'"],
    ["12abc", "integer", "'12abc'", "'12abc'", "'12abc'"],
    ["1.5", "integer", "'1.5'", "'1.5'", "'1.5'"],
    ["+3", "int", "'+3'", "'+3'", "'+3'"],
    ["1 OR 1=1", "bigint", "'1 OR 1=1'", "'1 OR 1=1'", "'1 OR 1=1'"],
    ["12345678901234567890.50", "decimal(30,2)", "12345678901234567890.50", "12345678901234567890.50", "12345678901234567890.50"],
    ["1e5", "numeric", "'1e5'", "'1e5'", "'1e5'"],
    // Hex in a binary column is the kind's literal of its bytes.
    ["0x00FF41", "blob", "X'00FF41'", "'0x00FF41'", "X'00FF41'"],
    ["0x00FF41", "bytea", "'0x00FF41'", "'\\x00ff41'::bytea", "'0x00FF41'"],
    ["0x", "varbinary(4)", "X''", "'0x'", "'0x'"],
  ];
  it.each(cases)("%s (%s)", (value, dataType, mysql, postgres, sqlite) => {
    const want: Record<DbKind, string> = { mysql, postgres, sqlite };
    for (const kind of ["mysql", "postgres", "sqlite"] as const) {
      if (want[kind] === "") expect(() => quoteLiteral(kind, value, dataType), kind).toThrow(/NUL/);
      else expect(quoteLiteral(kind, value, dataType), kind).toBe(want[kind]);
    }
  });

  it("refuses an integer that a JavaScript number has already rounded, for an integer column", () => {
    expect(() => quoteLiteral("mysql", 9007199254740992, "bigint")).toThrow(SqlBuildError);
    // A float column's large value is what it is.
    expect(quoteLiteral("mysql", 1e21, "double")).toBe("1e+21");
  });
});

describe("numeric column types", () => {
  it.each([
    // [type, integer, decimal]
    ["int", true, false],
    ["int(11)", true, false],
    ["bigint unsigned", true, false],
    ["bigint(20) unsigned zerofill", true, false],
    ["TINYINT(1)", true, false],
    ["mediumint", true, false],
    ["integer", true, false],
    ["smallint", true, false],
    ["int8", true, false],
    ["UNSIGNED BIG INT", true, false],
    ["bigserial", true, false],
    ["INTEGER ", true, false],
    ["point", false, false],
    ["interval", false, false],
    ["international", false, false],
    ["varchar(20)", false, false],
    ["double", false, false],
    ["", false, false],
    ["decimal(10,2)", false, true],
    ["DECIMAL(20) unsigned", false, true],
    ["numeric", false, true],
    ["numeric(5,0)", false, true],
  ])("%j", (type, integer, decimal) => {
    expect(isIntegerType(type)).toBe(integer);
    expect(isDecimalType(type)).toBe(decimal);
  });
});

describe("boundParam", () => {
  const cases: [DbKind, SqlValue, string | undefined, BoundParam][] = [
    ["mysql", null, "int", { type: "null" }],
    ["postgres", true, "boolean", { type: "boolean", value: true }],
    ["sqlite", 7, undefined, { type: "integer", value: 7 }],
    ["mysql", 0.25, "double", { type: "float", value: 0.25 }],
    ["postgres", Number.NaN, "float8", { type: "float", value: "NaN" }],
    ["mysql", 9007199254740993n, "bigint", { type: "integer", value: "9007199254740993" }],
    ["mysql", "9007199254740993", "bigint unsigned", { type: "integer", value: "9007199254740993" }],
    ["postgres", "12abc", "integer", { type: "text", value: "12abc" }],
    ["mysql", "12.50", "decimal(10,2)", { type: "text", value: "12.50" }],
    // Texts stay exactly what was typed, whatever the server's quoting rules.
    ["mysql", "C:\\temp\\new", "varchar(20)", { type: "text", value: "C:\\temp\\new" }],
    ["postgres", "\\'; DELETE FROM canary; --", "text", { type: "text", value: "\\'; DELETE FROM canary; --" }],
    // MySQL's BIT takes a number, typed as digits or as b'…'.
    ["mysql", "1", "bit(1)", { type: "integer", value: "1" }],
    ["mysql", "b'101'", "BIT(3)", { type: "integer", value: "5" }],
    ["postgres", "101", "bit(3)", { type: "text", value: "101" }],
    // Hex text in a binary column is its bytes; elsewhere it is text.
    ["mysql", "0x00FF41", "varbinary(16)", { type: "bytes", value: "00FF41" }],
    ["mysql", "0x", "blob", { type: "bytes", value: "" }],
    ["postgres", "0x00", "bytea", { type: "bytes", value: "00" }],
    ["sqlite", "0x0g", "BLOB", { type: "text", value: "0x0g" }],
    // SQLite: columns of BLOB affinity, typed so or not typed at all.
    ["sqlite", "0x00FF41", "blob", { type: "bytes", value: "00FF41" }],
    ["sqlite", "0x00FF41", "", { type: "bytes", value: "00FF41" }],
    ["sqlite", "0x00FF41", "TEXT", { type: "text", value: "0x00FF41" }],
    ["sqlite", "0x00FF41", "BLOB_INT", { type: "text", value: "0x00FF41" }],
    ["sqlite", "0x00FF41", undefined, { type: "text", value: "0x00FF41" }],
    ["mysql", "0x41", "varchar(5)", { type: "text", value: "0x41" }],
  ];
  it.each(cases)("%s %s (%s)", (kind, value, dataType, want) => {
    expect(boundParam(kind, value, dataType)).toEqual(want);
  });

  it("refuses an integer that a JavaScript number has already rounded", () => {
    expect(() => boundParam("postgres", 9007199254740992, "bigint")).toThrow(SqlBuildError);
  });

  it("writes each kind's placeholders, numbered on PostgreSQL, values in the order written", () => {
    const build = (w: ValueWriter) => `SELECT ${w.value("a")}, ${w.text("5")}, ${w.value(5, "int")}`;
    expect(bound("mysql", build)).toEqual({
      sql: "SELECT ?, ?, ?",
      params: [{ type: "text", value: "a" }, { type: "text", value: "5" }, { type: "integer", value: 5 }],
    });
    expect(bound("postgres", build).sql).toBe("SELECT $1, $2, $3");
    expect(bound("sqlite", build).sql).toBe("SELECT ?, ?, ?");
  });
});
