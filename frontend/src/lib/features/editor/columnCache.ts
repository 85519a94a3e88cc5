// The columns of the tables a tab's statements name, for completion:
// fetched once per table when first needed and kept with the database's
// table list (a refreshed list starts anew), shared by the tabs on that
// database. Completion never waits for them: it shows what is here and is
// asked again when a fetch answers.
import * as bridge from "$lib/bridge";
import { log } from "$lib/log";
import type { Table } from "$lib/types";
import type { TableRef } from "./sqlContext";

export interface ColumnSource {
  // The table's columns when known; undefined while they are fetched (then
  // `arrived` is called once they are here).
  columns(ref: TableRef, arrived: () => void): readonly string[] | undefined;
}

type Entry = readonly string[] | { waiting: (() => void)[] };
const byList = new WeakMap<readonly Table[], Map<string, Entry>>();

export function columnSource(connectionId: string, database: string, tables: readonly Table[] | undefined): ColumnSource | null {
  if (!connectionId || !tables) return null;
  let cache = byList.get(tables);
  if (!cache) byList.set(tables, (cache = new Map()));
  const known = cache;
  // The table as the list names it: exact, else in other letter case.
  const nameOf = (ref: TableRef) =>
    tables.find((t) => t.name === ref.table)?.name ?? tables.find((t) => t.name.toLowerCase() === ref.table.toLowerCase())?.name;
  return {
    columns(ref, arrived) {
      const name = nameOf(ref);
      // Not a table of the database (a CTE, a subquery's alias): no columns.
      if (name === undefined) return [];
      const entry = known.get(name);
      if (entry && !("waiting" in entry)) return entry;
      if (entry) {
        entry.waiting.push(arrived);
        return undefined;
      }
      const waiting = { waiting: [arrived] };
      known.set(name, waiting);
      bridge.ListColumns(connectionId, database, name).then(
        (columns) => {
          known.set(name, (columns ?? []).map((c) => c.name));
          for (const done of waiting.waiting) done();
        },
        (e) => {
          log.error("Failed to list columns for completion:", e);
          known.delete(name);
        },
      );
      return undefined;
    },
  };
}
