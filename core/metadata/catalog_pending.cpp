// Catalogue functions answer empty lists until the per-kind catalogues land.
#include "core/metadata/catalog.hpp"

namespace morvane {

// The braces build a default Result, and the pool parameter is unnamed, so no query runs and a
// broken connection cannot make the call fail. The caller gets the same answer as from a server
// with nothing to list, not an error.
Result<std::vector<Database>> MysqlListDatabases(db::Pool&) { return {}; }
// The strings stay unnamed because nothing reads them, but they belong to the signature the
// callers link against.
Result<std::vector<Table>> MysqlListTables(db::Pool&, const std::string&) { return {}; }
Result<std::vector<Column>> MysqlListColumns(db::Pool&, const std::string&, const std::string&) {
  return {};
}
Result<std::vector<Index>> MysqlListIndexes(db::Pool&, const std::string&, const std::string&) {
  return {};
}
Result<std::vector<ForeignKey>> MysqlListForeignKeys(db::Pool&, const std::string&,
                                                     const std::string&) {
  return {};
}
Result<std::vector<std::string>> MysqlListCollations(db::Pool&) { return {}; }

Result<std::vector<Database>> PostgresListDatabases(db::Pool&) { return {}; }
Result<std::vector<Table>> PostgresListTables(db::Pool&, const std::string&) { return {}; }
Result<std::vector<Column>> PostgresListColumns(db::Pool&, const std::string&,
                                                const std::string&) {
  return {};
}
// Takes one name where the MySQL and SQLite counterparts take two. A definition that differs from
// its declaration becomes a separate overload, and callers then fail to link.
Result<std::vector<Index>> PostgresListIndexes(db::Pool&, const std::string&) { return {}; }
Result<std::vector<ForeignKey>> PostgresListForeignKeys(db::Pool&, const std::string&,
                                                        const std::string&) {
  return {};
}
Result<std::vector<std::string>> PostgresListCollations(db::Pool&) { return {}; }

Result<std::vector<Database>> SqliteListDatabases(db::Pool&) { return {}; }
Result<std::vector<Table>> SqliteListTables(db::Pool&, const std::string&) { return {}; }
Result<std::vector<Column>> SqliteListColumns(db::Pool&, const std::string&, const std::string&) {
  return {};
}
Result<std::vector<Index>> SqliteListIndexes(db::Pool&, const std::string&, const std::string&) {
  return {};
}
Result<std::vector<ForeignKey>> SqliteListForeignKeys(db::Pool&, const std::string&,
                                                      const std::string&) {
  return {};
}

}  // namespace morvane
