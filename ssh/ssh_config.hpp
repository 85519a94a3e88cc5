// The user's OpenSSH client configuration (~/.ssh/config), read for one
// host alias: the few keywords a tunnel needs (HostName, Port, User,
// IdentityFile, ProxyJump), with Host patterns, Include and the first
// value winning, as the ssh command reads them.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace morvane::ssh {

// One jump host as ProxyJump and the dialog write it: [user@]host[:port].
struct JumpSpec {
  std::string user;  // empty: not given
  std::string host;
  int port = 0;      // 0: not given
};

// "[user@]host[:port]" or "ssh://[user@]host[:port]"; IPv6 hosts in
// brackets. Fails naming what is wrong.
Result<JumpSpec> ParseJumpSpec(std::string_view text);

struct HostConfig {
  std::string hostname;  // HostName with %h replaced, else the alias itself
  int port = 0;          // 0: not set
  std::string user;      // empty: not set
  std::vector<std::string> identity_files;  // ~ and %d, %h, %r, %u expanded
  std::vector<JumpSpec> proxy_jump;         // empty: none
};

// Where a configuration is read from and what its tokens stand for.
struct ConfigContext {
  std::filesystem::path home;  // %d and ~
  std::string local_user;      // %u
};

// The settings `alias` gets from the file. A missing file gives the alias
// unchanged; an unreadable one, a bad Port or a bad ProxyJump fails with
// "SSH config FILE line N: ...".
Result<HostConfig> ReadHostConfig(const std::filesystem::path& file, std::string_view alias,
                                  const ConfigContext& context);

}  // namespace morvane::ssh
