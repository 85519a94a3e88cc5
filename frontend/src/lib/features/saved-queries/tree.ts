// The saved-queries folder as the panel shows it: the flat list from the
// backend turned into a tree (folders first, then by name in the user's
// locale), and the search list.
import type { TreeNode } from "$lib/components/ui/tree";
import { isFolder } from "$lib/stores/savedQueryRules";
import type { SavedQuery } from "$lib/types";

const collator = new Intl.Collator();

function byKindThenName(a: SavedQuery, b: SavedQuery): number {
  const kind = Number(isFolder(b)) - Number(isFolder(a));
  return kind !== 0 ? kind : collator.compare(a.name, b.name) || (a.id < b.id ? -1 : a.id > b.id ? 1 : 0);
}

// The tree from the top (items without parent). Folders are branches, so
// an empty one can still be opened; items whose parent is not in the list
// are left out.
export function buildTree(items: readonly SavedQuery[]): TreeNode<SavedQuery>[] {
  const children = new Map<string, SavedQuery[]>();
  for (const item of items) {
    const parent = item.parentId || "";
    let list = children.get(parent);
    if (!list) children.set(parent, (list = []));
    list.push(item);
  }
  const seen = new Set<string>();
  const make = (parent: string): TreeNode<SavedQuery>[] => {
    const level = (children.get(parent) ?? []).sort(byKindThenName);
    return level.map((item) => {
      if (!isFolder(item) || seen.has(item.id)) return { id: item.id, data: item };
      seen.add(item.id);
      return { id: item.id, data: item, children: make(item.id) };
    });
  };
  return make("");
}

// Every item whose name holds the text, ignoring case; folders first. The
// nodes are leaves: the list has no levels.
export function searchItems(items: readonly SavedQuery[], text: string): TreeNode<SavedQuery>[] {
  const wanted = text.toLocaleLowerCase();
  return items
    .filter((item) => item.name.toLocaleLowerCase().includes(wanted))
    .sort(byKindThenName)
    .map((item) => ({ id: item.id, data: item }));
}

