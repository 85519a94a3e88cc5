// A query tab's server session as the backend reports it after each run:
// its open transaction, the database the server says it is on (a USE moves
// it), and notices about its connection. And the question asked before
// tabs that hold open transactions are closed, left or quit: nothing is
// committed or rolled back without the user's answer.
import * as bridge from "../bridge";
import { errorText } from "../bridge";
import { log } from "../log";
import { toast } from "../notify";
import type { SessionState } from "../types";
import { connections, setTables } from "./connections.svelte";
import { choose } from "./dialogs.svelte";
import { saveTabs } from "./tabPersistence.svelte";
import type { Tab } from "./tabs.svelte";

// Puts what the backend says of the tab's session on the tab. A database
// the server moved to (USE) becomes the tab's, with its tables for
// completion.
export function applySessionState(tab: Tab, state: SessionState): void {
  tab.transaction = state.transaction;
  const since = state.transaction_started_at ? Date.parse(state.transaction_started_at) : NaN;
  tab.transactionSince = state.transaction === "none" || Number.isNaN(since) ? null : since;
  if (state.notice) tab.sessionNotice = state.notice;
  if (state.database !== tab.database) {
    tab.database = state.database;
    tab.poolKey = state.pool_key;
    void saveTabs();
    void loadTablesOnce(tab.connectionId, state.database);
  }
}

async function loadTablesOnce(connectionId: string, database: string): Promise<void> {
  if (!connectionId || !database || connections.tables(connectionId, database)) return;
  try {
    setTables(connectionId, database, await bridge.ListTables(connectionId, database));
  } catch (e) {
    log.error("Failed to list tables:", e);
  }
}

// Reads the session's state after a run (or a file run, a reconnect).
export async function refreshSessionState(tab: Tab, sessionId = tab.sessionId): Promise<void> {
  if (!sessionId || tab.closed) return;
  try {
    const state = await bridge.GetSessionState(sessionId);
    if (tab.owns(sessionId)) applySessionState(tab, state);
  } catch (e) {
    log.error("Failed to read session state:", e);
  }
}

// The tab's session is gone or new: nothing of the old one's state applies.
export function forgetSessionState(tab: Tab): void {
  tab.transaction = "none";
  tab.transactionSince = null;
  tab.sessionNotice = undefined;
}

// The toolbar's Commit and Rollback. Answers whether it went through; a
// failure is shown and the state read again.
export async function endTransaction(tab: Tab, commit: boolean): Promise<boolean> {
  const sessionId = tab.sessionId;
  if (!sessionId || tab.closed) return false;
  try {
    const state = commit ? await bridge.CommitTransaction(sessionId) : await bridge.RollbackTransaction(sessionId);
    if (tab.owns(sessionId)) applySessionState(tab, state);
    return true;
  } catch (e) {
    log.error(commit ? "Failed to commit transaction:" : "Failed to roll back transaction:", e);
    toast.error(`${commit ? "Commit" : "Rollback"} failed: ${errorText(e)}`);
    await refreshSessionState(tab, sessionId);
    return false;
  }
}

export function holdsTransaction(tab: Tab): boolean {
  return !tab.closed && tab.sessionId !== "" && tab.transaction !== "none";
}

export interface LeaveQuestion {
  // What the user is doing, for the question's title: "Close tab", "Switch workspace", "Quit".
  action: string;
  // Also said when the answer goes ahead (unsaved work that goes with the tab).
  alsoLost?: string;
}

// Before tabs go (closed, left behind by a workspace switch, at quit): when
// some hold open transactions, asks whether to commit or roll them back,
// and does so. Answers false when the user cancelled or a commit or
// rollback failed (the tabs stay, with the failure shown).
export async function settleTransactions(list: readonly Tab[], question: LeaveQuestion): Promise<boolean> {
  const holding = list.filter(holdsTransaction);
  if (holding.length === 0) return true;
  const one = holding.length === 1;
  const aborted = holding.filter((t) => t.transaction === "aborted").length;
  // Only a rollback ends an aborted transaction: with nothing else to
  // settle there is nothing to commit.
  const allAborted = aborted === holding.length;
  const noun = one ? "transaction" : "transactions";
  const description =
    (one
      ? `"${holding[0].title}" has ${allAborted ? "an aborted transaction" : "a transaction that is not committed"}.`
      : `These ${holding.length} tabs have transactions that are not committed:`) +
    (aborted > 0 && !allAborted ? " An aborted transaction can only be rolled back." : "") +
    (question.alsoLost ? ` ${question.alsoLost}` : "");
  const answer = await choose({
    title: allAborted
      ? `${question.action}: roll back the aborted ${noun}?`
      : `${question.action}: commit the open ${noun}?`,
    description,
    items: one ? [] : holding.map((t) => t.title),
    choices: allAborted
      ? [{ value: "rollback", label: "Roll back" }]
      : [
          { value: "rollback", label: "Roll back", variant: "outline" },
          { value: "commit", label: "Commit" },
        ],
  });
  if (answer === undefined) return false;
  let all = true;
  for (const tab of holding) {
    if (!holdsTransaction(tab)) continue;
    if (!(await endTransaction(tab, answer === "commit"))) all = false;
  }
  return all;
}
