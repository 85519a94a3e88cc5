// Texts of a .sql file run: sizes, progress and the summary line.
import type { SqlFileRun } from "$lib/types";

const units = ["bytes", "KB", "MB", "GB", "TB"];

// 0 bytes, 512 bytes, 1.5 KB, 12 MB, 1.07 GB: three significant digits at most.
export function formatBytes(bytes: number): string {
  if (bytes < 1024) return `${bytes} ${bytes === 1 ? "byte" : "bytes"}`;
  let value = bytes;
  let unit = 0;
  while (value >= 1024 && unit < units.length - 1) {
    value /= 1024;
    unit += 1;
  }
  const digits = value >= 100 ? 0 : value >= 10 ? 1 : 2;
  return `${Number(value.toFixed(digits))} ${units[unit]}`;
}

// 0 to 100; a file that was empty, or grew past its size, counts as its bytes done.
export function progressPercent(run: SqlFileRun): number {
  if (run.state !== "running") return 100;
  if (run.bytes_total <= 0) return 0;
  return Math.min(100, Math.floor((run.bytes_done / run.bytes_total) * 100));
}

// 850 ms, 12.3 s, 4 min 05 s.
export function formatElapsed(ms: number): string {
  if (ms < 1000) return `${ms} ms`;
  if (ms < 60_000) return `${(ms / 1000).toFixed(1)} s`;
  const minutes = Math.floor(ms / 60_000);
  const seconds = Math.floor((ms % 60_000) / 1000);
  return `${minutes} min ${String(seconds).padStart(2, "0")} s`;
}

const count = (n: number, one: string, many: string) => `${n.toLocaleString("en-US")} ${n === 1 ? one : many}`;

export function statementsText(n: number): string {
  return count(n, "statement", "statements");
}

// "1,204 statements, 16,044 rows affected, 2 errors": the summary in a line.
export function summaryText(run: SqlFileRun): string {
  return [
    statementsText(run.statements),
    count(run.rows_affected, "row affected", "rows affected"),
    count(run.error_count, "error", "errors"),
  ].join(", ");
}

export const stateTitles: Record<SqlFileRun["state"], string> = {
  running: "Running",
  done: "Finished",
  stopped: "Stopped",
  failed: "Failed",
};

// The file's name from its path, either separator.
export function fileName(path: string): string {
  const parts = path.split(/[\\/]/);
  return parts[parts.length - 1] || path;
}
