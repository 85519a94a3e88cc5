// "Run SQL File...": the file is picked with the open dialog and runs on a
// tab's session in the backend, streamed from disk. The backend never calls
// the interface, so the run's progress is polled here until it ends; the
// dialog shows it, and a run whose dialog was closed reports its end in a
// toast.
import * as bridge from "$lib/bridge";
import { errorText } from "$lib/bridge";
import { log } from "$lib/log";
import { toast } from "$lib/notify";
import type { SqlFilePreview, SqlFileRun } from "$lib/types";
import { fileName, summaryText } from "./format";

export const POLL_INTERVAL_MS = 250;

// One run the interface follows.
export class FileRun {
  run = $state.raw<SqlFileRun>() as SqlFileRun;
  // The dialog is open; when it is not, the end is told in a toast.
  shown = $state(true);
  stopping = $state(false);
  #timer: ReturnType<typeof setTimeout> | null = null;
  #ended: Promise<SqlFileRun>;
  #resolveEnded!: (run: SqlFileRun) => void;

  constructor(started: SqlFileRun) {
    this.run = started;
    this.#ended = new Promise((resolve) => (this.#resolveEnded = resolve));
  }

  get running(): boolean {
    return this.run.state === "running";
  }

  // Resolves with the summary once the run has ended.
  get ended(): Promise<SqlFileRun> {
    return this.#ended;
  }

  // Reads the run's record every POLL_INTERVAL_MS until it has ended. A
  // failed read is logged and tried again at the next tick.
  follow(): void {
    if (!this.running) {
      this.#finish();
      return;
    }
    this.#timer = setTimeout(async () => {
      this.#timer = null;
      try {
        this.run = await bridge.GetSqlFileRun(this.run.id);
      } catch (e) {
        log.error("Failed to read the SQL file run:", e);
        if (errorText(e) === "sql file run not found") {
          this.run = { ...this.run, state: "failed", error: errorText(e) };
        }
      }
      this.follow();
    }, POLL_INTERVAL_MS);
  }

  async stop(): Promise<void> {
    if (!this.running || this.stopping) return;
    this.stopping = true;
    try {
      await bridge.StopSqlFile(this.run.id);
    } catch (e) {
      log.error("Failed to stop the SQL file run:", e);
      toast.error(`Failed to stop: ${errorText(e)}`);
      this.stopping = false;
    }
  }

  // Stops polling without waiting for the end (the interface is going away).
  dispose(): void {
    if (this.#timer !== null) clearTimeout(this.#timer);
    this.#timer = null;
  }

  #finish(): void {
    const run = this.run;
    log.info("SQL file run ended:", run.path, run.state);
    if (!this.shown) {
      const title = `${fileName(run.path)}: ${run.state === "done" ? "finished" : run.state}`;
      const description = run.state === "failed" ? run.error : summaryText(run);
      if (run.state === "failed" || run.error_count > 0) toast.error(title, { description });
      else toast.success(title, { description });
    }
    this.#resolveEnded(run);
  }
}

// Where a file runs: a tab's session, or one made once the file is chosen
// (the explorer opens a query tab on the database then), "" for none.
export type SessionChoice = string | (() => Promise<string>);

// Asks for a .sql file, shows what it holds (`confirm` answers whether to
// run it: a dump that drops a database must not run on a misclick) and runs
// it on the session; `show` opens the dialog of the run and resolves when it
// is closed. Nothing happens when either dialog is cancelled; a file that
// cannot be read or started is told in an error toast.
export async function startSqlFile(
  session: SessionChoice,
  show: (file: FileRun) => Promise<unknown>,
  confirm: (preview: SqlFilePreview) => Promise<boolean>,
): Promise<FileRun | null> {
  let path: string;
  try {
    path = await bridge.OpenSqlFileDialog();
  } catch (e) {
    log.error("Failed to open the file dialog:", e);
    toast.error(`Failed to open file: ${errorText(e)}`);
    return null;
  }
  if (!path) return null;
  let preview: SqlFilePreview;
  try {
    preview = await bridge.PreviewSqlFile(path);
  } catch (e) {
    log.error("Failed to read the SQL file:", e);
    toast.error(`Failed to open file: ${errorText(e)}`);
    return null;
  }
  if (!(await confirm(preview))) return null;
  const sessionId = typeof session === "string" ? session : await session();
  if (!sessionId) return null;
  let started: SqlFileRun;
  try {
    started = await bridge.RunSqlFile(sessionId, path);
  } catch (e) {
    log.error("Failed to run SQL file:", e);
    toast.error(`Failed to run SQL file: ${errorText(e)}`);
    return null;
  }
  log.info("Running SQL file:", path);
  const file = new FileRun(started);
  file.follow();
  void show(file).then(() => {
    file.shown = false;
  });
  return file;
}
