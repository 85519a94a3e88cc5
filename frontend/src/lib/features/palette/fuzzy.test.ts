import { describe, expect, it } from "vitest";
import { matchScore, Narrowing, rank } from "./fuzzy";

describe("palette matching", () => {
  it.each<[string, string, boolean]>([
    ["ord", "orders", true],
    ["ORD", "orders", true],
    ["oit", "order_items", true],
    ["sales.ord", "sales.orders", true],
    ["sal ord", "sales.orders", true],
    ["xyz", "orders", false],
    ["sro", "orders", false],
    ["", "anything", true],
  ])("%j in %j: %s", (query, text, matches) => expect(matchScore(query, text) !== null).toBe(matches));

  it("ranks a whole word, then a prefix, then a word start, then inside a word, then spread letters", () => {
    const items = ["my_orders_x", "reorders", "o_r_d", "orders_2024", "ord", "sales.ord"];
    const { top } = rank("ord", items, (s) => s, (s) => s.toLowerCase(), 10);
    expect(top).toEqual(["ord", "sales.ord", "orders_2024", "my_orders_x", "reorders", "o_r_d"]);
  });

  it("keeps the given order among equals, shorter texts first, and stops at the limit", () => {
    const items = ["Run", "Run Current Statement", "Rerun", "Close Tab"];
    expect(rank("run", items, (s) => s, (s) => s.toLowerCase(), 2)).toMatchObject({ top: ["Run", "Run Current Statement"], matched: 3 });
    expect(rank("", items, (s) => s, (s) => s.toLowerCase(), 10).top).toEqual(items);
  });

  it("finds camel-case words", () => {
    const { top } = rank("items", ["orderitemsx", "orderItems"], (s) => s, (s) => s.toLowerCase(), 10);
    expect(top[0]).toBe("orderItems");
  });
});

describe("narrowing as the query grows", () => {
  it("answers what ranking the whole list answers, for each keystroke and after going back", () => {
    const items = ["orders", "order_items", "main.ord", "customers", "o_r_d_i", "items", "stock_orders_i", "reorder it"];
    const narrowing = new Narrowing(items, (s) => s, (s) => s.toLowerCase(), 5);
    for (const query of ["o", "or", "ord", "ord ", "ord i", "ord it", "ord", "x", "", "it"]) {
      const whole = rank(query, items, (s) => s, (s) => s.toLowerCase(), 5);
      expect(narrowing.rank(query)).toEqual({ top: whole.top, matched: whole.matched });
    }
  });
});
