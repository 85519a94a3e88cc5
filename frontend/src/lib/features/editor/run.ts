// What the editor's toolbar and keys do with a tab: run, stop, save, save as.
import * as bridge from "$lib/bridge";
import { errorText } from "$lib/bridge";
import { log } from "$lib/log";
import { toast } from "$lib/notify";
import { recordHistory } from "$lib/stores/history.svelte";
import { createSavedQueryItem, linkTab, savedQueries, saveTabToSavedQuery } from "$lib/stores/savedQueries.svelte";
import { refreshSessionState } from "$lib/stores/sessionState";
import { setSessionResults, type Tab } from "$lib/stores/tabs.svelte";
import { ui } from "$lib/stores/ui.svelte";
import { workspaces } from "$lib/stores/workspaces.svelte";
import type { BoundParam } from "$lib/sql/quote";
import type { SQLResult } from "$lib/types";
import { noteRun } from "$lib/features/results/statements";

// Each run of a tab gets the next number; only the newest run's answer may
// set the tab's results and status, whatever order the answers come in.
const runCounter = (tab: Tab) => tab.local("editor.runs", () => ({ latest: 0, startedAt: 0 }));

// When the tab's newest run started (performance.now()), for its timer.
export const runStartedAt = (tab: Tab): number => runCounter(tab).startedAt;

// Runs `text` on the tab's session, then reads the session's state (its
// transaction, and the database a USE moved it to). The history entry names
// the connection and workspace the text ran on, taken when the run starts,
// so a tab switch or a slow answer cannot file it elsewhere, and the
// database the session is on after the run.
// With `bound`, `text` is what the user wrote and `bound` what runs: the
// text with the kind's placeholders and the values bound to them. `from` is
// where the text starts in the tab's document.
export async function runQuery(
  tab: Tab,
  text: string,
  bound?: { sql: string; params: BoundParam[] },
  from = 0,
): Promise<void> {
  const sessionId = tab.sessionId;
  if (text.trim() === "" || !sessionId || tab.closed) return;
  const { connectionId } = tab;
  let database = tab.database;
  const workspaceId = workspaces.activeId;
  // The document the text was cut from, as it is at the start of the run.
  const doc = tab.query;
  const runs = runCounter(tab);
  const run = ++runs.latest;
  runs.startedAt = performance.now();
  const current = () => tab.owns(sessionId) && runs.latest === run;

  tab.status = "running";
  tab.error = undefined;
  const started = performance.now();
  let results: SQLResult[];
  try {
    results = (await bridge.RunQuery(sessionId, bound?.sql ?? text, bound?.params)) ?? [];
  } catch (e) {
    const duration = (performance.now() - started) * 1000;
    log.error("Error running query:", e);
    if (current()) {
      tab.status = "error";
      tab.error = errorText(e);
    }
    if (!tab.closed) toast.error(errorText(e));
    // A lost connection ended its transaction.
    await refreshSessionState(tab, sessionId);
    // A run that failed as a whole is in the history too, marked so.
    if (connectionId) await recordHistory(connectionId, database, text, workspaceId, { error: errorText(e), duration });
    return;
  }
  const duration = (performance.now() - started) * 1000;
  // The benchmarks time the grid from here.
  performance.mark("run:answered");
  if (current()) {
    // The results name their statements by places in this text.
    noteRun(tab, bound?.sql ?? text, from, doc, text);
    setSessionResults(tab, results);
    // A cancel that cut a fetch short leaves a partial result, not a done run.
    tab.status = results.some((r) => r.partial === "cancelled") ? "cancelled" : "done";
  }
  await refreshSessionState(tab, sessionId);
  if (tab.owns(sessionId)) database = tab.database;
  // Its statements ran even when a newer run's answer replaced its results.
  const failed = results.find((r) => r.error);
  if (connectionId) await recordHistory(connectionId, database, text, workspaceId, { error: failed?.error, duration });
}

export async function cancelQuery(tab: Tab): Promise<void> {
  const sessionId = tab.sessionId;
  if (!sessionId) return;
  try {
    await bridge.CancelQuery(sessionId);
    // The run's own end sets "done" or "error"; one that already ended stays.
    if (tab.owns(sessionId) && tab.status === "running") tab.status = "cancelled";
  } catch (e) {
    log.error("Error cancelling query:", e);
    toast.error(errorText(e));
  }
}

// Saves the tab's text in place when it is linked to a saved query; answers
// false when it is not (the caller asks for a name).
export async function saveInPlace(tab: Tab): Promise<boolean> {
  const workspaceId = workspaces.activeId;
  if (!tab.savedQueryPath || !workspaceId) return false;
  const content = tab.query;
  try {
    // False: the file changed on disk and the user kept it.
    if (!(await saveTabToSavedQuery(tab, workspaceId))) return true;
    // Text typed while the save ran is not in the file: the tab stays dirty.
    if (tab.query === content) tab.isDirty = false;
    toast.success("Query saved");
  } catch (e) {
    toast.error(`Failed to save to disk: ${errorText(e)}`);
  }
  return true;
}

// Creates a saved query from the tab under `name` in the folder `parentId`
// (null for the top of the workspace's folder) and links the tab to it.
// Answers whether it was saved (the dialog closes then); `closeDialog` is
// for the toast's way out when the workspace has no folder.
export async function saveAs(
  tab: Tab,
  name: string,
  parentId: string | null,
  closeDialog: () => void,
): Promise<boolean> {
  const trimmed = name.trim();
  const workspaceId = workspaces.activeId;
  if (trimmed === "" || !workspaceId || tab.closed) return false;
  const content = tab.query;
  try {
    const created = await createSavedQueryItem(workspaceId, parentId, trimmed, "query", content);
    // The listing (reloaded by the create) carries the file's modification
    // time, which the next save in place is checked against.
    linkTab(tab, savedQueries.items.find((i) => i.id === created.id) ?? created);
    tab.title = created.name;
    if (tab.query === content) tab.isDirty = false;
    toast.success("Query saved to Saved Queries");
    return true;
  } catch (e) {
    const message = errorText(e);
    if (message.includes("saved queries path not set for workspace")) {
      toast.error("Workspace folder not set", {
        description: "Choose a folder for this workspace's saved queries first.",
        action: {
          label: "Open Saved Queries",
          onClick: () => {
            closeDialog();
            ui.sidebarTab = "Saved Queries";
            ui.sidebarOpen = true;
          },
        },
        actionBelow: true,
      });
    } else {
      toast.error(`Failed to save query: ${message}`);
    }
    return false;
  }
}
