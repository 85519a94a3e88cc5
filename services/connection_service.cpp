#include "services/connection_service.hpp"

#include <optional>

#include "base/log.hpp"
#include "base/uuid.hpp"
#include "store/cells.hpp"

namespace morvane::services {
namespace {

using db::Param;
using models::Connection;
using models::ConnectionConfig;

constexpr const char* kSelectConnection =
    "SELECT id, workspace_id, name, driver, host, port, database, username, ssl, save_password, "
    "position FROM connections";

// A row of kSelectConnection; every column must hold a value.
Result<Connection> ReadConnection(const db::Rows& rows) {
  Connection c;
  struct TextField {
    size_t column;
    const char* name;
    std::string* out;
  };
  const TextField texts[] = {
      {0, "id", &c.id},         {1, "workspace_id", &c.workspace_id},
      {2, "name", &c.name},     {3, "driver", &c.driver},
      {4, "host", &c.host},     {6, "database", &c.db},
      {7, "username", &c.user},
  };
  for (const TextField& f : texts) {
    auto text = store::cells::Text(rows.Get(f.column), f.name);
    if (!text) return std::unexpected(text.error());
    *f.out = std::move(*text);
  }
  auto port = store::cells::Int(rows.Get(5), "port");
  if (!port) return std::unexpected(port.error());
  auto ssl = store::cells::Int(rows.Get(8), "ssl");
  if (!ssl) return std::unexpected(ssl.error());
  auto save_password = store::cells::Int(rows.Get(9), "save_password");
  if (!save_password) return std::unexpected(save_password.error());
  auto position = store::cells::Int(rows.Get(10), "position");
  if (!position) return std::unexpected(position.error());
  c.port = static_cast<int>(*port);
  c.ssl = *ssl != 0;
  c.save_password = *save_password != 0;
  c.position = static_cast<int>(*position);
  return c;
}

// The request's fields that the dialog always sends; a request without
// them would store a nameless connection in no workspace.
Status CheckRequest(const ConnectionConfig& request) {
  std::string missing;
  auto need = [&](bool present, const char* key) {
    if (present) return;
    if (!missing.empty()) missing += ", ";
    missing += key;
  };
  need(request.name.has_value(), "name");
  need(request.workspace_id.has_value(), "workspace_id");
  need(request.save_password.has_value(), "save_password");
  if (missing.empty()) return {};
  return Fail("invalid connection request: missing " + missing);
}

// The stored record of a request (which CheckRequest has passed).
Connection RecordOf(const std::string& id, const ConnectionConfig& request) {
  Connection c;
  c.id = id;
  c.workspace_id = request.workspace_id.value_or("");
  c.name = request.name.value_or("");
  c.driver = request.config.driver.name();
  c.host = request.config.host;
  c.port = request.config.port;
  c.db = request.config.db;
  c.user = request.config.user;
  c.ssl = request.config.ssl;
  c.save_password = request.save_password.value_or(false);
  return c;
}

// Gives the pool back when the call ends, on every path.
class PoolHold {
 public:
  PoolHold(Engine& engine, std::string key) : engine_(engine), key_(std::move(key)) {
    engine_.AcquirePool(key_);
  }
  ~PoolHold() { engine_.ReleasePool(key_); }
  PoolHold(const PoolHold&) = delete;
  PoolHold& operator=(const PoolHold&) = delete;

 private:
  Engine& engine_;
  const std::string key_;
};

}  // namespace

std::unique_ptr<ConnectionService> ConnectionService::New(
    std::shared_ptr<Engine> engine, store::LocalDb db,
    std::shared_ptr<platform::CredentialStore> credentials,
    const helpers::AppDataDirFn& app_data_dir) {
  if (!engine) engine = std::make_shared<Engine>();
  if (!db) {
    auto opened = store::InitDatabase(app_data_dir);
    if (!opened) {
      log::Error("failed to initialize database", {{"error", opened.error().message}});
      return nullptr;
    }
    db = std::move(*opened);
  }
  if (!credentials) credentials = platform::NewCredentialStore();
  return std::make_unique<ConnectionService>(std::move(engine), std::move(db),
                                             std::move(credentials));
}

ConnectionService::ConnectionService(std::shared_ptr<Engine> engine, store::LocalDb db,
                                     std::shared_ptr<platform::CredentialStore> credentials)
    : engine_(std::move(engine)), db_(std::move(db)), credentials_(std::move(credentials)) {}

Result<Connection> ConnectionService::GetConnection(const std::string& id) {
  if (auto cached = connection_store_.GetConnection(id)) return *cached;
  const Param arg{id};
  auto rows = db_->Query(db::CancelToken(), std::string(kSelectConnection) + " WHERE id = ?",
                         {&arg, 1});
  if (!rows) return std::unexpected(rows.error());
  if (!rows->Next()) {
    if (auto err = rows->Err()) return std::unexpected(*err);
    return Fail(kNoRows);
  }
  auto record = ReadConnection(*rows);
  if (!record) return std::unexpected(record.error());
  rows->Close();
  record->is_connected = false;
  connection_store_.SetConnection(id, *record);
  return record;
}

Result<DBConfig> ConnectionService::GetConfig(const std::string& id) {
  if (auto cached = config_store_.GetConfig(id)) return *cached;
  auto record = GetConnection(id);
  if (!record) return std::unexpected(record.error());
  DBConfig config;
  config.driver = record->driver;
  config.host = record->host;
  config.port = record->port;
  config.db = record->db;
  config.user = record->user;
  config.ssl = record->ssl;
  if (record->save_password) {
    // A failed read leaves the password empty; the server then says so.
    if (auto secret = credentials_->Get(kCredentialService, id)) config.pass = std::move(*secret);
  }
  return config;
}

std::optional<std::string> ConnectionService::Save(const Connection& record, const DBConfig& config) {
  const Param args[] = {
      record.id,     record.workspace_id, record.name, record.driver,
      record.host,   int64_t{record.port}, record.db,  record.user,
      record.ssl,    record.save_password, record.id,
  };
  auto saved = db_->Exec(
      db::CancelToken(),
      "INSERT OR REPLACE INTO connections (id, workspace_id, name, driver, host, port, database, "
      "username, ssl, save_password, position)\n"
      "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, COALESCE((SELECT position FROM connections WHERE id "
      "= ?), 0))",
      args);
  if (!saved) {
    log::Error("failed to save connection to database",
               {{"connectionId", record.id}, {"error", saved.error().message}});
  }
  std::optional<std::string> warning;
  if (record.save_password) {
    // A refused write leaves the password unsaved; the connection works for
    // this run, and the user hears why the next start will ask the server
    // without it. The store's errors never hold the secret.
    if (auto stored = credentials_->Set(kCredentialService, record.id, config.pass); !stored) {
      log::Error("failed to save password",
                 {{"connectionId", record.id}, {"error", stored.error().message}});
      warning = "password not saved: " + stored.error().message;
    }
  }
  connection_store_.SetConnection(record.id, record);
  config_store_.SetConfig(record.id, config);
  return warning;
}

Result<models::ConnectResult> ConnectionService::Connect(const ConnectionConfig& request) {
  if (auto ok = CheckRequest(request); !ok) return Logged("failed to connect", ok.error());
  auto connected = engine_->Connect(request.config);
  if (!connected) return Logged("failed to connect", connected.error());

  Connection record = RecordOf(NewUuid(), request);
  record.is_connected = true;
  auto warning = Save(record, request.config);
  log::Info("connection successful", {{connected->session_id, connected->pool_key}});
  return models::ConnectResult{std::move(*connected), std::move(record), std::nullopt,
                               std::move(warning)};
}

Result<models::ConnectResult> ConnectionService::ConnectByID(const std::string& id) {
  auto record = GetConnection(id);
  if (!record) return Logged("failed to get connection for ConnectByID", record.error());
  auto config = GetConfig(id);
  if (!config) return Logged("failed to get connection config for ConnectByID", config.error());
  auto connected = engine_->Connect(*config);
  if (!connected) return Logged("failed to connect in ConnectByID", connected.error());
  record->is_connected = true;
  log::Info("connection successful in ConnectByID",
            {{"connectionId", id}, {"sessionID", connected->session_id}});
  return models::ConnectResult{std::move(*connected), std::move(*record), std::nullopt};
}

Status ConnectionService::TestConnect(const ConnectionConfig& request) {
  DBConfig config = request.config;
  if (request.id && !request.id->empty() && config.pass.empty()) {
    if (auto known = GetConfig(*request.id); known && !known->pass.empty()) {
      config.pass = known->pass;
    }
  }
  if (auto ok = engine_->TestConnection(config); !ok) {
    return Logged("failed to test connect", ok.error());
  }
  return {};
}

Result<Connection> ConnectionService::UpdateConnection(const ConnectionConfig& request) {
  if (!request.id || request.id->empty()) return Fail("connection ID is required for update");
  const std::string& id = *request.id;
  if (auto ok = CheckRequest(request); !ok) return std::unexpected(ok.error());
  auto existing = GetConnection(id);
  if (!existing) {
    log::Error("failed to find connection for update", {{"error", existing.error().message}});
    return Wrap("connection not found", existing.error());
  }

  const Connection record_values = RecordOf(id, request);
  const Param args[] = {
      record_values.workspace_id, record_values.name, record_values.driver,
      record_values.host,         int64_t{record_values.port}, record_values.db,
      record_values.user,         record_values.ssl,   record_values.save_password,
      id,
  };
  auto updated = db_->Exec(db::CancelToken(),
                           "UPDATE connections SET workspace_id=?, name=?, driver=?, host=?, "
                           "port=?, database=?, username=?, ssl=?, save_password=?, "
                           "updated_at=CURRENT_TIMESTAMP\n"
                           "WHERE id=?",
                           args);
  if (!updated) return Logged("failed to update connection in database", updated.error());

  DBConfig config = request.config;
  if (config.pass.empty()) {
    // A blank field keeps the current password (this run's, else the
    // stored one), whether or not it is to be saved: read it before a
    // secret that is no longer to be kept is deleted.
    if (auto kept = GetConfig(id)) config.pass = kept->pass;
  }
  if (!record_values.save_password) {
    (void)credentials_->Delete(kCredentialService, id);
  } else if (!request.config.pass.empty()) {
    (void)credentials_->Set(kCredentialService, id, config.pass);
  }

  Connection record = record_values;
  record.is_connected = existing->is_connected;
  record.position = 0;
  connection_store_.SetConnection(id, record);
  config_store_.SetConfig(id, config);
  log::Info("connection updated", {{"connectionId", id}});
  return record;
}

Status ConnectionService::DeleteConnection(const std::string& id) {
  const Param arg{id};
  if (auto r = db_->Exec(db::CancelToken(), "DELETE FROM connections WHERE id = ?", {&arg, 1}); !r) {
    return Logged("failed to delete connection from database", r.error());
  }
  (void)credentials_->Delete(kCredentialService, id);
  connection_store_.DeleteConnection(id);
  config_store_.DeleteConfig(id);
  log::Info("connection deleted", {{"connectionId", id}});
  return {};
}

Status ConnectionService::UpdateConnectionOrders(const std::vector<std::string>& ids) {
  const db::CancelToken ctx;
  // One connection for the whole transaction; giving it back with the
  // transaction open rolls it back, so early returns change nothing.
  auto conn = db_->Take(ctx);
  if (!conn) return std::unexpected(conn.error());
  if (auto r = conn->Exec(ctx, "BEGIN"); !r) return std::unexpected(r.error());
  auto rollback = [&](const Error& err) {
    (void)conn->Exec(ctx, "ROLLBACK");
    return std::unexpected(err);
  };
  {
    auto update = conn->Prepare(ctx, "UPDATE connections SET position = ? WHERE id = ?");
    if (!update) return rollback(update.error());
    for (size_t i = 0; i < ids.size(); ++i) {
      const Param args[] = {static_cast<int64_t>(i), ids[i]};
      if (auto r = update->Exec(ctx, args); !r) return rollback(r.error());
    }
  }  // the statement is released before the commit
  if (auto r = conn->Exec(ctx, "COMMIT"); !r) return rollback(r.error());
  // Cached records follow only a committed order, so a rolled-back one
  // leaves no position in the cache that the table does not hold.
  for (size_t i = 0; i < ids.size(); ++i) {
    connection_store_.SetPosition(ids[i], static_cast<int>(i));
  }
  return {};
}

Result<std::vector<Connection>> ConnectionService::GetAll(const std::string& workspace_id) {
  const Param arg{workspace_id};
  auto rows = db_->Query(db::CancelToken(),
                         std::string(kSelectConnection) +
                             " WHERE workspace_id = ? OR workspace_id = 'global' ORDER BY "
                             "position ASC, created_at ASC",
                         {&arg, 1});
  if (!rows) return Logged("failed to query connections", rows.error());
  std::vector<Connection> out;
  while (rows->Next()) {
    auto record = ReadConnection(*rows);
    if (!record) return Logged("failed to scan connection", record.error());
    out.push_back(std::move(*record));
  }
  if (auto err = rows->Err()) return Logged("failed to query connections", *err);
  return out;
}

Result<std::string> ConnectionService::SetActiveDatabase(const std::string& session_id,
                                                         const std::string& database) {
  auto key = engine_->SetActiveDatabase(session_id, database);
  if (!key) return Logged("failed to set active database", key.error());
  log::Info("active database set", {{"sessionID", session_id}, {"database", database}});
  return key;
}

template <typename Call>
auto ConnectionService::Forward(const std::string& id, const Forwarding& how, Call&& call)
    -> decltype(call(std::string())) {
  auto config = GetConfig(id);
  if (!config) {
    if (how.log_lookup) return Logged("failed to get connection config", config.error());
    return std::unexpected(config.error());
  }
  auto entry = engine_->GetPoolByConfig(*config);
  if (!entry) {
    if (how.log_lookup) return Logged("failed to get database connection", entry.error());
    return std::unexpected(entry.error());
  }
  std::optional<PoolHold> hold;
  if (how.hold_pool) hold.emplace(*engine_, entry->key);
  auto result = call(entry->key);
  if (!result && how.call_failure != nullptr) return Logged(how.call_failure, result.error());
  return result;
}

Result<std::vector<Table>> ConnectionService::ListTables(const std::string& id,
                                                         const std::string& database) {
  auto tables = Forward(id, {true, true, "failed to list tables"}, [&](const std::string& key) {
    return engine_->ListTables(key, database);
  });
  if (tables) {
    log::Info("tables listed", {{"connectionId", id},
                                {"database", database},
                                {"tableCount", tables->size()}});
  }
  return tables;
}

Result<std::vector<Column>> ConnectionService::ListColumns(const std::string& id,
                                                           const std::string& database,
                                                           const std::string& table) {
  auto columns = Forward(id, {true, true, "failed to list columns"}, [&](const std::string& key) {
    return engine_->ListColumns(key, database, table);
  });
  if (columns) {
    log::Info("columns listed", {{"connectionId", id},
                                 {"database", database},
                                 {"table", table},
                                 {"columnCount", columns->size()}});
  }
  return columns;
}

Result<std::vector<std::string>> ConnectionService::ListCollations(const std::string& id) {
  auto collations = Forward(id, {true, true, "failed to list collations"},
                            [&](const std::string& key) { return engine_->ListCollations(key); });
  if (collations) {
    log::Info("collations listed", {{"connectionId", id}, {"count", collations->size()}});
  }
  return collations;
}

Result<std::vector<Index>> ConnectionService::ListIndexes(const std::string& id,
                                                          const std::string& database,
                                                          const std::string& table) {
  return Forward(id, {true, true, "failed to list indexes"}, [&](const std::string& key) {
    return engine_->ListIndexes(key, database, table);
  });
}

Result<std::vector<ForeignKey>> ConnectionService::ListForeignKeys(const std::string& id,
                                                                   const std::string& database,
                                                                   const std::string& table) {
  return Forward(id, {true, true, "failed to list foreign keys"}, [&](const std::string& key) {
    return engine_->ListForeignKeys(key, database, table);
  });
}

Result<std::string> ConnectionService::PreviewTableChanges(const std::string& id,
                                                           const std::string& database,
                                                           const TableSchemaDiff& diff) {
  return Forward(id, {true, false, "failed to generate alter table sql"},
                 [&](const std::string& key) {
                   return engine_->GenerateAlterTableSQL(key, database, diff);
                 });
}

Result<std::string> ConnectionService::PreviewCreateTable(const std::string& id,
                                                          const std::string& database,
                                                          const TableSchemaDiff& diff) {
  return Forward(id, {true, false, "failed to generate create table sql"},
                 [&](const std::string& key) {
                   return engine_->GenerateCreateTableSQL(key, database, diff);
                 });
}

Result<std::vector<SQLResult>> ConnectionService::ApplyTableChanges(const std::string& id,
                                                                    const std::string& database,
                                                                    const std::string& sql) {
  return Forward(id, {false, false, nullptr}, [&](const std::string& key) {
    return engine_->ApplyTableChanges(key, database, sql);
  });
}

Result<AppliedScript> ConnectionService::ApplyTableScript(const std::string& id,
                                                        const std::string& database,
                                                        const std::string& sql) {
  return Forward(id, {false, false, nullptr}, [&](const std::string& key) {
    return engine_->ApplyTableScript(key, database, sql);
  });
}

Status ConnectionService::DropTable(const std::string& id, const std::string& database,
                                    const std::string& table) {
  return Forward(id, {false, true, nullptr},
                 [&](const std::string& key) { return engine_->DropTable(key, database, table); });
}

Status ConnectionService::CreateDatabase(const std::string& id, const std::string& name,
                                         const std::string& collation) {
  return Forward(id, {false, true, nullptr}, [&](const std::string& key) {
    return engine_->CreateDatabase(key, name, collation);
  });
}

Status ConnectionService::DropDatabase(const std::string& id, const std::string& name) {
  return Forward(id, {false, true, nullptr},
                 [&](const std::string& key) { return engine_->DropDatabase(key, name); });
}

Status ConnectionService::EditDatabase(const std::string& id, const std::string& name,
                                       const std::string& new_name, const std::string& collation) {
  return Forward(id, {false, true, nullptr}, [&](const std::string& key) {
    return engine_->EditDatabase(key, name, new_name, collation);
  });
}

Status ConnectionService::RenameTable(const std::string& id, const std::string& database,
                                      const std::string& table, const std::string& new_name) {
  return Forward(id, {false, true, nullptr}, [&](const std::string& key) {
    return engine_->RenameTable(key, database, table, new_name);
  });
}

}  // namespace morvane::services
