// The order in which tabs were last active, most recent first, for the
// command palette.
import { tabs } from "$lib/stores/tabs.svelte";

let order: string[] = [];

// Follows the active tab from now on; answers the stop.
export function trackRecentTabs(): () => void {
  return $effect.root(() => {
    $effect(() => {
      const id = tabs.activeId;
      if (id !== null) order = [id, ...order.filter((x) => x !== id)];
    });
  });
}

// The open tabs, most recently used first; tabs never active keep their
// place after those.
export function byRecentUse<T extends { id: string }>(list: readonly T[]): T[] {
  const rank = new Map(order.map((id, i) => [id, i]));
  return list
    .map((t, i) => ({ t, r: rank.get(t.id) ?? order.length + i }))
    .sort((a, b) => a.r - b.r)
    .map((x) => x.t);
}
