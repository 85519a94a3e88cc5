import { describe, expect, it } from "vitest";
import type { QueryHistory } from "$lib/types";
import { filterHistory, historyPreview, historyTime } from "./entries";

describe("historyPreview", () => {
  it.each([
    ["80 characters show whole", "x".repeat(80), "x".repeat(80)],
    ["81 are cut to 80 and ...", "x".repeat(81), `${"x".repeat(80)}...`],
    ["lines and runs of white space become single spaces", "  SELECT *\n\tFROM   t\r\n WHERE a = 1 ", "SELECT * FROM t WHERE a = 1"],
    ["a cut never splits a character", `${"x".repeat(79)}😀😀`, `${"x".repeat(79)}😀...`],
    ["emoji count as one character each", "😀".repeat(80), "😀".repeat(80)],
  ])("%s", (_, query, want) => {
    expect(historyPreview(query)).toBe(want);
  });
});

describe("historyTime", () => {
  it("shows nothing for an empty or unreadable time", () => {
    expect(historyTime("")).toBe("");
    expect(historyTime("not a time")).toBe("");
    expect(historyTime("2026-12-15T08:30:00.123Z")).toBe(new Date("2026-12-15T08:30:00.123Z").toLocaleString());
  });
});

describe("filterHistory", () => {
  const entry = (id: string, database: string, query: string): QueryHistory => ({
    id, workspaceId: "w", connectionId: "c", database, query, createdAt: "",
  });
  const entries = [
    entry("1", "shop", "SELECT * FROM Orders"),
    entry("2", "Sakila", "select title\n  from film"),
    entry("3", "", "UPDATE orders SET paid = 1"),
  ];
  it.each([
    ["", ["1", "2", "3"]],
    ["   ", ["1", "2", "3"]],
    ["orders", ["1", "3"]],
    ["SAKILA", ["2"]],
    ["title from", ["2"]],
    ["title  \n from", ["2"]],
    ["shop select", []],
    ["film", ["2"]],
  ])("%j finds %j", (text, ids) => {
    expect(filterHistory(entries, text).map((e) => e.id)).toEqual(ids);
  });
});
