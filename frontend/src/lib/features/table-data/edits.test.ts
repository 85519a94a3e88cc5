import { describe, expect, it } from "vitest";
import type { CellValue, Column } from "$lib/types";
import { readRow, TableEdits, type EditValue } from "./edits.svelte";
import { planSave } from "./save";

const col = (name: string, data_type: string, is_primary = false): Column => ({
  name,
  data_type,
  nullable: true,
  is_primary,
  is_auto_increment: false,
  is_unsigned: false,
  is_zerofill: false,
});

const columns = [col("id", "bigint", true), col("name", "varchar(20)"), col("note", "text"), col("n", "int")];
const key = columns.filter((c) => c.is_primary);
const names = columns.map((c) => c.name);
const row = (...values: CellValue[]) => readRow(key, names, values)!;

describe("committing a cell", () => {
  // [value read, text committed, recorded edit or undefined for none]
  it.each<[CellValue, EditValue, EditValue | undefined]>([
    ["Ann", "Ann", undefined],
    ["Ann", "Bob", "Bob"],
    ["Ann", "", ""],
    ["Ann", null, null],
    [null, "", undefined],
    [null, "null", undefined],
    [null, null, undefined],
    [null, "x", "x"],
    [7, "7", undefined],
    [7, "07", "07"],
    [true, "true", undefined],
    ["9007199254740993", "9007199254740993", undefined],
  ])("%j ← %j", (read, text, recorded) => {
    const edits = new TableEdits();
    const r = row(1, read, null, null);
    edits.setCell(r, "name", text);
    expect(edits.changeOf(r.id, "name")).toEqual(recorded === undefined ? undefined : { value: recorded });
    expect(edits.pending).toBe(recorded !== undefined);
  });

  it("drops a row's entry when its last edit is typed back", () => {
    const edits = new TableEdits();
    const r = row(1, "Ann", "x", 3);
    edits.setCell(r, "name", "Bob");
    edits.setCell(r, "note", "y");
    edits.setCell(r, "name", "Ann");
    expect([...edits.rows.get(r.id)!.changes]).toEqual([["note", "y"]]);
    edits.setCell(r, "note", "x");
    expect(edits.pending).toBe(false);
  });

  it("knows rows by their key, not their place: a big key stays apart from its rounded neighbour", () => {
    const edits = new TableEdits();
    const a = row("9007199254740992", "a", null, null);
    const b = row("9007199254740993", "b", null, null);
    expect(a.id).not.toBe(b.id);
    edits.setCell(b, "name", "B");
    expect(edits.changeOf(a.id, "name")).toBeUndefined();
    expect(edits.changeOf(b.id, "name")).toEqual({ value: "B" });
  });

  it("has no identity for rows of a table without a key", () => {
    expect(readRow([], names, [1, "a", null, null])).toBeUndefined();
    expect(readRow(key, ["name"], ["a"])).toBeUndefined();
  });
});

describe("deleting and adding rows", () => {
  it("marks rows, drops their edits, and takes the mark back when all are marked", () => {
    const edits = new TableEdits();
    const [a, b] = [row(1, "a", null, null), row(2, "b", null, null)];
    edits.setCell(a, "name", "A");
    edits.toggleDelete([a]);
    expect(edits.isDeleted(a.id)).toBe(true);
    expect(edits.changeOf(a.id, "name")).toBeUndefined();
    edits.setCell(a, "name", "ignored");
    expect(edits.changeOf(a.id, "name")).toBeUndefined();
    edits.toggleDelete([a, b]);
    expect(edits.deletedCount).toBe(2);
    edits.toggleDelete([a, b]);
    expect(edits.pending).toBe(false);
  });

  it("keeps new rows newest first; an empty text leaves a column to its default", () => {
    const edits = new TableEdits();
    const first = edits.addRow("r1");
    const second = edits.addRow("r2");
    expect(edits.newRows.map((r) => r.id)).toEqual([second, first]);
    edits.setNewValue(first, "name", "x");
    edits.setNewValue(first, "note", null);
    edits.setNewValue(first, "name", "");
    expect([...edits.newRows[1].values]).toEqual([["note", null]]);
    edits.removeNewRow(second);
    edits.discard();
    expect(edits.pending).toBe(false);
  });
});

describe("planSave", () => {
  it("deletes, then updates in column order, then inserts non-empty new rows, each bound to one row", () => {
    const edits = new TableEdits();
    const a = row(7, "Ann", null, 1);
    const big = row("9007199254740993", "b", null, null);
    edits.setCell(a, "note", "it's \\ here");
    edits.setCell(a, "name", null);
    edits.toggleDelete([big]);
    edits.addRow("empty");
    const filled = edits.addRow("new");
    edits.setNewValue(filled, "n", "42");
    edits.setNewValue(filled, "name", "Bob");
    const plan = planSave("mysql", "t", columns, edits.rows.values(), edits.newRows);
    // What runs: placeholders with typed values beside them; the literal
    // form is only for reading.
    expect(plan).toEqual([
      {
        sql: "DELETE FROM `t` WHERE `id` = ?;",
        params: [{ type: "integer", value: "9007199254740993" }],
        text: "DELETE FROM `t` WHERE `id` = 9007199254740993;",
        rows: 1,
        what: "the row id = 9007199254740993",
        rowId: big.id,
      },
      {
        sql: "UPDATE `t` SET `name` = ?, `note` = ? WHERE `id` = ?;",
        params: [{ type: "null" }, { type: "text", value: "it's \\ here" }, { type: "integer", value: 7 }],
        text: "UPDATE `t` SET `name` = NULL, `note` = 'it''s \\\\ here' WHERE `id` = 7;",
        rows: 1,
        what: "the row id = 7",
        rowId: a.id,
      },
      {
        sql: "INSERT INTO `t` (`name`, `n`) VALUES (?, ?);",
        params: [{ type: "text", value: "Bob" }, { type: "integer", value: "42" }],
        text: "INSERT INTO `t` (`name`, `n`) VALUES ('Bob', 42);",
        rows: 1,
        what: "a new row",
        newRowId: filled,
      },
    ]);
    const pg = planSave("postgres", "t", columns, edits.rows.values(), [])[1];
    expect(pg.sql).toBe(`UPDATE "t" SET "name" = $1, "note" = $2 WHERE "id" = $3;`);
    expect(pg.text).toBe(`UPDATE "t" SET "name" = NULL, "note" = 'it''s \\ here' WHERE "id" = 7;`);
  });

  it("finds an edited key by its old value, and refuses a save where a new key is another edited row's old one", () => {
    const edits = new TableEdits();
    const a = row(1, "a", null, null);
    const b = row(2, "b", null, null);
    edits.setCell(a, "id", "5");
    expect(planSave("sqlite", "t", columns, edits.rows.values(), []).map((s) => s.text)).toEqual([
      `UPDATE "t" SET "id" = 5 WHERE "id" = 1;`,
    ]);
    edits.setCell(a, "id", "2");
    edits.setCell(b, "name", "B");
    expect(() => planSave("sqlite", "t", columns, edits.rows.values(), [])).toThrow(/the row id = 1 is given the key of the row id = 2/);
  });

  it("uses every part of a composite key, NULL parts with IS NULL", () => {
    const composite = [col("a", "int", true), col("b", "varchar(5)", true), col("v", "text")];
    const r = readRow(composite.slice(0, 2), ["a", "b", "v"], [1, null, "x"])!;
    const edits = new TableEdits();
    edits.setCell(r, "v", "y");
    const [update] = planSave("postgres", "t", composite, edits.rows.values(), []);
    expect(update.sql).toBe(`UPDATE "t" SET "v" = $1 WHERE "a" = $2 AND "b" IS NULL;`);
    expect(update.params).toEqual([{ type: "text", value: "y" }, { type: "integer", value: 1 }]);
  });
});

describe("a failed save, as the user reads it", () => {
  const plan = [
    { sql: "DELETE FROM `t` WHERE `id` = ?;", text: "DELETE FROM `t` WHERE `id` = 1;", rows: 1, what: "the row id = 1", rowId: "[1]" },
    { sql: "INSERT INTO `t` (`id`) VALUES (?);", text: "INSERT INTO `t` (`id`) VALUES (1);", rows: 1, what: "a new row" },
  ];
  it.each([
    [0, "changed 0 rows instead of 1 row", "The row id = 1 no longer matches a row in the table", /changed or deleted since it was read/],
    [0, "changed 2 rows instead of 1 row", "The row id = 1 matches 2 rows in the table", /does not tell them apart/],
    [1, "Duplicate entry '1' for key 'PRIMARY'", "Duplicate entry '1' for key 'PRIMARY'", /failed: INSERT INTO `t`/],
    [2, "could not serialize access", "could not serialize access", /failed: COMMIT$/],
  ])("statement %i: %s", async (at, error, title, description) => {
    const { failureMessage } = await import("./saveEdits");
    const message = failureMessage(plan, at, error);
    expect(message.title).toBe(title);
    expect(message.description).toMatch(description);
    expect(message.description).toMatch(/Nothing was saved/);
  });
});
