/*
 * Turns service-file text into connections in two passes. The first walks the text line by line: a
 * section header appends a Service, and each setting after it fills the last Service in the list,
 * with bad lines and values going to the warnings. The second pass drops services marked broken,
 * fills in defaults and moves the rest to the result in file order. Defaults wait for the second
 * pass because they depend on which settings the whole section gave.
 */
#include "services/import/pg_service_file.hpp"

#include <charconv>
#include <string>
#include <vector>

namespace morvane::import {
namespace {

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

// A section as it is being read. The config keeps its unset values until the whole text is read,
// so the second pass can tell what was left out.
struct Service {
  std::string name;
  int line = 0;
  DBConfig config;
  std::string port_text;
  // Set by a bad port or sslmode. Reading goes on, so later bad lines of the section still get
  // their own warnings.
  bool broken = false;
  bool tls_set = false;  // sslmode given
  std::vector<std::string> unused;
};

}  // namespace

FoundConnections ReadPgServiceFile(std::string_view text) {
  FoundConnections out;
  std::vector<Service> services;
  int number = 0;
  while (!text.empty()) {
    size_t end = text.find('\n');
    std::string_view line = Trim(text.substr(0, end));
    // Without a final newline, end is npos and the whole rest is removed, which ends the loop. The
    // line stays valid, since only the view moves, not the characters.
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    ++number;
    if (line.empty() || line.front() == '#') continue;
    if (line.front() == '[') {
      if (line.back() != ']' || line.size() < 3) {
        out.warnings.push_back(AtLine(number, "a section must read [name]"));
        continue;
      }
      Service s;
      // The brackets go first, then blanks inside them: "[ shop ]" gives "shop".
      s.name = std::string(Trim(line.substr(1, line.size() - 2)));
      s.line = number;
      s.config.driver = "postgres";
      services.push_back(std::move(s));
      continue;
    }
    // Only the first "=" splits, so "password=a=b" gives the value "a=b".
    size_t eq = line.find('=');
    if (eq == std::string_view::npos) {
      out.warnings.push_back(AtLine(number, "expected [service] or keyword=value"));
      continue;
    }
    if (services.empty()) {
      out.warnings.push_back(AtLine(number, "a setting before the first [service]"));
      continue;
    }
    Service& s = services.back();
    const std::string key(Trim(line.substr(0, eq)));
    const std::string value(Trim(line.substr(eq + 1)));
    DBConfig& c = s.config;
    if (key == "host") {
      c.host = value;
    } else if (key == "port") {
      int port = 0;
      auto [ptr, ec] = std::from_chars(value.data(), value.data() + value.size(), port);
      // Comparing ptr with the end refuses trailing text: "5432x" parses as 5432 but stops before
      // the "x". Empty and overflowing values fail through ec.
      if (ec != std::errc() || ptr != value.data() + value.size() || port < 1 || port > 65535) {
        out.warnings.push_back(AtLine(number, "the port \"" + value + "\" is not a number from 1 to 65535; service \"" + s.name + "\" skipped"));
        s.broken = true;
      }
      c.port = port;
    } else if (key == "dbname") {
      c.db = value;
    } else if (key == "user") {
      c.user = value;
    } else if (key == "password") {
      c.pass = value;
    } else if (key == "sslmode") {
      std::string mode = TlsModeOfSslmode(value);
      if (mode.empty()) {
        out.warnings.push_back(AtLine(number, "sslmode \"" + value + "\" is not one of disable, allow, prefer, require, verify-ca, verify-full; service \"" + s.name + "\" skipped"));
        s.broken = true;
      } else {
        SetTlsMode(c, mode);
        s.tls_set = true;
      }
    } else if (key == "sslrootcert") {
      c.ssl_ca = value;
    } else if (key == "sslcert") {
      c.ssl_cert = value;
    } else if (key == "sslkey") {
      c.ssl_key = value;
    } else {
      s.unused.push_back(key);
    }
  }

  for (Service& s : services) {
    if (s.broken) continue;
    DBConfig& c = s.config;
    if (c.host.empty()) c.host = "localhost";
    // 0 can only mean that no port was given, since a written 0 marks the service broken.
    if (c.port == 0) c.port = 5432;
    if (c.db.empty()) c.db = c.user.empty() ? "postgres" : c.user;
    // A CA file names what to check the server against, a client
    // certificate asks for TLS, even where sslmode is left out.
    if (!s.tls_set && !c.ssl_ca.empty()) {
      // The CA is tested first, so a service with both a CA and a client certificate gets
      // verify-ca. An sslmode that was given, even disable, is left as it is.
      SetTlsMode(c, "verify-ca");
    } else if (!s.tls_set && !c.ssl_cert.empty()) {
      SetTlsMode(c, "require");
    }
    if (!s.unused.empty()) {
      std::string list;
      for (const std::string& key : s.unused) list += (list.empty() ? "" : ", ") + key;
      // This names the section's line, not the keyword's, and comes after the warnings of the
      // first pass.
      out.warnings.push_back(AtLine(s.line, "service \"" + s.name + "\": not used: " + list));
    }
    out.connections.push_back({s.name, std::move(c), s.line});
  }
  return out;
}

}  // namespace morvane::import
