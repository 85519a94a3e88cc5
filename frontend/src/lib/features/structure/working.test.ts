import { describe, expect, it } from "vitest";
import type { DbKind } from "$lib/sql";
import type { Column, ForeignKey, Index, TableSchemaDiff } from "$lib/types";
import {
  buildDiff,
  deleteRow,
  hasChanges,
  moveColumn,
  newColumn,
  newForeignKey,
  newIndex,
  setAutoIncrement,
  touch,
  workingColumns,
  workingForeignKeys,
  workingIndexes,
  type WorkingColumn,
  type WorkingForeignKey,
  type WorkingIndex,
} from "./working";

function col(name: string, data_type: string, more: Partial<Column> = {}): Column {
  return {
    name, data_type, nullable: true, is_primary: false, is_auto_increment: false, is_unsigned: false, is_zerofill: false,
    ...more,
  };
}

const loadedColumns: Column[] = [
  col("id", "int(10) unsigned", { nullable: false, is_primary: true, is_auto_increment: true, is_unsigned: true }),
  col("title", "varchar(255)", { collation: "utf8mb4_general_ci", default: "", comment: "it's" }),
  col("rating", "enum('G','PG')", { default: "G" }),
  col("updated", "timestamp", { nullable: false, default: "CURRENT_TIMESTAMP", extra: "on update CURRENT_TIMESTAMP" }),
];
const loadedIndexes: Index[] = [
  { name: "PRIMARY", columns: ["id"], is_unique: true },
  { name: "ix_title", columns: ["title", "rating"], is_unique: false },
];
const loadedKeys: ForeignKey[] = [
  { name: "fk_a", column: "rating", referenced_table: "ratings", referenced_column: "code", on_update: "CASCADE", on_delete: "RESTRICT" },
  // A key over two columns, as PostgreSQL's catalogue answers it.
  { name: "fk_pair", column: "a", referenced_table: "p", referenced_column: "x", on_update: "NO ACTION", on_delete: "NO ACTION" },
  { name: "fk_pair", column: "b", referenced_table: "p", referenced_column: "y", on_update: "NO ACTION", on_delete: "NO ACTION" },
];

interface Lists {
  columns: WorkingColumn[];
  indexes: WorkingIndex[];
  keys: WorkingForeignKey[];
}

function fresh(kind: DbKind = "mysql"): Lists {
  return { columns: workingColumns(loadedColumns, kind), indexes: workingIndexes(loadedIndexes), keys: workingForeignKeys(loadedKeys) };
}

function diffOf(l: Lists, kind: DbKind = "mysql", tableName = "film"): TableSchemaDiff {
  return buildDiff({ tableName, columns: l.columns, indexes: l.indexes, foreignKeys: l.keys, kind });
}

const empty: TableSchemaDiff = {
  table_name: "film", new_table_name: "", added_columns: [], modified_columns: [], dropped_columns: [], added_indexes: [],
  modified_indexes: [], dropped_indexes: [], added_foreign_keys: [], modified_foreign_keys: [], dropped_foreign_keys: [],
};

const byName = (l: Lists, name: string) => l.columns.find((c) => c.name === name)!;

describe("buildDiff", () => {
  it.each(["mysql", "postgres", "sqlite"] as const)("%s: the lists as loaded change nothing", (kind) => {
    const l = fresh(kind);
    expect(hasChanges(l.columns, l.indexes, l.keys)).toBe(false);
    expect(diffOf(l, kind)).toEqual(empty);
  });

  it("sends a modified column whole, its type composed from what was read", () => {
    const l = fresh();
    const id = byName(l, "id");
    id.name = "film_id";
    touch(id);
    const title = byName(l, "title");
    title.comment = "";
    touch(title);
    expect(diffOf(l).modified_columns).toEqual([
      {
        original_name: "id", name: "film_id", data_type: "int(10)", is_primary: true, nullable: false, is_auto_increment: true,
        is_unsigned: true, is_zerofill: false, collation: "",
      },
      // The empty default read from the server stays; the cleared comment goes.
      {
        original_name: "title", name: "title", data_type: "varchar(255)", is_primary: false, nullable: true,
        is_auto_increment: false, is_unsigned: false, is_zerofill: false, collation: "utf8mb4_general_ci", default: "",
      },
    ]);
  });

  it("leaves a cleared default out and keeps an expression default and extra as read", () => {
    const l = fresh();
    const rating = byName(l, "rating");
    rating.default = undefined;
    touch(rating);
    const updated = byName(l, "updated");
    updated.nullable = true;
    touch(updated);
    const [r, u] = diffOf(l).modified_columns!;
    expect(r).not.toHaveProperty("default");
    expect(u).toMatchObject({ default: "CURRENT_TIMESTAMP", extra: "on update CURRENT_TIMESTAMP", nullable: true });
  });

  it.each([
    ["mysql", "VARCHAR(255)"],
    ["postgres", "VARCHAR"],
    ["sqlite", "VARCHAR"],
  ] as const)("%s: a new VARCHAR column without a length is sent as %s", (kind, type) => {
    const l = fresh(kind);
    l.columns.push({ ...newColumn(), name: "note", _baseType: "VARCHAR" });
    expect(diffOf(l, kind).added_columns).toEqual([
      {
        name: "note", data_type: type, is_primary: false, nullable: true, is_auto_increment: false, is_unsigned: false,
        is_zerofill: false, collation: "",
      },
    ]);
  });

  it("moving the third column of four up sends it and the one it passed, each with its new neighbour", () => {
    const l = fresh();
    expect(moveColumn(l.columns, 2, -1, loadedColumns)).toBe(true);
    expect(l.columns.map((c) => c._isReordered)).toEqual([false, true, true, false]);
    expect(diffOf(l).modified_columns!.map((m) => [m.name, m.after])).toEqual([
      ["rating", "id"],
      ["title", "rating"],
    ]);
    // Back again: nothing is left to send.
    moveColumn(l.columns, 1, 1, loadedColumns);
    expect(diffOf(l)).toEqual(empty);
  });

  it("moving a column to the top sends an empty after; deleted columns are passed over", () => {
    const l = fresh();
    moveColumn(l.columns, 1, -1, loadedColumns);
    expect(diffOf(l).modified_columns!.map((m) => [m.name, m.after])).toEqual([
      ["title", ""],
      ["id", "title"],
    ]);
    const l2 = fresh();
    l2.columns = deleteRow(l2.columns, byName(l2, "rating")._id);
    moveColumn(l2.columns, 3, -1, loadedColumns);
    moveColumn(l2.columns, 3, 1, loadedColumns); // a deleted row does not move
    expect(diffOf(l2).modified_columns!.map((m) => [m.name, m.after])).toEqual([["updated", "title"]]);
    expect(diffOf(l2).dropped_columns).toEqual(["rating"]);
  });

  it("deleting a new row forgets it; deleting a loaded one drops it by its first name", () => {
    const l = fresh();
    l.indexes.push(newIndex());
    const added = l.indexes.at(-1)!;
    l.indexes = deleteRow(l.indexes, added._id);
    expect(l.indexes).toHaveLength(2);
    const ix = l.indexes[1];
    ix.name = "ix_renamed";
    touch(ix);
    l.indexes = deleteRow(l.indexes, ix._id);
    expect(diffOf(l)).toEqual({ ...empty, dropped_indexes: ["ix_title"] });
  });

  it("drops a key over several columns once", () => {
    const l = fresh();
    for (const k of l.keys.filter((k) => k.name === "fk_pair")) l.keys = deleteRow(l.keys, k._id);
    expect(diffOf(l).dropped_foreign_keys).toEqual(["fk_pair"]);
  });

  it("sends new and modified indexes and keys", () => {
    const l = fresh();
    l.indexes[1].columns = ["rating"];
    l.indexes[1].is_unique = true;
    touch(l.indexes[1]);
    l.indexes.push({ ...newIndex(), columns: ["title", "id"] });
    l.keys[0].on_delete = "CASCADE";
    touch(l.keys[0]);
    l.keys.push({ ...newForeignKey(), column: "id", referenced_table: "other", referenced_column: "oid", on_delete: "SET NULL" });
    const d = diffOf(l);
    expect(d.modified_indexes).toEqual([{ original_name: "ix_title", name: "ix_title", columns: ["rating"], is_unique: true }]);
    expect(d.added_indexes).toEqual([{ name: "new_index", columns: ["title", "id"], is_unique: false }]);
    expect(d.modified_foreign_keys).toEqual([
      { original_name: "fk_a", name: "fk_a", column: "rating", referenced_table: "ratings", referenced_column: "code", on_update: "CASCADE", on_delete: "CASCADE" },
    ]);
    expect(d.added_foreign_keys).toEqual([
      { name: "new_fk", column: "id", referenced_table: "other", referenced_column: "oid", on_update: "NO ACTION", on_delete: "SET NULL" },
    ]);
  });

  it("in create mode every row is new and goes in order", () => {
    const columns = [
      { ...newColumn(), name: "id", _baseType: "INTEGER", is_primary: true, nullable: false },
      { ...newColumn(), name: "at", _baseType: "TIMESTAMP", _length: "3", default: "now()", comment: "when" },
    ];
    const d = buildDiff({ tableName: "new t", columns, indexes: [], foreignKeys: [], kind: "postgres" });
    expect(d.table_name).toBe("new t");
    expect(d.added_columns!.map((c) => [c.name, c.data_type, c.default, c.comment])).toEqual([
      ["id", "INTEGER", undefined, undefined],
      ["at", "TIMESTAMP(3)", "now()", "when"],
    ]);
  });
});

describe("marking", () => {
  it("ticking auto increment on a second column clears it on the first and marks it", () => {
    const l = fresh();
    const rating = byName(l, "rating");
    setAutoIncrement(l.columns, rating._id, true);
    expect(l.columns.map((c) => [c.name, c.is_auto_increment, c._isModified])).toEqual([
      ["id", false, true],
      ["title", false, false],
      ["rating", true, true],
      ["updated", false, false],
    ]);
  });

  it("edits of new rows mark nothing; a deleted row stays deleted", () => {
    const l = fresh();
    const c = newColumn();
    l.columns.push(c);
    touch(c);
    expect(c._isModified).toBe(false);
    expect(hasChanges(l.columns, l.indexes, l.keys)).toBe(true);
    const loaded = l.columns[0];
    l.columns = deleteRow(l.columns, loaded._id);
    expect([loaded._isDeleted, loaded._isModified]).toEqual([true, true]);
  });
});
