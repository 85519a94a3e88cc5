// SQL the interface writes itself: quoting, the table-data SELECT and the
// statements that save row edits. Pure functions; nothing here talks to the
// backend.
export { dbKind, type DbKind } from "./kind";
export {
  exactNumberText,
  isDecimalType,
  isIntegerType,
  quoteIdent,
  quoteLiteral,
  quoteTable,
  quoteText,
  SqlBuildError,
  type SqlValue,
  type TableRef,
} from "./quote";
export {
  FILTER_OPERATORS,
  tableSelectSql,
  type FilterOperator,
  type TableFilter,
  type TableSelect,
  type TableSort,
} from "./table-select";
export { deleteRowSql, insertRowSql, keyColumns, keyOfRow, updateRowSql, type ColumnValue } from "./row-edit";
