// The ALTER script for a SQLite table. What SQLite changes in place (a
// table or column rename, an added column, a dropped column that nothing
// else uses, index changes) is written as its ALTER TABLE and index
// statements; anything else rebuilds the table: a new table with the whole
// new definition, the rows copied, the old table dropped and the new one
// renamed, its indexes, triggers and the views and triggers that name it
// made again, and the foreign keys checked before the commit.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "core/model/column.hpp"
#include "core/model/table_schema_diff.hpp"

namespace morvane {

// A table as the file holds it, which a rebuild needs whole.
struct SqliteTableSchema {
  struct IndexEntry {
    std::string name;
    std::string sql;  // empty for the indexes of UNIQUE and PRIMARY KEY constraints
    std::vector<std::string> columns;
  };
  // One row of PRAGMA foreign_key_list: a key of several columns has a row
  // per column, all with its id.
  struct ForeignKeyRow {
    int64_t id = 0;
    std::string table;
    std::string from;
    std::string to;
  };
  // A view or trigger, with its CREATE statement.
  struct Object {
    std::string type;
    std::string name;
    std::string table;  // the table a trigger is on; the view itself for a view
    std::string sql;
  };

  std::string name;
  std::string sql;  // its CREATE TABLE statement; empty when there is no such table
  std::vector<Column> columns;
  std::vector<IndexEntry> indexes;
  std::vector<ForeignKeyRow> foreign_keys;
  // Every view and trigger of the schema, in the order they were made.
  std::vector<Object> objects;
  // Every table of the schema (for a free name for the rebuild's new table).
  std::vector<std::string> tables;
  // The tables whose foreign keys reference this one.
  std::vector<std::string> referencing_tables;
};

// The script that turns `table` into what the diff describes. Fails only
// when a rebuild is needed and the table's definition cannot be read.
Result<std::string> SqliteAlterTableScript(const SqliteTableSchema& table, TableSchemaDiff diff);

}  // namespace morvane
