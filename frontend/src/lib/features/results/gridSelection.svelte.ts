// A grid's selection as reactive state, held by whoever shows the grid (the
// results panel keeps one per result) so that footers and menus read it.
import { emptySelection, type Selection } from "./selection";

export class GridSelection {
  value = $state.raw<Selection>(emptySelection);

  clear(): void {
    this.value = emptySelection;
  }
}
