// "Run SQL File...": runSqlFile(sessionId) asks for a file and runs it on the
// session, with a dialog for its progress, Stop and summary.
import { showDialog } from "$lib/stores/dialogs.svelte";
import RunFileDialog from "./RunFileDialog.svelte";
import { FileRun, startSqlFile } from "./runFile.svelte";

export { FileRun };

export function runSqlFile(sessionId: string): Promise<FileRun | null> {
  return startSqlFile(sessionId, (file) => showDialog(RunFileDialog, { file }));
}
