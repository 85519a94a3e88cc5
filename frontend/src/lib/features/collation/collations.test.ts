import { describe, expect, it } from "vitest";
import { collationChoices } from "./collations";

describe("collationChoices", () => {
  it.each([
    ["distinct names in their order", ["b", "a", "b"], "", ["b", "a"]],
    ["a value the list lacks comes last", ["utf8mb4_bin"], "latin1_swedish_ci", ["utf8mb4_bin", "latin1_swedish_ci"]],
    ["a listed value is not repeated", ["x", "y"], "x", ["x", "y"]],
    ["no list yet", null, "C", ["C"]],
  ])("%s", (_name, list, current, want) => {
    expect(collationChoices(list, current)).toEqual(want);
  });
});
