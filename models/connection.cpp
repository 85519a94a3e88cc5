/*
 * Converts connection requests and stored connections to and from JSON. In a request, the nested
 * server configuration shares one level with the request's own keys, so writing merges it in and
 * reading picks its fields out one by one. Field order and key names are spelled out by hand in
 * each direction, so a new field has to be added to both functions of its type.
 */
#include "models/connection.hpp"

namespace morvane::models {
namespace {

using json_read::Read;

void ReadOptionalBool(const Json& j, const char* key, std::optional<bool>& out) {
  const Json* v = json_read::Find(j, key);
  // A key that is not found leaves out as it was, so callers can tell "not sent" from false.
  if (v == nullptr) return;
  if (!v->is_boolean()) json_read::WrongType(key, *v, "boolean");
  out = v->get<bool>();
}

Json OrNull(const std::optional<std::string>& v) { return v ? Json(*v) : Json(nullptr); }

}  // namespace

void to_json(Json& j, const ConnectionConfig& c) {
  j = Json::object();
  j["id"] = OrNull(c.id);
  j["workspace_id"] = OrNull(c.workspace_id);
  j["name"] = OrNull(c.name);
  // Built in an object of its own and then moved over key by key. A configuration key named like
  // one already written, such as "name", would replace it.
  Json config;
  to_json(config, c.config);
  for (auto& [key, value] : config.items()) j[key] = std::move(value);
  j["save_password"] = c.save_password ? Json(*c.save_password) : Json(nullptr);
  if (!c.environment.empty()) j["environment"] = c.environment;
}

void from_json(const Json& j, ConnectionConfig& c) {
  // When IsRecord says no, c is left unchanged.
  if (!json_read::IsRecord(j, "connection config")) return;
  Read(j, "id", c.id);
  Read(j, "workspace_id", c.workspace_id);
  Read(j, "name", c.name);
  // The embedded configuration's keys stand at this level; read them here so
  // that a wrong type is named like every other field's.
  std::string driver;
  Read(j, "driver", driver);
  // Assigned whether or not the key was there, so a driver already in c does not survive.
  c.config.driver = std::move(driver);
  Read(j, "host", c.config.host);
  Read(j, "port", c.config.port);
  Read(j, "user", c.config.user);
  Read(j, "pass", c.config.pass);
  Read(j, "db", c.config.db);
  Read(j, "ssl", c.config.ssl);
  Read(j, "ssl_mode", c.config.ssl_mode);
  Read(j, "ssl_ca", c.config.ssl_ca);
  Read(j, "ssl_cert", c.config.ssl_cert);
  Read(j, "ssl_key", c.config.ssl_key);
  Read(j, "opts", c.config.opts);
  // The whole SshSettings is replaced, not merged field by field with what c held.
  if (const Json* ssh = json_read::Find(j, "ssh")) c.config.ssh = ssh->get<SshSettings>();
  Read(j, "read_only", c.config.read_only);
  ReadOptionalBool(j, "save_password", c.save_password);
  Read(j, "environment", c.environment);
}

void to_json(Json& j, const Connection& c) {
  j = Json::object();
  j["id"] = c.id;
  j["workspace_id"] = c.workspace_id;
  j["name"] = c.name;
  j["driver"] = c.driver;
  j["host"] = c.host;
  j["port"] = c.port;
  j["db"] = c.db;
  j["user"] = c.user;
  j["ssl"] = c.ssl;
  j["ssl_mode"] = c.ssl_mode;
  j["ssl_ca"] = c.ssl_ca;
  j["ssl_cert"] = c.ssl_cert;
  j["ssl_key"] = c.ssl_key;
  // Settings that are switched off but still name a host are written, so turning SSH off does not
  // lose them; null means disabled with no host.
  j["ssh"] = c.ssh.enabled || !c.ssh.hop.host.empty() ? Json(c.ssh) : Json(nullptr);
  j["read_only"] = c.read_only;
  // Written even when empty, unlike in ConnectionConfig.
  j["environment"] = c.environment;
  j["save_password"] = c.save_password;
  j["is_connected"] = c.is_connected;
  j["position"] = c.position;
}

void from_json(const Json& j, Connection& c) {
  if (!json_read::IsRecord(j, "connection")) return;
  Read(j, "id", c.id);
  Read(j, "workspace_id", c.workspace_id);
  Read(j, "name", c.name);
  Read(j, "driver", c.driver);
  Read(j, "host", c.host);
  Read(j, "port", c.port);
  Read(j, "db", c.db);
  Read(j, "user", c.user);
  Read(j, "ssl", c.ssl);
  Read(j, "ssl_mode", c.ssl_mode);
  Read(j, "ssl_ca", c.ssl_ca);
  Read(j, "ssl_cert", c.ssl_cert);
  Read(j, "ssl_key", c.ssl_key);
  if (const Json* ssh = json_read::Find(j, "ssh")) c.ssh = ssh->get<SshSettings>();
  Read(j, "read_only", c.read_only);
  Read(j, "environment", c.environment);
  Read(j, "save_password", c.save_password);
  Read(j, "is_connected", c.is_connected);
  Read(j, "position", c.position);
}

}  // namespace morvane::models
