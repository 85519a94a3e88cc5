// Stored connections: what the connection dialog sends, and the record the
// program keeps and lists (never with its password).
#pragma once

#include <optional>
#include <string>

#include "core/model/db_config.hpp"
#include "models/json_read.hpp"

namespace morvane::models {

// A connection request. `id`, `workspace_id`, `name` and `save_password`
// are absent when the request does not carry them; `config` holds the
// server's parameters, the password included.
struct ConnectionConfig {
  std::optional<std::string> id{};
  std::optional<std::string> workspace_id{};
  std::optional<std::string> name{};
  DBConfig config{};
  std::optional<bool> save_password{};
  // "production", "staging", "development", "testing", or "" for none.
  std::string environment{};
};

// Keys id, workspace_id, name (null when absent), the keys of DBConfig
// (each but driver left out when empty), save_password (null when absent),
// environment (left out when empty).
void to_json(Json& j, const ConnectionConfig& c);
void from_json(const Json& j, ConnectionConfig& c);

// A stored connection. workspace_id "global" lists it in every workspace.
struct Connection {
  std::string id{};
  std::string workspace_id{};
  std::string name{};
  std::string driver{};
  std::string host{};
  int port = 0;
  std::string db{};
  std::string user{};
  bool ssl = false;
  // TLS checks and files, as in DBConfig: paths only, never a secret.
  std::string ssl_mode{};
  std::string ssl_ca{};
  std::string ssl_cert{};
  std::string ssl_key{};
  // SSH settings without a password or passphrase (those are saved with
  // the database password, in the credential store).
  SshSettings ssh{};
  // Read-only at the server (DBConfig::read_only), and the environment it
  // is marked as (ConnectionConfig::environment).
  bool read_only = false;
  std::string environment{};
  bool save_password = false;
  bool is_connected = false;  // never stored
  int position = 0;

  bool operator==(const Connection&) const = default;
};

// Keys id, workspace_id, name, driver, host, port, db, user, ssl,
// ssl_mode, ssl_ca, ssl_cert, ssl_key, ssh (null when none), read_only,
// environment, save_password, is_connected, position.
void to_json(Json& j, const Connection& c);
void from_json(const Json& j, Connection& c);

}  // namespace morvane::models
