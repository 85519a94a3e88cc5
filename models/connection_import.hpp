// What an import file holds, as the import dialog shows it, and what an
// import stored. No password crosses: only whether one was found.
#pragma once

#include <string>
#include <vector>

#include "models/connection.hpp"
#include "models/json_read.hpp"

namespace morvane::models {

// One connection found in a file.
struct ImportEntry {
  std::string key;  // names it for ImportConnections; changes with the file
  std::string name;
  std::string driver;
  std::string host;
  int port = 0;
  std::string db;
  std::string user;
  bool ssl = false;
  std::string ssl_mode;
  std::string ssl_ca;
  std::string ssl_cert;
  std::string ssl_key;
  bool ssh = false;           // reached through SSH
  bool has_password = false;  // the file gives one (it goes to the keyring)
  bool exists = false;        // the workspace has one with these settings
  int line = 0;               // where the file has it (a list: its place)
};

struct ImportScan {
  std::string source;  // "morvane", "pgpass", "pg_service" or "my_cnf"
  std::string path;    // the file read
  std::vector<ImportEntry> entries;
  std::vector<std::string> warnings;  // "line 4: ...", permissions
};

struct ImportResult {
  std::vector<Connection> connections;  // as stored, in the file's order
  std::vector<std::string> warnings;    // passwords the keyring refused
};

// Keys in the order of the fields.
void to_json(Json& j, const ImportEntry& e);
void to_json(Json& j, const ImportScan& s);
void to_json(Json& j, const ImportResult& r);

}  // namespace morvane::models
