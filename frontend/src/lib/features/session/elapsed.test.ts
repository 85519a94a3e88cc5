import { describe, expect, it } from "vitest";
import { elapsedText } from "./elapsed";

describe("elapsedText", () => {
  it.each([
    [0, "0:00"],
    [999, "0:00"],
    [61_500, "1:01"],
    [3_599_000, "59:59"],
    [3_600_000, "1:00:00"],
    [36_125_000, "10:02:05"],
    [-5000, "0:00"],
  ])("%i ms reads %s", (ms, text) => {
    expect(elapsedText(ms)).toBe(text);
  });
});
