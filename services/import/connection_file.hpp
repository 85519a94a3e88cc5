// The program's own export of connections: a JSON file that names its
// format and version, with each connection's settings and never a password
// or passphrase.
//
//   {"format": "morvane-connections", "version": 1,
//    "connections": [{"name", "driver", "host", "port", "db", "user",
//                     "ssl", "ssl_mode", "ssl_ca", "ssl_cert", "ssl_key",
//                     "ssh", "global"}, ...]}
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "models/connection.hpp"
#include "services/import/found_connections.hpp"

namespace morvane::import {

inline constexpr const char* kConnectionFileFormat = "morvane-connections";
inline constexpr int kConnectionFileVersion = 1;

// The file's text (indented) for the records, their secrets left out.
std::string WriteConnectionFile(const std::vector<models::Connection>& connections);

// The connections of such a file, each with its place in the list. Text
// that is not JSON fails naming the line and column; a file of another
// format or a later version fails saying so; an entry that cannot be read
// is skipped with a warning naming its place.
Result<FoundConnections> ReadConnectionFile(std::string_view text);

}  // namespace morvane::import
