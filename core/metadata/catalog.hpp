// The catalogue functions of each database kind: what databases, tables,
// columns, indexes, foreign keys and collations a server reports, read on a
// pool handle under a background context. Safe from any thread.
#pragma once

#include <string>
#include <vector>

#include "base/result.hpp"
#include "core/model/column.hpp"
#include "core/model/database.hpp"
#include "core/model/foreign_key.hpp"
#include "core/model/index.hpp"
#include "dbal/pool.hpp"

namespace morvane {

// A Result holds either the list or an Error, so a caller must test it before using the list. The
// pool is passed by reference and has to stay alive until the call returns.
Result<std::vector<Database>> MysqlListDatabases(db::Pool& pool);
Result<std::vector<Table>> MysqlListTables(db::Pool& pool, const std::string& database);
Result<std::vector<Column>> MysqlListColumns(db::Pool& pool, const std::string& database,
                                             const std::string& table);
Result<std::vector<Index>> MysqlListIndexes(db::Pool& pool, const std::string& database,
                                            const std::string& table);
Result<std::vector<ForeignKey>> MysqlListForeignKeys(db::Pool& pool, const std::string& database,
                                                     const std::string& table);
Result<std::vector<std::string>> MysqlListCollations(db::Pool& pool);

Result<std::vector<Database>> PostgresListDatabases(db::Pool& pool);
Result<std::vector<Table>> PostgresListTables(db::Pool& pool, const std::string& database);
Result<std::vector<Column>> PostgresListColumns(db::Pool& pool, const std::string& database,
                                                const std::string& table);
// Takes no database name, unlike the MySQL and SQLite versions, so among the arguments only the
// pool can determine which database is meant.
Result<std::vector<Index>> PostgresListIndexes(db::Pool& pool, const std::string& table);
// The table comes before the database here, the reverse of the MySQL and SQLite functions. Both
// are strings, so a call with the two swapped still compiles.
Result<std::vector<ForeignKey>> PostgresListForeignKeys(db::Pool& pool, const std::string& table,
                                                        const std::string& database);
Result<std::vector<std::string>> PostgresListCollations(db::Pool& pool);

// The SQLite functions take a schema where the MySQL ones take a database. No collation function
// is declared for this kind, so code that chooses by kind needs its own answer there.
Result<std::vector<Database>> SqliteListDatabases(db::Pool& pool);
Result<std::vector<Table>> SqliteListTables(db::Pool& pool, const std::string& schema);
Result<std::vector<Column>> SqliteListColumns(db::Pool& pool, const std::string& schema,
                                              const std::string& table);
Result<std::vector<Index>> SqliteListIndexes(db::Pool& pool, const std::string& schema,
                                             const std::string& table);
Result<std::vector<ForeignKey>> SqliteListForeignKeys(db::Pool& pool, const std::string& schema,
                                                      const std::string& table);

}  // namespace morvane
