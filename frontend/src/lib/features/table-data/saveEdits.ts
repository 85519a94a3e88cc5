// Save: the pending edits of a table-data tab as one transaction on its
// session. A failure rolls everything back and keeps every edit; success
// clears them and reloads the page.
import * as bridge from "$lib/bridge";
import { log } from "$lib/log";
import { confirm } from "$lib/stores/dialogs.svelte";
import { toast } from "$lib/notify";
import { dbKind } from "$lib/sql";
import { connections } from "$lib/stores/connections.svelte";
import { runTableView } from "$lib/stores/tableViews";
import type { Tab } from "$lib/stores/tabs.svelte";
import { pendingProblems } from "./cellCheck";
import { tableEditsOf, type TableEdits } from "./edits.svelte";
import { planSave, type PlannedStatement } from "./save";

const MISMATCH = /^changed (\d+) rows? instead of 1 row$/;

// What the user reads when the statement at `at` of the plan failed.
export function failureMessage(plan: readonly PlannedStatement[], at: number, error: string): { title: string; description: string } {
  const kept = "Nothing was saved; your changes are still pending.";
  const statement = plan[at];
  const mismatch = MISMATCH.exec(error);
  if (statement && mismatch && statement.rowId !== undefined) {
    const what = statement.what.charAt(0).toUpperCase() + statement.what.slice(1);
    const title =
      mismatch[1] === "0"
        ? `${what} no longer matches a row in the table`
        : `${what} matches ${mismatch[1]} rows in the table`;
    const why = mismatch[1] === "0" ? "It was changed or deleted since it was read." : "Its key does not tell them apart.";
    return { title, description: `${why} ${kept}` };
  }
  const sql = statement?.text ?? "COMMIT";
  const shown = sql.length > 200 ? `${sql.slice(0, 197)}...` : sql;
  return { title: error, description: `${kept} The statement that failed: ${shown}` };
}

// What the user reads when a table that cannot roll back kept the
// statements before the one at `at`.
export function partialFailureMessage(plan: readonly PlannedStatement[], at: number, error: string): { title: string; description: string } {
  const shown = (sql: string) => (sql.length > 120 ? `${sql.slice(0, 117)}...` : sql);
  const applied = plan.slice(0, at).map((p) => shown(p.text));
  return {
    title: `Saved in part: ${error}`,
    description: `This table cannot roll back, so ${applied.length === 1 ? "this statement stayed" : `these ${applied.length} statements stayed`} applied: ${applied.join(" ")} The failed one and the rest were not run; their changes are still pending.`,
  };
}

export async function saveEdits(tab: Tab, edits: TableEdits): Promise<void> {
  const view = tab.tableView;
  const sessionId = tab.sessionId;
  if (!view || !sessionId || edits.saving) return;
  const kind = dbKind(connections.get(tab.connectionId)?.driver) ?? "mysql";
  // A value its column cannot take is not sent: SQLite would store it as
  // text, the others refuse the whole save.
  const [problem] = pendingProblems(kind, view.columns ?? [], [
    ...[...edits.rows.values()].map((r) => r.changes),
    ...edits.newRows.map((r) => r.values),
  ]);
  if (problem) {
    const shown = problem.value.length > 40 ? `${problem.value.slice(0, 37)}...` : problem.value;
    toast.error(`Cannot save: "${shown}" in ${problem.column}: ${problem.problem.toLowerCase()}`, {
      description: "Correct or discard the cells marked in red; nothing was sent.",
    });
    return;
  }
  let plan: PlannedStatement[];
  try {
    plan = planSave(kind, view.tableName, view.columns ?? [], edits.rows.values(), edits.newRows);
  } catch (e) {
    toast.error(`Failed to save changes: ${bridge.errorText(e)}`);
    return;
  }
  if (plan.length === 0) return;

  edits.saving = true;
  try {
    // A table that cannot roll back is said so before anything runs.
    if (kind === "mysql") {
      const transactional = await bridge
        .IsTableTransactional(tab.connectionId, tab.database, view.tableName)
        .catch((e) => {
          log.error("Could not read the table's engine:", e);
          return true;
        });
      if (
        !transactional &&
        !(await confirm({
          title: "This table cannot roll back: changes are applied one by one",
          description:
            "Its storage engine has no transactions. Should a change fail, the ones before it stay saved and the rest stay pending.",
          confirmLabel: "Save",
        }))
      ) {
        return;
      }
    }
    const applied = await bridge.RunTransaction(
      sessionId,
      plan.map(({ sql, params, rows }) => ({ sql, params, rows })),
    );
    const at = applied.statements.findIndex((s) => s.error);
    if (at >= 0 && !applied.rolled_back && at > 0) {
      // A table without transactions kept what ran before the failure:
      // those edits are saved, the others stay pending.
      const { title, description } = partialFailureMessage(plan, at, applied.statements[at].error!);
      log.error("Saved in part:", applied.statements[at].error);
      toast.error(title, { description });
      const saved = plan.slice(0, at);
      edits.forget(
        saved.flatMap((p) => (p.rowId !== undefined ? [p.rowId] : [])),
        saved.flatMap((p) => (p.newRowId !== undefined ? [p.newRowId] : [])),
      );
      if (tab.owns(sessionId)) await runTableView(tab, { fresh: true });
      return;
    }
    if (at >= 0) {
      const { title, description } = failureMessage(plan, at, applied.statements[at].error!);
      log.error("Failed to save changes:", applied.statements[at].error);
      toast.error(title, { description });
      return;
    }
    toast.success("Changes saved successfully");
    edits.discard();
    // Rows were added or deleted: the total is counted again.
    if (tab.owns(sessionId)) await runTableView(tab, { fresh: true });
  } catch (e) {
    log.error("Failed to save changes:", e);
    toast.error(`Failed to save changes: ${bridge.errorText(e)}`, { description: "Your changes are still pending." });
  } finally {
    edits.saving = false;
  }
}

// Mod-S in a data tab: the same save as the footer's Save button.
export async function saveTabChanges(tab: Tab): Promise<void> {
  const edits = tableEditsOf(tab);
  if (edits.pending) await saveEdits(tab, edits);
}
