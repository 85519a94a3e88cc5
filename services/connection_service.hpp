// The user's stored connections: parameters in the connection store,
// saved passwords in the operating system's credential store (service
// "Morvane", user name the connection id), and two caches that live for the
// process. SSH passwords and passphrases are saved beside the password
// (user name "<id>:ssh"), under the same "Save password" choice. Connects
// through the Engine.
//
// Safe from any thread. No lock is held across a database, credential-store
// or Engine call, so calls on one connection may interleave; the last cache
// write wins. A password never appears in a log line or an error text, and
// never reaches the local store.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "core/engine.hpp"
#include "helpers/app_data.hpp"
#include "models/connect_result.hpp"
#include "models/connection.hpp"
#include "platform/credential_store.hpp"
#include "store/connection_cache.hpp"
#include "store/connection_store.hpp"
#include "store/database.hpp"

namespace morvane::services {

// The credential store's service name for saved passwords.
inline constexpr const char* kCredentialService = "Morvane";
// The answer for a connection id that is neither cached nor stored.
inline constexpr const char* kNoRows = store::kNoRows;

class ConnectionService {
 public:
  // NewConnectionService. With no engine one is built here; with no db the
  // local store is opened here, and a failure there is logged ("failed to
  // initialize database") and yields nullptr. With no credentials the
  // system's credential store is used.
  static std::unique_ptr<ConnectionService> New(
      std::shared_ptr<Engine> engine, store::LocalDb db,
      std::shared_ptr<platform::CredentialStore> credentials = nullptr,
      const helpers::AppDataDirFn& app_data_dir = helpers::GetAppDataDir);

  ConnectionService(std::shared_ptr<Engine> engine, store::LocalDb db,
                    std::shared_ptr<platform::CredentialStore> credentials);

  // Connects with the request's configuration and stores the connection
  // under a new id (the request's id is ignored). A request without name,
  // workspace_id or save_password is refused before anything is opened.
  Result<models::ConnectResult> Connect(const models::ConnectionConfig& request);
  // Connects a stored or cached connection with its configuration.
  Result<models::ConnectResult> ConnectByID(const std::string& id);
  // Tests without keeping anything open. An edited connection (id given,
  // password empty) is tested with its saved or cached password.
  Status TestConnect(const models::ConnectionConfig& request);
  // Rewrites a stored connection. save_password false removes the saved
  // password; true with an empty password keeps it. The answered record
  // has position 0 (the stored position is not read back).
  Result<models::Connection> UpdateConnection(const models::ConnectionConfig& request);
  // Removes the row, the saved password and both cache entries. Sessions
  // and pools of the connection stay open. An unknown id is not an error.
  Status DeleteConnection(const std::string& id);
  // Gives the listed ids positions 0, 1, ... in one transaction.
  Status UpdateConnectionOrders(const std::vector<std::string>& ids);
  // The workspace's connections and the global ones, by position, then age.
  Result<std::vector<models::Connection>> GetAll(const std::string& workspace_id);
  // The cached record, else the stored one (then cached). kNoRows when
  // there is neither.
  Result<models::Connection> GetConnection(const std::string& id);
  // The cached configuration, else one built from the stored record with
  // the saved password (not cached).
  Result<DBConfig> GetConfig(const std::string& id);
  // Stores the record (keeping a stored position) and, when asked to, the
  // password; caches both. Failures are logged; one that the user should
  // hear of (a password the credential store refused) is also answered,
  // as the text to show.
  std::optional<std::string> Save(const models::Connection& record, const DBConfig& config);

  struct Added {
    models::Connection connection;
    std::optional<std::string> warning;  // a password the credential store refused
  };
  // Stores a new connection under a new id without connecting (an import),
  // with its password when the request asks to save it. Refused like
  // Connect for a request without name, workspace_id or save_password, and
  // for a driver no kind answers to; a store that refuses the row is the
  // error.
  Result<Added> Add(const models::ConnectionConfig& request);
  // Remembers the SSH host key that a connect or test just showed for the
  // host ("host", or "host:port" off port 22) in the program's known_hosts,
  // when it has that fingerprint. Fails when no such key waits.
  Status TrustSshHostKey(const std::string& host, const std::string& fingerprint);

 private:
  // The SSH passwords and passphrases under "<id>:ssh"; none removes it.
  void SaveSshSecrets(const std::string& id, const SshSettings& ssh);
  // Save's part after the row: the saved secrets, then both caches.
  std::optional<std::string> KeepSecretsAndCache(const models::Connection& record,
                                                 const DBConfig& config);

  store::ConnectionStore store_;
  store::ConnectionCache connection_cache_;
  store::ConfigCache config_cache_;
  const std::shared_ptr<Engine> engine_;
  const std::shared_ptr<platform::CredentialStore> credentials_;
};

}  // namespace morvane::services
