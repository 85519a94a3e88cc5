// Every keyboard shortcut of the application in one table. The shell binds
// the global ones from here, the editor and the grid bind theirs, and
// tooltips and menus show the keys through `shortcutText`.
//
// Keys are written as "Mod-Shift-s": modifiers joined by "-", then the key as
// KeyboardEvent.key gives it. "Mod" is Cmd on macOS and Ctrl elsewhere;
// "Ctrl" and "Meta" are those keys on every platform.
import { platform } from "./stores/platform.svelte";

// Where a shortcut works, as the shortcuts page groups them.
export const shortcutAreas = ["Tabs and window", "SQL editor", "Results grid", "Table data"] as const;
export type ShortcutArea = (typeof shortcutAreas)[number];

export interface Shortcut {
  // Any of these keys runs it; the first is the one shown.
  keys: readonly string[];
  label: string;
  area: ShortcutArea;
}

export const shortcuts = {
  // The shell, on the window.
  // Reopening goes before the new tab: both are T.
  reopenTab: { keys: ["Mod-Shift-t"], label: "Reopen Closed Tab", area: "Tabs and window" },
  newTab: { keys: ["Mod-t"], label: "New Tab", area: "Tabs and window" },
  closeTab: { keys: ["Mod-w", "Mod-Shift-w"], label: "Close Tab", area: "Tabs and window" },
  // Ctrl-Tab on macOS too: Cmd-Tab belongs to the system.
  nextTab: { keys: ["Ctrl-Tab", "Mod-PageDown"], label: "Next Tab", area: "Tabs and window" },
  previousTab: { keys: ["Ctrl-Shift-Tab", "Mod-PageUp"], label: "Previous Tab", area: "Tabs and window" },
  // Alt with 1 to 8 goes to that tab, 9 to the last one.
  goToTab: { keys: ["Alt-1", "Alt-2", "Alt-3", "Alt-4", "Alt-5", "Alt-6", "Alt-7", "Alt-8", "Alt-9"], label: "Go to Tab", area: "Tabs and window" },
  // A lower-case b with Ctrl or Cmd, on every platform.
  toggleSidebar: { keys: ["Mod-b", "Ctrl-b", "Meta-b"], label: "Toggle Sidebar", area: "Tabs and window" },
  commandPalette: { keys: ["Mod-k"], label: "Command Palette", area: "Tabs and window" },
  // The SQL editor.
  runQuery: { keys: ["Mod-Enter"], label: "Run", area: "SQL editor" },
  runStatement: { keys: ["Mod-Shift-Enter"], label: "Run Current Statement", area: "SQL editor" },
  // The active tab's run, from anywhere; Escape only when no popup, menu or
  // dialog would take it.
  stopQuery: { keys: ["Mod-.", "Escape"], label: "Stop", area: "SQL editor" },
  saveQuery: { keys: ["Mod-s"], label: "Save", area: "SQL editor" },
  find: { keys: ["Mod-f"], label: "Find", area: "SQL editor" },
  completion: { keys: ["Ctrl- "], label: "Complete", area: "SQL editor" },
  // Bound by the editor component's own keymaps; listed so that the
  // shortcuts page and the palette show them.
  undo: { keys: ["Mod-z"], label: "Undo", area: "SQL editor" },
  redo: { keys: ["Mod-Shift-z", "Mod-y"], label: "Redo", area: "SQL editor" },
  toggleComment: { keys: ["Mod-/"], label: "Toggle Comment", area: "SQL editor" },
  findNext: { keys: ["F3", "Mod-g"], label: "Find Next", area: "SQL editor" },
  findPrevious: { keys: ["Shift-F3", "Mod-Shift-g"], label: "Find Previous", area: "SQL editor" },
  goToLine: { keys: ["Mod-Alt-g"], label: "Go to Line", area: "SQL editor" },
  selectNextOccurrence: { keys: ["Mod-d"], label: "Select Next Occurrence", area: "SQL editor" },
  // The results grid.
  copy: { keys: ["Mod-c"], label: "Copy", area: "Results grid" },
  selectAll: { keys: ["Mod-a"], label: "Select All", area: "Results grid" },
  // Searches every row the backend holds, not only those fetched.
  findInResults: { keys: ["Mod-f"], label: "Find in Results", area: "Results grid" },
  nextMatch: { keys: ["F3"], label: "Next Match", area: "Results grid" },
  previousMatch: { keys: ["Shift-F3"], label: "Previous Match", area: "Results grid" },
  // The table data view's row editing; Save Changes writes a data tab's
  // pending row edits.
  saveChanges: { keys: ["Mod-s"], label: "Save Changes", area: "Table data" },
  editCell: { keys: ["F2", "Enter"], label: "Edit Cell", area: "Table data" },
  setNull: { keys: ["Mod-Shift-Backspace"], label: "Set to NULL", area: "Table data" },
  deleteRows: { keys: ["Delete"], label: "Delete Rows", area: "Table data" },
} as const satisfies Record<string, Shortcut>;

export type ShortcutId = keyof typeof shortcuts;

interface Parsed {
  key: string;
  ctrl: boolean;
  meta: boolean;
  shift: boolean;
  alt: boolean;
}

function parse(keys: string, isMac: boolean): Parsed {
  // The key itself may be "-" (as in "Mod--"); split off the modifiers only.
  const parts = keys.split("-");
  let key = parts.pop() ?? "";
  if (key === "" && parts.length > 0 && parts[parts.length - 1] === "") {
    parts.pop();
    key = "-";
  }
  const mods = new Set(parts);
  return {
    key,
    ctrl: mods.has("Ctrl") || (mods.has("Mod") && !isMac),
    meta: mods.has("Meta") || (mods.has("Mod") && isMac),
    shift: mods.has("Shift"),
    alt: mods.has("Alt"),
  };
}

const isLetter = (key: string) => key.length === 1 && key.toLowerCase() !== key.toUpperCase();

// The key of the press as a binding names it. A letter is compared in
// either case (Caps Lock, Shift), and a digit by its place on the keyboard,
// since Alt turns it into another character on macOS.
function sameKey(e: KeyboardEvent, key: string): boolean {
  if (isLetter(key)) return e.key.toLowerCase() === key.toLowerCase();
  if (/^[0-9]$/.test(key)) return e.key === key || e.code === `Digit${key}`;
  return e.key === key;
}

// Whether the key press is one of the shortcut's keys. Modifiers the binding
// names must be down; Alt and Shift must be up unless named (so Ctrl-Tab is
// not Ctrl-Shift-Tab).
export function matches(shortcut: Shortcut, e: KeyboardEvent, isMac = platform.isMac): boolean {
  return shortcut.keys.some((keys) => {
    const p = parse(keys, isMac);
    if (!sameKey(e, p.key)) return false;
    if (p.ctrl && !e.ctrlKey) return false;
    if (p.meta && !e.metaKey) return false;
    if (p.alt !== e.altKey) return false;
    if (p.shift !== e.shiftKey) return false;
    return true;
  });
}

// The key press a shortcut's keys stand for, to run it as if typed (the
// command palette does): a letter with Shift comes as its capital.
export function keyEventInit(keys: string, isMac = platform.isMac): KeyboardEventInit {
  const p = parse(keys, isMac);
  const key = p.shift && p.key.length === 1 ? p.key.toUpperCase() : p.key;
  return { key, ctrlKey: p.ctrl, metaKey: p.meta, shiftKey: p.shift, altKey: p.alt, bubbles: true, cancelable: true };
}

const macSymbols: Record<string, string> = { Ctrl: "⌃", Alt: "⌥", Shift: "⇧", Meta: "⌘" };
const keyNames: Record<string, string> = { " ": "Space", Enter: "Enter", Escape: "Esc" };
const macKeyNames: Record<string, string> = { " ": "Space", Enter: "↵", Escape: "⎋" };

// "Mod-Shift-s" as the platform writes it: "Ctrl+Shift+S" or "⇧⌘S".
export function formatKeys(keys: string, isMac = platform.isMac): string {
  const p = parse(keys, isMac);
  const names = isMac ? macKeyNames : keyNames;
  const key = names[p.key] ?? (p.key.length === 1 ? p.key.toUpperCase() : p.key);
  if (isMac) {
    // The order macOS menus use.
    const mods = [p.ctrl && "Ctrl", p.alt && "Alt", p.shift && "Shift", p.meta && "Meta"].filter(Boolean) as string[];
    return mods.map((m) => macSymbols[m]).join("") + key;
  }
  const mods = [p.ctrl && "Ctrl", p.meta && "Meta", p.alt && "Alt", p.shift && "Shift"].filter(Boolean) as string[];
  return [...mods, key].join("+");
}

export function shortcutText(id: ShortcutId, isMac = platform.isMac): string {
  return formatKeys(shortcuts[id].keys[0], isMac);
}

// A tooltip text with the shortcut after the label: "Run (Ctrl+Enter)".
export function withShortcut(label: string, id: ShortcutId): string {
  return `${label} (${shortcutText(id)})`;
}

// A handler answers false to leave the key to others (and to the browser).
export type ShortcutHandler = (e: KeyboardEvent) => void | boolean;

// Runs the handler of the first matching shortcut for key presses on the
// window, suppressing the browser's own use of the key; answers the remover.
export function bindShortcuts(handlers: Partial<Record<ShortcutId, ShortcutHandler>>, target: Window = window): () => void {
  const onKeydown = (e: KeyboardEvent) => {
    if (e.defaultPrevented) return;
    for (const [id, run] of Object.entries(handlers) as [ShortcutId, ShortcutHandler][]) {
      if (matches(shortcuts[id], e)) {
        if (run(e) === false) continue;
        e.preventDefault();
        return;
      }
    }
  };
  target.addEventListener("keydown", onKeydown);
  return () => target.removeEventListener("keydown", onKeydown);
}
