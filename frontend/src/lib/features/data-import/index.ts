// "Import Data..." (into a table) and "Import File into New Table..." (into
// a database): the file is picked with the open dialog, its start read by
// the backend, and the import dialog takes it from there.
import * as bridge from "$lib/bridge";
import { errorText } from "$lib/bridge";
import { log } from "$lib/log";
import { toast } from "$lib/notify";
import { showDialog } from "$lib/stores/dialogs.svelte";
import type { Column, DataFilePreview } from "$lib/types";
import ImportDialog from "./ImportDialog.svelte";
import { defaultOptions } from "./model";
import { isReadOnly, readOnlyTexts } from "../safety/readOnly";

export interface ImportTarget {
  connectionId: string;
  database: string;
  // An existing table; absent for a new one.
  table?: string;
  onimported?: (table: string) => void;
}

export async function importDataFile(target: ImportTarget): Promise<void> {
  if (isReadOnly(target.connectionId)) {
    toast.error(readOnlyTexts.import);
    return;
  }
  let path: string;
  try {
    path = await bridge.OpenDataFileDialog();
  } catch (e) {
    log.error("Failed to open the file dialog:", e);
    toast.error(`Failed to open file: ${errorText(e)}`);
    return;
  }
  if (!path) return;
  let preview: DataFilePreview;
  let tableColumns: Column[] = [];
  try {
    const [read, columns] = await Promise.all([
      bridge.PreviewDataFile(target.connectionId, path, { ...defaultOptions }),
      target.table === undefined ? Promise.resolve([]) : bridge.ListColumns(target.connectionId, target.database, target.table),
    ]);
    preview = read;
    tableColumns = columns ?? [];
  } catch (e) {
    log.error("Failed to read the data file:", e);
    toast.error(`Failed to import: ${errorText(e)}`);
    return;
  }
  await showDialog(ImportDialog, {
    connectionId: target.connectionId,
    database: target.database,
    table: target.table,
    tableColumns,
    path,
    preview,
    onimported: target.onimported,
  });
}
