// A query result sorted by its headers. The backend sorts the rows it
// holds and the grid reads them in that order through a new row source;
// this record keeps which columns sort and that source, with the tab, so
// a tab switch shows the rows as the backend now pages them.
import type { RowSource } from "./rowSource.svelte";
import type { HeaderSort } from "./sorting";

export class ResultSort {
  keys = $state.raw<readonly HeaderSort<number>[]>([]);
  // The rows in the sorted order; null while the result is as it came.
  source = $state.raw<RowSource | null>(null);
  busy = $state(false);
}
