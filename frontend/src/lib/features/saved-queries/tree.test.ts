import { describe, expect, it } from "vitest";
import type { TreeNode } from "$lib/components/ui/tree";
import type { SavedQueryEntry } from "$lib/types";
import { buildTree, indexItems, searchItems } from "./tree";

const item = (id: string, parentId: string | null, itemType: string, name: string): SavedQueryEntry => ({
  id, workspaceId: "w", parentId, itemType, name, createdAt: "", updatedAt: "",
});

const items = [
  item("a.sql", null, "query", "a"),
  item("zeta", null, "folder", "zeta"),
  item("zeta/b.sql", "zeta", "query", "b"),
  item("zeta/Alpha", "zeta", "folder", "Alpha"),
  item("Beta", null, "folder", "Beta"),
  item("Ärger.sql", null, "query", "Ärger"),
  item("lost/x.sql", "lost", "query", "x"),
];

const shape = (nodes: TreeNode<SavedQueryEntry>[]): unknown =>
  nodes.map((n) => (n.children ? [n.id, shape(n.children as TreeNode<SavedQueryEntry>[])] : n.id));

describe("buildTree", () => {
  it("puts folders before queries at every level, by name in locale order, and drops orphans", () => {
    expect(shape(buildTree(indexItems(items)))).toEqual([
      ["Beta", []],
      ["zeta", [["zeta/Alpha", []], "zeta/b.sql"]],
      "a.sql",
      "Ärger.sql",
    ]);
  });
});

describe("searchItems", () => {
  it("lists matching names from every level, ignoring case, folders first", () => {
    expect(searchItems(indexItems(items), "A").map((n) => n.id)).toEqual(["zeta/Alpha", "Beta", "zeta", "a.sql"]);
    expect(searchItems(indexItems(items), "ÄRG").map((n) => n.id)).toEqual(["Ärger.sql"]);
    expect(searchItems(indexItems(items), "nothing")).toEqual([]);
    // The list has no levels.
    expect(searchItems(indexItems(items), "zeta")[0].children).toBeUndefined();
  });
});
