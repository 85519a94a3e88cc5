// PostgreSQL: the catalogue from information_schema and pg_catalog of the
// database the pool is connected to (postgres_catalog.cpp), DDL and
// administration statements (postgres_ddl.cpp).
#pragma once

#include "core/metadata/metadata.hpp"

namespace morvane {

class PostgresMetadata final : public Metadata {
 public:
  db::DriverKind kind() const override { return db::DriverKind::kPostgres; }

  Result<std::vector<Database>> ListDatabases(db::Pool& pool) const override;
  Result<std::vector<Table>> ListTables(db::Pool& pool, const std::string& database) const override;
  Result<std::vector<Column>> ListColumns(db::Pool& pool, const std::string& database,
                                          const std::string& table) const override;
  // The indexes of the tables of that name in the connected database.
  Result<std::vector<Index>> ListIndexes(db::Pool& pool, const std::string& database,
                                         const std::string& table) const override;
  Result<std::vector<ForeignKey>> ListForeignKeys(db::Pool& pool, const std::string& database,
                                                  const std::string& table) const override;
  Result<std::vector<std::string>> ListCollations(db::Pool& pool) const override;
  Result<std::string> TableDDL(db::Pool& pool, const std::string& database,
                               const std::string& table) const override;

  Result<std::string> GenerateCreateTableSQL(std::string_view database,
                                             TableSchemaDiff diff) const override;
  // Table rename, column renames, one ALTER TABLE, identity restarts, index
  // statements and comments, in that order; names unqualified. Defaults are
  // quoted unless they read as SQL the catalogue answers (a cast literal, a
  // call, the current time). Fails with kTableNameRequiredMessage when
  // table_name is empty.
  Result<std::string> GenerateAlterTableSQL(std::string_view database,
                                            TableSchemaDiff diff) const override;

  // The collation goes in as LC_COLLATE and LC_CTYPE.
  Result<std::string> CreateDatabaseSQL(std::string_view name,
                                        std::string_view collation) const override;
  Result<std::string> DropDatabaseSQL(std::string_view name) const override;
  // Renames; a collation change is refused before anything runs, so a
  // refused call leaves the database as it was.
  Result<std::vector<std::string>> EditDatabaseSQL(std::string_view current_name,
                                                   std::string_view new_name,
                                                   std::string_view collation) const override;
};

}  // namespace morvane
