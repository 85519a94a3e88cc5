// Which sidebar panel is shown, and whether the sidebar is open.
export const sidebarTabs = ["Database", "Saved Queries", "Query History"] as const;
export type SidebarTab = (typeof sidebarTabs)[number];

class UiStore {
  // Any text; one that names no panel shows the first.
  sidebarTab = $state<string>("Database");
  // The sidebar starts expanded at every start; its state is not stored.
  sidebarOpen = $state(true);
}

export const ui = new UiStore();

export function toggleSidebar(): void {
  ui.sidebarOpen = !ui.sidebarOpen;
}
