import { describe, expect, it } from "vitest";
import type { SavedQuery } from "../types";
import { deleteQuestion, itemIdAfter, moveOutcome, ROOT } from "./savedQueryRules";

const item = (id: string, itemType = id.endsWith(".sql") ? "query" : "folder"): SavedQuery => {
  const at = id.lastIndexOf("/");
  return {
    id, workspaceId: "w", parentId: at < 0 ? null : id.slice(0, at), itemType, content: "",
    name: id.slice(at + 1).replace(/\.sql$/, ""), createdAt: "", updatedAt: "",
  };
};

// reports/ monthly.sql, 2024/ q1.sql, deep/ x.sql ; archive/ ; top.sql ; a folder named "root"
const items = [
  "archive", "reports", "reports/2024", "reports/2024/deep", "reports/2024/deep/x.sql", "reports/2024/q1.sql",
  "reports/monthly.sql", "root", "top.sql",
].map((id) => item(id));

describe("moveOutcome", () => {
  it.each([
    ["a folder onto its own sub-folder", "reports", "reports/2024", { kind: "into-itself" }],
    ["a folder onto a folder deep inside it", "reports", "reports/2024/deep", { kind: "into-itself" }],
    ["an item onto itself", "reports", "reports", { kind: "none" }],
    ["an item onto the folder it is in", "reports/2024/q1.sql", "reports/2024", { kind: "none" }],
    ["a top item onto the top", "top.sql", ROOT, { kind: "none" }],
    ["nothing dragged", null, "archive", { kind: "none" }],
    ["an item that left the list", "gone.sql", "archive", { kind: "none" }],
    ["a query into another folder", "top.sql", "reports/2024", { kind: "move", parentId: "reports/2024" }],
    ["a folder up to the top", "reports/2024", ROOT, { kind: "move", parentId: null }],
    ["a folder into a sibling", "archive", "reports", { kind: "move", parentId: "reports" }],
    ["a folder into a folder named root", "archive", "root", { kind: "move", parentId: "root" }],
    ["a sub-folder onto its parent's sibling", "reports/2024/deep", "archive", { kind: "move", parentId: "archive" }],
  ] as const)("%s", (_, dragged, target, want) => {
    expect(moveOutcome(items, dragged, target)).toEqual(want);
  });
});

describe("deleteQuestion", () => {
  it("names the query, or the folder with the queries it holds at any depth", () => {
    expect(deleteQuestion(items, item("reports/monthly.sql")).description).toContain('"monthly"');
    expect(deleteQuestion(items, item("reports")).description).toContain('"reports"');
    expect(deleteQuestion(items, item("reports")).description).toContain("It holds 3 queries.");
    expect(deleteQuestion(items, item("reports/2024/deep")).description).toContain("It holds 1 query.");
    expect(deleteQuestion(items, item("archive")).description).toContain("It holds no queries.");
    // "reports" must not count a sibling folder that merely starts with its name.
    expect(deleteQuestion([...items, item("reports-old/a.sql")], item("reports")).description).toContain("3 queries");
  });
});

describe("itemIdAfter", () => {
  it.each([
    [null, "monthly", "query", "monthly.sql"],
    ["reports", "monthly.sql", "query", "reports/monthly.sql"],
    ["reports", "a/b\\c", "query", "reports/a-b-c.sql"],
    [null, ".sql", "query", ".sql"],
    ["reports", "2025", "folder", "reports/2025"],
    ["", "x.sql", "folder", "x.sql"],
    [null, "Überblick 'q' v1.2", "query", "Überblick 'q' v1.2.sql"],
  ] as const)("%j + %j (%s) is %j", (parent, name, type, want) => {
    expect(itemIdAfter(parent, name, type)).toBe(want);
  });
});
