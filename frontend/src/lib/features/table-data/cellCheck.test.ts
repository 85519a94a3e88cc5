import { describe, expect, it } from "vitest";
import { cellProblem } from "./cellCheck";

describe("cellProblem", () => {
  it.each([
    // kind, type, text, problem (undefined: the column takes it)
    ["mysql", "int(11)", "42", undefined],
    ["mysql", "int(11)", " -7 ", undefined],
    ["mysql", "int(11)", "4.5", "Not a whole number"],
    ["sqlite", "INTEGER", "abc", "Not a whole number"],
    ["sqlite", "INTEGER", "", "Not a whole number"],
    ["mysql", "bigint unsigned", "-1", "Must not be negative"],
    ["postgres", "bigint", "9007199254740993", undefined],
    ["mysql", "decimal(10,2)", "12.50", undefined],
    ["postgres", "numeric", "1e3", undefined],
    ["postgres", "double precision", "NaN", undefined],
    ["sqlite", "REAL", "1,5", "Not a number"],
    ["sqlite", "NUMERIC", "x", "Not a number"],
    ["postgres", "boolean", "TRUE", undefined],
    ["postgres", "boolean", "off", undefined],
    ["postgres", "boolean", "maybe", "Not a boolean (true or false)"],
    ["sqlite", "BOOLEAN", "true", "Not a boolean (1 or 0)"],
    ["sqlite", "BOOLEAN", "1", undefined],
    ["mysql", "date", "2024-02-29", undefined],
    ["mysql", "date", "2023-02-29", "Not a date (YYYY-MM-DD)"],
    ["sqlite", "DATE", "29/02/2024", "Not a date (YYYY-MM-DD)"],
    ["mysql", "datetime", "2024-05-01 10:20:30", undefined],
    ["sqlite", "DATETIME", "2024-05-01T10:20", undefined],
    ["mysql", "timestamp", "2024-05-01 25:00:00", "Not a date and time (YYYY-MM-DD HH:MM:SS)"],
    ["postgres", "timestamp with time zone", "2024-05-01 10:20:30.5+02", undefined],
    ["postgres", "timestamp without time zone", "2024-05-01 10:20:30+02", "Not a date and time (YYYY-MM-DD HH:MM:SS)"],
    ["postgres", "time without time zone", "23:59:59", undefined],
    ["mysql", "time", "7 o'clock", "Not a time (HH:MM:SS)"],
    ["mysql", "varchar(20)", "anything at all", undefined],
    ["postgres", "jsonb", "{", undefined],
  ] as const)("%s %s takes %j: %s", (kind, type, text, problem) => {
    expect(cellProblem(kind, type, text)).toBe(problem);
  });

  it("an unsigned column forbids a sign even when its type text does not say so", () => {
    expect(cellProblem("mysql", "int", "-3", true)).toBe("Must not be negative");
  });
});
