// What a configuration file holds that can become stored connections: each
// with the line it starts on, and what was skipped or is worth knowing,
// as texts to show ("line 4: ...").
#pragma once

#include <cctype>
#include <string>
#include <vector>

#include "core/model/db_config.hpp"

namespace morvane::import {

struct FoundConnection {
  std::string name;
  DBConfig config;  // the password included, when the file has one
  int line = 0;     // where it starts, from 1; for a list, its place in it
};

struct FoundConnections {
  std::vector<FoundConnection> connections;
  std::vector<std::string> warnings;
};

// "line N: " and the text.
inline std::string AtLine(int line, const std::string& text) {
  return "line " + std::to_string(line) + ": " + text;
}

// The TLS settings of a libpq or MySQL sslmode value: "" when the value is
// none of them. disable and allow are "off"; prefer asks for TLS, as the
// libraries try it first.
inline std::string TlsModeOfSslmode(std::string value) {
  for (char& c : value) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (char& c : value) if (c == '_') c = '-';
  if (value == "disable" || value == "disabled" || value == "allow") return "off";
  if (value == "prefer" || value == "preferred" || value == "require" || value == "required") {
    return "require";
  }
  if (value == "verify-ca") return "verify-ca";
  if (value == "verify-full" || value == "verify-identity") return "verify-full";
  return "";
}

// Applies such a mode to a configuration.
inline void SetTlsMode(DBConfig& c, const std::string& mode) {
  c.ssl = mode != "off";
  c.ssl_mode = c.ssl && mode != "require" ? mode : "";
}

}  // namespace morvane::import
