// Host keys in OpenSSH's known_hosts format: looking a server's key up in
// the user's file and then in the program's own, and remembering a key the
// user chose to trust in the program's file.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace morvane::ssh {

// A server's public key as known_hosts writes it.
struct HostKey {
  std::string type;         // "ssh-ed25519", "ecdsa-sha2-nistp256", "ssh-rsa"...
  std::string base64;       // the key blob
  std::string fingerprint;  // "SHA256:..." as ssh shows it
};

// "ED25519", "ECDSA", "RSA": the name ssh shows beside a fingerprint.
std::string KeyTypeLabel(std::string_view type);

enum class HostKeyState {
  kKnown,    // a line names the host with this key
  kUnknown,  // no line names the host with a key of this type
  kChanged,  // a line names the host with another key of this type
  kRevoked,  // the key is marked @revoked
};

struct HostKeyCheck {
  HostKeyState state = HostKeyState::kUnknown;
  std::filesystem::path file;  // for kChanged and kRevoked: where the line is
  int line = 0;
};

// How known_hosts names a host: "host" on port 22, "[host]:port" otherwise.
std::string KnownHostName(std::string_view host, int port);

// Looks the key up file by file: the first file that knows the host (with
// this key, another key of its type, or a revocation) decides. Missing or
// unreadable files know nothing. Hashed names (|1|salt|hash), patterns
// with * ? and !negation and comma lists are understood; @cert-authority
// lines are skipped.
HostKeyCheck CheckHostKey(const std::vector<std::filesystem::path>& files, std::string_view host,
                          int port, const HostKey& key);

// The key types the files know for the host, in the order first seen: a
// server is asked for one of those first, as ssh asks, so that a host
// known by another of its keys is not taken for an unknown one.
std::vector<std::string> KnownKeyTypes(const std::vector<std::filesystem::path>& files,
                                       std::string_view host, int port);

// Appends the key for the host to the file (made rw------- with its
// folder when missing).
Status RememberHostKey(const std::filesystem::path& file, std::string_view host, int port,
                       const HostKey& key);

}  // namespace morvane::ssh
