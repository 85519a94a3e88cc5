// From a configuration's SSH settings to the hops of its tunnel: jump hosts
// first, each with its own login, the user's SSH config applied when the
// settings ask for it (as ssh applies it, also to jump hosts).
#pragma once

#include <filesystem>
#include <vector>

#include "base/result.hpp"
#include "core/model/ssh_settings.hpp"
#include "ssh/ssh_config.hpp"
#include "ssh/tunnel.hpp"

namespace morvane {

// Where the user's SSH files are.
struct SshEnvironment {
  std::filesystem::path config_file;  // ~/.ssh/config
  ssh::ConfigContext context;         // home folder and local user name
};

// The current user's: $HOME (else the password database) and their name.
SshEnvironment UserSshEnvironment();

// The hops in the order they are crossed. Fails when a host is missing, a
// port is out of range, an authentication is unknown or the SSH config
// cannot be read.
Result<std::vector<ssh::Hop>> HopsOf(const SshSettings& settings, const SshEnvironment& env);

}  // namespace morvane
