/*
 * Reads a password file one line at a time, each line standing alone: it is split into fields,
 * checked, and either becomes one connection or is passed over. Comments and blank lines are
 * passed over silently, the others with a warning. Wildcards and empty fields become concrete
 * defaults, since a connection needs real values.
 */
#include "services/import/pgpass.hpp"

#include <charconv>
#include <string>
#include <vector>

namespace morvane::import {
namespace {

// The fields of a line, "\" taking the next character as it is. libpq
// ends each field, the password too, at an unescaped ":".
std::vector<std::string> Fields(std::string_view line) {
  // Starting with one empty field keeps empty ones: "a::b" gives "a", "" and "b". An escaped colon
  // joins its field, so "a\:b:1" gives "a:b" and "1". A lone "\" at the end of the line is kept.
  std::vector<std::string> fields(1);
  for (size_t i = 0; i < line.size(); ++i) {
    if (line[i] == '\\' && i + 1 < line.size()) {
      fields.back() += line[++i];
    } else if (line[i] == ':') {
      fields.emplace_back();
    } else {
      fields.back() += line[i];
    }
  }
  return fields;
}

}  // namespace

FoundConnections ReadPgpass(std::string_view text) {
  FoundConnections out;
  int number = 0;
  while (!text.empty()) {
    size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    ++number;
    // Only the carriage return is cut. Blanks stay, as they may belong to a password.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.find_first_not_of(" \t") == std::string_view::npos || line.front() == '#') continue;

    std::vector<std::string> f = Fields(line);
    // Fields beyond the fifth are accepted and ignored.
    if (f.size() < 5) {
      out.warnings.push_back(AtLine(number, "expected host:port:database:user:password"));
      continue;
    }
    const std::string& user = f[3];
    if (user == "*" || user.empty()) {
      out.warnings.push_back(AtLine(number, "a password for any user names no account: skipped"));
      continue;
    }
    DBConfig c;
    c.driver = "postgres";
    c.host = f[0] == "*" || f[0].empty() ? "localhost" : f[0];
    int port = 5432;
    if (f[1] != "*" && !f[1].empty()) {
      auto [ptr, ec] = std::from_chars(f[1].data(), f[1].data() + f[1].size(), port);
      // The whole field must be a number in range, so "54a" is refused although its start parses.
      if (ec != std::errc() || ptr != f[1].data() + f[1].size() || port < 1 || port > 65535) {
        out.warnings.push_back(AtLine(number, "the port \"" + f[1] + "\" is not a number from 1 to 65535"));
        continue;
      }
    }
    c.port = port;
    c.db = f[2] == "*" || f[2].empty() ? "postgres" : f[2];
    c.user = user;
    c.pass = f[4];
    // Built before c is moved away. For "*:*:*:ann:x" the name is "ann@localhost:5432/postgres".
    std::string name = user + "@" + c.host + ":" + std::to_string(port) + "/" + c.db;
    out.connections.push_back({std::move(name), std::move(c), number});
  }
  return out;
}

}  // namespace morvane::import
