// "Import Config" and "Export Connections...", for the welcome screen and
// the explorer's menu: each a dialog over the active workspace.
import { showDialog } from "$lib/stores/dialogs.svelte";
import { workspaces } from "$lib/stores/workspaces.svelte";
import ExportDialog from "./ExportDialog.svelte";
import ImportDialog from "./ImportDialog.svelte";

export function openImportDialog(): Promise<void> {
  return showDialog(ImportDialog, { workspaceId: workspaces.activeId }).then(() => {});
}

export function openExportDialog(): Promise<void> {
  return showDialog(ExportDialog, { workspaceId: workspaces.activeId }).then(() => {});
}
