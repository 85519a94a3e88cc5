// Workspaces and which one is active. The active one is not remembered
// between runs: every start begins with "default".
import { derived, get, writable } from "svelte/store";
import * as bridge from "../bridge";
import type { Workspace } from "../types";

export const workspaces = writable<Workspace[]>([]);
export const activeWorkspaceId = writable<string>("default");
export const activeWorkspace = derived(
  [workspaces, activeWorkspaceId],
  ([$list, $id]) => $list.find((w) => w.id === $id) ?? null,
);
export const openWorkspaceManager = writable(false);

export async function loadWorkspaces(): Promise<void> {
  try {
    const list = (await bridge.GetWorkspaces()) ?? [];
    workspaces.set(list);
    if (list.length > 0 && !list.some((w) => w.id === get(activeWorkspaceId))) {
      activeWorkspaceId.set(list[0].id);
    }
  } catch (e) {
    console.error("Failed to fetch workspaces:", e);
  }
}

export async function createWorkspaceEntry(name: string): Promise<Workspace | undefined> {
  try {
    const created = await bridge.CreateWorkspace(name);
    workspaces.update((list) => [...list, created]);
    return created;
  } catch (e) {
    console.error("Failed to create workspace:", e);
    return undefined;
  }
}

export async function renameWorkspaceEntry(id: string, name: string): Promise<boolean> {
  try {
    await bridge.RenameWorkspace(id, name);
    workspaces.update((list) => list.map((w) => (w.id === id ? { ...w, name } : w)));
    return true;
  } catch (e) {
    console.error("Failed to rename workspace:", e);
    return false;
  }
}

export async function deleteWorkspaceEntry(id: string): Promise<boolean> {
  try {
    await bridge.DeleteWorkspace(id);
    workspaces.update((list) => list.filter((w) => w.id !== id));
    if (get(activeWorkspaceId) === id) activeWorkspaceId.set("default");
    return true;
  } catch (e) {
    console.error("Failed to delete workspace:", e);
    return false;
  }
}
