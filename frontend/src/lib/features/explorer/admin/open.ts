// Opens the explorer's administration dialogs (kept apart from the actions,
// which load without components). Each answers when its call has answered,
// or at Cancel.
import { connections } from "$lib/stores/connections.svelte";
import { showDialog } from "$lib/stores/dialogs.svelte";
import CreateDatabaseDialog from "./CreateDatabaseDialog.svelte";
import DropDatabaseDialog from "./DropDatabaseDialog.svelte";
import DropTableDialog from "./DropTableDialog.svelte";
import EditDatabaseDialog from "./EditDatabaseDialog.svelte";
import RenameTableDialog from "./RenameTableDialog.svelte";

export const openDialogs = {
  createDatabase: (connectionId: string) => showDialog(CreateDatabaseDialog, { connectionId }),
  editDatabase: (connectionId: string, database: string) =>
    showDialog(EditDatabaseDialog, {
      connectionId,
      database,
      driver: connections.get(connectionId)?.driver ?? "",
    }),
  dropDatabase: (connectionId: string, database: string) => showDialog(DropDatabaseDialog, { connectionId, database }),
  renameTable: (connectionId: string, database: string, table: string) =>
    showDialog(RenameTableDialog, { connectionId, database, table }),
  dropTable: (connectionId: string, database: string, table: string) =>
    showDialog(DropTableDialog, { connectionId, database, table }),
};
