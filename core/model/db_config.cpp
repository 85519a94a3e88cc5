/*
 * Converts a data source's connection settings to and from JSON. One template serves both JSON
 * types of the library, so the two from_json overloads cannot drift apart. Writing leaves out
 * members that hold their default, and reading starts from those defaults. The pool limits take no
 * part: they are not written, and reading sets them back to zero.
 */
#include "core/model/db_config.hpp"

namespace morvane {
namespace {

template <typename Json>
void Read(const Json& j, DBConfig& c) {
  c = DBConfig{};
  if (j.is_null()) return;
  // Missing and null keys both leave the default in place; a value that is not a string throws
  // from get.
  auto text = [&](const char* key, std::string& out) {
    if (auto it = j.find(key); it != j.end() && !it->is_null()) out = it->template get<std::string>();
  };
  std::string driver;
  text("driver", driver);
  // Assigned as a whole Driver, so that its kind is worked out again from the new name.
  c.driver = std::move(driver);
  text("host", c.host);
  if (auto it = j.find("port"); it != j.end() && !it->is_null()) c.port = it->template get<int>();
  text("user", c.user);
  text("pass", c.pass);
  text("db", c.db);
  if (auto it = j.find("ssl"); it != j.end() && !it->is_null()) c.ssl = it->template get<bool>();
  text("ssl_mode", c.ssl_mode);
  text("ssl_ca", c.ssl_ca);
  text("ssl_cert", c.ssl_cert);
  text("ssl_key", c.ssl_key);
  text("opts", c.opts);
  if (auto it = j.find("ssh"); it != j.end() && !it->is_null()) c.ssh = it->template get<SshSettings>();
  if (auto it = j.find("read_only"); it != j.end() && !it->is_null())
    c.read_only = it->template get<bool>();
}

}  // namespace

void to_json(nlohmann::ordered_json& j, const DBConfig& c) {
  j = nlohmann::ordered_json::object();
  j["driver"] = c.driver.name();
  if (!c.host.empty()) j["host"] = c.host;
  if (c.port != 0) j["port"] = c.port;
  if (!c.user.empty()) j["user"] = c.user;
  if (!c.pass.empty()) j["pass"] = c.pass;
  if (!c.db.empty()) j["db"] = c.db;
  if (c.ssl) j["ssl"] = c.ssl;
  if (!c.ssl_mode.empty()) j["ssl_mode"] = c.ssl_mode;
  if (!c.ssl_ca.empty()) j["ssl_ca"] = c.ssl_ca;
  if (!c.ssl_cert.empty()) j["ssl_cert"] = c.ssl_cert;
  if (!c.ssl_key.empty()) j["ssl_key"] = c.ssl_key;
  if (!c.opts.empty()) j["opts"] = c.opts;
  // A tunnel that is switched off is still written while it has a host, so its settings are not
  // lost when it is disabled.
  if (c.ssh.enabled || !c.ssh.hop.host.empty()) j["ssh"] = c.ssh;
  if (c.read_only) j["read_only"] = true;
}

void from_json(const nlohmann::ordered_json& j, DBConfig& c) { Read(j, c); }
void from_json(const nlohmann::json& j, DBConfig& c) { Read(j, c); }

}  // namespace morvane
