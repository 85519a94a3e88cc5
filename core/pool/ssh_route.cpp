/*
 * Resolves SSH settings into a flat list of hops in crossing order. The builder works recursively:
 * it settles one hop's address and login, appends the hops that must be crossed before it, and
 * only then appends the hop itself, so the SSH host ends up last. The first error stops the whole
 * walk and no partial list is returned.
 */
#include "core/pool/ssh_route.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <set>

namespace morvane {
namespace {

// A jump host's own ProxyJump is crossed before it, as ssh does; deeper
// than this is a loop.
constexpr int kMaxJumpDepth = 8;

std::string ExpandHome(const std::string& path, const SshEnvironment& env) {
  // Only the caller's own home is expanded; a form like "~bob/key" is returned unchanged. Dropping
  // both characters of "~/" keeps the rest relative, since joining an absolute path would discard
  // the home folder.
  if (path == "~") return env.context.home.string();
  if (path.starts_with("~/")) return (env.context.home / path.substr(2)).string();
  return path;
}

Result<ssh::Auth> AuthOf(const std::string& name) {
  if (name == "password" || name.empty()) return ssh::Auth::kPassword;
  if (name == "key") return ssh::Auth::kKey;
  if (name == "agent") return ssh::Auth::kAgent;
  return Fail("unknown SSH authentication: " + name);
}

struct Builder {
  const SshSettings& settings;
  const SshEnvironment& env;
  std::vector<ssh::Hop> hops;

  // Adds the hop (after the jump hosts its config names, when the config is
  // used and the hop's own list does not say otherwise).
  Status Add(const SshHopSettings& h, const std::vector<SshHopSettings>* explicit_jumps,
             const ssh::Hop* login_from, int depth) {
    if (h.host.empty()) return Fail(depth == 0 ? "SSH host required" : "jump host without a host name");
    // Port 0 passes because it means "not set": the SSH config may fill it in, and 22 is used
    // after that.
    if (h.port < 0 || h.port > 65535) return Fail("SSH port must be between 1 and 65535: " + std::to_string(h.port));
    // The SSH host is depth 0, so a host whose ProxyJump names itself is stopped at depth 9.
    if (depth > kMaxJumpDepth) return Fail("SSH jump hosts loop through " + h.host);
    ssh::Hop hop;
    hop.host = h.host;
    hop.port = h.port;
    hop.user = h.user;
    auto auth = AuthOf(h.auth);
    if (!auth) return std::unexpected(auth.error());
    hop.auth = *auth;
    std::vector<std::string> config_keys;
    std::vector<ssh::JumpSpec> config_jumps;
    if (settings.use_config) {
      auto config = ssh::ReadHostConfig(env.config_file, h.host, env.context);
      if (!config) return std::unexpected(config.error());
      hop.host = config->hostname;
      if (hop.port == 0) hop.port = config->port;
      if (hop.user.empty()) hop.user = config->user;
      config_keys = config->identity_files;
      config_jumps = config->proxy_jump;
    }
    if (hop.port == 0) hop.port = 22;
    if (hop.user.empty()) hop.user = env.context.local_user;
    if (login_from) {
      // A jump host named by the SSH config logs in as the SSH host does.
      hop.auth = login_from->auth;
      hop.secret = login_from->secret;
      hop.key_files = config_keys.empty() ? login_from->key_files : config_keys;
    } else {
      // For agent authentication too, the passphrase is what gets carried.
      hop.secret = hop.auth == ssh::Auth::kPassword ? h.password : h.passphrase;
      if (!h.key_file.empty()) {
        hop.key_files = {ExpandHome(h.key_file, env)};
      } else {
        hop.key_files = config_keys;
        if (hop.key_files.empty() && hop.auth == ssh::Auth::kKey) {
          for (const char* name : {"id_ed25519", "id_ecdsa", "id_rsa"})
            hop.key_files.push_back((env.context.home / ".ssh" / name).string());
        }
      }
    }
    // A non-empty explicit list replaces this hop's ProxyJump, yet each listed host still follows
    // its own. With jumps a, b before gw, and a's config naming c, the order is c, a, b, gw.
    if (explicit_jumps && !explicit_jumps->empty()) {
      for (const auto& j : *explicit_jumps) {
        if (auto ok = Add(j, nullptr, nullptr, depth + 1); !ok) return ok;
      }
    } else if (!config_jumps.empty()) {
      for (const auto& spec : config_jumps) {
        SshHopSettings j;
        j.host = spec.host;
        j.port = spec.port;
        j.user = spec.user;
        j.auth = h.auth;
        static const std::vector<SshHopSettings> none;
        if (auto ok = Add(j, &none, login_from ? login_from : &hop, depth + 1); !ok) return ok;
      }
    }
    // Moved only after the recursion, because nested calls may read this hop's login through
    // login_from.
    hops.push_back(std::move(hop));
    return {};
  }
};

}  // namespace

SshEnvironment UserSshEnvironment() {
  SshEnvironment env;
  std::string home;
  // An empty HOME counts as unset.
  if (const char* h = std::getenv("HOME"); h && *h) home = h;
  const passwd* pw = getpwuid(getuid());
  if (home.empty() && pw) home = pw->pw_dir;
  env.context.home = home;
  env.context.local_user = pw ? pw->pw_name : "";
  env.config_file = env.context.home / ".ssh" / "config";
  return env;
}

Result<std::vector<ssh::Hop>> HopsOf(const SshSettings& settings, const SshEnvironment& env) {
  Builder b{settings, env, {}};
  if (auto ok = b.Add(settings.hop, &settings.jump_hosts, nullptr, 0); !ok) return std::unexpected(ok.error());
  // A member is not moved implicitly on return, so without the move the hops would be copied.
  return std::move(b.hops);
}

}  // namespace morvane
