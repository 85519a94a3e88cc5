/*
 * Converts SSH settings to and from JSON, splits their secrets off and puts them back, and names
 * the route as text. The main host's keys sit at the top level of the object and each jump host
 * has an object of its own, so one pair of hop helpers serves both. Secrets and KeepSecrets are
 * counterparts: both find a hop by the same key, "ssh" or the text JumpKey builds, and must keep
 * agreeing on it.
 */
#include "core/model/ssh_settings.hpp"

namespace morvane {
namespace {

// Writes into the object it is given and clears nothing, which lets the main hop share its level
// with "enabled". Only "auth" is written even when empty.
template <typename Json>
void WriteHop(Json& j, const SshHopSettings& h) {
  if (!h.host.empty()) j["host"] = h.host;
  if (h.port != 0) j["port"] = h.port;
  if (!h.user.empty()) j["user"] = h.user;
  j["auth"] = h.auth;
  if (!h.key_file.empty()) j["key_file"] = h.key_file;
  if (!h.password.empty()) j["password"] = h.password;
  if (!h.passphrase.empty()) j["passphrase"] = h.passphrase;
}

// A missing or null key leaves the field as it was, so the caller passes a fresh hop to get the
// defaults. A value of the wrong type throws from get.
template <typename Json>
void ReadHop(const Json& j, SshHopSettings& h) {
  auto text = [&](const char* key, std::string& out) {
    if (auto it = j.find(key); it != j.end() && !it->is_null()) out = it->template get<std::string>();
  };
  text("host", h.host);
  if (auto it = j.find("port"); it != j.end() && !it->is_null()) h.port = it->template get<int>();
  text("user", h.user);
  text("auth", h.auth);
  // An explicit empty text would otherwise replace the default login method.
  if (h.auth.empty()) h.auth = "password";
  text("key_file", h.key_file);
  text("password", h.password);
  text("passphrase", h.passphrase);
}

template <typename Json>
void Read(const Json& j, SshSettings& s) {
  // Reset first, so that keys missing from the JSON do not keep values of an earlier read. Null
  // then means default settings, with SSH off.
  s = SshSettings{};
  if (j.is_null()) return;
  if (!j.is_object()) throw nlohmann::json::type_error::create(302, "ssh must be an object", &j);
  if (auto it = j.find("enabled"); it != j.end() && !it->is_null()) s.enabled = it->template get<bool>();
  ReadHop(j, s.hop);
  if (auto it = j.find("use_config"); it != j.end() && !it->is_null())
    s.use_config = it->template get<bool>();
  if (auto it = j.find("jump_hosts"); it != j.end() && !it->is_null()) {
    if (!it->is_array()) throw nlohmann::json::type_error::create(302, "jump_hosts must be a list", &j);
    for (const auto& item : *it) {
      if (!item.is_object())
        throw nlohmann::json::type_error::create(302, "a jump host must be an object", &j);
      SshHopSettings hop;
      ReadHop(item, hop);
      s.jump_hosts.push_back(std::move(hop));
    }
  }
}

// Uses the port as stored, so an unset one gives "jump ann@gate:0", where SshRouteText would write
// 22. A change of user, host or port changes the key, and secrets stored under the old one are no
// longer found.
std::string JumpKey(const SshHopSettings& h) {
  return "jump " + h.user + "@" + h.host + ":" + std::to_string(h.port);
}

}  // namespace

SshSettings SshSettings::WithoutSecrets() const {
  SshSettings out = *this;
  out.hop.password.clear();
  out.hop.passphrase.clear();
  for (auto& j : out.jump_hosts) {
    j.password.clear();
    j.passphrase.clear();
  }
  return out;
}

// A hop gets an entry when either secret is set; the other half of the pair is then empty.
std::map<std::string, std::pair<std::string, std::string>> SshSettings::Secrets() const {
  std::map<std::string, std::pair<std::string, std::string>> out;
  if (!hop.password.empty() || !hop.passphrase.empty()) out["ssh"] = {hop.password, hop.passphrase};
  for (const auto& j : jump_hosts)
    if (!j.password.empty() || !j.passphrase.empty()) out[JumpKey(j)] = {j.password, j.passphrase};
  return out;
}

// A value already present wins over the stored one, and password and passphrase are filled
// separately. A hop without a stored entry stays as it is.
void SshSettings::KeepSecrets(const std::map<std::string, std::pair<std::string, std::string>>& stored) {
  auto fill = [&](SshHopSettings& h, const std::string& key) {
    auto it = stored.find(key);
    if (it == stored.end()) return;
    if (h.password.empty()) h.password = it->second.first;
    if (h.passphrase.empty()) h.passphrase = it->second.second;
  };
  fill(hop, "ssh");
  for (auto& j : jump_hosts) fill(j, JumpKey(j));
}

bool SshSettings::HasSecrets() const { return !Secrets().empty(); }

// Passwords and passphrases are written when set, so call WithoutSecrets first for JSON that must
// not hold them.
void to_json(nlohmann::ordered_json& j, const SshSettings& s) {
  j = nlohmann::ordered_json::object();
  j["enabled"] = s.enabled;
  WriteHop(j, s.hop);
  if (s.use_config) j["use_config"] = true;
  if (!s.jump_hosts.empty()) {
    j["jump_hosts"] = nlohmann::ordered_json::array();
    for (const auto& hop : s.jump_hosts) {
      nlohmann::ordered_json item = nlohmann::ordered_json::object();
      WriteHop(item, hop);
      j["jump_hosts"].push_back(std::move(item));
    }
  }
}

// The two JSON types are distinct classes, hence one template behind both overloads.
void from_json(const nlohmann::ordered_json& j, SshSettings& s) { Read(j, s); }
void from_json(const nlohmann::json& j, SshSettings& s) { Read(j, s); }

// A jump host ann@gate:2222 before bob@db with port 0 gives "ann@gate:2222,bob@db:22".
std::string SshRouteText(const SshSettings& s) {
  std::string out;
  auto add = [&](const SshHopSettings& h) {
    if (!out.empty()) out += ",";
    out += h.user + "@" + h.host + ":" + std::to_string(h.port == 0 ? 22 : h.port);
  };
  for (const auto& j : s.jump_hosts) add(j);
  add(s.hop);
  // The mark follows the main host, which was added last.
  if (s.use_config) out += "(config)";
  return out;
}

}  // namespace morvane
