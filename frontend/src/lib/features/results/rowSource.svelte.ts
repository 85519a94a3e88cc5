// Where the grid reads rows from. A result that came whole is read from its
// list; a large result held by the backend is read through pages fetched as
// the view moves, keeping a bounded number of them, so that its size costs
// the page nothing.
import type { CellValue } from "$lib/types";

export type Row = readonly CellValue[];

export interface RowSource {
  readonly columns: readonly string[];
  readonly rowCount: number;
  // The first rows, at hand from the start (column widths come from them).
  readonly head: readonly Row[];
  // The row at `index`, or undefined while its page is on its way. Reading
  // it inside an effect or template makes that reader follow arrivals.
  row(index: number): Row | undefined;
  // Rows [start, end) are in view: fetch what is missing, and ahead.
  want(start: number, end: number): void;
  // The message of a failed fetch, shown instead of the missing rows.
  readonly failure: string | null;
}

// A result held whole in the page.
export class HeldRows implements RowSource {
  readonly failure = null;
  constructor(
    readonly columns: readonly string[],
    private readonly rows: readonly Row[],
  ) {}
  get rowCount(): number {
    return this.rows.length;
  }
  get head(): readonly Row[] {
    return this.rows;
  }
  row(index: number): Row | undefined {
    return this.rows[index];
  }
  want(): void {}
}

export type FetchRows = (offset: number, count: number) => Promise<readonly Row[] | null>;

export interface PagedOptions {
  pageSize?: number;
  // Pages kept at most; those furthest from use go first.
  maxPages?: number;
  // Fetches running at once for pages still wanted; the rest wait, and only
  // what is still wanted when a slot frees is fetched (a scrollbar dragged
  // over a million rows asks for few pages, not all those it passed). A
  // fetch for a place the view has left holds no slot, so the page where
  // a drag stops is asked for at once; all fetches together stay under
  // twice this.
  parallel?: number;
  // Rows fetched beyond each edge of the view.
  ahead?: number;
}

export class PagedRows implements RowSource {
  readonly pageSize: number;
  readonly #maxPages: number;
  readonly #parallel: number;
  readonly #ahead: number;
  // Page index -> rows; insertion order is recency of use.
  #pages = new Map<number, readonly Row[]>();
  #inFlight = new Set<number>();
  // What the last `want` asked for, most needed first.
  #queue: number[] = [];
  #keep = new Set<number>();
  // The rows of the last `want`, and the pages ahead of them held back
  // after a jump.
  #view: readonly [number, number] = [0, 0];
  #later: number[] = [];
  #version = $state(0);
  #failure = $state<string | null>(null);
  #disposed = false;

  constructor(
    readonly columns: readonly string[],
    firstPage: readonly Row[],
    readonly rowCount: number,
    private readonly fetch: FetchRows,
    options: PagedOptions = {},
  ) {
    this.pageSize = options.pageSize ?? Math.max(firstPage.length, 1);
    this.#ahead = options.ahead ?? Math.ceil(this.pageSize / 2);
    this.head = firstPage;
    // A first page longer than the fetched ones is held as several.
    const firstPages = Math.ceil(firstPage.length / this.pageSize);
    this.#maxPages = Math.max(options.maxPages ?? 24, 4, firstPages);
    this.#parallel = options.parallel ?? 2;
    for (let p = 0; p < firstPages; p++) this.#pages.set(p, firstPage.slice(p * this.pageSize, (p + 1) * this.pageSize));
  }

  readonly head: readonly Row[];

  get failure(): string | null {
    return this.#failure;
  }

  // Pages held now (tests, benchmarks).
  get heldPages(): number[] {
    return [...this.#pages.keys()].sort((a, b) => a - b);
  }

  row(index: number): Row | undefined {
    void this.#version;
    const page = this.#pages.get(Math.floor(index / this.pageSize));
    return page?.[index % this.pageSize];
  }

  want(start: number, end: number): void {
    if (this.#disposed || this.rowCount === 0) return;
    const last = Math.max(0, this.rowCount - 1);
    const clamp = (i: number) => Math.min(Math.max(i, 0), last);
    const pageOf = (i: number) => Math.floor(clamp(i) / this.pageSize);
    const first = pageOf(start);
    const final = pageOf(Math.max(start, end - 1));
    const view: number[] = [];
    for (let p = first; p <= final; p++) view.push(p);
    const ahead: number[] = [];
    for (const p of [pageOf(end - 1 + this.#ahead), pageOf(start - this.#ahead)]) {
      if (!view.includes(p) && !ahead.includes(p)) ahead.push(p);
    }
    const wanted = [...view, ...ahead];
    // A view sharing no row with the last one jumped there (a scrollbar
    // dragged, a key to the end): the next jump would likely leave the pages
    // ahead of it unused, so they wait until its own pages have come.
    const jumped = end <= this.#view[0] || start >= this.#view[1];
    this.#view = [start, end];
    this.#keep = new Set(wanted);
    for (const p of wanted) {
      const page = this.#pages.get(p);
      if (page) {
        // Used: to the back of the eviction order.
        this.#pages.delete(p);
        this.#pages.set(p, page);
      }
    }
    this.#queue = (jumped ? view : wanted).filter((p) => this.#missing(p));
    this.#later = jumped ? ahead : [];
    this.#pump();
  }

  #missing(page: number): boolean {
    return !this.#pages.has(page) && !this.#inFlight.has(page);
  }

  // Stops fetching (the result was replaced or its tab closed).
  dispose(): void {
    this.#disposed = true;
    this.#queue = [];
    this.#later = [];
  }

  #pump(): void {
    let wanted = 0;
    for (const page of this.#inFlight) if (this.#keep.has(page)) wanted++;
    if (wanted === 0 && this.#queue.length === 0 && this.#later.length > 0) {
      // The view's own pages are here: now those ahead of it.
      this.#queue = this.#later.filter((p) => this.#missing(p));
      this.#later = [];
    }
    while (
      !this.#disposed &&
      wanted < this.#parallel &&
      this.#inFlight.size < 2 * this.#parallel &&
      this.#queue.length > 0
    ) {
      const page = this.#queue.shift()!;
      if (this.#pages.has(page) || this.#inFlight.has(page)) continue;
      void this.#load(page);
      wanted++;
    }
  }

  async #load(page: number): Promise<void> {
    this.#inFlight.add(page);
    const offset = page * this.pageSize;
    const count = Math.min(this.pageSize, this.rowCount - offset);
    try {
      const rows = (await this.fetch(offset, count)) ?? [];
      if (this.#disposed) return;
      this.#pages.set(page, rows);
      this.#evict();
      this.#failure = null;
      this.#version++;
    } catch (e) {
      if (this.#disposed) return;
      this.#failure = e instanceof Error ? e.message : String(e);
      // No retry loop: the page is asked for again when the view moves.
      this.#queue = [];
      this.#later = [];
    } finally {
      this.#inFlight.delete(page);
      this.#pump();
    }
  }

  #evict(): void {
    for (const page of this.#pages.keys()) {
      if (this.#pages.size <= this.#maxPages) break;
      if (!this.#keep.has(page)) this.#pages.delete(page);
    }
  }
}
