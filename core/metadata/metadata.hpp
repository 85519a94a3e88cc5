// What differs between the database kinds outside the drivers: the
// catalogue (databases, tables, columns, indexes, foreign keys and
// collations a server reports), the DDL generated from a table design, and
// the statements behind database and table administration. One class per
// kind implements it (mysql_metadata.hpp, postgres_metadata.hpp,
// sqlite_metadata.hpp); MetadataOf picks the one for a pool's kind.
//
// The classes hold no state and are safe from any thread. Catalogue calls
// run on the given pool under a background context, so a tab's cancel never
// reaches them; every name goes in as a bound parameter. The DDL and
// administration calls are text builders (SQLite's ALTER script also reads
// the table's definition, which a rebuild carries over): names are quoted with
// QuoteIdentifier, comments and defaults written between single quotes with
// QuoteLiteral; data types, extra texts, MySQL collations, referential
// actions and unquoted defaults are SQL fragments chosen by the user and go
// in unchanged. Every argument list names the database before the table.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "core/model/column.hpp"
#include "core/model/database.hpp"
#include "core/model/foreign_key.hpp"
#include "core/model/index.hpp"
#include "core/model/table_schema_diff.hpp"
#include "dbal/pool.hpp"

namespace morvane {

// Error texts of the DDL generators.
inline constexpr const char* kEmptyTableNameMessage = "table name cannot be empty";
inline constexpr const char* kTableNameRequiredMessage = "table name is required";

// Refusals of the administration statements.
inline constexpr const char* kCreateDatabaseSqliteMessage =
    "creating database is not supported for SQLite";
inline constexpr const char* kDropDatabaseSqliteMessage =
    "dropping database is not supported for SQLite";
inline constexpr const char* kEditDatabaseSqliteMessage =
    "editing database is not supported for SQLite";
inline constexpr const char* kMysqlRenameDatabaseMessage =
    "renaming database is not natively supported in MySQL";
inline constexpr const char* kPostgresCollationMessage =
    "changing collation of an existing database is not directly supported in PostgreSQL via "
    "simple ALTER";
inline constexpr const char* kInvalidCollationMessage = "invalid collation name";

class Metadata {
 public:
  virtual ~Metadata() = default;

  virtual db::DriverKind kind() const = 0;

  // ---- Catalogue, read on the pool. For SQLite the database is a schema
  // of the open file ("main" or an attached one); elsewhere the pool is
  // connected to the database named.
  virtual Result<std::vector<Database>> ListDatabases(db::Pool& pool) const = 0;
  virtual Result<std::vector<Table>> ListTables(db::Pool& pool,
                                                const std::string& database) const = 0;
  virtual Result<std::vector<Column>> ListColumns(db::Pool& pool, const std::string& database,
                                                  const std::string& table) const = 0;
  virtual Result<std::vector<Index>> ListIndexes(db::Pool& pool, const std::string& database,
                                                 const std::string& table) const = 0;
  virtual Result<std::vector<ForeignKey>> ListForeignKeys(db::Pool& pool,
                                                          const std::string& database,
                                                          const std::string& table) const = 0;
  virtual Result<std::vector<std::string>> ListCollations(db::Pool& pool) const = 0;
  // The statements that create the table (or view) as it is now, each
  // ending in ";", blank lines between them: MySQL's SHOW CREATE TABLE;
  // SQLite's stored SQL of the table and of its indexes and triggers;
  // PostgreSQL's table with its constraints, then its other indexes,
  // triggers and comments, composed from the catalogue. Fails with
  // "table not found: NAME" when there is none.
  virtual Result<std::string> TableDDL(db::Pool& pool, const std::string& database,
                                       const std::string& table) const = 0;

  // ---- DDL, for the user to review before it is applied.
  // CREATE TABLE from table_name and the added columns, indexes and foreign
  // keys; the other lists are ignored. Fails with kEmptyTableNameMessage
  // when table_name is empty. Only MySQL qualifies the table with the
  // database.
  virtual Result<std::string> GenerateCreateTableSQL(std::string_view database,
                                                     TableSchemaDiff diff) const = 0;
  // The statements that turn the table as it was into the design (each
  // kind's class says how). A diff without changes answers "".
  virtual Result<std::string> GenerateAlterTableSQL(std::string_view database,
                                                    TableSchemaDiff diff) const = 0;
  // The same for a table of the pool's database. A kind whose script
  // depends on how the table is defined now (SQLite rebuilds tables) reads
  // that here; the others answer the text builder's script.
  virtual Result<std::string> GenerateAlterTableSQL(db::Pool& pool, std::string_view database,
                                                    TableSchemaDiff diff) const {
    (void)pool;
    return GenerateAlterTableSQL(database, std::move(diff));
  }
  // Whether DDL runs inside a transaction, so that a failing schema script
  // can be rolled back whole.
  virtual bool TransactionalDdl() const { return true; }

  // ---- Administration statements, each ending in ";". The engine runs
  // what they answer, in order, and stops at the first failure; a refusal
  // comes before anything runs.
  // CREATE DATABASE, with the collation when it is not empty.
  virtual Result<std::string> CreateDatabaseSQL(std::string_view name,
                                                std::string_view collation) const = 0;
  virtual Result<std::string> DropDatabaseSQL(std::string_view name) const = 0;
  // The statements that give a database a new name and collation; none
  // when nothing changes.
  virtual Result<std::vector<std::string>> EditDatabaseSQL(std::string_view current_name,
                                                           std::string_view new_name,
                                                           std::string_view collation) const = 0;
  // DROP TABLE, unqualified: it runs on a pool connected to the table's
  // database.
  std::string DropTableSQL(std::string_view table) const;
  // ALTER TABLE ... RENAME TO, unqualified.
  virtual std::string RenameTableSQL(std::string_view current_name,
                                     std::string_view new_name) const;
};

// The kind's one instance, which lives as long as the program.
const Metadata& MetadataOf(db::DriverKind kind);

}  // namespace morvane
