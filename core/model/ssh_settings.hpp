// A connection's SSH settings: the SSH host the database is reached
// through, how to log in there, the jump hosts before it, and whether the
// host is an alias of the user's SSH config. Passwords and passphrases
// travel in requests only; a stored connection keeps them in the
// credential store.
#pragma once

#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace morvane {

struct SshHopSettings {
  std::string host;
  int port = 0;      // 0: 22, or the SSH config's
  std::string user;  // empty: the SSH config's, else the local user's name
  std::string auth = "password";  // "password", "key" or "agent"
  std::string key_file;           // for "key" (and tried after the agent)
  std::string password;
  std::string passphrase;

  bool operator==(const SshHopSettings&) const = default;
};

struct SshSettings {
  bool enabled = false;
  SshHopSettings hop;  // the SSH host, at the end of the chain
  bool use_config = false;
  std::vector<SshHopSettings> jump_hosts;  // in the order they are crossed

  bool operator==(const SshSettings&) const = default;

  // The same settings without a password or passphrase anywhere.
  SshSettings WithoutSecrets() const;
  // Each hop's secrets by the hop ("ssh" for the SSH host,
  // "jump user@host:port" for a jump host), for the credential store.
  std::map<std::string, std::pair<std::string, std::string>> Secrets() const;
  // Fills the password and passphrase left empty from stored secrets.
  void KeepSecrets(const std::map<std::string, std::pair<std::string, std::string>>& stored);
  // Whether any password or passphrase is set.
  bool HasSecrets() const;
};

// {"enabled", "host", "port", "user", "auth", "key_file", "password",
// "passphrase", "use_config", "jump_hosts": [{"host", "port", "user",
// "auth", "key_file", "password", "passphrase"}]}, empty values left out.
// Reading throws nlohmann::json::exception on a value of the wrong type.
void to_json(nlohmann::ordered_json& j, const SshSettings& s);
void from_json(const nlohmann::ordered_json& j, SshSettings& s);
void from_json(const nlohmann::json& j, SshSettings& s);

// The chain as pool keys name it: "user@host:port" per hop, jump hosts
// first, joined by ","; "(config)" after a host read from the SSH config.
std::string SshRouteText(const SshSettings& s);

}  // namespace morvane
