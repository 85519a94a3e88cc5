#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "core/model/ssh_settings.hpp"
#include "dbal/driver_kind.hpp"

namespace morvane {

// The driver a configuration names, read into its kind once, when the name
// is given. The name itself is kept as given ("sqlite" and "sqlite3" both
// name SQLite) for the stored connection and for the refusal of a name that
// no driver answers to.
class Driver {
 public:
  Driver() = default;
  Driver(std::string name) : name_(std::move(name)), kind_(db::DriverKindNamed(name_)) {}
  Driver(const char* name) : Driver(std::string(name)) {}

  const std::string& name() const { return name_; }
  // None for a name that no driver answers to.
  std::optional<db::DriverKind> kind() const { return kind_; }

 private:
  std::string name_;
  std::optional<db::DriverKind> kind_;
};

// Connection parameters of one data source. For SQLite `db` holds the file
// path. The pool limits never cross the bridge.
struct DBConfig {
  Driver driver;  // "mysql", "postgres", "sqlite" or "sqlite3"
  std::string host;
  int port = 0;
  std::string user;
  std::string pass;
  std::string db;
  bool ssl = false;
  // With ssl: "" or "require" (encrypt only), "verify-ca" or "verify-full"
  // (any other mode is refused when connecting), and the PEM files: the CA
  // to check the server against (empty: the system's CAs), a client
  // certificate and its key.
  std::string ssl_mode;
  std::string ssl_ca;
  std::string ssl_cert;
  std::string ssl_key;
  std::string opts;
  // Reached through an SSH tunnel when enabled (MySQL and PostgreSQL).
  SshSettings ssh;
  // Every connection opened for it is read-only at the server (SQLite: the
  // file is opened read-only).
  bool read_only = false;

  int max_open_conns = 0;
  int max_idle_conns = 0;
  std::chrono::nanoseconds conn_max_lifetime{0};
  std::chrono::nanoseconds conn_max_idle_time{0};
};

// JSON with every key but `driver` left out when empty (`ssh` when it is
// off and has no host).
void to_json(nlohmann::ordered_json& j, const DBConfig& c);
// Reads the keys that are present; unknown keys are ignored. Throws
// nlohmann::json::exception on a value of the wrong type.
void from_json(const nlohmann::ordered_json& j, DBConfig& c);
void from_json(const nlohmann::json& j, DBConfig& c);

}  // namespace morvane
