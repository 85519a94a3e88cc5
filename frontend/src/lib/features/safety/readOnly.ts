// Read-only connections: the server refuses every change, so the parts of
// the interface that only make changes are turned off, each saying why.
import { connections } from "$lib/stores/connections.svelte";

export function isReadOnly(connectionId: string | undefined | null): boolean {
  return !!connectionId && connections.get(connectionId)?.read_only === true;
}

export const readOnlyTexts = {
  rows: "Read-only connection: rows cannot be added, changed or deleted",
  structure: "Read-only connection: the table's structure cannot be changed",
  file: "Read-only connection: SQL files are not run on it",
  import: "Read-only connection: nothing can be imported into it",
  admin: "Read-only connection: databases and tables cannot be created, changed or dropped",
  menu: "Read-only connection: the entries that would change it are turned off",
} as const;
