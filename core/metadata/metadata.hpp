#pragma once

#include <string>
#include <vector>

#include "base/result.hpp"
#include "core/model/column.hpp"
#include "core/model/database.hpp"
#include "core/model/foreign_key.hpp"
#include "core/model/index.hpp"
#include "core/model/table_schema_diff.hpp"
#include "dbal/pool.hpp"

namespace morvane {

// Catalogue listing and DDL generation for the database kind of a pool
// handle. Listings run on the given handle under a background context, so a
// tab's cancel never reaches them. Safe from any thread.
class Metadata {
 public:
  virtual ~Metadata() = default;
  virtual Result<std::string> GenerateAlterTableSQL(db::Pool& pool, const std::string& database,
                                                    TableSchemaDiff diff) = 0;
  virtual Result<std::string> GenerateCreateTableSQL(db::Pool& pool, const std::string& database,
                                                     TableSchemaDiff diff) = 0;
  virtual Result<std::vector<std::string>> ListCollations(db::Pool& pool) = 0;
  virtual Result<std::vector<Column>> ListColumns(db::Pool& pool, const std::string& database,
                                                  const std::string& table) = 0;
  virtual Result<std::vector<Database>> ListDatabases(db::Pool& pool) = 0;
  virtual Result<std::vector<ForeignKey>> ListForeignKeys(db::Pool& pool,
                                                          const std::string& database,
                                                          const std::string& table) = 0;
  virtual Result<std::vector<Index>> ListIndexes(db::Pool& pool, const std::string& database,
                                                 const std::string& table) = 0;
  virtual Result<std::vector<Table>> ListTables(db::Pool& pool, const std::string& database) = 0;
};

// The one implementation: holds no state and calls the functions of the
// handle's kind (catalog.hpp, ddl.hpp).
class Catalog : public Metadata {
 public:
  Result<std::string> GenerateAlterTableSQL(db::Pool& pool, const std::string& database,
                                            TableSchemaDiff diff) override;
  Result<std::string> GenerateCreateTableSQL(db::Pool& pool, const std::string& database,
                                             TableSchemaDiff diff) override;
  Result<std::vector<std::string>> ListCollations(db::Pool& pool) override;
  Result<std::vector<Column>> ListColumns(db::Pool& pool, const std::string& database,
                                          const std::string& table) override;
  Result<std::vector<Database>> ListDatabases(db::Pool& pool) override;
  Result<std::vector<ForeignKey>> ListForeignKeys(db::Pool& pool, const std::string& database,
                                                  const std::string& table) override;
  Result<std::vector<Index>> ListIndexes(db::Pool& pool, const std::string& database,
                                         const std::string& table) override;
  Result<std::vector<Table>> ListTables(db::Pool& pool, const std::string& database) override;
};

}  // namespace morvane
