// The user's preferences and their effect on the page: the `dark` class and
// the editor's two style variables on the root element.
import { get, writable } from "svelte/store";
import * as bridge from "../bridge";
import type { Settings } from "../types";

export const settings = writable<Settings | null>(null);
export const openSettings = writable(false);
export const activeSettingsTab = writable<"appearance" | "editor">("appearance");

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
      settings.set(record);
      applySettings(record);
    }
  } catch (e) {
    console.error("Failed to load settings:", e);
  }
}

// `change` edits a deep copy; the saved record is the one the backend returns.
export async function updateSettings(change: (draft: Settings) => void): Promise<void> {
  const current = get(settings);
  if (current === null) return;
  const draft = structuredClone(current);
  change(draft);
  try {
    const saved = (await bridge.SaveSettings(draft)) ?? draft;
    settings.set(saved);
    applySettings(saved);
  } catch (e) {
    console.error("Failed to save settings:", e);
    // Controls bound to the record show the last saved one again.
    settings.set(current);
  }
}

export function openSettingsDialog(): void {
  activeSettingsTab.set("appearance");
  openSettings.set(true);
}
