/*
 * Passes schema questions and changes for a saved connection on to the engine. Each public method
 * wraps one engine call in a lambda and hands it to Forward, which turns the connection id into a
 * pool key, runs the call and returns its result or the first error met. The options given to
 * Forward say whether the pool is held meanwhile and which failures are logged. Reads ask for a
 * hold, while the methods that apply changes to tables or databases do not.
 */
#include "services/schema_service.hpp"

#include <optional>

#include "base/log.hpp"

namespace morvane::services {
namespace {

// Gives the pool back when the call ends, on every path.
class PoolHold {
 public:
  // The key is kept as a copy of its own because the destructor needs it after the call. The
  // engine is only referenced, so it must outlive the hold.
  PoolHold(Engine& engine, std::string key) : engine_(engine), key_(std::move(key)) {
    engine_.AcquirePool(key_);
  }
  ~PoolHold() { engine_.ReleasePool(key_); }
  // A copy would release the same key a second time for a single acquire, so copying is ruled out.
  PoolHold(const PoolHold&) = delete;
  PoolHold& operator=(const PoolHold&) = delete;

 private:
  Engine& engine_;
  const std::string key_;
};

}  // namespace

// The return type is whatever the lambda returns, so one body serves both Result and Status
// methods. The lambda runs at most once, and not at all if the configuration or the pool cannot be
// had.
template <typename Call>
auto SchemaService::Forward(const std::string& id, const Forwarding& how, Call&& call)
    -> decltype(call(std::string())) {
  auto config = connections_.GetConfig(id);
  if (!config) {
    // Without log_lookup the same error still reaches the caller; only the log line is missing.
    if (how.log_lookup) return Logged("failed to get connection config", config.error());
    return std::unexpected(config.error());
  }
  auto entry = engine_->GetPoolByConfig(*config);
  if (!entry) {
    if (how.log_lookup) return Logged("failed to get database connection", entry.error());
    return std::unexpected(entry.error());
  }
  // The optional lets the hold be conditional yet live to the end of the function. Built inside an
  // if block, it would give the pool back before the call ran.
  std::optional<PoolHold> hold;
  if (how.hold_pool) hold.emplace(*engine_, entry->key);
  auto result = call(entry->key);
  // This tests for an error, not for the value carried: a Result<bool> holding false is a success
  // and is not logged. Because hold is still alive here, the pool is released only after the
  // result is ready.
  if (!result && how.log_failure != nullptr) return Logged(how.log_failure, result.error());
  return result;
}

Result<std::vector<Table>> SchemaService::ListTables(const std::string& id,
                                                     const std::string& database) {
  auto tables = Forward(
      id, {.hold_pool = true, .log_lookup = true, .log_failure = "failed to list tables"},
      [&](const std::string& key) { return engine_->ListTables(key, database); });
  // Failures have been dealt with in Forward by now, so only the success is logged, with the count
  // rather than the names. An empty list is a success with a count of 0.
  if (tables) {
    log::Info("tables listed", {{"connectionId", id},
                                {"database", database},
                                {"tableCount", tables->size()}});
  }
  return tables;
}

// Callers have two things to tell apart: an error, when the answer is unknown, and a plain false.
// Testing only the Result itself would take false for yes.
Result<bool> SchemaService::IsTableTransactional(const std::string& id,
                                                 const std::string& database,
                                                 const std::string& table) {
  return Forward(
      id, {.hold_pool = true, .log_lookup = true, .log_failure = "failed to read the table's engine"},
      [&](const std::string& key) { return engine_->IsTableTransactional(key, database, table); });
}

Result<std::vector<Column>> SchemaService::ListColumns(const std::string& id,
                                                       const std::string& database,
                                                       const std::string& table) {
  auto columns = Forward(
      id, {.hold_pool = true, .log_lookup = true, .log_failure = "failed to list columns"},
      [&](const std::string& key) { return engine_->ListColumns(key, database, table); });
  // size() may be read only on success, so the log line has to stay inside this check.
  if (columns) {
    log::Info("columns listed", {{"connectionId", id},
                                 {"database", database},
                                 {"table", table},
                                 {"columnCount", columns->size()}});
  }
  return columns;
}

// Names no logging option, unlike the table reads, so Forwarding's defaults decide whether a
// failure is logged.
Result<ServerActivity> SchemaService::GetServerActivity(const std::string& id) {
  return Forward(id, {.hold_pool = true},
                 [&](const std::string& key) { return engine_->ListServerActivity(key); });
}

// Shares one engine call with TerminateServerSession. The final argument alone tells them apart:
// false here, true there, so swapping them would end a session where only its query was meant to
// stop.
Status SchemaService::CancelServerQuery(const std::string& id, int64_t session) {
  return Forward(id, {.hold_pool = true}, [&](const std::string& key) {
    return engine_->SignalServerSession(key, session, false);
  });
}

Status SchemaService::TerminateServerSession(const std::string& id, int64_t session) {
  return Forward(id, {.hold_pool = true}, [&](const std::string& key) {
    return engine_->SignalServerSession(key, session, true);
  });
}

// Takes no database, so the answer depends on the connection alone.
Result<std::vector<std::string>> SchemaService::ListCollations(const std::string& id) {
  auto collations = Forward(
      id, {.hold_pool = true, .log_lookup = true, .log_failure = "failed to list collations"},
      [&](const std::string& key) { return engine_->ListCollations(key); });
  if (collations) {
    log::Info("collations listed", {{"connectionId", id}, {"count", collations->size()}});
  }
  return collations;
}

Result<std::string> SchemaService::GetTableDDL(const std::string& id, const std::string& database,
                                               const std::string& table) {
  return Forward(
      id, {.hold_pool = true, .log_lookup = true, .log_failure = "failed to read the table's ddl"},
      [&](const std::string& key) { return engine_->TableDDL(key, database, table); });
}

// Returns the engine's list as it is and, unlike ListTables and ListColumns, writes no log line on
// success.
Result<std::vector<Index>> SchemaService::ListIndexes(const std::string& id,
                                                      const std::string& database,
                                                      const std::string& table) {
  return Forward(
      id, {.hold_pool = true, .log_lookup = true, .log_failure = "failed to list indexes"},
      [&](const std::string& key) { return engine_->ListIndexes(key, database, table); });
}

Result<std::vector<ForeignKey>> SchemaService::ListForeignKeys(const std::string& id,
                                                               const std::string& database,
                                                               const std::string& table) {
  return Forward(
      id, {.hold_pool = true, .log_lookup = true, .log_failure = "failed to list foreign keys"},
      [&](const std::string& key) { return engine_->ListForeignKeys(key, database, table); });
}

// Only asks the engine for the SQL text and returns it; ApplyTableChanges takes SQL, not a diff,
// so a caller can show the text before running it.
Result<std::string> SchemaService::PreviewTableChanges(const std::string& id,
                                                       const std::string& database,
                                                       const TableSchemaDiff& diff) {
  return Forward(id, {.hold_pool = true, .log_failure = "failed to generate alter table sql"},
                 [&](const std::string& key) {
                   return engine_->GenerateAlterTableSQL(key, database, diff);
                 });
}

// Takes the same diff type as PreviewTableChanges but uses another generator, so the caller must
// know whether the table exists already.
Result<std::string> SchemaService::PreviewCreateTable(const std::string& id,
                                                      const std::string& database,
                                                      const TableSchemaDiff& diff) {
  return Forward(id, {.hold_pool = true, .log_failure = "failed to generate create table sql"},
                 [&](const std::string& key) {
                   return engine_->GenerateCreateTableSQL(key, database, diff);
                 });
}

// The empty options leave each choice to Forwarding's defaults. The SQL is passed on unchanged,
// and the result is a list of SQLResult values rather than a single status.
Result<std::vector<SQLResult>> SchemaService::ApplyTableChanges(const std::string& id,
                                                                const std::string& database,
                                                                const std::string& sql) {
  return Forward(id, {}, [&](const std::string& key) {
    return engine_->ApplyTableChanges(key, database, sql);
  });
}

// Takes the same input as ApplyTableChanges but goes through a different engine call and reports
// one AppliedScript for the whole script.
Result<AppliedScript> SchemaService::ApplyTableScript(const std::string& id,
                                                    const std::string& database,
                                                    const std::string& sql) {
  return Forward(id, {}, [&](const std::string& key) {
    return engine_->ApplyTableScript(key, database, sql);
  });
}

// Like the database changes and RenameTable below, this asks for lookup errors to be logged but
// names neither a hold nor a message for a failed call.
Status SchemaService::DropTable(const std::string& id, const std::string& database,
                                const std::string& table) {
  return Forward(id, {.log_lookup = true},
                 [&](const std::string& key) { return engine_->DropTable(key, database, table); });
}

Status SchemaService::CreateDatabase(const std::string& id, const std::string& name,
                                     const std::string& collation) {
  return Forward(id, {.log_lookup = true}, [&](const std::string& key) {
    return engine_->CreateDatabase(key, name, collation);
  });
}

Status SchemaService::DropDatabase(const std::string& id, const std::string& name) {
  return Forward(id, {.log_lookup = true},
                 [&](const std::string& key) { return engine_->DropDatabase(key, name); });
}

// Name, new name and collation are not examined here, so an empty or unchanged value reaches the
// engine as given.
Status SchemaService::EditDatabase(const std::string& id, const std::string& name,
                                   const std::string& new_name, const std::string& collation) {
  return Forward(id, {.log_lookup = true}, [&](const std::string& key) {
    return engine_->EditDatabase(key, name, new_name, collation);
  });
}

Status SchemaService::RenameTable(const std::string& id, const std::string& database,
                                  const std::string& table, const std::string& new_name) {
  return Forward(id, {.log_lookup = true}, [&](const std::string& key) {
    return engine_->RenameTable(key, database, table, new_name);
  });
}

}  // namespace morvane::services
