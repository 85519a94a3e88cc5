import { describe, expect, it } from "vitest";
import { deferred, settle } from "$lib/stores/test-helpers";
import { PagedRows, type Row } from "./rowSource.svelte";

const rowsFrom = (offset: number, count: number): Row[] => Array.from({ length: count }, (_, i) => [offset + i]);

// A backend that answers each page fetch when the test says so.
function backend() {
  const asked: { offset: number; count: number; answer: (rows?: Row[]) => void; fail: (e: Error) => void }[] = [];
  const fetch = (offset: number, count: number) => {
    const d = deferred<Row[]>();
    asked.push({ offset, count, answer: (rows) => d.resolve(rows ?? rowsFrom(offset, count)), fail: d.reject });
    return d.promise;
  };
  return { asked, fetch, offsets: () => asked.map((a) => a.offset) };
}

describe("paged rows", () => {
  it("reads the first page at hand and fetches the view's pages and those ahead", async () => {
    const b = backend();
    const src = new PagedRows(["n"], rowsFrom(0, 100), 1050, b.fetch, { pageSize: 100, ahead: 100 });
    src.want(0, 40);
    // Rows in view are there; only the page ahead is fetched.
    expect(src.row(39)).toEqual([39]);
    expect(b.offsets()).toEqual([100]);
    b.asked.pop()!.answer();
    await settle();
    expect(src.row(150)).toEqual([150]);

    src.want(60, 100);
    src.want(480, 520);
    // A jump: the view's pages first; those ahead once both have come.
    expect(b.offsets()).toEqual([400, 500]);
    b.asked[1].answer();
    await settle();
    expect(b.offsets()).toEqual([400, 500]);
    expect(src.row(510)).toEqual([510]);
    expect(src.row(450)).toBeUndefined();
    b.asked[0].answer();
    await settle();
    expect(b.offsets()).toEqual([400, 500, 600, 300]);
    expect(src.row(450)).toEqual([450]);
    // With the view's own pages at hand, those ahead are asked for at once.
    b.asked[2].answer();
    b.asked[3].answer();
    await settle();
    src.want(610, 650);
    expect(b.offsets().slice(4)).toEqual([700]);

    // The last page is short.
    for (const a of b.asked.slice(2)) a.answer();
    await settle();
    src.want(1040, 1050);
    expect(b.asked.find((a) => a.offset === 1000)).toMatchObject({ count: 50 });
  });

  it("holds a first page longer than the fetched ones as several, fetching past it in the smaller size", async () => {
    const b = backend();
    const src = new PagedRows(["n"], rowsFrom(0, 1000), 100_000, b.fetch, { pageSize: 250, ahead: 0, maxPages: 4 });
    src.want(900, 1040);
    expect([src.row(0), src.row(999), src.heldPages]).toEqual([[0], [999], [0, 1, 2, 3]]);
    expect(b.asked.map((a) => [a.offset, a.count])).toEqual([[1000, 250]]);
    b.asked[0].answer();
    await settle();
    // Bounded as before: the page furthest from use went.
    expect(src.heldPages).toEqual([1, 2, 3, 4]);
    expect(src.head.length).toBe(1000);
  });

  it("fetches only what is still wanted when a slot frees, as when a scrollbar is dragged", async () => {
    const b = backend();
    const src = new PagedRows(["n"], rowsFrom(0, 10), 1_000_000, b.fetch, { pageSize: 10, ahead: 0 });
    for (let top = 0; top < 1_000_000; top += 25_000) src.want(top, top + 5);
    // The fetches of the places passed hold no slot once passed: at most
    // twice the slots run, each for a place that was in view when it began.
    expect(b.offsets()).toEqual([25_000, 50_000, 75_000, 100_000]);
    // Where the drag stops is fetched as soon as any fetch ends, whichever.
    src.want(999_990, 1_000_000);
    expect(b.offsets()).toHaveLength(4);
    b.asked[2].answer();
    await settle();
    expect(b.offsets()).toEqual([25_000, 50_000, 75_000, 100_000, 999_990]);
    // Pages in view hold their slots: once two run, nothing more starts
    // however many fetches of places passed end.
    src.want(999_960, 1_000_000);
    b.asked[0].answer();
    await settle();
    expect(b.offsets().slice(4)).toEqual([999_990, 999_960]);
    b.asked[1].answer();
    await settle();
    expect(b.offsets()).toHaveLength(6);
  });

  it("keeps a bounded number of pages, never dropping those in view", async () => {
    const b = backend();
    const src = new PagedRows(["n"], rowsFrom(0, 10), 10_000, b.fetch, { pageSize: 10, maxPages: 4, parallel: 1, ahead: 0 });
    for (let page = 1; page <= 8; page++) {
      src.want(page * 10, page * 10 + 5);
      b.asked.at(-1)!.answer();
      await settle();
    }
    expect(src.heldPages.length).toBe(4);
    expect(src.heldPages).toContain(8);
    expect(src.row(0)).toBeUndefined();
    // Coming back fetches the dropped page again.
    src.want(0, 5);
    expect(b.asked.at(-1)).toMatchObject({ offset: 0, count: 10 });
  });

  it("reports a failed fetch and fetches again only when asked again", async () => {
    const b = backend();
    const src = new PagedRows(["n"], rowsFrom(0, 10), 100, b.fetch, { pageSize: 10, ahead: 0, parallel: 1 });
    src.want(50, 55);
    b.asked[0].fail(new Error("result released"));
    await settle();
    expect(src.failure).toBe("result released");
    expect(b.asked.length).toBe(1);
    src.want(50, 55);
    b.asked[1].answer();
    await settle();
    expect([src.failure, src.row(52)]).toEqual([null, [52]]);
  });

  it("drops answers that arrive after it was let go", async () => {
    const b = backend();
    const src = new PagedRows(["n"], rowsFrom(0, 10), 100, b.fetch, { pageSize: 10, ahead: 0 });
    src.want(50, 55);
    src.dispose();
    b.asked[0].answer();
    await settle();
    expect(src.row(52)).toBeUndefined();
    src.want(70, 75);
    expect(b.asked.length).toBe(1);
  });
});
