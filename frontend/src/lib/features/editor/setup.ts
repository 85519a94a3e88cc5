// The editor's extensions: the fixed ones, and the parts that settings, the
// connection and the colour mode set anew on an open editor.
import { autocompletion, type Completion } from "@codemirror/autocomplete";
import { defaultKeymap, history, historyKeymap } from "@codemirror/commands";
import { sql } from "@codemirror/lang-sql";
import { highlightSelectionMatches, search, searchKeymap } from "@codemirror/search";
import { Annotation, Compartment, EditorState, Prec, type Extension } from "@codemirror/state";
import {
  drawSelection,
  dropCursor,
  EditorView,
  highlightActiveLine,
  highlightActiveLineGutter,
  keymap,
  lineNumbers,
  type Command,
  type KeyBinding,
  type ViewUpdate,
} from "@codemirror/view";
import Code from "@lucide/svelte/icons/code";
import Columns3 from "@lucide/svelte/icons/columns-3";
import SquareFunction from "@lucide/svelte/icons/square-function";
import Table from "@lucide/svelte/icons/table";
import Type from "@lucide/svelte/icons/type";
import { iconMarkup } from "$lib/components/ui/icon-markup";
import { shortcuts } from "$lib/keymap";
import type { EditorSettings } from "$lib/types";
import type { ColumnSource } from "./columnCache";
import { sqlCompletionSource } from "./completion";
import { dialectFor, dialectWords } from "./dialect";
import { statementToRun, statementTracking } from "./statements";
import { editorTheme } from "./themes";

// Marks a change that did not come from the user (the stored text put into
// the editor): it is not written back and does not make the tab dirty.
export const external = Annotation.define<boolean>();

// Shared by every tab's state: a compartment is a key, not a value.
const language = new Compartment();
const completion = new Compartment();
const tabSize = new Compartment();
const wrapping = new Compartment();
const theme = new Compartment();
const statements = new Compartment();

export interface Configuration {
  driver: string;
  tables: readonly string[];
  // The columns of the tab's database's tables, for completion.
  columns?: ColumnSource | null;
  settings: Partial<EditorSettings> | null | undefined;
  dark: boolean;
}

// The popup's kind icons in the interface's own icon set (the component's
// default icons are characters that many fonts lack). The popup draws its
// options anew as a word is typed: each kind's icon is made once and copied.
const kindIcons = new Map(Object.entries({ keyword: Code, type: Type, function: SquareFunction, table: Table, column: Columns3 }));
const madeIcons = new Map<string, HTMLElement>();

function kindIcon(option: Completion): Node {
  const kind = option.type ?? "";
  let icon = madeIcons.get(kind);
  if (!icon) {
    icon = document.createElement("span");
    icon.className = "cm-kindIcon";
    icon.setAttribute("aria-hidden", "true");
    const drawn = kindIcons.get(kind);
    if (drawn) icon.innerHTML = iconMarkup(drawn, "size-3.5 opacity-60");
    madeIcons.set(kind, icon);
  }
  return icon.cloneNode(true);
}

// The parts that change, from the settings (missing ones take their
// defaults: tab size 4 also for 0, wrapping and completion on).
function parts(c: Configuration) {
  const dialect = dialectFor(c.driver);
  const s = c.settings ?? {};
  const size = s.tab_size || 4;
  return {
    language: sql({ dialect }),
    completion:
      s.auto_autocomplete === false
        ? []
        : autocompletion({
            override: [sqlCompletionSource(dialectWords(dialect), c.tables, c.columns ?? null)],
            icons: false,
            addToOptions: [{ render: kindIcon, position: 20 }],
          }),
    tabSize: EditorState.tabSize.of(size),
    wrapping: s.word_wrap === false ? [] : EditorView.lineWrapping,
    theme: editorTheme(s.editor_theme, c.dark),
    statements: statementTracking(c.driver),
  };
}

export interface Handlers {
  // Mod-Enter: the main selection's text, else the whole text; Mod-Shift-
  // Enter: the statement under the cursor. With where it starts in the
  // document.
  run: (text: string, from: number) => void;
  save: () => void;
  // A change the user made.
  changed: (update: ViewUpdate) => void;
}

export function createState(doc: string, c: Configuration, handlers: Handlers): EditorState {
  const p = parts(c);
  const run: Command = (view) => {
    const main = view.state.selection.main;
    if (main.empty) handlers.run(view.state.doc.toString(), 0);
    else handlers.run(view.state.sliceDoc(main.from, main.to), main.from);
    return true;
  };
  // Mod-Shift-Enter: the statement under the cursor, as the backend splits
  // the text; with a selection, the selection.
  const runStatement: Command = (view) => {
    void statementToRun(view).then((statement) => {
      if (statement !== null) handlers.run(statement.text, statement.from);
    });
    return true;
  };
  const save: Command = () => {
    handlers.save();
    return true;
  };
  const own: KeyBinding[] = [
    ...shortcuts.runQuery.keys.map((key) => ({ key, run, preventDefault: true })),
    ...shortcuts.runStatement.keys.map((key) => ({ key, run: runStatement, preventDefault: true })),
    ...shortcuts.saveQuery.keys.map((key) => ({ key, run: save, preventDefault: true })),
  ];
  return EditorState.create({
    doc,
    extensions: [
      // The program's keys go before the standard keymap's use of them.
      Prec.highest(keymap.of(own)),
      keymap.of([...defaultKeymap, ...historyKeymap, ...searchKeymap]),
      lineNumbers(),
      highlightActiveLineGutter(),
      highlightActiveLine(),
      history(),
      drawSelection(),
      dropCursor(),
      search(),
      highlightSelectionMatches(),
      language.of(p.language),
      completion.of(p.completion),
      tabSize.of(p.tabSize),
      wrapping.of(p.wrapping),
      theme.of(p.theme),
      statements.of(p.statements),
      EditorView.updateListener.of((update) => {
        if (update.transactions.some((tr) => tr.docChanged && !tr.annotation(external))) handlers.changed(update);
      }),
      EditorView.contentAttributes.of({ "aria-label": "SQL editor" }),
    ],
  });
}

export function reconfigure(view: EditorView, c: Configuration): void {
  const p = parts(c);
  view.dispatch({
    effects: [
      language.reconfigure(p.language),
      completion.reconfigure(p.completion),
      tabSize.reconfigure(p.tabSize),
      wrapping.reconfigure(p.wrapping),
      theme.reconfigure(p.theme),
      statements.reconfigure(p.statements),
    ],
  });
}

// Puts the stored text into the editor as a change of its own (undo brings
// the editor's text back).
export function replaceText(view: EditorView, text: string): void {
  view.dispatch({
    changes: { from: 0, to: view.state.doc.length, insert: text },
    annotations: external.of(true),
  });
}
