// Which sidebar panel is shown.
import { writable } from "svelte/store";

export const sidebarTabs = ["Database", "Saved Queries", "Query History"] as const;
export type SidebarTab = (typeof sidebarTabs)[number];

export const activeSidebarTab = writable<string>("Database");
