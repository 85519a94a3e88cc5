// The structure editor's working lists: editable copies of the columns,
// indexes and foreign keys read from the server, each row marked new,
// modified, deleted or (columns) moved, and the schema diff built from them.
// Pure functions over plain records; the editor's state wraps them.
import { newId } from "$lib/stores/tabs.svelte";
import type { DbKind } from "$lib/sql";
import type { Column, ForeignKey, Index, ModifiedColumn, TableSchemaDiff } from "$lib/types";
import { composeType, splitType } from "./column-type";

// Marks every working row carries. `_originalName` is set on rows read from
// the server; a row without it is new.
export interface RowMarks {
  _id: string;
  _originalName?: string;
  _isNew: boolean;
  _isModified: boolean;
  _isDeleted: boolean;
}

export interface WorkingColumn extends Column, RowMarks {
  _isReordered: boolean;
  _baseType: string;
  _length: string;
}

export interface WorkingIndex extends RowMarks {
  name: string;
  columns: string[];
  is_unique: boolean;
}

export interface WorkingForeignKey extends ForeignKey, RowMarks {}

export type WorkingRow = WorkingColumn | WorkingIndex | WorkingForeignKey;

function loadedMarks(name: string): RowMarks {
  return { _id: newId(), _originalName: name, _isNew: false, _isModified: false, _isDeleted: false };
}

function newMarks(): RowMarks {
  return { _id: newId(), _isNew: true, _isModified: false, _isDeleted: false };
}

export function workingColumns(loaded: readonly Column[], kind: DbKind | undefined): WorkingColumn[] {
  return loaded.map((c) => {
    const { base, length } = splitType(c.data_type ?? "", kind);
    return {
      ...c,
      collation: c.collation ?? "",
      ...loadedMarks(c.name),
      _isReordered: false,
      _baseType: base,
      _length: length,
    };
  });
}

export function workingIndexes(loaded: readonly Index[]): WorkingIndex[] {
  return loaded.map((i) => ({ name: i.name, columns: [...(i.columns ?? [])], is_unique: i.is_unique, ...loadedMarks(i.name) }));
}

export function workingForeignKeys(loaded: readonly ForeignKey[]): WorkingForeignKey[] {
  return loaded.map((k) => ({ ...k, ...loadedMarks(k.name) }));
}

export function newColumn(): WorkingColumn {
  return {
    name: "",
    data_type: "",
    _baseType: "",
    _length: "",
    is_primary: false,
    nullable: true,
    is_auto_increment: false,
    is_unsigned: false,
    is_zerofill: false,
    collation: "",
    ...newMarks(),
    _isReordered: false,
  };
}

export function newIndex(): WorkingIndex {
  return { name: "new_index", columns: [], is_unique: false, ...newMarks() };
}

export function newForeignKey(): WorkingForeignKey {
  return {
    name: "new_fk",
    column: "",
    referenced_table: "",
    referenced_column: "",
    on_update: "NO ACTION",
    on_delete: "NO ACTION",
    ...newMarks(),
  };
}

// After an edit of a row: a row read from the server is now modified.
export function touch(row: WorkingRow): void {
  if (!row._isNew && !row._isModified) row._isModified = true;
}

// Deleting: a new row leaves the list, a loaded one is marked. Answers the
// list to keep.
export function deleteRow<T extends WorkingRow>(list: T[], id: string): T[] {
  const row = list.find((r) => r._id === id);
  if (!row) return list;
  if (row._isNew) return list.filter((r) => r._id !== id);
  row._isDeleted = true;
  row._isModified = true;
  return list;
}

// Auto increment belongs to one column: ticking it on `id` clears it on the
// others, which are then modified.
export function setAutoIncrement(columns: WorkingColumn[], id: string, on: boolean): void {
  for (const c of columns) {
    if (c._id === id) {
      if (c.is_auto_increment !== on) {
        c.is_auto_increment = on;
        touch(c);
      }
    } else if (on && c.is_auto_increment) {
      c.is_auto_increment = false;
      touch(c);
    }
  }
}

// Marks every loaded column whose place differs from its place in the
// loaded list.
export function markReordered(columns: WorkingColumn[], loaded: readonly Column[]): void {
  const loadedAt = new Map(loaded.map((c, i) => [c.name, i]));
  columns.forEach((c, i) => {
    if (c._isNew || c._originalName === undefined) return;
    const reordered = loadedAt.get(c._originalName) !== i;
    if (c._isReordered !== reordered) c._isReordered = reordered;
  });
}

// Swaps the column at `index` with its neighbour (`by` is -1 or 1); answers
// whether it moved.
export function moveColumn(columns: WorkingColumn[], index: number, by: -1 | 1, loaded: readonly Column[]): boolean {
  const other = index + by;
  if (other < 0 || other >= columns.length || columns[index]._isDeleted) return false;
  [columns[index], columns[other]] = [columns[other], columns[index]];
  markReordered(columns, loaded);
  return true;
}

export function isChanged(row: WorkingRow): boolean {
  return row._isNew || row._isModified || row._isDeleted || ("_isReordered" in row && row._isReordered);
}

export function hasChanges(columns: readonly WorkingColumn[], indexes: readonly WorkingIndex[], keys: readonly WorkingForeignKey[]): boolean {
  return columns.some(isChanged) || indexes.some(isChanged) || keys.some(isChanged);
}

// The column as the diff carries it; empty default, comment and extra are
// left out. A default read from the server as "" stays until the user
// clears the field (an empty field means no default).
function diffColumn(c: WorkingColumn, kind: DbKind | undefined): Column {
  const column: Column = {
    name: c.name,
    data_type: composeType(c._baseType, c._length, kind),
    is_primary: c.is_primary,
    nullable: c.nullable,
    is_auto_increment: c.is_auto_increment,
    is_unsigned: c.is_unsigned,
    is_zerofill: c.is_zerofill,
    collation: c.collation ?? "",
  };
  if (c.default !== undefined && c.default !== null) column.default = c.default;
  if (c.extra) column.extra = c.extra;
  if (c.comment) column.comment = c.comment;
  return column;
}

function pushOnce(list: string[], name: string): void {
  if (!list.includes(name)) list.push(name);
}

export interface DiffInput {
  tableName: string;
  columns: readonly WorkingColumn[];
  indexes: readonly WorkingIndex[];
  foreignKeys: readonly WorkingForeignKey[];
  kind: DbKind | undefined;
}

// The change set of the working lists. Unchanged rows add nothing; a
// modified row goes whole. In create mode every row is new.
export function buildDiff({ tableName, columns, indexes, foreignKeys, kind }: DiffInput): TableSchemaDiff {
  const diff: TableSchemaDiff = {
    table_name: tableName,
    new_table_name: "",
    added_columns: [],
    modified_columns: [],
    dropped_columns: [],
    added_indexes: [],
    modified_indexes: [],
    dropped_indexes: [],
    added_foreign_keys: [],
    modified_foreign_keys: [],
    dropped_foreign_keys: [],
  };

  columns.forEach((c, i) => {
    if (c._isNew) {
      diff.added_columns!.push(diffColumn(c, kind));
    } else if (c._isDeleted) {
      pushOnce(diff.dropped_columns!, c._originalName ?? c.name);
    } else if (c._isModified || c._isReordered) {
      const modified: ModifiedColumn = { original_name: c._originalName ?? c.name, ...diffColumn(c, kind) };
      if (c._isReordered) {
        let before = i - 1;
        while (before >= 0 && columns[before]._isDeleted) before--;
        modified.after = before >= 0 ? columns[before].name : "";
      }
      diff.modified_columns!.push(modified);
    }
  });

  for (const x of indexes) {
    const index = { name: x.name, columns: [...x.columns], is_unique: x.is_unique };
    if (x._isNew) diff.added_indexes!.push(index);
    else if (x._isDeleted) pushOnce(diff.dropped_indexes!, x._originalName ?? x.name);
    else if (x._isModified) diff.modified_indexes!.push({ original_name: x._originalName ?? x.name, ...index });
  }

  for (const k of foreignKeys) {
    const key: ForeignKey = {
      name: k.name,
      column: k.column,
      referenced_table: k.referenced_table,
      referenced_column: k.referenced_column,
      on_update: k.on_update,
      on_delete: k.on_delete,
    };
    if (k._isNew) diff.added_foreign_keys!.push(key);
    else if (k._isDeleted) pushOnce(diff.dropped_foreign_keys!, k._originalName ?? k.name);
    else if (k._isModified) diff.modified_foreign_keys!.push({ original_name: k._originalName ?? k.name, ...key });
  }
  return diff;
}
