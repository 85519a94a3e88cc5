// The question before destructive statements run on a production or staging
// connection (or on any, when the settings say so). The backend's lexer for
// the kind finds them; nothing is sent until the user says Run.
import * as bridge from "$lib/bridge";
import { log } from "$lib/log";
import { toast } from "$lib/notify";
import { connections } from "$lib/stores/connections.svelte";
import { showDialog } from "$lib/stores/dialogs.svelte";
import { settings } from "$lib/stores/settings.svelte";
import type { Tab } from "$lib/stores/tabs.svelte";
import type { DestructiveStatement } from "$lib/types";
import { splitterKind } from "$lib/features/editor/statements";
import DestructiveDialog from "./DestructiveDialog.svelte";
import { guardsDestructive } from "./environment";

// True when `text` may run on the tab: nothing destructive in it, the
// connection not guarded, or the user chose Run. A check that fails runs
// nothing.
export async function confirmDestructive(tab: Tab, text: string): Promise<boolean> {
  const connection = connections.get(tab.connectionId);
  const environment = connection?.environment ?? "";
  if (!connection || !guardsDestructive(environment, settings.current?.safety?.confirm_destructive_everywhere === true)) {
    return true;
  }
  const kind = splitterKind(connection.driver);
  if (kind === null) return true;
  let found: DestructiveStatement[];
  try {
    found = (await bridge.DestructiveStatements(kind, text)) ?? [];
  } catch (e) {
    log.error("Failed to check for destructive statements:", e);
    toast.error(`Nothing was run: the statements could not be checked (${bridge.errorText(e)})`);
    return false;
  }
  if (found.length === 0) return true;
  const answer = await showDialog(DestructiveDialog, {
    statements: found,
    connection: connection.name,
    environment,
    database: tab.database,
  });
  return answer === true;
}
