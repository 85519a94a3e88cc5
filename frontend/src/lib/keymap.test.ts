import { describe, expect, it } from "vitest";
import { formatKeys, matches, shortcuts } from "./keymap";

function key(k: string, mods: Partial<Record<"ctrlKey" | "metaKey" | "shiftKey" | "altKey", boolean>> = {}) {
  return { key: k, ctrlKey: false, metaKey: false, shiftKey: false, altKey: false, ...mods } as KeyboardEvent;
}

describe("matches", () => {
  it.each([
    { name: "Ctrl+t opens a tab off macOS", id: "newTab", event: key("t", { ctrlKey: true }), mac: false, want: true },
    { name: "Ctrl+T with Caps Lock too", id: "newTab", event: key("T", { ctrlKey: true }), mac: false, want: true },
    { name: "Ctrl+Shift+T is not a new tab", id: "newTab", event: key("T", { ctrlKey: true, shiftKey: true }), mac: false, want: false },
    { name: "Ctrl+Shift+T reopens", id: "reopenTab", event: key("T", { ctrlKey: true, shiftKey: true }), mac: false, want: true },
    { name: "Ctrl+W closes in either case", id: "closeTab", event: key("W", { ctrlKey: true, shiftKey: true }), mac: false, want: true },
    { name: "Ctrl+Tab is the next tab", id: "nextTab", event: key("Tab", { ctrlKey: true }), mac: false, want: true },
    { name: "Ctrl+Shift+Tab is not the next tab", id: "nextTab", event: key("Tab", { ctrlKey: true, shiftKey: true }), mac: false, want: false },
    { name: "Ctrl+Shift+Tab is the previous one", id: "previousTab", event: key("Tab", { ctrlKey: true, shiftKey: true }), mac: false, want: true },
    { name: "Ctrl+Tab on macOS as well", id: "nextTab", event: key("Tab", { ctrlKey: true }), mac: true, want: true },
    { name: "Cmd+PageUp on macOS", id: "previousTab", event: key("PageUp", { metaKey: true }), mac: true, want: true },
    { name: "Alt+3 goes to a tab", id: "goToTab", event: key("3", { altKey: true }), mac: false, want: true },
    { name: "Option+3 on macOS types another character", id: "goToTab", event: { ...key("£", { altKey: true }), code: "Digit3" } as KeyboardEvent, mac: true, want: true },
    { name: "a plain 3 does not", id: "goToTab", event: key("3"), mac: false, want: false },
    { name: "Cmd+t on macOS", id: "newTab", event: key("t", { metaKey: true }), mac: true, want: true },
    { name: "Ctrl+t on macOS is not the modifier", id: "newTab", event: key("t", { ctrlKey: true }), mac: true, want: false },
    { name: "a plain t", id: "newTab", event: key("t"), mac: false, want: false },
    { name: "Ctrl+Alt+t is another shortcut", id: "newTab", event: key("t", { ctrlKey: true, altKey: true }), mac: false, want: false },
    { name: "Ctrl+b toggles the sidebar on macOS too", id: "toggleSidebar", event: key("b", { ctrlKey: true }), mac: true, want: true },
    { name: "Cmd+b toggles it off macOS too", id: "toggleSidebar", event: key("b", { metaKey: true }), mac: false, want: true },
    { name: "Ctrl+Shift+B does not", id: "toggleSidebar", event: key("B", { ctrlKey: true, shiftKey: true }), mac: false, want: false },
    { name: "Mod-Enter runs", id: "runQuery", event: key("Enter", { ctrlKey: true }), mac: false, want: true },
  ] as const)("$name", ({ id, event, mac, want }) => {
    expect(matches(shortcuts[id], event, mac)).toBe(want);
  });
});

describe("formatKeys", () => {
  it.each([
    { keys: "Mod-t", mac: false, want: "Ctrl+T" },
    { keys: "Mod-t", mac: true, want: "⌘T" },
    { keys: "Mod-Enter", mac: false, want: "Ctrl+Enter" },
    { keys: "Mod-Enter", mac: true, want: "⌘↵" },
    { keys: "Mod-Shift-s", mac: false, want: "Ctrl+Shift+S" },
    { keys: "Mod-Shift-s", mac: true, want: "⇧⌘S" },
    { keys: "Ctrl- ", mac: true, want: "⌃Space" },
    { keys: "Mod--", mac: false, want: "Ctrl+-" },
    { keys: "F3", mac: false, want: "F3" },
  ])("$keys on mac=$mac is $want", ({ keys, mac, want }) => {
    expect(formatKeys(keys, mac)).toBe(want);
  });
});
