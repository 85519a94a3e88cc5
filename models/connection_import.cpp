/*
 * Writes the import types as JSON for output only; there are no matching readers here. A scan
 * carries its entries and warnings, a result its connections and warnings.
 */
#include "models/connection_import.hpp"

namespace morvane::models {

void to_json(Json& j, const ImportEntry& e) {
  j = Json::object();
  j["key"] = e.key;
  j["name"] = e.name;
  j["driver"] = e.driver;
  j["host"] = e.host;
  j["port"] = e.port;
  j["db"] = e.db;
  j["user"] = e.user;
  j["ssl"] = e.ssl;
  j["ssl_mode"] = e.ssl_mode;
  j["ssl_ca"] = e.ssl_ca;
  j["ssl_cert"] = e.ssl_cert;
  j["ssl_key"] = e.ssl_key;
  j["ssh"] = e.ssh;
  // Only this flag tells of a password; the password itself has no key in the output.
  j["has_password"] = e.has_password;
  j["exists"] = e.exists;
  j["line"] = e.line;
}

void to_json(Json& j, const ImportScan& s) {
  j = Json::object();
  j["source"] = s.source;
  j["path"] = s.path;
  j["entries"] = s.entries;
  j["warnings"] = s.warnings;
}

void to_json(Json& j, const ImportResult& r) {
  j = Json::object();
  j["connections"] = r.connections;
  j["warnings"] = r.warnings;
}

}  // namespace morvane::models
