// A query tab's editor between mounts: its CodeMirror state (text, undo
// history, selection), its scroll position, and the text written back to
// the tab 350 ms after the last change. Kept with the tab (`tab.local`), so
// a tab switch keeps all of it; the editor component is rebuilt around it.
import type { EditorState, StateEffect, Text } from "@codemirror/state";
import { showDialog } from "$lib/stores/dialogs.svelte";
import type { Tab } from "$lib/stores/tabs.svelte";
import { saveInPlace } from "./run";
import { runEditorText } from "./runEditorText";
import SaveQueryDialog from "./SaveQueryDialog.svelte";
import type { Handlers } from "./setup";

export const writeBackDelay = 350;

function isBlank(doc: Text): boolean {
  for (const chunk of doc.iter()) if (/\S/.test(chunk)) return false;
  return true;
}

export class EditorSession {
  state: EditorState | null = null;
  scroll: StateEffect<unknown> | null = null;
  // The text the tab holds as far as the editor knows: a change of
  // `tab.query` to anything else was made elsewhere and is put into the editor.
  synced: string;
  // Whether the editor's own text is blank (the Run button follows it).
  blank = $state(true);
  #pending: Text | null = null;
  #timer: ReturnType<typeof setTimeout> | null = null;

  constructor(readonly tab: Tab) {
    this.synced = tab.query;
    this.blank = tab.query.trim() === "";
  }

  static of(tab: Tab): EditorSession {
    return tab.local("editor.session", () => new EditorSession(tab));
  }

  // What the editor's keys and change listener call; they hold the tab, not
  // a component, so a state kept over a remount still reaches the right tab.
  readonly handlers: Handlers = {
    run: (text, from) => this.run(text, from),
    save: () => void this.save(),
    changed: (update) => this.changed(update.state.doc),
  };

  changed(doc: Text): void {
    this.#pending = doc;
    this.blank = isBlank(doc);
    if (this.#timer !== null) clearTimeout(this.#timer);
    this.#timer = setTimeout(() => this.flush(), writeBackDelay);
  }

  // Writes a pending change to the tab now (before a run or a save, and when
  // the editor goes away on a tab switch: the tab record is the same one, so
  // the change is never dropped or sent to another tab).
  flush(): void {
    if (this.#timer !== null) clearTimeout(this.#timer);
    this.#timer = null;
    const doc = this.#pending;
    if (doc === null) return;
    this.#pending = null;
    const text = doc.toString();
    this.synced = text;
    if (this.tab.closed) return;
    this.tab.query = text;
    this.tab.isDirty = true;
  }

  // The stored text replaced the editor's: a pending change is void.
  dropPending(): void {
    if (this.#timer !== null) clearTimeout(this.#timer);
    this.#timer = null;
    this.#pending = null;
  }

  get hasPending(): boolean {
    return this.#pending !== null;
  }

  run(text: string, from = 0): void {
    this.flush();
    void runEditorText(this.tab, text, from);
  }

  async save(): Promise<void> {
    this.flush();
    if (await saveInPlace(this.tab)) return;
    await showDialog(SaveQueryDialog, { tab: this.tab });
  }
}
