// The tree as the screen sees it: the rows in view order (a branch's
// children follow it while it is expanded), and what each key does there.
// Pure, so that the keyboard rules are tested without a browser.

export interface TreeNode<T = unknown> {
  id: string;
  data: T;
  // Absent for a leaf; a list (possibly empty) makes the node a branch.
  children?: readonly TreeNode<T>[];
}

export interface TreeRow<T = unknown> {
  node: TreeNode<T>;
  depth: number; // 0 at the top level
  parent: number; // index of the parent row, -1 at the top level
  posInSet: number; // 1-based place among its siblings
  setSize: number;
  isBranch: boolean;
  expanded: boolean;
}

export function flattenTree<T>(roots: readonly TreeNode<T>[], expanded: ReadonlySet<string>): TreeRow<T>[] {
  const rows: TreeRow<T>[] = [];
  // An explicit stack: deep trees must not exhaust the call stack.
  const stack: { nodes: readonly TreeNode<T>[]; next: number; depth: number; parent: number }[] = [
    { nodes: roots, next: 0, depth: 0, parent: -1 },
  ];
  while (stack.length > 0) {
    const level = stack[stack.length - 1];
    if (level.next >= level.nodes.length) {
      stack.pop();
      continue;
    }
    const node = level.nodes[level.next++];
    const isBranch = node.children !== undefined;
    const open = isBranch && expanded.has(node.id);
    rows.push({
      node,
      depth: level.depth,
      parent: level.parent,
      posInSet: level.next,
      setSize: level.nodes.length,
      isBranch,
      expanded: open,
    });
    if (open && node.children!.length > 0) {
      stack.push({ nodes: node.children!, next: 0, depth: level.depth + 1, parent: rows.length - 1 });
    }
  }
  return rows;
}

export type TreeAction =
  | { kind: "focus"; index: number }
  | { kind: "expand"; index: number }
  | { kind: "collapse"; index: number }
  | { kind: "activate"; index: number };

// What a key does with the row at `active` (-1: none yet). `pageSize` is the
// number of rows in view. Undefined: the key is not the tree's.
export function treeKeyAction(
  rows: readonly TreeRow[],
  active: number,
  key: string,
  pageSize = 10,
): TreeAction | undefined {
  if (rows.length === 0) return undefined;
  const last = rows.length - 1;
  if (active < 0 || active > last) {
    return ["ArrowDown", "ArrowUp", "Home", "End", "PageDown", "PageUp"].includes(key)
      ? { kind: "focus", index: key === "End" ? last : 0 }
      : undefined;
  }
  const row = rows[active];
  switch (key) {
    case "ArrowDown":
      return { kind: "focus", index: Math.min(active + 1, last) };
    case "ArrowUp":
      return { kind: "focus", index: Math.max(active - 1, 0) };
    case "Home":
      return { kind: "focus", index: 0 };
    case "End":
      return { kind: "focus", index: last };
    case "PageDown":
      return { kind: "focus", index: Math.min(active + Math.max(pageSize - 1, 1), last) };
    case "PageUp":
      return { kind: "focus", index: Math.max(active - Math.max(pageSize - 1, 1), 0) };
    case "ArrowRight":
      if (!row.isBranch) return undefined;
      if (!row.expanded) return { kind: "expand", index: active };
      // An open branch: step onto its first child, when it has one.
      return active < last && rows[active + 1].parent === active ? { kind: "focus", index: active + 1 } : undefined;
    case "ArrowLeft":
      if (row.isBranch && row.expanded) return { kind: "collapse", index: active };
      return row.parent >= 0 ? { kind: "focus", index: row.parent } : undefined;
    case "Enter":
      return { kind: "activate", index: active };
    default:
      return undefined;
  }
}

// Type-ahead: the next row after `active` (wrapping) whose label starts with
// `prefix`, ignoring case; -1 when none does.
export function findByPrefix(labels: readonly string[], active: number, prefix: string): number {
  const wanted = prefix.toLocaleLowerCase();
  for (let step = 1; step <= labels.length; step++) {
    const i = (Math.max(active, -1) + step) % labels.length;
    if (labels[i].toLocaleLowerCase().startsWith(wanted)) return i;
  }
  return -1;
}
