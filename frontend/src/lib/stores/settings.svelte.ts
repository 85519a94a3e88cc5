// The user's preferences and their effect on the page: the `dark` class and
// the editor's two style variables on the root element.
import * as bridge from "../bridge";
import { log } from "../log";
import type { Settings } from "../types";

class SettingsStore {
  // Null until loaded (and while the load failed).
  current = $state.raw<Settings | null>(null);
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

// `change` edits a deep copy; the saved record is the one the backend returns.
export async function updateSettings(change: (draft: Settings) => void): Promise<void> {
  const current = settings.current;
  if (current === null) return;
  const draft = structuredClone(current);
  change(draft);
  try {
    const saved = (await bridge.SaveSettings(draft)) ?? draft;
    settings.current = saved;
    applySettings(saved);
  } catch (e) {
    log.error("Failed to save settings:", e);
    // Controls bound to the record show the last saved one again.
    settings.current = { ...current };
  }
}
