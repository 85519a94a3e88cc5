// The schema calls the interface addresses by connection id rather than by
// pool: catalogue lists, schema-change previews and their application, and
// database and table administration. Each turns the id into the
// connection's configuration, reaches that configuration's pool through
// the Engine and calls the Engine with the pool's key; the database to work
// on goes to the Engine, which reaches that database's pool itself.
//
// Safe from any thread; holds no state of its own. A failure is the
// failing step's error, unchanged.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "core/engine.hpp"
#include "services/connection_service.hpp"

namespace morvane::services {

class SchemaService {
 public:
  // connections must outlive the service.
  SchemaService(std::shared_ptr<Engine> engine, ConnectionService& connections)
      : engine_(std::move(engine)), connections_(connections) {}

  // Catalogue lists; failures are logged.
  Result<std::vector<Table>> ListTables(const std::string& id, const std::string& database);
  // Whether a failed save of the table can be rolled back.
  Result<bool> IsTableTransactional(const std::string& id, const std::string& database,
                                    const std::string& table);
  Result<std::vector<Column>> ListColumns(const std::string& id, const std::string& database,
                                          const std::string& table);
  Result<std::vector<std::string>> ListCollations(const std::string& id);
  // The statements that create the table as it is now.
  Result<std::string> GetTableDDL(const std::string& id, const std::string& database,
                                  const std::string& table);
  Result<std::vector<Index>> ListIndexes(const std::string& id, const std::string& database,
                                         const std::string& table);
  Result<std::vector<ForeignKey>> ListForeignKeys(const std::string& id,
                                                  const std::string& database,
                                                  const std::string& table);

  // The server's sessions, and the cancel or terminate of one; not logged
  // (a listing refreshes every few seconds, and its failures are shown).
  Result<ServerActivity> GetServerActivity(const std::string& id);
  Status CancelServerQuery(const std::string& id, int64_t session);
  Status TerminateServerSession(const std::string& id, int64_t session);

  // Schema-change previews (a failed generation is logged) and their
  // application (nothing logged).
  Result<std::string> PreviewTableChanges(const std::string& id, const std::string& database,
                                          const TableSchemaDiff& diff);
  Result<std::string> PreviewCreateTable(const std::string& id, const std::string& database,
                                         const TableSchemaDiff& diff);
  Result<std::vector<SQLResult>> ApplyTableChanges(const std::string& id,
                                                   const std::string& database,
                                                   const std::string& sql);
  Result<AppliedScript> ApplyTableScript(const std::string& id, const std::string& database,
                                         const std::string& sql);

  // Database and table administration; a failure to reach the pool is
  // logged, the Engine's refusals and the server's errors are not.
  Status DropTable(const std::string& id, const std::string& database, const std::string& table);
  Status CreateDatabase(const std::string& id, const std::string& name,
                        const std::string& collation);
  Status DropDatabase(const std::string& id, const std::string& name);
  Status EditDatabase(const std::string& id, const std::string& name, const std::string& new_name,
                      const std::string& collation);
  Status RenameTable(const std::string& id, const std::string& database, const std::string& table,
                     const std::string& new_name);

 private:
  // How one call reaches the Engine.
  struct Forwarding {
    // Counts the call as a holder of the pool while it runs.
    bool hold_pool = false;
    // Logs a failure to get the configuration or the pool.
    bool log_lookup = false;
    // Logged when the Engine call fails; none: the failure is not logged.
    const char* log_failure = nullptr;
  };
  template <typename Call>
  auto Forward(const std::string& id, const Forwarding& how, Call&& call)
      -> decltype(call(std::string()));

  const std::shared_ptr<Engine> engine_;
  ConnectionService& connections_;
};

}  // namespace morvane::services
