// A set of row indices kept as sorted, disjoint, non-touching ranges, so
// that selecting every row of a million-row result costs one range, not a
// million entries. Immutable: every change answers a new set.
export type Range = readonly [start: number, end: number]; // both included

export class RowSet {
  static readonly empty = new RowSet([]);

  private constructor(readonly ranges: readonly Range[]) {}

  static of(row: number): RowSet {
    return new RowSet([[row, row]]);
  }

  // Rows from a to b, both included, in either order.
  static between(a: number, b: number): RowSet {
    return new RowSet([[Math.min(a, b), Math.max(a, b)]]);
  }

  get size(): number {
    let n = 0;
    for (const [s, e] of this.ranges) n += e - s + 1;
    return n;
  }

  get isEmpty(): boolean {
    return this.ranges.length === 0;
  }

  // The one range the set is, or null when it has none or several.
  get single(): Range | null {
    return this.ranges.length === 1 ? this.ranges[0] : null;
  }

  has(row: number): boolean {
    let lo = 0;
    let hi = this.ranges.length - 1;
    while (lo <= hi) {
      const mid = (lo + hi) >> 1;
      const [s, e] = this.ranges[mid];
      if (row < s) hi = mid - 1;
      else if (row > e) lo = mid + 1;
      else return true;
    }
    return false;
  }

  add(row: number): RowSet {
    if (this.has(row)) return this;
    const out: Range[] = [];
    let s = row;
    let e = row;
    for (const r of this.ranges) {
      if (r[1] + 1 < s || r[0] - 1 > e) out.push(r);
      else {
        s = Math.min(s, r[0]);
        e = Math.max(e, r[1]);
      }
    }
    out.push([s, e]);
    out.sort((a, b) => a[0] - b[0]);
    return new RowSet(out);
  }

  delete(row: number): RowSet {
    if (!this.has(row)) return this;
    const out: Range[] = [];
    for (const r of this.ranges) {
      if (row < r[0] || row > r[1]) out.push(r);
      else {
        if (r[0] < row) out.push([r[0], row - 1]);
        if (row < r[1]) out.push([row + 1, r[1]]);
      }
    }
    return new RowSet(out);
  }

  toggle(row: number): RowSet {
    return this.has(row) ? this.delete(row) : this.add(row);
  }

  // Every index, ascending. Only for sets known to be small enough to list.
  indices(): number[] {
    const out: number[] = [];
    for (const [s, e] of this.ranges) for (let i = s; i <= e; i++) out.push(i);
    return out;
  }
}
