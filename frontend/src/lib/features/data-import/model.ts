// The import dialog's logic without a browser: matching file columns to a
// table's, the request, and the progress texts (rate, time left, summary).
import type { Column, DataFileOptions, ImportRun, TableSchemaDiff } from "$lib/types";

export const defaultOptions: DataFileOptions = {
  format: "auto",
  encoding: "auto",
  delimiter: "",
  quote: '"',
  escape: '"',
  header: true,
  null_text: "",
  trim: false,
  skip_lines: 0,
};

// For each file column the table column of the same name, letter case
// aside, or "" (skipped); no table column is taken twice.
export function autoMap(fileColumns: readonly string[], tableColumns: readonly string[]): string[] {
  const free = new Map<string, string>();
  for (const c of tableColumns) {
    const key = c.toLowerCase();
    if (!free.has(key)) free.set(key, c);
  }
  return fileColumns.map((name) => {
    const key = name.trim().toLowerCase();
    const match = free.get(key);
    if (match === undefined) return "";
    free.delete(key);
    return match;
  });
}

// The table columns chosen more than once: the mapping cannot run with them.
export function duplicateTargets(choices: readonly string[]): string[] {
  const seen = new Set<string>();
  const twice = new Set<string>();
  for (const c of choices) {
    if (!c) continue;
    if (seen.has(c)) twice.add(c);
    seen.add(c);
  }
  return [...twice];
}

export function mappingOf(choices: readonly string[]): { file_column: number; column: string }[] {
  return choices.flatMap((column, i) => (column ? [{ file_column: i, column }] : []));
}

// A column of a new table as the dialog edits it.
export interface NewColumn {
  name: string;
  type: string;
  nullable: boolean;
  include: boolean;
}

export function newTableDiff(name: string, columns: readonly NewColumn[]): TableSchemaDiff {
  const added: Column[] = columns
    .filter((c) => c.include)
    .map((c) => ({
      name: c.name,
      data_type: c.type,
      nullable: c.nullable,
      is_primary: false,
      is_auto_increment: false,
      is_unsigned: false,
      is_zerofill: false,
    }));
  return {
    table_name: name,
    new_table_name: "",
    added_columns: added,
    modified_columns: null,
    dropped_columns: null,
    added_indexes: null,
    modified_indexes: null,
    dropped_indexes: null,
    added_foreign_keys: null,
    modified_foreign_keys: null,
    dropped_foreign_keys: null,
  };
}

// A table name from a file's name: "sales 2024.csv" gives "sales_2024".
export function tableNameOf(path: string): string {
  const base = (path.split(/[\\/]/).pop() ?? "").replace(/\.[^.]*$/, "");
  const name = base.replace(/[^A-Za-z0-9_]+/g, "_").replace(/^_+|_+$/g, "").toLowerCase();
  return name === "" ? "imported" : /^[0-9]/.test(name) ? `t_${name}` : name;
}

// The rate over the last few seconds of samples, and the time the bytes
// left take at that rate.
export class RateMeter {
  #samples: { at: number; rows: number; bytes: number }[] = [];
  static readonly windowMs = 5000;

  add(at: number, rows: number, bytes: number): void {
    this.#samples.push({ at, rows, bytes });
    while (this.#samples.length > 2 && at - this.#samples[0].at > RateMeter.windowMs) this.#samples.shift();
  }

  // Rows and bytes a second, or null before two samples a moment apart.
  rate(): { rows: number; bytes: number } | null {
    const first = this.#samples[0];
    const last = this.#samples[this.#samples.length - 1];
    if (!first || !last || last.at - first.at < 200) return null;
    const seconds = (last.at - first.at) / 1000;
    return { rows: (last.rows - first.rows) / seconds, bytes: (last.bytes - first.bytes) / seconds };
  }
}

const count = (n: number, one: string, many: string) => `${Math.round(n).toLocaleString("en-US")} ${Math.round(n) === 1 ? one : many}`;

// "about 12 s left", "about 3 min left"; "" when it cannot be told.
export function timeLeftText(bytesLeft: number, bytesPerSecond: number | null): string {
  if (bytesPerSecond === null || bytesPerSecond <= 0 || bytesLeft <= 0) return "";
  const seconds = bytesLeft / bytesPerSecond;
  if (seconds < 60) return `about ${Math.max(1, Math.round(seconds))} s left`;
  if (seconds < 3600) return `about ${Math.round(seconds / 60)} min left`;
  return `about ${(seconds / 3600).toFixed(1)} h left`;
}

export function rateText(rowsPerSecond: number | null): string {
  return rowsPerSecond === null ? "" : `${count(rowsPerSecond, "row", "rows")}/s`;
}

// "12,000 rows imported, 3 rejected": the summary in a line.
export function summaryText(run: ImportRun): string {
  const parts = [count(run.rows_inserted, "row imported", "rows imported")];
  if (run.rows_rejected > 0) parts.push(`${run.rows_rejected.toLocaleString("en-US")} rejected`);
  return parts.join(", ");
}

// What a stop or failure left in the table, in a line.
export function endText(run: ImportRun): string {
  if (run.state === "done") return summaryText(run);
  if (run.mode === "skip") {
    const kept = count(run.rows_inserted, "row was", "rows were");
    return `${kept} committed before it ${run.state === "stopped" ? "stopped" : "failed"} and stay in the table`;
  }
  return "Nothing was imported: the import was rolled back";
}

export const delimiterNames: Record<string, string> = { ",": "Comma", ";": "Semicolon", "\t": "Tab", "|": "Pipe" };
