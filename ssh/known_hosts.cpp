/*
 * Looks up host keys in known_hosts files and appends new ones. Checking, listing key types and
 * remembering all build the host's name with KnownHostName, so an entry that was written is found
 * again under the same host and port. The two readers share NamesHost for plain and hashed host
 * fields. Nothing is cached: each call reads the files again.
 */
#include "ssh/known_hosts.hpp"

#include "ssh/pattern.hpp"

#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>

namespace morvane::ssh {
namespace {

// Gathers six bits per character and emits a byte once eight are there. "TQ==" gives 19 and 16, so
// 1232 in 12 bits; shifted right by 4 that is 77, "M", and the four bits left are dropped.
// Decoding ends at the first "="; a character outside the alphabet gives nullopt.
std::optional<std::string> Base64Decode(std::string_view text) {
  static const auto table = [] {
    std::array<int, 256> t{};
    t.fill(-1);
    const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (int i = 0; i < 64; ++i) t[static_cast<unsigned char>(alphabet[i])] = i;
    return t;
  }();
  std::string out;
  int bits = 0, value = 0;
  for (char c : text) {
    if (c == '=') break;
    int v = table[static_cast<unsigned char>(c)];
    if (v < 0) return std::nullopt;
    value = (value << 6) | v;
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((value >> bits) & 0xff);
    }
  }
  return out;
}

// "|1|salt|hash": HMAC-SHA1 of the name keyed with the salt.
bool HashedMatches(std::string_view entry, std::string_view name) {
  // The caller has already matched the three characters "|1|".
  entry.remove_prefix(3);
  size_t bar = entry.find('|');
  if (bar == std::string_view::npos) return false;
  auto salt = Base64Decode(entry.substr(0, bar));
  auto hash = Base64Decode(entry.substr(bar + 1));
  // SHA-1 gives 20 bytes; the size check also keeps the memcmp below within the decoded hash.
  if (!salt || !hash || hash->size() != 20) return false;
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (!HMAC(EVP_sha1(), salt->data(), static_cast<int>(salt->size()),
            reinterpret_cast<const unsigned char*>(name.data()), name.size(), digest, &len))
    return false;
  return len == 20 && std::memcmp(digest, hash->data(), 20) == 0;
}

// The host field (comma list of names, patterns and negations) against the
// host's known_hosts name.
bool NamesHost(std::string_view field, const std::string& name) {
  if (field.starts_with("|1|")) return HashedMatches(field, name);
  bool matched = false;
  while (!field.empty()) {
    size_t comma = field.find(',');
    std::string_view p = field.substr(0, comma);
    field = comma == std::string_view::npos ? std::string_view() : field.substr(comma + 1);
    bool negated = p.starts_with("!");
    if (negated) p.remove_prefix(1);
    if (MatchesPattern(p, name)) {
      // A matching negation decides at once, even after an earlier match: "db1,!db1" does not name
      // db1. A field of negations alone never matches.
      if (negated) return false;
      matched = true;
    }
  }
  return matched;
}

}  // namespace

// Types outside these families are returned as they are.
std::string KeyTypeLabel(std::string_view type) {
  if (type == "ssh-ed25519") return "ED25519";
  if (type.starts_with("ecdsa-")) return "ECDSA";
  if (type.starts_with("ssh-rsa") || type.starts_with("rsa-")) return "RSA";
  if (type == "ssh-dss") return "DSA";
  return std::string(type);
}

// Host "db" with port 2222 gives "[db]:2222"; with port 22, or 0 for unset, it gives plain "db".
std::string KnownHostName(std::string_view host, int port) {
  if (port == 22 || port == 0) return std::string(host);
  std::string name = "[";
  name.append(host);
  name.append("]:");
  name.append(std::to_string(port));
  return name;
}

// Files are taken in order, and the first with an answer decides. Within a file the same key on a
// later line outweighs a different key of its type, so a change is reported only after the whole
// file is read.
HostKeyCheck CheckHostKey(const std::vector<std::filesystem::path>& files, std::string_view host,
                          int port, const HostKey& key) {
  const std::string name = KnownHostName(host, port);
  for (const auto& file : files) {
    std::ifstream in(file);
    if (!in) continue;
    std::optional<HostKeyCheck> changed;
    bool known = false;
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
      ++number;
      std::istringstream words(line);
      std::string first;
      if (!(words >> first) || first.starts_with("#")) continue;
      std::string marker;
      if (first.starts_with("@")) {
        // After a marker the host field is the next word.
        marker = first;
        if (!(words >> first)) continue;
      }
      std::string type, blob;
      if (!(words >> type >> blob)) continue;
      if (marker == "@cert-authority" || !NamesHost(first, name)) continue;
      if (marker == "@revoked") {
        // Returned at once, so it outweighs a plain entry for the same key seen earlier in this
        // file.
        if (blob == key.base64) return {HostKeyState::kRevoked, file, number};
        continue;
      }
      if (!marker.empty()) continue;
      // A key of another type says nothing about this one, so it does not count as a change.
      if (type != key.type) continue;
      if (blob == key.base64) {
        known = true;
      } else if (!changed) {
        changed = HostKeyCheck{HostKeyState::kChanged, file, number};
      }
    }
    if (known) return {HostKeyState::kKnown, file, 0};
    if (changed) return *changed;
  }
  return {};
}

// Lists each type once, in order of first appearance. Lines with a marker are left out, and a file
// that cannot be opened adds nothing.
std::vector<std::string> KnownKeyTypes(const std::vector<std::filesystem::path>& files,
                                       std::string_view host, int port) {
  const std::string name = KnownHostName(host, port);
  std::vector<std::string> types;
  for (const auto& file : files) {
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line)) {
      std::istringstream words(line);
      std::string first, type;
      if (!(words >> first) || first.starts_with("#") || first.starts_with("@")) continue;
      if (!(words >> type) || !NamesHost(first, name)) continue;
      if (std::find(types.begin(), types.end(), type) == types.end()) types.push_back(type);
    }
  }
  return types;
}

Status RememberHostKey(const std::filesystem::path& file, std::string_view host, int port,
                       const HostKey& key) {
  std::error_code ec;
  if (file.has_parent_path() && !std::filesystem::exists(file.parent_path(), ec)) {
    std::filesystem::create_directories(file.parent_path(), ec);
    if (ec) return Fail("cannot create " + file.parent_path().string() + ": " + ec.message());
    ::chmod(file.parent_path().c_str(), 0700);
  }
  int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) return Fail("cannot write " + file.string() + ": " + std::strerror(errno));
  // A line is written whole, so two trusts at once never interleave.
  std::string line = KnownHostName(host, port) + " " + key.type + " " + key.base64 + "\n";
  // If the file's last line lacks its newline, one is put in front, or the new entry would be
  // joined to that line.
  off_t end = ::lseek(fd, 0, SEEK_END);
  if (end > 0) {
    char last = '\n';
    if (::pread(fd, &last, 1, end - 1) == 1 && last != '\n') line.insert(line.begin(), '\n');
  }
  ssize_t n = ::write(fd, line.data(), line.size());
  // close() may overwrite errno, so it is kept first.
  int saved = errno;
  ::close(fd);
  // A short write sets no errno, so it is reported as EIO.
  if (n != static_cast<ssize_t>(line.size()))
    return Fail("cannot write " + file.string() + ": " + std::strerror(n < 0 ? saved : EIO));
  return {};
}

}  // namespace morvane::ssh
