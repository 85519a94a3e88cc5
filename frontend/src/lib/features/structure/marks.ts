// How a working row shows its state: the marker text of its first cell and
// the tint of the row.
import type { WorkingRow } from "./working";

export function markerOf(row: WorkingRow, position: number): { text: string; class: string } {
  if (row._isDeleted) return { text: "DEL", class: "font-semibold text-destructive-text" };
  if (row._isNew) return { text: "NEW", class: "font-semibold text-added-text" };
  if (row._isModified || ("_isReordered" in row && row._isReordered)) {
    return { text: "MOD", class: "font-semibold text-changed-text" };
  }
  return { text: String(position), class: "text-muted-foreground" };
}

export function rowTint(row: WorkingRow): string {
  if (row._isDeleted) return "bg-destructive/10 opacity-60";
  if (row._isNew) return "bg-added/10";
  if (row._isModified || ("_isReordered" in row && row._isReordered)) return "bg-changed/10";
  return "";
}

// The classes of the editor's compact native controls (selects), matching
// the kit's inputs.
export const fieldClass =
  "h-7 w-full min-w-0 rounded-md border border-input bg-background px-2 text-sm shadow-xs outline-none focus-visible:border-ring focus-visible:ring-[3px] focus-visible:ring-ring/50 disabled:cursor-not-allowed disabled:opacity-50 dark:bg-input/30 dark:[color-scheme:dark]";
