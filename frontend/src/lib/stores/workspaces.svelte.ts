// Workspaces and which one is active. The active one is not remembered
// between runs: every start begins with "default".
import * as bridge from "../bridge";
import { log } from "../log";
import type { Workspace } from "../types";

class WorkspaceStore {
  list = $state.raw<Workspace[]>([]);
  activeId = $state("default");
  #active = $derived(this.list.find((w) => w.id === this.activeId) ?? null);

  get active(): Workspace | null {
    return this.#active;
  }
}

export const workspaces = new WorkspaceStore();

export async function loadWorkspaces(): Promise<void> {
  try {
    const list = (await bridge.GetWorkspaces()) ?? [];
    workspaces.list = list;
    if (list.length > 0 && !list.some((w) => w.id === workspaces.activeId)) {
      workspaces.activeId = list[0].id;
    }
  } catch (e) {
    log.error("Failed to fetch workspaces:", e);
  }
}

export async function createWorkspaceEntry(name: string): Promise<Workspace | undefined> {
  try {
    const created = await bridge.CreateWorkspace(name);
    workspaces.list = [...workspaces.list, created];
    return created;
  } catch (e) {
    log.error("Failed to create workspace:", e);
    return undefined;
  }
}

export async function renameWorkspaceEntry(id: string, name: string): Promise<boolean> {
  try {
    await bridge.RenameWorkspace(id, name);
    workspaces.list = workspaces.list.map((w) => (w.id === id ? { ...w, name } : w));
    return true;
  } catch (e) {
    log.error("Failed to rename workspace:", e);
    return false;
  }
}

export async function deleteWorkspaceEntry(id: string): Promise<boolean> {
  try {
    await bridge.DeleteWorkspace(id);
    workspaces.list = workspaces.list.filter((w) => w.id !== id);
    if (workspaces.activeId === id) workspaces.activeId = "default";
    return true;
  } catch (e) {
    log.error("Failed to delete workspace:", e);
    return false;
  }
}
