// How the rest of the interface puts text into a query tab's editor (the
// history's "Insert into Editor" at the cursor, a saved query loaded into
// the active tab in place of its text).
//
// The tab's text is `tab.query`; an editor mounted for the tab registers
// `replace` on the tab's hook, so the text reaches it at once (as one
// undoable change) even when it equals what the editor last wrote back.
// Without an editor (none mounted, or a tab not shown) the tab's text is
// enough: the editor reads it when it is built.
import type { Tab } from "./tabs.svelte";

export interface EditorHook {
  replace: ((text: string) => void) | null;
  // Puts the text in place of the selection (at the cursor when nothing is
  // selected), as one undoable change.
  insert: ((text: string) => void) | null;
  // Writes the editor's latest text to the tab now (it follows 350 ms late).
  flush: (() => void) | null;
  // Selects [from, to) of the editor's text, brought into view.
  select: ((from: number, to: number) => void) | null;
  // The editor's text as it is now, without waiting for the write-back.
  text: (() => string) | null;
}

export function editorHook(tab: Tab): EditorHook {
  return tab.local<EditorHook>("editor.hook", () => ({ replace: null, insert: null, flush: null, select: null, text: null }));
}

// The tab's text as the user last left it, written to the tab first.
export function currentText(tab: Tab): string {
  editorHook(tab).flush?.();
  return tab.query;
}

// Tabs whose text is SQL: the data and structure tabs keep other things in
// `query` (a table view's JSON, nothing).
export function isQueryTab(tab: Tab | null | undefined): tab is Tab {
  return !!tab && tab.type !== "table-data" && tab.type !== "table-structure";
}

// Replaces the whole text of the tab's editor.
export function insertIntoEditor(tab: Tab, text: string): void {
  if (tab.closed) return;
  tab.query = text;
  editorHook(tab).replace?.(text);
}

// Inserts at the cursor of the tab's editor, replacing its selection; with
// no editor mounted, on a line of its own at the end of the text.
export function insertAtCursor(tab: Tab, text: string): void {
  if (tab.closed) return;
  const hook = editorHook(tab);
  if (hook.insert) {
    hook.insert(text);
    return;
  }
  const base = tab.query;
  tab.query = base.trim() === "" ? text : `${base.replace(/\s*$/, "")}\n${text}`;
}
