/*
 * Reads the client groups of a MySQL option file into connections in two stages. ReadMyCnf first
 * collects each group's options, normalised and with their line numbers, and notes the order of
 * the groups. It then merges the base groups into one set of settings, which becomes a connection
 * itself and the starting point for every suffixed group. ConfigOf validates only the merged
 * settings, so its warnings follow all those from reading lines.
 */
#include "services/import/my_cnf.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace morvane::import {
namespace {

// Also removes the carriage return of a CRLF line. The result is a view into the caller's text and
// lives no longer than that text.
std::string_view Trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Expects the name in lower case, as ReadMyCnf stores it. Any other group starting with "client"
// becomes a connection of its own.
bool IsBaseGroup(const std::string& g) {
  return g == "client" || g == "client-server" || g == "client-mariadb";
}

// The value after "=": quoted ('...' or "..."), or up to a "#" comment,
// with the escapes option files know.
std::optional<std::string> Value(std::string_view raw, std::string& error) {
  raw = Trim(raw);
  std::string out;
  if (!raw.empty() && (raw.front() == '\'' || raw.front() == '"')) {
    const char quote = raw.front();
    size_t i = 1;
    for (; i < raw.size() && raw[i] != quote; ++i) {
      // The escaped character is consumed here, so a \" inside double quotes does not end the
      // value.
      if (raw[i] == '\\' && i + 1 < raw.size()) {
        const char e = raw[++i];
        out += e == 'n' ? '\n' : e == 't' ? '\t' : e == 'r' ? '\r' : e == 'b' ? '\b' : e == 's' ? ' ' : e;
      } else {
        out += raw[i];
      }
    }
    // The loop ran out of text without meeting the quote again.
    if (i == raw.size()) {
      error = "the quote is not closed";
      return std::nullopt;
    }
    std::string_view rest = Trim(raw.substr(i + 1));
    if (!rest.empty() && rest.front() != '#') {
      error = "text after the closing quote";
      return std::nullopt;
    }
    return out;
  }
  size_t hash = raw.find('#');
  // The comment is cut and the blanks trimmed before escapes are decoded, so a blank written as \s
  // at the end survives. For example, a\sb\\c # comment is cut to a\sb\\c and becomes "a b\c".
  if (hash != std::string_view::npos) raw = Trim(raw.substr(0, hash));
  for (size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] == '\\' && i + 1 < raw.size()) {
      const char e = raw[++i];
      out += e == 'n' ? '\n' : e == 't' ? '\t' : e == 'r' ? '\r' : e == 'b' ? '\b' : e == 's' ? ' ' : e;
    } else {
      out += raw[i];
    }
  }
  return out;
}

// An empty value means true because an option given by name alone, such as "ssl", is stored with
// one. A word that is not recognised gives nullopt, which ConfigOf treats like an option that was
// not set.
std::optional<bool> Flag(const std::string& value) {
  const std::string v = Lower(value);
  if (v.empty() || v == "1" || v == "on" || v == "true" || v == "yes") return true;
  if (v == "0" || v == "off" || v == "false" || v == "no") return false;
  return std::nullopt;
}

// What a group sets, as given, so that a later group overrides an earlier
// one key by key.
struct Settings {
  // The line travels with the value through merging, so a warning points at the line that set it,
  // even when that is in another group.
  std::map<std::string, std::pair<std::string, int>> values;  // key → value, line
  std::vector<std::string> unused;
};

// Spelled as ReadMyCnf normalises keys: lower case, with dashes. An option added here must also be
// read in ConfigOf, or it would be dropped without being named as unused.
const char* const kKnown[] = {"user",   "password", "host",    "port",    "socket",
                              "database", "ssl",    "ssl-mode", "ssl-ca", "ssl-cert",
                              "ssl-key", "ssl-verify-server-cert"};

// The connection of the merged settings; a bad value is a warning.
std::optional<DBConfig> ConfigOf(const Settings& s, std::vector<std::string>& warnings) {
  // Returns null for an option that was not set, which keeps it apart from one set to an empty
  // value. The pointer refers into the settings and is not a copy.
  auto get = [&](const char* key) -> const std::pair<std::string, int>* {
    auto it = s.values.find(key);
    return it == s.values.end() ? nullptr : &it->second;
  };
  DBConfig c;
  c.driver = "mysql";
  if (auto* v = get("user")) c.user = v->first;
  if (auto* v = get("password")) c.pass = v->first;
  if (auto* v = get("host")) c.host = v->first;
  if (auto* v = get("database")) c.db = v->first;
  c.port = 3306;
  if (auto* v = get("port")) {
    int port = 0;
    auto [ptr, ec] = std::from_chars(v->first.data(), v->first.data() + v->first.size(), port);
    // The end pointer must reach the end of the value, otherwise "3306x" would pass as 3306. A bad
    // port gives up the whole connection rather than falling back to 3306.
    if (ec != std::errc() || ptr != v->first.data() + v->first.size() || port < 1 || port > 65535) {
      warnings.push_back(AtLine(v->second, "the port \"" + v->first + "\" is not a number from 1 to 65535"));
      return std::nullopt;
    }
    c.port = port;
  }
  // The client takes the socket for localhost, and localhost for no host.
  if (auto* v = get("socket"); v && (c.host.empty() || c.host == "localhost")) c.host = v->first;
  if (c.host.empty()) c.host = "localhost";
  if (auto* v = get("ssl-ca")) c.ssl_ca = v->first;
  if (auto* v = get("ssl-cert")) c.ssl_cert = v->first;
  if (auto* v = get("ssl-key")) c.ssl_key = v->first;

  // TLS: an explicit mode first; else a host check, a CA (which the
  // client checks the chain against), or TLS asked for.
  std::string mode;
  // When ssl-mode is present, "ssl" and "ssl-verify-server-cert" are not looked at.
  if (auto* v = get("ssl-mode")) {
    mode = TlsModeOfSslmode(v->first);
    if (mode.empty()) {
      warnings.push_back(AtLine(v->second, "ssl-mode \"" + v->first + "\" is not one of DISABLED, PREFERRED, REQUIRED, VERIFY_CA, VERIFY_IDENTITY"));
      return std::nullopt;
    }
  } else {
    std::optional<bool> ssl;
    if (auto* v = get("ssl")) ssl = Flag(v->first);
    std::optional<bool> verify;
    if (auto* v = get("ssl-verify-server-cert")) verify = Flag(v->first);
    // An unset optional equals neither true nor false, so only an explicit "off" matches here. It
    // comes first so that skip-ssl wins over a CA: the mode is "off" although the ssl-ca path
    // stays in the configuration.
    if (ssl == false) {
      mode = "off";
    } else if (verify == true) {
      mode = "verify-full";
    } else if (!c.ssl_ca.empty()) {
      mode = "verify-ca";
    } else if (ssl == true || !c.ssl_cert.empty()) {
      mode = "require";
    } else {
      mode = "off";
    }
  }
  SetTlsMode(c, mode);
  return c;
}

}  // namespace

FoundConnections ReadMyCnf(std::string_view text) {
  FoundConnections out;
  std::vector<std::pair<std::string, int>> order;  // groups read, first line
  std::map<std::string, Settings> groups;
  std::string group;
  int number = 0;
  while (!text.empty()) {
    size_t end = text.find('\n');
    std::string_view line = Trim(text.substr(0, end));
    // A last line without a newline takes the rest of the text, which ends the loop.
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    ++number;
    if (line.empty() || line.front() == '#' || line.front() == ';') continue;
    if (line.front() == '!') {
      out.warnings.push_back(AtLine(number, std::string(line.substr(0, line.find_first_of(" \t"))) +
                                                " is not followed: import that file on its own"));
      continue;
    }
    if (line.front() == '[') {
      size_t close = line.find(']');
      if (close == std::string_view::npos || close < 2) {
        out.warnings.push_back(AtLine(number, "a group must read [name]"));
        // Options below a broken header must not be added to the group before it.
        group.clear();
        continue;
      }
      group = Lower(Trim(line.substr(1, close - 1)));
      // A group that appears again adds to its earlier settings and keeps its first line. This
      // test must come before the next statement, which creates the map entry.
      if (group.rfind("client", 0) == 0 && !groups.count(group)) order.emplace_back(group, number);
      // Creates the entry even for a group without options, so it still yields a connection.
      if (group.rfind("client", 0) == 0) groups[group];
      continue;
    }
    if (group.rfind("client", 0) != 0) {
      if (group.empty()) out.warnings.push_back(AtLine(number, "an option before the first [group]"));
      continue;  // another program's group
    }
    size_t eq = line.find('=');
    std::string key = Lower(Trim(line.substr(0, eq)));
    // Both spellings become one key, so ssl_ca in one group overrides ssl-ca in another. Values
    // are left as written.
    std::replace(key.begin(), key.end(), '_', '-');
    std::string value;
    if (eq != std::string_view::npos) {
      std::string error;
      auto v = Value(line.substr(eq + 1), error);
      if (!v) {
        out.warnings.push_back(AtLine(number, error));
        continue;
      }
      value = std::move(*v);
    }
    // Removed first so that the prefixes below are seen: "loose-skip-ssl" becomes "skip-ssl", then
    // "ssl" with the value "0".
    if (key.rfind("loose-", 0) == 0) key.erase(0, 6);
    // Boolean options' prefixes.
    for (const char* prefix : {"skip-", "disable-"}) {
      // Only a bare option is turned round; one with "=" keeps its prefix and ends up among the
      // unused ones.
      if (key.rfind(prefix, 0) == 0 && eq == std::string_view::npos) {
        key.erase(0, std::char_traits<char>::length(prefix));
        value = "0";
      }
    }
    if (key.rfind("enable-", 0) == 0 && eq == std::string_view::npos) key.erase(0, 7);
    if (key == "password" && eq == std::string_view::npos) continue;  // the client would ask
    Settings& s = groups[group];
    if (std::find(std::begin(kKnown), std::end(kKnown), key) == std::end(kKnown)) {
      if (std::find(s.unused.begin(), s.unused.end(), key) == s.unused.end()) s.unused.push_back(key);
      continue;
    }
    // Within a group the last value wins, and its line replaces the earlier one.
    s.values[key] = {value, number};
  }

  // The groups every client reads, merged in the order they came.
  Settings base;
  bool have_base = false;
  int base_line = 0;
  for (const auto& [name, line] : order) {
    if (!IsBaseGroup(name)) continue;
    // The merged connection reports the line of the first base group, however many follow.
    if (!have_base) base_line = line;
    have_base = true;
    for (const auto& [k, v] : groups[name].values) base.values[k] = v;
    for (const auto& k : groups[name].unused) base.unused.push_back(k);
  }
  auto add = [&](const std::string& name, const Settings& s, int line, const std::string& label) {
    auto config = ConfigOf(s, out.warnings);
    // ConfigOf has already added its warning, so the unused options of a dropped group are not
    // listed.
    if (!config) return;
    if (!s.unused.empty()) {
      std::string list;
      for (const std::string& key : s.unused) list += (list.empty() ? "" : ", ") + key;
      out.warnings.push_back(AtLine(line, "[" + label + "]: not used: " + list));
    }
    // [client] is named after its account, the others after their suffix.
    std::string shown = name;
    if (shown.empty()) shown = config->user.empty() ? config->host : config->user + "@" + config->host;
    out.connections.push_back({std::move(shown), std::move(*config), line});
  };
  if (have_base) add("", base, base_line, "client");
  for (const auto& [name, line] : order) {
    if (IsBaseGroup(name)) continue;
    // The base is complete by now, so a suffixed group inherits from a [client] that comes after
    // it in the file too.
    Settings merged = base;
    merged.unused.clear();
    for (const auto& [k, v] : groups[name].values) merged.values[k] = v;
    // Only the group's own unused options, so those of the base are not repeated for every group.
    merged.unused = groups[name].unused;
    // Skips the six letters of "client", which every name in the list starts with. "client_prod"
    // leaves "_prod" and then "prod"; if only separators follow, the full group name is used.
    std::string label = name.substr(6);
    while (!label.empty() && (label.front() == '_' || label.front() == '-')) label.erase(0, 1);
    add(label.empty() ? name : label, merged, line, name);
  }
  if (order.empty()) out.warnings.push_back("no [client] group: nothing to import");
  return out;
}

}  // namespace morvane::import
