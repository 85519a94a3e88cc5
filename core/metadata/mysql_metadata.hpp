// MySQL and MariaDB: the catalogue from information_schema
// (mysql_catalog.cpp), DDL and administration statements (mysql_ddl.cpp).
#pragma once

#include "core/metadata/metadata.hpp"

namespace morvane {

class MysqlMetadata final : public Metadata {
 public:
  db::DriverKind kind() const override { return db::DriverKind::kMysql; }

  Result<std::vector<Database>> ListDatabases(db::Pool& pool) const override;
  Result<std::vector<Table>> ListTables(db::Pool& pool, const std::string& database) const override;
  Result<std::vector<Column>> ListColumns(db::Pool& pool, const std::string& database,
                                          const std::string& table) const override;
  Result<std::vector<Index>> ListIndexes(db::Pool& pool, const std::string& database,
                                         const std::string& table) const override;
  Result<std::vector<ForeignKey>> ListForeignKeys(db::Pool& pool, const std::string& database,
                                                  const std::string& table) const override;
  Result<std::vector<std::string>> ListCollations(db::Pool& pool) const override;
  Result<std::string> TableDDL(db::Pool& pool, const std::string& database,
                               const std::string& table) const override;

  Result<std::string> GenerateCreateTableSQL(std::string_view database,
                                             TableSchemaDiff diff) const override;
  // An optional RENAME TABLE and one ALTER TABLE carrying every other
  // change, table references qualified with the database; the old
  // definitions of modified foreign keys are dropped by an ALTER TABLE of
  // their own before it. Defaults are quoted except the current time. Fails
  // with kTableNameRequiredMessage when table_name is empty.
  Result<std::string> GenerateAlterTableSQL(std::string_view database,
                                            TableSchemaDiff diff) const override;
  // Each DDL statement commits by itself.
  bool TransactionalDdl() const override { return false; }

  // The collation goes in as COLLATE, unquoted as MySQL reads it, so one
  // that is not a plain name (letters, digits, underscores) is refused.
  Result<std::string> CreateDatabaseSQL(std::string_view name,
                                        std::string_view collation) const override;
  Result<std::string> DropDatabaseSQL(std::string_view name) const override;
  // MySQL cannot rename a database: a new name is refused.
  Result<std::vector<std::string>> EditDatabaseSQL(std::string_view current_name,
                                                   std::string_view new_name,
                                                   std::string_view collation) const override;
  // RENAME TABLE.
  std::string RenameTableSQL(std::string_view current_name,
                             std::string_view new_name) const override;
};

}  // namespace morvane
