// Which sidebar panel is shown.
import { writable } from "svelte/store";

export const sidebarTabs = ["Database", "Saved Queries", "Query History"] as const;
export type SidebarTab = (typeof sidebarTabs)[number];

export const activeSidebarTab = writable<string>("Database");

// Whether the sidebar shows its panel; it starts expanded at every start.
export const sidebarOpen = writable(true);

export function toggleSidebar(): void {
  sidebarOpen.update((open) => !open);
}
