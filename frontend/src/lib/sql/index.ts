// SQL the interface writes itself: quoting, the table-data SELECT and the
// statements that save row edits. Pure functions; nothing here talks to the
// backend.
export { dbKind, type DbKind } from "./kind";
export {
  bound,
  boundParam,
  exactNumberText,
  isDecimalType,
  isIntegerType,
  literalWriter,
  paramWriter,
  quoteIdent,
  quoteLiteral,
  quoteTable,
  quoteText,
  SqlBuildError,
  type BoundParam,
  type BoundStatement,
  type SqlValue,
  type TableRef,
  type ValueWriter,
} from "./quote";
export {
  FILTER_OPERATORS,
  tableCountSql,
  tableEstimateSql,
  tableSelectSql,
  type FilterOperator,
  type TableFilter,
  type TableSelect,
  type TableSort,
} from "./table-select";
export { deleteRowSql, inexactKeyColumn, insertRowSql, keyColumns, keyOfRow, updateRowSql, type ColumnValue } from "./row-edit";
