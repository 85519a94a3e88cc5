// "Run SQL File...": runSqlFile(session, where) asks for a file, shows its
// size, its first lines and where it will run, and runs it on the session
// (or on one made once the file is chosen), with a dialog for its progress,
// Stop and summary.
import { toast } from "$lib/notify";
import { showDialog } from "$lib/stores/dialogs.svelte";
import { isReadOnly, readOnlyTexts } from "../safety/readOnly";
import RunFileDialog from "./RunFileDialog.svelte";
import RunFilePreviewDialog from "./RunFilePreviewDialog.svelte";
import { FileRun, startSqlFile, type SessionChoice } from "./runFile.svelte";

export { FileRun };

// Where the file will run, as the user knows it.
export interface RunTarget {
  connectionId: string;
  database: string;
}

export function runSqlFile(session: SessionChoice, where: RunTarget): Promise<FileRun | null> {
  if (isReadOnly(where.connectionId)) {
    toast.error(readOnlyTexts.file);
    return Promise.resolve(null);
  }
  return startSqlFile(
    session,
    (file) => showDialog(RunFileDialog, { file }),
    async (preview) => (await showDialog(RunFilePreviewDialog, { preview, where })) === true,
  );
}
