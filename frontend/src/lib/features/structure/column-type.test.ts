import { describe, expect, it } from "vitest";
import type { DbKind } from "$lib/sql";
import { composeType, isNumericBase, isTextBase, splitType, typeChoices } from "./column-type";

// Types as each catalogue answers them: [kind, read, base, length, composed].
// The composed text is what the diff carries for the column unchanged; on
// MySQL the unsigned and zerofill words live in the column's flags (the
// generator writes them after the type).
const roundTrips: [DbKind, string, string, string, string][] = [
  ["mysql", "varchar(255)", "varchar", "255", "varchar(255)"],
  ["mysql", "int(11)", "int", "11", "int(11)"],
  ["mysql", "int(10) unsigned", "int", "10", "int(10)"],
  ["mysql", "int(10) unsigned zerofill", "int", "10", "int(10)"],
  ["mysql", "int unsigned", "int", "", "int"],
  ["mysql", "smallint(5) unsigned", "smallint", "5", "smallint(5)"],
  ["mysql", "decimal(10,2) unsigned", "decimal", "10,2", "decimal(10,2)"],
  ["mysql", "double unsigned zerofill", "double", "", "double"],
  ["mysql", "float(7,4)", "float", "7,4", "float(7,4)"],
  ["mysql", "enum('G','PG','PG-13','R','NC-17')", "enum", "'G','PG','PG-13','R','NC-17'", "enum('G','PG','PG-13','R','NC-17')"],
  ["mysql", "set('Trailers','Commentaries')", "set", "'Trailers','Commentaries'", "set('Trailers','Commentaries')"],
  ["mysql", "enum('a)','it''s (x)')", "enum", "'a)','it''s (x)'", "enum('a)','it''s (x)')"],
  ["mysql", "timestamp", "timestamp", "", "timestamp"],
  ["mysql", "datetime(6)", "datetime", "6", "datetime(6)"],
  ["mysql", "year(4)", "year", "4", "year(4)"],
  ["mysql", "bit(1)", "bit", "1", "bit(1)"],
  ["mysql", "tinyint(1)", "tinyint", "1", "tinyint(1)"],
  ["mysql", "longtext", "longtext", "", "longtext"],
  ["mysql", "binary(16)", "binary", "16", "binary(16)"],
  ["mysql", "geometry", "geometry", "", "geometry"],
  ["postgres", "VARCHAR(40)", "VARCHAR", "40", "VARCHAR(40)"],
  ["postgres", "CHAR(20)", "CHAR", "20", "CHAR(20)"],
  ["postgres", "DECIMAL(10,2)", "DECIMAL", "10,2", "DECIMAL(10,2)"],
  ["postgres", "DECIMAL(5)", "DECIMAL", "5", "DECIMAL(5)"],
  ["postgres", "integer", "integer", "", "integer"],
  ["postgres", "numeric", "numeric", "", "numeric"],
  ["postgres", "character varying", "character varying", "", "character varying"],
  ["postgres", "timestamp without time zone", "timestamp without time zone", "", "timestamp without time zone"],
  ["postgres", "time with time zone", "time with time zone", "", "time with time zone"],
  ["postgres", "double precision", "double precision", "", "double precision"],
  ["postgres", "bit varying", "bit varying", "", "bit varying"],
  ["postgres", "USER-DEFINED", "USER-DEFINED", "", "USER-DEFINED"],
  ["postgres", "ARRAY", "ARRAY", "", "ARRAY"],
  ["postgres", "tsvector", "tsvector", "", "tsvector"],
  ["sqlite", "NVARCHAR(160)", "NVARCHAR", "160", "NVARCHAR(160)"],
  ["sqlite", "NUMERIC(10,2)", "NUMERIC", "10,2", "NUMERIC(10,2)"],
  ["sqlite", "INTEGER", "INTEGER", "", "INTEGER"],
  ["sqlite", "DATETIME", "DATETIME", "", "DATETIME"],
  ["sqlite", "", "", "", ""],
  ["sqlite", "unsigned big int", "unsigned big int", "", "unsigned big int"],
  ["sqlite", "varying character(255)", "varying character(255)", "", "varying character(255)"],
  ["sqlite", "int(10) unsigned", "int unsigned", "10", "int(10) unsigned"],
  ["sqlite", "VARCHAR( 20 )", "VARCHAR", " 20 ", "VARCHAR( 20 )"],
  ["sqlite", "\"quoted type\"", "\"quoted type\"", "", "\"quoted type\""],
];

describe("splitType and composeType", () => {
  it.each(roundTrips)("%s %j", (kind, read, base, length, composed) => {
    expect(splitType(read, kind)).toEqual({ base, length });
    expect(composeType(base, length, kind)).toBe(composed);
  });

  it("keeps a type whose parenthesis never closes whole", () => {
    expect(splitType("enum('a','b'", "mysql")).toEqual({ base: "enum('a','b'", length: "" });
    expect(splitType("decimal(10", "postgres")).toEqual({ base: "decimal(10", length: "" });
  });

  // What the user picks or types, composed.
  it.each([
    ["mysql", "VARCHAR", "", "VARCHAR(255)"],
    ["mysql", "varbinary", "", "varbinary(255)"],
    ["postgres", "VARCHAR", "", "VARCHAR"],
    ["sqlite", "VARCHAR", "", "VARCHAR"],
    ["mysql", "VARCHAR", "50", "VARCHAR(50)"],
    ["mysql", "int unsigned", "10", "int(10) unsigned"],
    ["mysql", "int unsigned zerofill", "8", "int(8) unsigned zerofill"],
    ["postgres", "timestamp with time zone", "3", "timestamp(3) with time zone"],
    ["postgres", "time without time zone", "0", "time(0) without time zone"],
    ["postgres", "character varying", "20", "character varying(20)"],
    ["postgres", "bit varying", "5", "bit varying(5)"],
    ["postgres", "  DECIMAL ", "12,4", "DECIMAL(12,4)"],
    ["mysql", "", "", ""],
  ] as const)("%s %j with length %j → %j", (kind, base, length, type) => {
    expect(composeType(base, length, kind)).toBe(type);
  });
});

describe("base type classes", () => {
  it.each([
    ["int", true, false],
    ["BIGINT", true, false],
    ["Decimal", true, false],
    ["integer", false, false],
    ["VARCHAR", false, true],
    ["longtext", false, true],
    ["character varying", false, false],
    ["json", false, false],
  ])("%s", (base, numeric, text) => {
    expect(isNumericBase(base)).toBe(numeric);
    expect(isTextBase(base)).toBe(text);
  });
});

describe("typeChoices", () => {
  it("offers each kind its own types and adds a base it lacks, compared exactly", () => {
    const cases: [DbKind, string[], string[]][] = [
      ["mysql", ["SMALLINT", "MEDIUMINT", "CHAR", "ENUM", "SET", "YEAR"], ["SERIAL", "JSONB", "UUID", "BYTEA"]],
      ["postgres", ["SMALLINT", "SERIAL", "JSONB", "UUID", "TIMESTAMPTZ", "BYTEA"], ["MEDIUMINT", "TINYINT", "DATETIME"]],
      ["sqlite", ["INTEGER", "TEXT", "REAL", "NUMERIC", "BLOB"], ["JSONB", "UUID", "SERIAL", "BIGSERIAL"]],
    ];
    for (const [kind, has, lacks] of cases) {
      const list = typeChoices(kind, "");
      for (const t of has) expect(list, `${kind} ${t}`).toContain(t);
      for (const t of lacks) expect(list, `${kind} ${t}`).not.toContain(t);
      expect(new Set(list).size, kind).toBe(list.length);
    }
    expect(typeChoices("mysql", "int").at(-1)).toBe("int");
    expect(typeChoices("sqlite", "NVARCHAR").at(-1)).toBe("NVARCHAR");
    expect(typeChoices("sqlite", "TEXT").filter((t) => t === "TEXT")).toHaveLength(1);
  });
});
