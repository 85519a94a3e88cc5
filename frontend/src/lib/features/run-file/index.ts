// "Run SQL File...": runSqlFile(session) asks for a file and runs it on the
// session (or on one made once the file is chosen), with a dialog for its
// progress, Stop and summary.
import { showDialog } from "$lib/stores/dialogs.svelte";
import RunFileDialog from "./RunFileDialog.svelte";
import { FileRun, startSqlFile, type SessionChoice } from "./runFile.svelte";

export { FileRun };

export function runSqlFile(session: SessionChoice): Promise<FileRun | null> {
  return startSqlFile(session, (file) => showDialog(RunFileDialog, { file }));
}
