// What a header click does to a grid's sort: a click sorts by that column
// alone, ascending, then descending, then not at all; Shift-click adds the
// column after the others, or turns it over, or takes it out.
export interface HeaderSort<K> {
  key: K;
  descending: boolean;
}

export function cycleSort<K>(list: readonly HeaderSort<K>[], key: K, add: boolean): HeaderSort<K>[] {
  if (add) {
    const at = list.findIndex((s) => s.key === key);
    if (at < 0) return [...list, { key, descending: false }];
    if (!list[at].descending) return list.map((s, i) => (i === at ? { key, descending: true } : s));
    return list.filter((_, i) => i !== at);
  }
  const only = list.length === 1 && list[0].key === key ? list[0] : undefined;
  if (!only) return [{ key, descending: false }];
  return only.descending ? [] : [{ key, descending: true }];
}

// How a column header shows its part in the sort: its direction and, when
// several columns sort, its place among them (from 1).
export interface ColumnSort {
  descending: boolean;
  rank: number | null;
}

export function columnSorts<K>(list: readonly HeaderSort<K>[], keyOf: (col: number) => K, columns: number): (ColumnSort | null)[] {
  return Array.from({ length: columns }, (_, col) => {
    const at = list.findIndex((s) => s.key === keyOf(col));
    if (at < 0) return null;
    return { descending: list[at].descending, rank: list.length > 1 ? at + 1 : null };
  });
}
