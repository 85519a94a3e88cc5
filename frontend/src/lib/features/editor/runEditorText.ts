// Running what the editor holds, with the values of its placeholders.
import * as bridge from "$lib/bridge";
import { shortcutText } from "$lib/keymap";
import { log } from "$lib/log";
import { toast } from "$lib/notify";
import type { BoundParam } from "$lib/sql/quote";
import { connections } from "$lib/stores/connections.svelte";
import { showDialog } from "$lib/stores/dialogs.svelte";
import type { Tab } from "$lib/stores/tabs.svelte";
import type { StatementRange } from "$lib/types";
import { boundValue, nativeText, placeholdersOf, type ParameterValue } from "./parameters";
import ParametersDialog from "./ParametersDialog.svelte";
import { runQuery } from "./run";
import { splitterKind } from "./statements";
import { confirmDestructive } from "$lib/features/safety/guard";

// Characters without which a text has no placeholder: most texts run
// without asking the backend where their placeholders are.
const mayHavePlaceholders = /[?:$]/;

// Runs text from the editor: a statement with placeholders asks for their
// values first (remembered per tab) and runs with them bound; a script of
// several statements with placeholders is refused, since values bind to
// one statement.
export async function runEditorText(tab: Tab, text: string, from = 0): Promise<void> {
  if (text.trim() === "" || !tab.sessionId || tab.closed) return;
  // A destructive statement on a guarded connection runs only once the
  // user has said so; Cancel sends nothing.
  if (!(await confirmDestructive(tab, text)) || tab.closed) return;
  const kind = splitterKind(connections.get(tab.connectionId)?.driver);
  if (kind === null || !mayHavePlaceholders.test(text)) return runQuery(tab, text, undefined, from);
  let ranges: StatementRange[];
  try {
    ranges = (await bridge.StatementRanges(kind, text)) ?? [];
  } catch (e) {
    log.error("Failed to find the query's parameters:", e);
    return runQuery(tab, text, undefined, from);
  }
  const found = placeholdersOf(ranges);
  if (found.parameters.length === 0) return runQuery(tab, text, undefined, from);
  if (ranges.length > 1) {
    toast.error(
      `Parameters bind to one statement: select it, or put the cursor in it and press ${shortcutText("runStatement")}`,
    );
    return;
  }
  const remembered = tab.local("editor.parameters", () => new Map<string, ParameterValue>());
  const given = await showDialog(ParametersDialog, { parameters: found.parameters, remembered });
  if (!given || tab.closed) return;
  for (const [key, value] of given) remembered.set(key, value);
  const { sql, keys } = nativeText(text, found, kind);
  const params = keys.map((key) => boundValue(given.get(key) ?? { kind: "null", value: "" }) as BoundParam);
  return runQuery(tab, text, { sql, params }, from);
}

