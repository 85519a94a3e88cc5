// The interface's start: follow the active workspace (close the old
// sessions, fetch its connections, restore its tabs), and load settings, the
// connection dialog's module and the workspaces.
import { get } from "svelte/store";
import * as bridge from "../bridge";
import { setConnections } from "./connections";
import { loadSettings } from "./settings";
import { beginWorkspaceLoad, finishWorkspaceLoad, isCurrentLoad, startTabAutosave } from "./tabPersistence";
import { sessions } from "./tabs";
import { activeWorkspaceId, loadWorkspaces } from "./workspaces";

export async function changeWorkspace(workspaceId: string): Promise<void> {
  if (!workspaceId) return;
  console.log("Active Workspace ID changed to:", workspaceId);
  const token = beginWorkspaceLoad();
  for (const id of get(sessions).keys()) {
    bridge.CloseSession(id).catch((e) => console.error("Failed to close session:", e));
  }
  try {
    const list = await bridge.GetConnections(workspaceId);
    if (isCurrentLoad(token)) setConnections(list);
  } catch (e) {
    console.error("Failed to fetch connections:", e);
  }
  await finishWorkspaceLoad(token, workspaceId);
}

// Runs once when the root component mounts; answers the function that stops
// the watchers.
export function startInterface(loadConnectionDialog: () => Promise<unknown>): {
  stop: () => void;
  ready: Promise<void>;
} {
  const stopAutosave = startTabAutosave();
  const stopFollowing = activeWorkspaceId.subscribe((id) => void changeWorkspace(id));
  const ready = (async () => {
    await loadSettings();
    try {
      await loadConnectionDialog();
    } catch (e) {
      console.error("Failed to load the connection dialog:", e);
    }
    await loadWorkspaces();
  })();
  return {
    stop: () => {
      stopFollowing();
      stopAutosave();
    },
    ready,
  };
}
