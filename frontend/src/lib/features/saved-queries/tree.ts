// The saved-queries folder as the panel shows it: the flat list from the
// backend turned into a tree (folders first, then by name in the user's
// locale), and the search list.
import type { TreeNode } from "$lib/components/ui/tree";
import { isFolder } from "$lib/stores/savedQueryRules";
import type { SavedQueryEntry as SavedQuery } from "$lib/types";

const collator = new Intl.Collator();

function byKindThenName(a: SavedQuery, b: SavedQuery): number {
  const kind = Number(isFolder(b)) - Number(isFolder(a));
  return kind !== 0 ? kind : collator.compare(a.name, b.name) || (a.id < b.id ? -1 : a.id > b.id ? 1 : 0);
}

// The list in the order the panel shows it (folders first, then by name),
// with each name in lower case for the search: made once per listing, so a
// keystroke only filters.
export interface ItemIndex {
  ordered: readonly SavedQuery[];
  lowerNames: readonly string[];
}

// Kept per listing, so that showing the panel again over the same list
// sorts nothing.
const indexes = new WeakMap<readonly SavedQuery[], ItemIndex>();
const trees = new WeakMap<ItemIndex, TreeNode<SavedQuery>[]>();

export function indexItems(items: readonly SavedQuery[]): ItemIndex {
  let index = indexes.get(items);
  if (!index) {
    const ordered = [...items].sort(byKindThenName);
    index = { ordered, lowerNames: ordered.map((i) => i.name.toLocaleLowerCase()) };
    indexes.set(items, index);
  }
  return index;
}

// The tree from the top (items without parent). Folders are branches, so
// an empty one can still be opened; items whose parent is not in the list
// are left out.
export function buildTree(index: ItemIndex): TreeNode<SavedQuery>[] {
  let top = trees.get(index);
  if (!top) trees.set(index, (top = makeTree(index)));
  return top;
}

function makeTree(index: ItemIndex): TreeNode<SavedQuery>[] {
  const children = new Map<string, TreeNode<SavedQuery>[]>();
  const nodes = index.ordered.map((item): TreeNode<SavedQuery> => {
    if (!isFolder(item)) return { id: item.id, data: item };
    let list = children.get(item.id);
    if (!list) children.set(item.id, (list = []));
    return { id: item.id, data: item, children: list };
  });
  const top: TreeNode<SavedQuery>[] = [];
  index.ordered.forEach((item, i) => {
    const parent = item.parentId || "";
    (parent === "" ? top : children.get(parent))?.push(nodes[i]);
  });
  return top;
}

// Every item whose name holds the text, ignoring case; folders first. The
// nodes are leaves: the list has no levels.
export function searchItems(index: ItemIndex, text: string): TreeNode<SavedQuery>[] {
  const wanted = text.toLocaleLowerCase();
  const out: TreeNode<SavedQuery>[] = [];
  index.ordered.forEach((item, i) => {
    if (index.lowerNames[i].includes(wanted)) out.push({ id: item.id, data: item });
  });
  return out;
}
