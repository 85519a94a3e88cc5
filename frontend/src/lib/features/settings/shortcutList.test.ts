import { describe, expect, it } from "vitest";
import { shortcutGroups } from "./shortcutList";

describe("the shortcuts page's list", () => {
  it("groups every shortcut by area and writes its keys for the platform", () => {
    const linux = shortcutGroups("", false);
    const run = linux.find((g) => g.area === "SQL editor")?.items.find((i) => i.id === "runStatement");
    expect(run?.keys).toEqual(["Ctrl+Shift+Enter"]);
    const mac = shortcutGroups("", true).flatMap((g) => g.items).find((i) => i.id === "runStatement");
    expect(mac?.keys).toEqual(["⇧⌘↵"]);
    // Mod-b and Ctrl-b are one key off macOS, two on it.
    expect(linux.flatMap((g) => g.items).find((i) => i.id === "toggleSidebar")?.keys).toEqual(["Ctrl+B", "Meta+B"]);
  });

  it.each([
    ["current statement", ["runStatement"]],
    ["ctrl+shift+enter", ["runStatement"]],
    ["results grid copy", ["copy"]],
    ["nothing like this", []],
  ])("search %j finds %j", (search, ids) => {
    expect(shortcutGroups(search, false).flatMap((g) => g.items.map((i) => i.id))).toEqual(ids);
  });
});
