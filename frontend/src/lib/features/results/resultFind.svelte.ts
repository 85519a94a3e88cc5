// Finding a text in a query result: the backend searches every row it holds
// (sorted as shown) and keeps the matches; the bar steps through them,
// reading the kept matches a window at a time.
import * as bridge from "$lib/bridge";

export type Cell = readonly [row: number, col: number];

// Matches read at a time around the current one.
const windowSize = 1000;

export class ResultFind {
  open = $state(false);
  text = $state("");
  matchCase = $state(false);
  wholeValue = $state(false);
  // Every match counted; null until searched.
  count = $state<number | null>(null);
  // The matches that can be stepped through (the first million).
  kept = $state(0);
  // The match shown, from 0; -1 for none.
  current = $state(-1);
  failure = $state<string | null>(null);
  // A window of kept matches: those from `windowStart` on.
  #windowStart = 0;
  #window = $state.raw<readonly Cell[]>([]);
  #marks = $derived(new Set(this.#window.map(([r, c]) => `${r}:${c}`)));
  #run = 0;

  constructor(
    private readonly sessionId: string,
    private readonly handle: string,
  ) {}

  // Whether the cell is one of the matches read so far (marked in view).
  marked(row: number, col: number): boolean {
    return this.#marks.has(`${row}:${col}`);
  }

  // "3 of 11", "No matches", or "" before a search.
  get summary(): string {
    if (this.failure) return this.failure;
    if (this.count === null) return "";
    if (this.count === 0) return "No matches";
    const n = (x: number) => x.toLocaleString("en-US");
    const of = this.kept < this.count ? `${n(this.count)} (first ${n(this.kept)} reachable)` : n(this.count);
    return this.current >= 0 ? `${n(this.current + 1)} of ${of}` : `${of} matches`;
  }

  // Searches with the bar's text and options; answers the first match, or
  // null when there is none (or a newer search overtook this one).
  async search(): Promise<Cell | null> {
    const run = ++this.#run;
    const text = this.text;
    this.failure = null;
    if (text === "") {
      this.count = null;
      this.kept = 0;
      this.current = -1;
      this.#window = [];
      return null;
    }
    try {
      const found = await bridge.FindInResult(this.sessionId, this.handle, text, {
        match_case: this.matchCase,
        whole_value: this.wholeValue,
      });
      if (run !== this.#run) return null;
      this.count = found.count;
      this.kept = found.kept;
      this.#windowStart = 0;
      this.#window = [];
      this.current = -1;
      return found.kept > 0 ? await this.go(0, run) : null;
    } catch (e) {
      if (run !== this.#run) return null;
      this.count = null;
      this.kept = 0;
      this.current = -1;
      this.failure = `Search failed: ${bridge.errorText(e)}`;
      return null;
    }
  }

  // The match after (step 1) or before (step -1) the current one, around
  // the ends.
  step(step: 1 | -1): Promise<Cell | null> {
    if (this.kept === 0) return Promise.resolve(null);
    const next = this.current < 0 ? (step > 0 ? 0 : this.kept - 1) : (this.current + step + this.kept) % this.kept;
    return this.go(next, this.#run);
  }

  async go(index: number, run: number): Promise<Cell | null> {
    if (index < this.#windowStart || index >= this.#windowStart + this.#window.length) {
      const start = Math.floor(index / windowSize) * windowSize;
      const cells = (await bridge.GetFoundCells(this.sessionId, this.handle, start, windowSize)) ?? [];
      if (run !== this.#run) return null;
      this.#windowStart = start;
      this.#window = cells;
    }
    const cell = this.#window[index - this.#windowStart];
    if (!cell) return null;
    this.current = index;
    return cell;
  }
}
