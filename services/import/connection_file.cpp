/*
 * Turns connection records into indented JSON and back into importable connections. Writing starts
 * from each record's own JSON form, then removes the fields that belong to the local store and
 * strips the SSH secrets. Reading checks the file as a whole first, where any problem is an error,
 * and then goes through the entries one by one, where a problem is only a warning and the other
 * entries are kept.
 */
#include "services/import/connection_file.hpp"

#include <exception>

namespace morvane::import {
namespace {

using models::Json;

// The library's message without its "[json.exception...] " prefix.
std::string Plain(const std::exception& e) {
  std::string text = e.what();
  // A prefix without its closing "] " is left in place.
  if (text.rfind("[json.exception.", 0) == 0) {
    if (size_t end = text.find("] "); end != std::string::npos) text.erase(0, end + 2);
  }
  // The excerpt of what was read spells line ends as <U+000A>: the line
  // and column say where.
  if (size_t from = text.find("; last read: '"); from != std::string::npos) {
    // Searching from 14 characters on skips the opening marker itself. The erase ends with the
    // excerpt's closing quote, so the "; " before the next part of the message stays.
    if (size_t to = text.find("'; ", from + 14); to != std::string::npos) text.erase(from, to + 1 - from);
  }
  return text;
}

}  // namespace

std::string WriteConnectionFile(const std::vector<models::Connection>& connections) {
  Json list = Json::array();
  for (const models::Connection& c : connections) {
    Json entry = c;
    // Erasing a key that is absent does nothing, so a record need not have all of these.
    for (const char* key : {"id", "workspace_id", "save_password", "is_connected", "position"}) {
      entry.erase(key);
    }
    // The stored record holds no secret, but the export must not depend
    // on that.
    if (c.ssh.enabled || !c.ssh.hop.host.empty()) entry["ssh"] = c.ssh.WithoutSecrets();
    entry["global"] = c.workspace_id == "global";
    list.push_back(std::move(entry));
  }
  Json file = Json::object();
  file["format"] = kConnectionFileFormat;
  file["version"] = kConnectionFileVersion;
  file["connections"] = std::move(list);
  return file.dump(2) + "\n";
}

Result<FoundConnections> ReadConnectionFile(std::string_view text) {
  Json file;
  try {
    file = Json::parse(text);
  } catch (const Json::exception& e) {
    // A syntax error, or a number too large for a double (out_of_range).
    return Fail("not valid JSON: " + Plain(e));
  }
  if (!file.is_object() || !file.contains("version")) {
    return Fail("not a Morvane connections file: it has no \"version\"");
  }
  // A file without "format" is accepted; only a different one is refused.
  if (auto f = file.find("format"); f != file.end() && *f != kConnectionFileFormat) {
    return Fail("not a Morvane connections file: its format is " + f->dump());
  }
  const Json& version = file["version"];
  if (!version.is_number_integer()) return Fail("\"version\" is not a number: " + version.dump());
  // Checked before any entry is looked at, so a later layout is never half read as this one.
  if (version.get<int64_t>() > kConnectionFileVersion) {
    return Fail("written by a newer version of Morvane (file version " + version.dump() +
                "); this one reads version " + std::to_string(kConnectionFileVersion));
  }
  const Json* list = models::json_read::Find(file, "connections");
  // No list counts as an empty export, not as an error.
  if (list == nullptr) return FoundConnections{};
  if (!list->is_array()) return Fail("\"connections\" is not a list");

  FoundConnections out;
  int place = 0;
  for (const Json& entry : *list) {
    // Counted before anything can skip the entry, so places match the file: after a bad second
    // entry the next is still 3.
    ++place;
    auto record = models::Decode<models::Connection>(entry);
    if (!record) {
      out.warnings.push_back("connection " + std::to_string(place) + ": " + record.error().message);
      continue;
    }
    FoundConnection found;
    found.name = record->name;
    found.line = place;
    DBConfig& c = found.config;
    c.driver = record->driver;
    c.host = record->host;
    c.port = record->port;
    c.db = record->db;
    c.user = record->user;
    c.ssl = record->ssl;
    c.ssl_mode = record->ssl_mode;
    c.ssl_ca = record->ssl_ca;
    c.ssl_cert = record->ssl_cert;
    c.ssl_key = record->ssl_key;
    // Stripped here as well, so secrets added to a file by hand are not imported.
    c.ssh = record->ssh.WithoutSecrets();
    // A connection exported read-only comes back read-only.
    c.read_only = record->read_only;
    if (!c.driver.kind()) {
      out.warnings.push_back("connection " + std::to_string(place) + ": unknown driver \"" +
                             c.driver.name() + "\"");
      continue;
    }
    out.connections.push_back(std::move(found));
  }
  return out;
}

}  // namespace morvane::import
