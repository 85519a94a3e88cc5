import { expect, it } from "vitest";
import { elapsedText } from "./elapsed";

it.each<[number, string]>([
  [0, "0.0 s"],
  [99, "0.0 s"],
  [1250, "1.2 s"],
  [59_999, "59.9 s"],
  [60_000, "1:00"],
  [61_500, "1:01"],
  [3_599_000, "59:59"],
  [3_600_000, "1:00:00"],
  [-5, "0.0 s"],
])("%d ms reads %j", (ms, text) => expect(elapsedText(ms)).toBe(text));
