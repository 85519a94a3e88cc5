// Opens the explorer's administration dialogs (kept apart from the actions,
// which load without components). Each answers when its call has answered,
// or at Cancel.
import { connections } from "$lib/stores/connections.svelte";
import { toast } from "$lib/notify";
import { showDialog } from "$lib/stores/dialogs.svelte";
import { isReadOnly, readOnlyTexts } from "../../safety/readOnly";
import CreateDatabaseDialog from "./CreateDatabaseDialog.svelte";
import DropDatabaseDialog from "./DropDatabaseDialog.svelte";
import DropTableDialog from "./DropTableDialog.svelte";
import EditDatabaseDialog from "./EditDatabaseDialog.svelte";
import RenameTableDialog from "./RenameTableDialog.svelte";

// None of them opens for a read-only connection, whose server would refuse.
function unlessReadOnly<T>(connectionId: string, open: () => Promise<T>): Promise<T | undefined> {
  if (isReadOnly(connectionId)) {
    toast.error(readOnlyTexts.admin);
    return Promise.resolve(undefined);
  }
  return open();
}

export const openDialogs = {
  createDatabase: (connectionId: string) =>
    unlessReadOnly(connectionId, () => showDialog(CreateDatabaseDialog, { connectionId })),
  editDatabase: (connectionId: string, database: string) =>
    unlessReadOnly(connectionId, () =>
      showDialog(EditDatabaseDialog, {
        connectionId,
        database,
        driver: connections.get(connectionId)?.driver ?? "",
      }),
    ),
  dropDatabase: (connectionId: string, database: string) =>
    unlessReadOnly(connectionId, () => showDialog(DropDatabaseDialog, { connectionId, database })),
  renameTable: (connectionId: string, database: string, table: string) =>
    unlessReadOnly(connectionId, () => showDialog(RenameTableDialog, { connectionId, database, table })),
  dropTable: (connectionId: string, database: string, table: string) =>
    unlessReadOnly(connectionId, () => showDialog(DropTableDialog, { connectionId, database, table })),
};
