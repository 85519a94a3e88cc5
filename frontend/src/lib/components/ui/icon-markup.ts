// Icons as fixed markup, for rows drawn in bulk (the windowed trees, the
// editor's completion popup): each icon component is drawn once per class
// and its SVG kept. An icon component costs more to build than the rest of
// its row, and a list of 10,000 tables builds a window of rows at every
// opening.
import { flushSync, mount, unmount, type Component } from "svelte";

const made = new Map<Component<{ class?: string }>, Map<string, string>>();

export function iconMarkup(icon: Component<{ class?: string }>, className: string): string {
  let byClass = made.get(icon);
  if (!byClass) made.set(icon, (byClass = new Map()));
  let svg = byClass.get(className);
  if (svg === undefined) {
    const host = document.createElement("div");
    const drawn = mount(icon, { target: host, props: { class: className } });
    flushSync();
    svg = host.innerHTML;
    void unmount(drawn);
    byClass.set(className, svg);
  }
  return svg;
}
