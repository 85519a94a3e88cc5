// The statement under the cursor, from the ranges the backend's splitter
// answers for the editor's text (so the editor and the engine agree on
// where each statement ends), and the gutter marker that shows its extent.
import { Facet, StateEffect, StateField, type ChangeDesc, type EditorState, type Extension, type Text } from "@codemirror/state";
import { EditorView, gutter, GutterMarker, ViewPlugin, type ViewUpdate } from "@codemirror/view";
import * as bridge from "$lib/bridge";
import { log } from "$lib/log";
import type { StatementRange } from "$lib/types";

// Which database kind's rules split a driver's text; null: none (no
// connection), so nothing is tracked.
export function splitterKind(driver: string | null | undefined): string | null {
  switch ((driver ?? "").toLowerCase()) {
    case "mysql":
    case "mariadb":
      return "mysql";
    case "postgres":
    case "postgresql":
      return "postgres";
    case "sqlite":
    case "sqlite3":
      return "sqlite";
    default:
      return null;
  }
}

// Whether two positions of the text are on one line.
export type SameLine = (a: number, b: number) => boolean;

export function sameLineOf(text: string): SameLine {
  return (a, b) => {
    const i = text.indexOf("\n", Math.min(a, b));
    return i === -1 || i >= Math.max(a, b);
  };
}

// The statement the cursor at `pos` is in: one whose extent holds it (its
// end included, so the cursor right after the last character counts); else
// the one before it when only its terminator, blanks or a comment on the
// same line lie between; else the one after it on the same line. Null in
// the blank lines between statements.
export function statementAt(ranges: readonly StatementRange[], pos: number, sameLine: SameLine): StatementRange | null {
  // Binary search: the last range starting at or before pos.
  let lo = 0;
  let hi = ranges.length - 1;
  let before = -1;
  while (lo <= hi) {
    const mid = (lo + hi) >> 1;
    if (ranges[mid].from <= pos) {
      before = mid;
      lo = mid + 1;
    } else {
      hi = mid - 1;
    }
  }
  const prev = before >= 0 ? ranges[before] : null;
  if (prev && pos <= prev.to) return prev;
  if (prev && sameLine(prev.to, pos)) return prev;
  const next = before + 1 < ranges.length ? ranges[before + 1] : null;
  if (next && sameLine(pos, next.from)) return next;
  return null;
}

interface Tracked {
  ranges: readonly StatementRange[];
  // The document the ranges were answered for; another one means the
  // ranges were mapped through edits and a fresh answer is due.
  doc: Text | null;
}

const answered = StateEffect.define<{ ranges: StatementRange[]; doc: Text }>();

function mapRanges(ranges: readonly StatementRange[], update: { changes: ChangeDesc }) {
  const c = update.changes;
  return ranges.map((r) => ({
    from: c.mapPos(r.from, 1),
    to: c.mapPos(r.to, -1),
    placeholders: r.placeholders.map((p) => ({ ...p, from: c.mapPos(p.from, 1), to: c.mapPos(p.to, -1) })),
  }));
}

const tracked = StateField.define<Tracked>({
  create: () => ({ ranges: [], doc: null }),
  update(value, tr) {
    for (const e of tr.effects) {
      if (e.is(answered) && e.value.doc === tr.newDoc) return { ranges: e.value.ranges, doc: e.value.doc };
    }
    // Until the backend answers for the new text, the old ranges follow the
    // edit so the marker stays on the right lines.
    if (tr.docChanged) return { ranges: mapRanges(value.ranges, tr), doc: value.doc };
    return value;
  },
});

const currentOf = new WeakMap<EditorState, StatementRange | null>();

// The range under the main cursor, or null; a selection counts by its head.
export function currentStatement(state: EditorState): StatementRange | null {
  const t = state.field(tracked, false);
  if (!t) return null;
  let s = currentOf.get(state);
  if (s === undefined) {
    const doc = state.doc;
    s = statementAt(t.ranges, state.selection.main.head, (a, b) => doc.lineAt(a).number === doc.lineAt(b).number);
    currentOf.set(state, s);
  }
  return s;
}

// The kind whose rules split the text (a facet, so a reconfiguration for
// another connection changes it).
const kind = Facet.define<string | null, string | null>({ combine: (values) => values[0] ?? null });
const fetchDelay = 150;

class Fetcher {
  timer: ReturnType<typeof setTimeout> | null = null;
  inflight: Promise<void> | null = null;

  constructor(readonly view: EditorView) {
    this.schedule(0);
  }

  update(u: ViewUpdate) {
    if (u.docChanged || u.startState.facet(kind) !== u.state.facet(kind)) this.schedule(fetchDelay);
  }

  schedule(delay: number) {
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = setTimeout(() => {
      this.timer = null;
      void this.fetch();
    }, delay);
  }

  // Asks the backend for the ranges of the text as it is now; answers once
  // the view holds them (or they could not be had).
  fetch(): Promise<void> {
    const driver = this.view.state.facet(kind);
    const doc = this.view.state.doc;
    if (driver === null) return Promise.resolve();
    const asked = bridge
      .StatementRanges(driver, doc.toString())
      .then((ranges) => {
        if (this.view.state.doc === doc) this.view.dispatch({ effects: answered.of({ ranges: ranges ?? [], doc }) });
      })
      .catch((e) => log.error("Failed to split the editor's text:", e));
    this.inflight = asked;
    return asked;
  }

  destroy() {
    if (this.timer !== null) clearTimeout(this.timer);
  }
}

const fetcher = ViewPlugin.fromClass(Fetcher);

// The ranges of the text as it is now: asks the backend when the ones held
// were answered for an older text.
export async function freshRanges(view: EditorView): Promise<readonly StatementRange[] | null> {
  if (view.state.facet(kind) === null) return null;
  const t = view.state.field(tracked);
  if (t.doc !== view.state.doc) {
    const plugin = view.plugin(fetcher);
    if (!plugin) return null;
    await plugin.fetch();
  }
  const now = view.state.field(tracked);
  return now.doc === view.state.doc ? now.ranges : null;
}

class StatementMarker extends GutterMarker {
  elementClass = "cm-current-statement";
  toDOM() {
    const bar = document.createElement("div");
    bar.className = "cm-current-statement-bar";
    return bar;
  }
}
const marker = new StatementMarker();

class Spacer extends GutterMarker {
  toDOM() {
    return document.createElement("div");
  }
}

const statementGutter = gutter({
  class: "cm-statement-gutter",
  lineMarker(view, line) {
    const s = currentStatement(view.state);
    if (!s) return null;
    return line.from <= s.to && line.to >= s.from ? marker : null;
  },
  lineMarkerChange: (u) =>
    u.docChanged || u.selectionSet || u.transactions.some((tr) => tr.effects.some((e) => e.is(answered))),
  initialSpacer: () => new Spacer(),
});

const style = EditorView.baseTheme({
  ".cm-statement-gutter": { width: "3px", padding: "0" },
  ".cm-statement-gutter .cm-gutterElement": { padding: "0" },
  ".cm-current-statement-bar": { width: "3px", height: "100%", background: "currentColor", opacity: "0.35" },
  ".cm-statement-gutter .cm-gutterElement:not(.cm-current-statement) .cm-current-statement-bar": { display: "none" },
});

// The text of the statement under the cursor (with a selection: the
// selection) and where it starts, as of the text now; null when the cursor
// is between statements or the text cannot be split.
export async function statementToRun(view: EditorView): Promise<{ text: string; from: number } | null> {
  const main = view.state.selection.main;
  if (!main.empty) return { text: view.state.sliceDoc(main.from, main.to), from: main.from };
  const doc = view.state.doc;
  const ranges = await freshRanges(view);
  if (!ranges || view.state.doc !== doc) return null;
  const s = statementAt(ranges, view.state.selection.main.head, (a, b) => doc.lineAt(a).number === doc.lineAt(b).number);
  return s ? { text: view.state.sliceDoc(s.from, s.to), from: s.from } : null;
}

// Tracks the statements of the text for the kind the driver names; no
// tracking (and no marker) without one.
export function statementTracking(driver: string | null | undefined): Extension {
  const k = splitterKind(driver);
  if (k === null) return [];
  return [kind.of(k), tracked, fetcher, statementGutter, style];
}
