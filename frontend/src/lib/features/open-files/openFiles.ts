// Database files handed to the program from outside (its command line, the
// desktop's "Open With", a later start while it runs): each becomes its
// workspace's SQLite connection, connected, with its tables shown.
import * as bridge from "$lib/bridge";
import { connectConnection } from "$lib/features/explorer/explorer-actions";
import { log } from "$lib/log";
import { toast } from "$lib/notify";
import { connections, upsertConnection } from "$lib/stores/connections.svelte";
import { revealTables } from "$lib/stores/ui.svelte";
import { workspaces } from "$lib/stores/workspaces.svelte";

// The shell raises this on the window when a later start handed files over.
export const openFilesEvent = "morvane:open-files";

async function openOne(path: string): Promise<void> {
  let id: string;
  try {
    const connection = await bridge.OpenDatabaseFile(path, workspaces.activeId);
    id = connection.id;
    // A connection already open keeps its state; only a new one is added.
    if (!connections.has(id)) upsertConnection(connection);
  } catch (e) {
    log.error("Failed to open the database file", path, e);
    toast.error(`Cannot open ${path}: ${bridge.errorText(e)}`);
    return;
  }
  if (!connections.get(id)?.is_connected && !(await connectConnection(id))) return;
  const database = connections.databases(id)?.[0]?.name ?? "main";
  revealTables(id, database);
}

let chain: Promise<void> = Promise.resolve();

// Takes the files waiting and opens them in order. Calls queue behind each
// other, so two hand-overs in quick succession open every file once.
export function openHandedFiles(): Promise<void> {
  chain = chain.then(async () => {
    let paths: string[];
    try {
      paths = (await bridge.TakeOpenFiles()) ?? [];
    } catch (e) {
      log.error("Failed to take the files to open", e);
      return;
    }
    for (const path of paths) await openOne(path);
  });
  return chain;
}

// Opens what is waiting now and whatever is handed over later; answers the
// function that stops listening.
export function followHandedFiles(): () => void {
  const onEvent = () => void openHandedFiles();
  window.addEventListener(openFilesEvent, onEvent);
  void openHandedFiles();
  return () => window.removeEventListener(openFilesEvent, onEvent);
}
