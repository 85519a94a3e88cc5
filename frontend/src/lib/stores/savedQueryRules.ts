// The rules of the saved-queries folder that do not need the disk: where a
// drop lands and whether it may, what a delete takes with it, and the id an
// item gets when renamed. Pure, tested without a browser.
import type { SavedQueryEntry as SavedQuery } from "../types";

// The drop target that stands for the top of the folder (no item id starts
// with "/").
export const ROOT = "/";

export const isFolder = (item: SavedQuery) => item.itemType === "folder";

// Where a drop on this row lands: into a folder, or beside a query.
export function dropTargetOf(item: SavedQuery): string {
  return isFolder(item) ? item.id : item.parentId || ROOT;
}

export type MoveOutcome = { kind: "none" } | { kind: "into-itself" } | { kind: "move"; parentId: string | null };

// What dropping `draggedId` on `target` (a folder id or ROOT) does.
export function moveOutcome(items: readonly SavedQuery[], draggedId: string | null, target: string): MoveOutcome {
  const byId = new Map(items.map((i) => [i.id, i]));
  const dragged = draggedId === null ? undefined : byId.get(draggedId);
  if (!dragged || target === dragged.id) return { kind: "none" };
  if (target === (dragged.parentId || ROOT)) return { kind: "none" };
  // A folder inside the dragged item: walk up from the target.
  const visited = new Set<string>();
  for (let at = byId.get(target); at && !visited.has(at.id); at = byId.get(at.parentId || "")) {
    if (at.id === dragged.id) return { kind: "into-itself" };
    visited.add(at.id);
  }
  return { kind: "move", parentId: target === ROOT ? null : target };
}

// The queries a folder holds, at any depth.
export function queriesInside(items: readonly SavedQuery[], folderId: string): number {
  const prefix = `${folderId}/`;
  return items.filter((i) => !isFolder(i) && i.id.startsWith(prefix)).length;
}

// The id the backend gives an item renamed to `name` under `parentId`:
// slashes become "-", and a query's own ".sql" ending is not doubled.
export function itemIdAfter(parentId: string | null | undefined, name: string, itemType: string): string {
  let clean = name.replace(/[/\\]/g, "-");
  const query = itemType !== "folder";
  if (query && clean.length >= 4 && clean.endsWith(".sql")) clean = clean.slice(0, -4);
  return `${parentId ? `${parentId}/` : ""}${clean}${query ? ".sql" : ""}`;
}

// The confirmation's words for deleting an item.
export function deleteQuestion(items: readonly SavedQuery[], item: SavedQuery): { title: string; description: string } {
  if (!isFolder(item)) {
    return {
      title: "Delete query?",
      description: `"${item.name}" will be deleted from disk (${item.id}). This cannot be undone.`,
    };
  }
  const count = queriesInside(items, item.id);
  const holds = count === 0 ? "no queries" : count === 1 ? "1 query" : `${count.toLocaleString()} queries`;
  return {
    title: "Delete folder?",
    description: `The folder "${item.name}" and everything in it will be deleted from disk. It holds ${holds}. This cannot be undone.`,
  };
}
