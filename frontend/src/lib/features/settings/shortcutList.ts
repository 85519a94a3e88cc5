// The keymap table as the shortcuts page lists it: by area, each with
// every key that runs it as the platform writes it, filtered by a search.
import { formatKeys, shortcutAreas, shortcuts, type ShortcutArea, type ShortcutId } from "$lib/keymap";

export interface ListedShortcut {
  id: ShortcutId;
  label: string;
  keys: string[];
}

export function shortcutGroups(search: string, isMac: boolean): { area: ShortcutArea; items: ListedShortcut[] }[] {
  const words = search.toLowerCase().split(/\s+/).filter(Boolean);
  const groups = shortcutAreas.map((area) => ({ area, items: [] as ListedShortcut[] }));
  for (const [id, s] of Object.entries(shortcuts) as [ShortcutId, (typeof shortcuts)[ShortcutId]][]) {
    const keys = s.keys.map((k) => formatKeys(k, isMac));
    // Several spellings of one key (Mod-b and Ctrl-b on Linux) show once.
    const shown = [...new Set(keys)];
    const haystack = `${s.label} ${s.area} ${shown.join(" ")}`.toLowerCase();
    if (!words.every((w) => haystack.includes(w))) continue;
    groups[shortcutAreas.indexOf(s.area)].items.push({ id, label: s.label, keys: shown });
  }
  return groups.filter((g) => g.items.length > 0);
}
