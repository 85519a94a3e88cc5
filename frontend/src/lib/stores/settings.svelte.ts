// The user's preferences and their effect on the page: the `dark` class and
// the editor's two style variables on the root element.
import * as bridge from "../bridge";
import { log } from "../log";
import type { Settings } from "../types";

class SettingsStore {
  // Null until loaded (and while the load failed).
  current = $state.raw<Settings | null>(null);
  // A save is on its way; the controls may show a newer value than `current`.
  saving = $state(false);
}

export const settings = new SettingsStore();

const darkQuery = "(prefers-color-scheme: dark)";
let removeSystemListener: (() => void) | null = null;

export function applySettings(record: Settings): void {
  if (typeof document === "undefined") return;
  const root = document.documentElement;
  const theme = record.appearance?.theme || "system";

  removeSystemListener?.();
  removeSystemListener = null;

  if (theme === "dark") {
    root.classList.add("dark");
  } else if (theme === "light") {
    root.classList.remove("dark");
  } else {
    const media = window.matchMedia(darkQuery);
    root.classList.toggle("dark", media.matches);
    const follow = (event: MediaQueryListEvent) => root.classList.toggle("dark", event.matches);
    media.addEventListener("change", follow);
    removeSystemListener = () => media.removeEventListener("change", follow);
  }

  if (record.editor) {
    root.style.setProperty("--editor-font-size", `${record.editor.font_size || 12}px`);
    root.style.setProperty("--editor-tab-size", String(record.editor.tab_size || 4));
  }
}

export async function loadSettings(): Promise<void> {
  try {
    const record = await bridge.GetSettings();
    if (record) {
      settings.current = record;
      applySettings(record);
    }
  } catch (e) {
    log.error("Failed to load settings:", e);
  }
}

// Saves go out one at a time, each built on the one before it: the font
// size slider saves at every step, and two saves in flight at once could
// reach the file, or come back, in the other order, leaving a size on disk
// that the dialog no longer shows.
let inFlight: Settings | null = null;
let queued: Settings | null = null;
let queuedDone: (() => void)[] = [];

// `change` edits a deep copy of the newest record (saved, or waiting to
// be); the record kept is the one the backend returns. Resolves when the
// change has been saved (or has failed).
export function updateSettings(change: (draft: Settings) => void): Promise<void> {
  const current = settings.current;
  if (current === null) return Promise.resolve();
  const draft = structuredClone(queued ?? inFlight ?? current);
  change(draft);
  if (inFlight === null) return send(draft);
  queued = draft;
  return new Promise((resolve) => queuedDone.push(resolve));
}

async function send(draft: Settings): Promise<void> {
  inFlight = draft;
  settings.saving = true;
  const lastSaved = settings.current;
  try {
    const saved = (await bridge.SaveSettings(draft)) ?? draft;
    settings.current = saved;
    applySettings(saved);
  } catch (e) {
    log.error("Failed to save settings:", e);
    // Controls bound to the record show the last saved one again.
    if (lastSaved) settings.current = { ...lastSaved };
  }
  inFlight = null;
  if (queued === null) {
    settings.saving = false;
    return;
  }
  const next = queued;
  const done = queuedDone;
  queued = null;
  queuedDone = [];
  await send(next);
  for (const resolve of done) resolve();
}
