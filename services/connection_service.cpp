/*
 * Checks connection requests, turns them into stored records and live configurations, and opens
 * sessions from them. A request that passes the field check is split: its row goes to the local
 * table, its secrets to the credential store when they are to be saved, and the whole
 * configuration, secrets included, into a cache for this run. Reading goes the other way: cache
 * first, then the row joined with its saved secrets. The row is changed before the secrets, so a
 * refused row change ends the call with the secrets untouched; Save alone logs the refusal and
 * carries on.
 */
#include "services/connection_service.hpp"

#include <algorithm>

#include "base/log.hpp"
#include "base/uuid.hpp"

namespace morvane::services {
namespace {

using models::Connection;
using models::ConnectionConfig;

// The request's fields that the dialog always sends; a request without
// them would store a nameless connection in no workspace.
Status CheckRequest(const ConnectionConfig& request) {
  // Missing keys are gathered rather than refused one at a time, so one answer names them
  // together: a request without name and save_password gives "missing name, save_password".
  std::string missing;
  auto need = [&](bool present, const char* key) {
    if (present) return;
    if (!missing.empty()) missing += ", ";
    missing += key;
  };
  need(request.name.has_value(), "name");
  need(request.workspace_id.has_value(), "workspace_id");
  need(request.save_password.has_value(), "save_password");
  if (!missing.empty()) return Fail("invalid connection request: missing " + missing);
  // The match is exact and case-sensitive: "production" passes, while "prod" or "Production" is
  // refused with the list of accepted words.
  static constexpr std::string_view kEnvironments[] = {"", "production", "staging",
                                                       "development", "testing"};
  if (std::find(std::begin(kEnvironments), std::end(kEnvironments), request.environment) ==
      std::end(kEnvironments)) {
    return Fail("unknown environment: " + request.environment +
                " (production, staging, development, testing or none)");
  }
  return {};
}

// The stored record of a request (which CheckRequest has passed).
Connection RecordOf(const std::string& id, const ConnectionConfig& request) {
  // The password is not copied, because a record goes to the local table as it stands. The fields
  // is_connected and position are not set here either; callers that need them set them afterwards.
  Connection c;
  c.id = id;
  // The fallbacks here, and those for name and save_password, only satisfy the optionals:
  // CheckRequest has already refused a request in which one of them is absent.
  c.workspace_id = request.workspace_id.value_or("");
  c.name = request.name.value_or("");
  c.driver = request.config.driver.name();
  c.host = request.config.host;
  c.port = request.config.port;
  c.db = request.config.db;
  c.user = request.config.user;
  c.ssl = request.config.ssl;
  c.ssl_mode = request.config.ssl_mode;
  c.ssl_ca = request.config.ssl_ca;
  c.ssl_cert = request.config.ssl_cert;
  c.ssl_key = request.config.ssl_key;
  // SSH settings are stored with the row, so their passwords and passphrases are stripped first;
  // SaveSshSecrets keeps those under a credential entry of their own.
  c.ssh = request.config.ssh.WithoutSecrets();
  c.read_only = request.config.read_only;
  c.environment = request.environment;
  c.save_password = request.save_password.value_or(false);
  return c;
}

// The credential store's user name for a connection's SSH passwords and
// passphrases, kept beside its database password as one JSON text.
std::string SshCredentialUser(const std::string& id) { return id + ":ssh"; }

using SshSecrets = std::map<std::string, std::pair<std::string, std::string>>;

// One entry per hop, both fields written even when blank: a hop "h" with password "a" and no
// passphrase becomes {"h":{"passphrase":"","password":"a"}}. SecretsFrom reads the same shape
// back, so the two must change together.
std::string SecretsText(const SshSecrets& secrets) {
  models::Json j = models::Json::object();
  for (const auto& [hop, pair] : secrets) j[hop] = {{"password", pair.first}, {"passphrase", pair.second}};
  return j.dump();
}

SshSecrets SecretsFrom(const std::string& text) {
  SshSecrets out;
  // The last argument turns parse exceptions off. Text that is not JSON comes back as a discarded
  // value, which is no object, so a damaged entry reads as no secrets at all.
  auto j = models::Json::parse(text, nullptr, false);
  if (!j.is_object()) return out;
  for (const auto& [hop, v] : j.items()) {
    // A hop whose value is not an object is skipped while the others are still read; a missing
    // field in a good hop becomes an empty string.
    if (!v.is_object()) continue;
    out[hop] = {v.value("password", ""), v.value("passphrase", "")};
  }
  return out;
}

}  // namespace

// Each dependency that is null gets its default, in the order engine, database, credentials. Only
// the database can make this fail, and app_data_dir is used only when no database was passed in.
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

// Takes its arguments as given and fills in no defaults; that is New's part. Both caches start
// empty, so a new service knows only what the table and the credential store hold.
ConnectionService::ConnectionService(std::shared_ptr<Engine> engine, store::LocalDb db,
                                     std::shared_ptr<platform::CredentialStore> credentials)
    : store_(std::move(db)), engine_(std::move(engine)), credentials_(std::move(credentials)) {}

Result<Connection> ConnectionService::GetConnection(const std::string& id) {
  // The cached record wins over the row, so a row changed behind this service is not noticed here
  // while the id stays cached.
  if (auto cached = connection_cache_.GetConnection(id)) return *cached;
  auto record = store_.Get(id);
  if (!record) return std::unexpected(record.error());
  connection_cache_.SetConnection(id, *record);
  return record;
}

Result<DBConfig> ConnectionService::GetConfig(const std::string& id) {
  // A cached configuration may hold a password that was never saved, typed earlier in this run.
  // Once it is gone, only what the credential store holds can be recovered.
  if (auto cached = config_cache_.GetConfig(id)) return *cached;
  auto record = GetConnection(id);
  if (!record) return std::unexpected(record.error());
  DBConfig config;
  config.driver = record->driver;
  config.host = record->host;
  config.port = record->port;
  config.db = record->db;
  config.user = record->user;
  config.ssl = record->ssl;
  config.ssl_mode = record->ssl_mode;
  config.ssl_ca = record->ssl_ca;
  config.ssl_cert = record->ssl_cert;
  config.ssl_key = record->ssl_key;
  config.ssh = record->ssh;
  config.read_only = record->read_only;
  // The credential store is asked only for connections that chose to save, so others come back
  // with an empty password. The result is not cached, so repeated calls read the secrets again
  // until a save or an update caches a configuration.
  if (record->save_password) {
    // A failed read leaves the password empty; the server then says so.
    if (auto secret = credentials_->Get(kCredentialService, id)) config.pass = std::move(*secret);
    // The row holds the hops without their secrets; the separate SSH entry is read only when the
    // tunnel is in use and is merged into those hops.
    if (config.ssh.enabled) {
      if (auto secret = credentials_->Get(kCredentialService, SshCredentialUser(id)))
        config.ssh.KeepSecrets(SecretsFrom(*secret));
    }
  }
  return config;
}

// A refused row is logged but does not stop the rest: the secrets are still stored and both caches
// filled, so the connection can be used for this run.
std::optional<std::string> ConnectionService::Save(const Connection& record, const DBConfig& config) {
  if (auto saved = store_.Save(record); !saved) {
    log::Error("failed to save connection to database",
               {{"connectionId", record.id}, {"error", saved.error().message}});
  }
  return KeepSecretsAndCache(record, config);
}

Result<ConnectionService::Added> ConnectionService::Add(const ConnectionConfig& request) {
  if (auto ok = CheckRequest(request); !ok) return Logged("failed to add connection", ok.error());
  // No connect attempt follows that could expose a driver name nobody supports, so it is checked
  // before a row is written.
  if (!request.config.driver.kind()) {
    return Logged("failed to add connection",
                  Error{"unsupported driver: " + request.config.driver.name()});
  }
  Connection record = RecordOf(NewUuid(), request);
  // Unlike a connect, nothing else shows that the connection exists: a
  // store that refuses it is the answer.
  if (auto saved = store_.Save(record); !saved) {
    return Logged("failed to save connection to database", saved.error());
  }
  auto warning = KeepSecretsAndCache(record, request.config);
  log::Info("connection added", {{"connectionId", record.id}});
  // The record is moved out last, after the caches have taken it and the log line has read its id.
  return Added{std::move(record), std::move(warning)};
}

std::optional<std::string> ConnectionService::KeepSecretsAndCache(const Connection& record,
                                                                   const DBConfig& config) {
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
    // A failure here is logged only; the warning given to the user covers the database password
    // alone.
    SaveSshSecrets(record.id, config.ssh);
  }
  connection_cache_.SetConnection(record.id, record);
  // The configuration is cached with its password whether or not that is saved, which is what lets
  // ConnectByID reconnect in the same run after the user declined saving.
  config_cache_.SetConfig(record.id, config);
  return warning;
}

Result<models::ConnectResult> ConnectionService::Connect(const ConnectionConfig& request) {
  if (auto ok = CheckRequest(request); !ok) return Logged("failed to connect", ok.error());
  // The session is opened before anything is stored, so a server that refuses leaves no row, no
  // secret and no cache entry behind.
  auto connected = engine_->Connect(request.config);
  if (!connected) return Logged("failed to connect", connected.error());

  Connection record = RecordOf(NewUuid(), request);
  // Set before the caches are filled, so the cached record and the answered one both carry the
  // mark.
  record.is_connected = true;
  // A connection the store refused (a full disk) would be gone from the
  // list and after a restart: the connect fails, and its session goes.
  if (auto saved = store_.Save(record); !saved) {
    log::Error("failed to save connection to database",
               {{"connectionId", record.id}, {"error", saved.error().message}});
    (void)engine_->CloseSession(connected->session_id);
    return Wrap("failed to save connection", saved.error());
  }
  auto warning = KeepSecretsAndCache(record, request.config);
  log::Info("connection successful", {{connected->session_id, connected->pool_key}});
  return models::ConnectResult{std::move(*connected), std::move(record), std::nullopt,
                               std::move(warning)};
}

// The record and the configuration are fetched separately because the answer carries the record,
// while the engine needs the configuration with its secrets. The first lookup caches the record
// that the second one builds on.
Result<models::ConnectResult> ConnectionService::ConnectByID(const std::string& id) {
  auto record = GetConnection(id);
  if (!record) return Logged("failed to get connection for ConnectByID", record.error());
  auto config = GetConfig(id);
  if (!config) return Logged("failed to get connection config for ConnectByID", config.error());
  auto connected = engine_->Connect(*config);
  if (!connected) return Logged("failed to connect in ConnectByID", connected.error());
  // Marks the answer's own copy; the cached record is not rewritten. No warning is passed below,
  // since this path writes no secret.
  record->is_connected = true;
  log::Info("connection successful in ConnectByID",
            {{"connectionId", id}, {"sessionID", connected->session_id}});
  return models::ConnectResult{std::move(*connected), std::move(*record), std::nullopt};
}

// Rewrites the whole entry from the hops given, so a caller must first merge in the secrets it
// means to keep; a hop missing from the set loses its saved ones.
void ConnectionService::SaveSshSecrets(const std::string& id, const SshSettings& ssh) {
  const auto secrets = ssh.Secrets();
  if (secrets.empty()) {
    (void)credentials_->Delete(kCredentialService, SshCredentialUser(id));
  } else if (auto stored = credentials_->Set(kCredentialService, SshCredentialUser(id), SecretsText(secrets));
             !stored) {
    log::Error("failed to save SSH secrets", {{"connectionId", id}, {"error", stored.error().message}});
  }
}

// The key is confirmed with the tunnels of this service's own engine, the one its connects and
// tests run on.
Status ConnectionService::TrustSshHostKey(const std::string& host, const std::string& fingerprint) {
  if (auto ok = engine_->pools().tunnels().TrustHostKey(host, fingerprint); !ok) {
    return Logged("failed to trust SSH host key", ok.error());
  }
  log::Info("SSH host key trusted", {{"host", host}, {"fingerprint", fingerprint}});
  return {};
}

Status ConnectionService::TestConnect(const ConnectionConfig& request) {
  // A copy, so known secrets can be filled in without touching the request. An unknown id is no
  // error: the settings are then tested just as typed.
  DBConfig config = request.config;
  if (request.id && !request.id->empty()) {
    if (auto known = GetConfig(*request.id)) {
      if (config.pass.empty() && !known->pass.empty()) config.pass = known->pass;
      // Blank SSH secret fields keep the saved ones too.
      config.ssh.KeepSecrets(known->ssh.Secrets());
    }
  }
  if (auto ok = engine_->TestConnection(config); !ok) {
    return Logged("failed to test connect", ok.error());
  }
  return {};
}

Result<Connection> ConnectionService::UpdateConnection(const ConnectionConfig& request) {
  // Checked before the other fields, so a request that lacks both an id and a name is told about
  // the id.
  if (!request.id || request.id->empty()) return Fail("connection ID is required for update");
  const std::string& id = *request.id;
  if (auto ok = CheckRequest(request); !ok) return std::unexpected(ok.error());
  auto existing = GetConnection(id);
  if (!existing) {
    log::Error("failed to find connection for update", {{"error", existing.error().message}});
    return Wrap("connection not found", existing.error());
  }

  Connection record = RecordOf(id, request);
  // Reports a row that has vanished even when the cached record answered the lookup above.
  // Returning here leaves the saved secrets in place.
  if (auto updated = store_.Update(record); !updated) {
    return Logged("failed to update connection in database", updated.error());
  }

  // The lookup of the existing record left it in the connection cache. GetConfig therefore still
  // sees the old save_password after the row has changed, and can read a secret that this update
  // is about to drop.
  DBConfig config = request.config;
  if (config.pass.empty()) {
    // A blank field keeps the current password (this run's, else the
    // stored one), whether or not it is to be saved: read it before a
    // secret that is no longer to be kept is deleted.
    if (auto kept = GetConfig(id)) config.pass = kept->pass;
  }
  // So do blank SSH password and passphrase fields, hop by hop.
  if (auto kept = GetConfig(id)) config.ssh.KeepSecrets(kept->ssh.Secrets());
  if (!record.save_password) {
    (void)credentials_->Delete(kCredentialService, id);
    (void)credentials_->Delete(kCredentialService, SshCredentialUser(id));
  } else {
    // Only a typed password is written; a blank field leaves the stored entry alone. The SSH entry
    // is rewritten whole, from hops into which the kept secrets were merged above.
    if (!request.config.pass.empty()) (void)credentials_->Set(kCredentialService, id, config.pass);
    SaveSshSecrets(id, config.ssh);
  }

  // RecordOf does not set this mark, so it is carried over; editing a connection does not change
  // whether it counts as connected.
  record.is_connected = existing->is_connected;
  record.position = 0;
  connection_cache_.SetConnection(id, record);
  config_cache_.SetConfig(id, config);
  log::Info("connection updated", {{"connectionId", id}});
  return record;
}

Status ConnectionService::DeleteConnection(const std::string& id) {
  // The row goes first: if the table refuses, the secrets and caches stay and the connection
  // remains usable.
  if (auto r = store_.Delete(id); !r) {
    return Logged("failed to delete connection from database", r.error());
  }
  (void)credentials_->Delete(kCredentialService, id);
  (void)credentials_->Delete(kCredentialService, SshCredentialUser(id));
  connection_cache_.DeleteConnection(id);
  config_cache_.DeleteConfig(id);
  log::Info("connection deleted", {{"connectionId", id}});
  return {};
}

Status ConnectionService::UpdateConnectionOrders(const std::vector<std::string>& ids) {
  if (auto r = store_.SetPositions(ids); !r) return r;
  // Cached records follow only a committed order, so a rolled-back one
  // leaves no position in the cache that the table does not hold.
  for (size_t i = 0; i < ids.size(); ++i) {
    connection_cache_.SetPosition(ids[i], static_cast<int>(i));
  }
  return {};
}

Result<std::vector<Connection>> ConnectionService::GetAll(const std::string& workspace_id) {
  // Reads the table and not the caches, so a listed record does not show the is_connected mark
  // that a connect put on the cached one.
  return store_.List(workspace_id);
}

}  // namespace morvane::services
