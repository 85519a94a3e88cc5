#include "core/metadata/metadata.hpp"

#include "core/metadata/catalog.hpp"
#include "core/metadata/ddl.hpp"

namespace morvane {

using db::DriverKind;

Result<std::string> Catalog::GenerateAlterTableSQL(db::Pool& pool, const std::string& database,
                                                   TableSchemaDiff diff) {
  switch (pool.kind()) {
    case DriverKind::kMysql: return MysqlGenerateAlterTableSQL(database, std::move(diff));
    case DriverKind::kPostgres: return PostgresGenerateAlterTableSQL(std::move(diff));
    case DriverKind::kSqlite: return SqliteGenerateAlterTableSQL(std::move(diff));
  }
  return std::string();
}

Result<std::string> Catalog::GenerateCreateTableSQL(db::Pool& pool, const std::string& database,
                                                    TableSchemaDiff diff) {
  switch (pool.kind()) {
    case DriverKind::kMysql: return MysqlGenerateCreateTableSQL(database, std::move(diff));
    case DriverKind::kPostgres: return PostgresGenerateCreateTableSQL(std::move(diff));
    case DriverKind::kSqlite: return SqliteGenerateCreateTableSQL(std::move(diff));
  }
  return std::string();
}

Result<std::vector<std::string>> Catalog::ListCollations(db::Pool& pool) {
  switch (pool.kind()) {
    case DriverKind::kMysql: return MysqlListCollations(pool);
    case DriverKind::kPostgres: return PostgresListCollations(pool);
    case DriverKind::kSqlite: return std::vector<std::string>{"BINARY", "NOCASE", "RTRIM"};
  }
  return {};
}

Result<std::vector<Column>> Catalog::ListColumns(db::Pool& pool, const std::string& database,
                                                 const std::string& table) {
  switch (pool.kind()) {
    case DriverKind::kMysql: return MysqlListColumns(pool, database, table);
    case DriverKind::kPostgres: return PostgresListColumns(pool, database, table);
    case DriverKind::kSqlite: return SqliteListColumns(pool, database, table);
  }
  return {};
}

Result<std::vector<Database>> Catalog::ListDatabases(db::Pool& pool) {
  switch (pool.kind()) {
    case DriverKind::kMysql: return MysqlListDatabases(pool);
    case DriverKind::kPostgres: return PostgresListDatabases(pool);
    case DriverKind::kSqlite: return SqliteListDatabases(pool);
  }
  return {};
}

Result<std::vector<ForeignKey>> Catalog::ListForeignKeys(db::Pool& pool,
                                                         const std::string& database,
                                                         const std::string& table) {
  switch (pool.kind()) {
    case DriverKind::kMysql: return MysqlListForeignKeys(pool, database, table);
    case DriverKind::kPostgres: return PostgresListForeignKeys(pool, table, database);
    case DriverKind::kSqlite: return SqliteListForeignKeys(pool, database, table);
  }
  return {};
}

Result<std::vector<Index>> Catalog::ListIndexes(db::Pool& pool, const std::string& database,
                                                const std::string& table) {
  switch (pool.kind()) {
    case DriverKind::kMysql: return MysqlListIndexes(pool, database, table);
    case DriverKind::kPostgres: return PostgresListIndexes(pool, table);
    case DriverKind::kSqlite: return SqliteListIndexes(pool, database, table);
  }
  return {};
}

Result<std::vector<Table>> Catalog::ListTables(db::Pool& pool, const std::string& database) {
  switch (pool.kind()) {
    case DriverKind::kMysql: return MysqlListTables(pool, database);
    case DriverKind::kPostgres: return PostgresListTables(pool, database);
    case DriverKind::kSqlite: return SqliteListTables(pool, database);
  }
  return {};
}

}  // namespace morvane
