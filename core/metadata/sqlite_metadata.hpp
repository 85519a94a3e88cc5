// SQLite: the catalogue from the pragmas of a schema of the open file
// (sqlite_catalog.cpp), DDL (sqlite_ddl.cpp). Databases are the file's
// schemas, so the database administration statements are refused.
#pragma once

#include "core/metadata/metadata.hpp"

namespace morvane {

class SqliteMetadata final : public Metadata {
 public:
  db::DriverKind kind() const override { return db::DriverKind::kSqlite; }

  Result<std::vector<Database>> ListDatabases(db::Pool& pool) const override;
  Result<std::vector<Table>> ListTables(db::Pool& pool, const std::string& database) const override;
  Result<std::vector<Column>> ListColumns(db::Pool& pool, const std::string& database,
                                          const std::string& table) const override;
  Result<std::vector<Index>> ListIndexes(db::Pool& pool, const std::string& database,
                                         const std::string& table) const override;
  Result<std::vector<ForeignKey>> ListForeignKeys(db::Pool& pool, const std::string& database,
                                                  const std::string& table) const override;
  // The built-in collations; no query.
  Result<std::vector<std::string>> ListCollations(db::Pool& pool) const override;
  Result<std::string> TableDDL(db::Pool& pool, const std::string& database,
                               const std::string& table) const override;

  Result<std::string> GenerateCreateTableSQL(std::string_view database,
                                             TableSchemaDiff diff) const override;
  // What SQLite does in place (renames, added columns, a dropped column no
  // key or index uses, index changes) as its statements; anything else
  // rebuilds the table, which needs its definition: without the pool that
  // fails with "table ... was not found".
  Result<std::string> GenerateAlterTableSQL(std::string_view database,
                                            TableSchemaDiff diff) const override;
  // Reads the table's definition, indexes, keys and the views and triggers
  // of its schema, then answers the script (sqlite_alter_table.hpp).
  Result<std::string> GenerateAlterTableSQL(db::Pool& pool, std::string_view database,
                                            TableSchemaDiff diff) const override;

  Result<std::string> CreateDatabaseSQL(std::string_view name,
                                        std::string_view collation) const override;
  Result<std::string> DropDatabaseSQL(std::string_view name) const override;
  Result<std::vector<std::string>> EditDatabaseSQL(std::string_view current_name,
                                                   std::string_view new_name,
                                                   std::string_view collation) const override;
};

}  // namespace morvane
