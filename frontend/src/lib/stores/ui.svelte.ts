// Which sidebar panel is shown, and whether the sidebar is open.
export const sidebarTabs = ["Database", "Saved Queries", "Query History"] as const;
export type SidebarTab = (typeof sidebarTabs)[number];

export interface ExplorerPlace {
  connectionId: string;
  database: string;
}

class UiStore {
  // Any text; one that names no panel shows the first.
  sidebarTab = $state<string>("Database");
  // The sidebar starts expanded at every start; its state is not stored.
  sidebarOpen = $state(true);
  // A database whose tables the explorer is to show next; it clears this
  // once it has gone there.
  explorerReveal = $state<ExplorerPlace | null>(null);
}

export const ui = new UiStore();

// Shows the explorer, open at a database's tables.
export function revealTables(connectionId: string, database: string): void {
  ui.sidebarTab = "Database";
  ui.sidebarOpen = true;
  ui.explorerReveal = { connectionId, database };
}

export function toggleSidebar(): void {
  ui.sidebarOpen = !ui.sidebarOpen;
}
