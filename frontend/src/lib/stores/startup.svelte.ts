// The interface's start: follow the active workspace (close the old
// sessions, fetch its connections, restore its tabs), and load settings, the
// connection dialog's module and the workspaces.
import { untrack } from "svelte";
import * as bridge from "../bridge";
import { log } from "../log";
import { setConnections } from "./connections.svelte";
import { loadSettings } from "./settings.svelte";
import { forgetClosedTabs } from "./tabActions";
import { beginWorkspaceLoad, finishWorkspaceLoad, isCurrentLoad, startTabAutosave } from "./tabPersistence.svelte";
import { tabs } from "./tabs.svelte";
import { loadWorkspaces, workspaces } from "./workspaces.svelte";

export async function changeWorkspace(workspaceId: string): Promise<void> {
  if (!workspaceId) return;
  log.info("Active Workspace ID changed to:", workspaceId);
  const token = beginWorkspaceLoad();
  forgetClosedTabs();
  for (const tab of tabs.list) {
    if (!tab.sessionId) continue;
    bridge.CloseSession(tab.sessionId).catch((e) => log.error("Failed to close session:", e));
  }
  try {
    const list = await bridge.GetConnections(workspaceId);
    if (isCurrentLoad(token)) setConnections(list);
  } catch (e) {
    log.error("Failed to fetch connections:", e);
  }
  await finishWorkspaceLoad(token, workspaceId);
}

// Runs once when the root component mounts; answers the function that stops
// the watchers.
export function startInterface(loadConnectionDialog: () => Promise<unknown>): {
  stop: () => void;
  ready: Promise<void>;
  // The first workspace's connections and tabs have been loaded.
  firstWorkspace: Promise<void>;
} {
  const stopAutosave = startTabAutosave();
  // The current workspace at once, then every change of it.
  let current = workspaces.activeId;
  const firstWorkspace = changeWorkspace(current);
  const stopFollowing = $effect.root(() => {
    $effect(() => {
      const id = workspaces.activeId;
      if (id === current) return;
      current = id;
      untrack(() => void changeWorkspace(id));
    });
  });
  const ready = (async () => {
    await loadSettings();
    try {
      await loadConnectionDialog();
    } catch (e) {
      log.error("Failed to load the connection dialog:", e);
    }
    await loadWorkspaces();
  })();
  return {
    stop: () => {
      stopFollowing();
      stopAutosave();
    },
    ready,
    firstWorkspace,
  };
}
