import { describe, expect, it } from "vitest";
import { findByPrefix, flattenTree, treeKeyAction, type TreeNode } from "./tree-model";

const leaf = (id: string): TreeNode<string> => ({ id, data: id });
const branch = (id: string, ...children: TreeNode<string>[]): TreeNode<string> => ({ id, data: id, children });

// a
//   a1
//     a1x
//   a2
// b (empty folder)
// c
const roots = [branch("a", branch("a1", leaf("a1x")), leaf("a2")), branch("b"), leaf("c")];

describe("flattenTree", () => {
  it("lists expanded branches' children after them, with depth, parent and place", () => {
    const rows = flattenTree(roots, new Set(["a", "a1", "b"]));
    expect(rows.map((r) => [r.node.id, r.depth, r.parent, r.posInSet, r.setSize, r.isBranch, r.expanded])).toEqual([
      ["a", 0, -1, 1, 3, true, true],
      ["a1", 1, 0, 1, 2, true, true],
      ["a1x", 2, 1, 1, 1, false, false],
      ["a2", 1, 0, 2, 2, false, false],
      ["b", 0, -1, 2, 3, true, true],
      ["c", 0, -1, 3, 3, false, false],
    ]);
  });

  it("hides the children of a collapsed branch, even when they are expanded themselves", () => {
    expect(flattenTree(roots, new Set(["a1"])).map((r) => r.node.id)).toEqual(["a", "b", "c"]);
  });

  it("copes with a deep chain and a wide level", () => {
    let deep: TreeNode<string> = leaf("bottom");
    const ids = new Set<string>();
    for (let i = 0; i < 20_000; i++) {
      deep = branch(`n${i}`, deep);
      ids.add(`n${i}`);
    }
    const rows = flattenTree([deep], ids);
    expect(rows).toHaveLength(20_001);
    expect(rows.at(-1)).toMatchObject({ depth: 20_000, parent: 19_999 });

    const wide = Array.from({ length: 10_000 }, (_, i) => leaf(`t${i}`));
    expect(flattenTree(wide, new Set()).at(-1)).toMatchObject({ posInSet: 10_000, setSize: 10_000 });
  });
});

describe("treeKeyAction", () => {
  const rows = flattenTree(roots, new Set(["a", "a1"]));
  // 0 a, 1 a1, 2 a1x, 3 a2, 4 b, 5 c
  it.each([
    ["ArrowDown", 0, { kind: "focus", index: 1 }],
    ["ArrowDown", 5, { kind: "focus", index: 5 }],
    ["ArrowUp", 0, { kind: "focus", index: 0 }],
    ["ArrowUp", 3, { kind: "focus", index: 2 }],
    ["Home", 4, { kind: "focus", index: 0 }],
    ["End", 1, { kind: "focus", index: 5 }],
    ["PageDown", 0, { kind: "focus", index: 3 }],
    ["PageUp", 5, { kind: "focus", index: 2 }],
    // Right: expand a closed branch, step into an open one, nothing on a leaf
    // or on an open branch without children.
    ["ArrowRight", 4, { kind: "expand", index: 4 }],
    ["ArrowRight", 0, { kind: "focus", index: 1 }],
    ["ArrowRight", 2, undefined],
    // Left: collapse an open branch, else go up to the parent.
    ["ArrowLeft", 1, { kind: "collapse", index: 1 }],
    ["ArrowLeft", 2, { kind: "focus", index: 1 }],
    ["ArrowLeft", 3, { kind: "focus", index: 0 }],
    ["ArrowLeft", 5, undefined],
    ["Enter", 3, { kind: "activate", index: 3 }],
    ["x", 3, undefined],
    // No active row yet: the first movement lands on an end.
    ["ArrowDown", -1, { kind: "focus", index: 0 }],
    ["End", -1, { kind: "focus", index: 5 }],
    ["Enter", -1, undefined],
  ] as const)("%s on row %i", (key, active, want) => {
    expect(treeKeyAction(rows, active, key, 4)).toEqual(want);
  });

  it("does nothing in an empty tree, and Right stays on an open empty branch", () => {
    expect(treeKeyAction([], -1, "ArrowDown")).toBeUndefined();
    const open = flattenTree(roots, new Set(["b"]));
    expect(treeKeyAction(open, 1, "ArrowRight")).toBeUndefined();
  });
});

describe("findByPrefix", () => {
  const labels = ["orders", "Customers", "order_items", "cities"];
  it.each([
    ["o", -1, 0],
    ["o", 0, 2],
    ["o", 2, 0],
    ["c", 1, 3],
    ["cu", -1, 1],
    ["ORDER_", 0, 2],
    ["z", 0, -1],
  ] as const)("%j after %i", (prefix, active, want) => {
    expect(findByPrefix(labels, active, prefix)).toBe(want);
  });
});
