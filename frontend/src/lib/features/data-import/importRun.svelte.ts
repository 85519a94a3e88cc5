// One import the interface follows: the backend never calls the interface,
// so the run's record is polled until it ends, its rate measured over the
// last seconds.
import * as bridge from "$lib/bridge";
import { errorText } from "$lib/bridge";
import { log } from "$lib/log";
import { toast } from "$lib/notify";
import type { ImportRun } from "$lib/types";
import { RateMeter } from "./model";

export const POLL_INTERVAL_MS = 250;

export class ImportFollower {
  run = $state.raw<ImportRun>() as ImportRun;
  rate = $state.raw<{ rows: number; bytes: number } | null>(null);
  stopping = $state(false);
  #meter = new RateMeter();
  #timer: ReturnType<typeof setTimeout> | null = null;
  #onEnd: (run: ImportRun) => void;

  constructor(started: ImportRun, onEnd: (run: ImportRun) => void = () => {}) {
    this.run = started;
    this.#onEnd = onEnd;
    this.#meter.add(performance.now(), started.rows_inserted, started.bytes_done);
  }

  get running(): boolean {
    return this.run.state === "running";
  }

  follow(): void {
    if (!this.running) {
      log.info("Import ended:", this.run.table, this.run.state);
      this.#onEnd(this.run);
      return;
    }
    this.#timer = setTimeout(async () => {
      this.#timer = null;
      try {
        this.run = await bridge.GetImportRun(this.run.id);
        this.#meter.add(performance.now(), this.run.rows_inserted, this.run.bytes_done);
        this.rate = this.#meter.rate();
      } catch (e) {
        log.error("Failed to read the import:", e);
        if (errorText(e) === "import run not found") this.run = { ...this.run, state: "failed", error: errorText(e) };
      }
      this.follow();
    }, POLL_INTERVAL_MS);
  }

  async stop(): Promise<void> {
    if (!this.running || this.stopping) return;
    this.stopping = true;
    try {
      await bridge.StopImport(this.run.id);
    } catch (e) {
      log.error("Failed to stop the import:", e);
      toast.error(`Failed to stop: ${errorText(e)}`);
      this.stopping = false;
    }
  }

  dispose(): void {
    if (this.#timer !== null) clearTimeout(this.#timer);
    this.#timer = null;
  }
}
