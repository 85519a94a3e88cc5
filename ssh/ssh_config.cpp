/*
 * Reads a client configuration for one alias and turns the lines that apply into a HostConfig.
 * ReadHostConfig starts a Reader with the alias, and ReadFile fills its optional fields line by
 * line, calling itself for Include. A filled optional means a value was already given, which is
 * how the first value wins across nested files. Tokens are expanded only after the whole read,
 * since %r needs the final user. A failure carries its file and line and ends the read at once.
 */
#include "ssh/ssh_config.hpp"

#include "ssh/pattern.hpp"

#include <glob.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <fstream>
#include <optional>
#include <sstream>

namespace morvane::ssh {
namespace {

// Stops a file that includes itself from recursing without end. The top file has depth 0, so an
// Include met at depth 16 fails.
constexpr int kMaxIncludeDepth = 16;

std::string Lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

// The end check refuses trailing text, so "22x" gives nothing, as do "", "0" and "65536".
std::optional<int> PortOf(std::string_view text) {
  int port = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), port);
  if (ec != std::errc() || end != text.data() + text.size() || port < 1 || port > 65535)
    return std::nullopt;
  return port;
}

// Splits a line into words as ssh does: blanks separate, double quotes
// group, and the keyword may be followed by "=".
std::vector<std::string> Words(std::string_view line, bool* bad_quote) {
  std::vector<std::string> words;
  size_t i = 0;
  *bad_quote = false;
  while (i < line.size()) {
    while (i < line.size() && std::isspace(static_cast<unsigned char>(line[i]))) ++i;
    if (i >= line.size()) break;
    std::string word;
    if (line[i] == '"') {
      size_t close = line.find('"', i + 1);
      if (close == std::string_view::npos) {
        *bad_quote = true;
        return words;
      }
      // Blanks inside the quotes stay, so a quoted path with a space is one word; "" gives an
      // empty word.
      word = std::string(line.substr(i + 1, close - i - 1));
      i = close + 1;
    } else {
      // Outside quotes "=" ends just the first word, so "Port=2201" splits while a later a=b stays
      // whole. A quote also ends a word: a"b c" gives a and b c.
      while (i < line.size() && !std::isspace(static_cast<unsigned char>(line[i])) &&
             line[i] != '"' && !(words.empty() && line[i] == '='))
        word += line[i++];
    }
    words.push_back(std::move(word));
    // "Keyword=value" and "Keyword = value".
    if (words.size() == 1) {
      while (i < line.size() && std::isspace(static_cast<unsigned char>(line[i]))) ++i;
      if (i < line.size() && line[i] == '=') ++i;
    }
  }
  return words;
}

// A Host line's patterns against the alias: some pattern must match and no
// negated one may.
bool HostMatches(const std::vector<std::string>& patterns, std::string_view alias) {
  std::string name(alias);
  bool matched = false;
  for (const auto& p : patterns) {
    bool negated = !p.empty() && p[0] == '!';
    if (MatchesPattern(negated ? std::string_view(p).substr(1) : std::string_view(p), name)) {
      // A negated match settles it whatever matched before, so "db-* !db-public" refuses db-public
      // in either order.
      if (negated) return false;
      matched = true;
    }
  }
  return matched;
}

// What one read has gathered so far. Included files fill the same fields, so their values count as
// earlier than the lines after the Include. The context is held by reference and must outlive the
// Reader.
struct Reader {
  const ConfigContext& context;
  std::string alias;
  std::optional<std::string> hostname;
  std::optional<int> port;
  std::optional<std::string> user;
  std::optional<std::vector<JumpSpec>> proxy_jump;
  std::vector<std::string> identity_files;  // unexpanded, in order

  Status ReadFile(const std::filesystem::path& file, int depth, bool must_exist) {
    std::ifstream in(file);
    if (!in) {
      if (!must_exist) return {};
      std::error_code ec;
      if (!std::filesystem::exists(file, ec)) return {};
      return Fail("SSH config " + file.string() + ": cannot be read");
    }
    std::string line;
    int number = 0;
    bool applies = true;  // lines before the first Host apply to every host
    while (std::getline(in, line)) {
      ++number;
      auto at = [&](const std::string& what) {
        return Fail("SSH config " + file.string() + " line " + std::to_string(number) + ": " + what);
      };
      // getline leaves the "\r" of a CRLF file, which would otherwise end up inside an unbalanced
      // quote or make a blank line look filled.
      if (!line.empty() && line.back() == '\r') line.pop_back();
      size_t first = line.find_first_not_of(" \t");
      if (first == std::string::npos || line[first] == '#') continue;
      bool bad_quote = false;
      auto words = Words(std::string_view(line).substr(first), &bad_quote);
      // Quotes are checked before the block is known to apply, so an unbalanced one fails the read
      // even under another host's block.
      if (bad_quote) return at("unbalanced quote");
      if (words.empty()) continue;
      std::string keyword = Lower(words[0]);
      std::vector<std::string> args(words.begin() + 1, words.end());
      if (keyword == "host") {
        // The flag is local to this call, so a Host line in an included file stops counting when
        // that file ends.
        applies = HostMatches(args, alias);
        continue;
      }
      if (keyword == "match") {
        // Only "Match all" is understood; other criteria are not applied.
        applies = args.size() == 1 && Lower(args[0]) == "all";
        continue;
      }
      if (keyword == "include") {
        // Files included from a block that does not apply are never opened, so their errors do not
        // count either.
        if (!applies) continue;
        if (depth >= kMaxIncludeDepth) return at("Include nested too deeply");
        for (const auto& pattern : args) {
          // A relative path is taken from ~/.ssh and not from the including file's folder.
          std::string path = pattern;
          if (path.starts_with("~/")) path = (context.home / path.substr(2)).string();
          else if (!path.starts_with("/")) path = (context.home / ".ssh" / path).string();
          glob_t g{};
          // A pattern that matches nothing is passed over without an error. glob sorts its
          // matches, which settles whose value comes first.
          if (glob(path.c_str(), 0, nullptr, &g) == 0) {
            for (size_t k = 0; k < g.gl_pathc; ++k) {
              if (auto r = ReadFile(g.gl_pathv[k], depth + 1, true); !r) {
                globfree(&g);
                return r;
              }
            }
          }
          globfree(&g);
        }
        continue;
      }
      if (!applies) continue;
      // This holds for keywords that are otherwise ignored too: one without a value still fails.
      if (args.empty()) return at(words[0] + " needs a value");
      if (keyword == "hostname") {
        if (!hostname) hostname = args[0];
      } else if (keyword == "port") {
        // Parsed before asking whether an earlier value has won, so a bad later Port still fails
        // the read.
        auto p = PortOf(args[0]);
        if (!p) return at("bad port \"" + args[0] + "\"");
        if (!port) port = *p;
      } else if (keyword == "user") {
        if (!user) user = args[0];
      } else if (keyword == "identityfile") {
        identity_files.push_back(args[0]);
      } else if (keyword == "proxyjump") {
        if (proxy_jump) continue;
        std::vector<JumpSpec> jumps;
        // "none" stores an empty list, which still counts as set and so keeps later ProxyJump
        // lines from applying.
        if (Lower(args[0]) != "none") {
          std::string_view list = args[0];
          // A trailing comma ends the list quietly, while "a,,b" yields an empty entry that
          // ParseJumpSpec refuses.
          while (!list.empty()) {
            size_t comma = list.find(',');
            auto spec = ParseJumpSpec(list.substr(0, comma));
            if (!spec) return at("bad ProxyJump: " + spec.error().message);
            jumps.push_back(std::move(*spec));
            list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
          }
        }
        proxy_jump = std::move(jumps);
      }
    }
    return {};
  }

  // %% %d %h %r %u and a leading ~ in IdentityFile (and %h in HostName).
  std::string Expand(std::string_view text, std::string_view host) const {
    std::string out;
    if (text.starts_with("~/")) {
      out = context.home.string() + "/";
      text.remove_prefix(2);
    }
    // A single pass over the input, so a "%" inside a substituted value is not expanded again. A
    // lone "%" at the end stays.
    for (size_t i = 0; i < text.size(); ++i) {
      if (text[i] != '%' || i + 1 >= text.size()) {
        out += text[i];
        continue;
      }
      switch (text[++i]) {
        case '%': out += '%'; break;
        case 'd': out += context.home.string(); break;
        case 'h': out += host; break;
        case 'r': out += user.value_or(context.local_user); break;
        case 'u': out += context.local_user; break;
        default: out += '%'; out += text[i];
      }
    }
    return out;
  }
};

}  // namespace

Result<JumpSpec> ParseJumpSpec(std::string_view text) {
  JumpSpec spec;
  if (text.starts_with("ssh://")) text.remove_prefix(6);
  if (text.empty()) return Fail("empty jump host");
  // The last "@" splits, so the user name may hold one itself: "a@b@host" gives user "a@b".
  if (size_t at = text.rfind('@'); at != std::string_view::npos) {
    spec.user = std::string(text.substr(0, at));
    if (spec.user.empty()) return Fail("empty user name in \"" + std::string(text) + "\"");
    text.remove_prefix(at + 1);
  }
  std::string_view port_text;
  if (text.starts_with("[")) {
    size_t close = text.find(']');
    if (close == std::string_view::npos) return Fail("unclosed [ in \"" + std::string(text) + "\"");
    // The brackets are dropped: "[::1]:23" gives host "::1" and port 23.
    spec.host = std::string(text.substr(1, close - 1));
    std::string_view rest = text.substr(close + 1);
    if (!rest.empty()) {
      if (rest[0] != ':') return Fail("unexpected text after ] in \"" + std::string(text) + "\"");
      port_text = rest.substr(1);
      if (port_text.empty()) return Fail("empty port in \"" + std::string(text) + "\"");
    }
  } else if (size_t colon = text.find(':'); colon != std::string_view::npos) {
    // The first colon splits, so a bare "::1" leaves an empty host and is refused below.
    spec.host = std::string(text.substr(0, colon));
    port_text = text.substr(colon + 1);
    if (port_text.empty()) return Fail("empty port in \"" + std::string(text) + "\"");
  } else {
    spec.host = std::string(text);
  }
  if (spec.host.empty()) return Fail("empty host name");
  for (char c : spec.host)
    if (std::isspace(static_cast<unsigned char>(c)) || c == '/' || c == '@')
      return Fail("bad host name \"" + spec.host + "\"");
  if (!port_text.empty()) {
    auto p = PortOf(port_text);
    if (!p) return Fail("bad port \"" + std::string(port_text) + "\"");
    spec.port = *p;
  }
  return spec;
}

Result<HostConfig> ReadHostConfig(const std::filesystem::path& file, std::string_view alias,
                                  const ConfigContext& context) {
  Reader reader{context, std::string(alias)};
  if (auto r = reader.ReadFile(file, 0, false); !r) return std::unexpected(r.error());
  HostConfig out;
  out.hostname = reader.hostname ? reader.Expand(*reader.hostname, alias) : std::string(alias);
  out.port = reader.port.value_or(0);
  out.user = reader.user.value_or("");
  for (const auto& f : reader.identity_files) out.identity_files.push_back(reader.Expand(f, alias));
  if (reader.proxy_jump) out.proxy_jump = std::move(*reader.proxy_jump);
  return out;
}

}  // namespace morvane::ssh
