#include "base/redact.hpp"

#include <algorithm>
#include <mutex>
#include <shared_mutex>
#include <utility>
#include <vector>

namespace morvane::log {
namespace {

constexpr std::string_view kMask = "***";

struct Secrets {
  std::shared_mutex mutex;
  std::vector<std::string> texts;  // longest first, so a longer one is masked whole
};

Secrets& Known() {
  static auto* secrets = new Secrets();  // never destroyed: logging runs until the end
  return *secrets;
}

bool IsWord(char c) {
  const auto u = static_cast<unsigned char>(c);
  return (u >= '0' && u <= '9') || (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || c == '_';
}

char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool IsQuote(char c) { return c == '\'' || c == '"'; }

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The lower-case `word` at i, standing alone.
bool WordAt(std::string_view s, size_t i, std::string_view word) {
  if (i + word.size() > s.size() || (i > 0 && IsWord(s[i - 1]))) return false;
  for (size_t k = 0; k < word.size(); ++k) {
    if (Lower(s[i + k]) != word[k]) return false;
  }
  const size_t end = i + word.size();
  return end == s.size() || !IsWord(s[end]);
}

size_t SkipSpaces(std::string_view s, size_t i) {
  while (i < s.size() && IsSpace(s[i])) ++i;
  return i;
}

// The closing quote of the literal whose opening quote is at i (a doubled
// quote or a backslash escapes), or npos when it is not closed.
size_t ClosingQuote(std::string_view s, size_t i) {
  const char q = s[i];
  size_t j = i + 1;
  while (j < s.size()) {
    if (s[j] == '\\') {
      j += 2;
      continue;
    }
    if (s[j] == q) {
      if (j + 1 < s.size() && s[j + 1] == q) {
        j += 2;
        continue;
      }
      return j;
    }
    ++j;
  }
  return std::string_view::npos;
}

// An unquoted value: up to a blank or a separator.
size_t BareEnd(std::string_view s, size_t i) {
  while (i < s.size() && !IsSpace(s[i]) && s[i] != '&' && s[i] != ';' && s[i] != ',' &&
         s[i] != ')' && !IsQuote(s[i])) {
    ++i;
  }
  return i;
}

struct Span {
  size_t begin, end;  // replaced by the mask
};

class Scanner {
 public:
  explicit Scanner(std::string_view s) : s_(s) {}

  std::vector<Span> Run() {
    for (size_t i = 0; i < s_.size(); ++i) {
      if (!IsWord(s_[i]) || (i > 0 && IsWord(s_[i - 1]))) {
        if (s_.compare(i, 3, "://") == 0) UrlPassword(i + 3);
        continue;
      }
      if (WordAt(s_, i, "identified")) {
        Identified(i + 10);
      } else if (WordAt(s_, i, "password")) {
        Password(i + 8);
      } else {
        for (std::string_view key : {"passwd", "pwd", "pass", "token", "secret", "passphrase"}) {
          if (WordAt(s_, i, key)) {
            KeyValue(i + key.size());
            break;
          }
        }
      }
    }
    std::sort(spans_.begin(), spans_.end(),
              [](const Span& a, const Span& b) { return a.begin < b.begin; });
    return std::move(spans_);
  }

 private:
  // The inside of the literal at i, when there is one. Answers whether.
  // An unclosed one is masked to the end: its end cannot be told.
  bool MaskLiteral(size_t i) {
    if (i >= s_.size() || !IsQuote(s_[i])) return false;
    const size_t close = ClosingQuote(s_, i);
    spans_.push_back({i + 1, close == std::string_view::npos ? s_.size() : close});
    return true;
  }

  void MaskValue(size_t i) {
    if (MaskLiteral(i)) return;
    const size_t end = BareEnd(s_, i);
    if (end == i) return;
    // MariaDB's "(using password: YES)" says nothing secret.
    const std::string_view v = s_.substr(i, end - i);
    if (v.size() <= 3) {
      std::string low;
      for (char c : v) low += Lower(c);
      if (low == "yes" || low == "no") return;
    }
    spans_.push_back({i, end});
  }

  // IDENTIFIED [WITH plugin] BY|AS 'secret'
  void Identified(size_t i) {
    size_t j = SkipSpaces(s_, i);
    if (WordAt(s_, j, "with")) {
      j = SkipSpaces(s_, j + 4);
      while (j < s_.size() && !IsSpace(s_[j])) ++j;  // the plugin's name
      j = SkipSpaces(s_, j);
    }
    if (WordAt(s_, j, "by") || WordAt(s_, j, "as")) MaskLiteral(SkipSpaces(s_, j + 2));
  }

  // PASSWORD 'x', PASSWORD = 'x', PASSWORD('x'), PASSWORD FOR u = 'x',
  // password=x, "password": "x"
  void Password(size_t i) {
    size_t j = i;
    if (j < s_.size() && IsQuote(s_[j])) ++j;  // a quoted key: "password": ...
    j = SkipSpaces(s_, j);
    if (j >= s_.size()) return;
    if (s_[j] == '=' || s_[j] == ':') {
      size_t k = SkipSpaces(s_, j + 1);
      if (WordAt(s_, k, "password")) {  // SET PASSWORD = PASSWORD('x')
        k = SkipSpaces(s_, k + 8);
        if (k < s_.size() && s_[k] == '(') MaskLiteral(SkipSpaces(s_, k + 1));
        return;
      }
      MaskValue(k);
      return;
    }
    if (s_[j] == '(') {
      MaskLiteral(SkipSpaces(s_, j + 1));
      return;
    }
    if (MaskLiteral(j)) return;
    if (WordAt(s_, j, "for")) {
      // The account may be quoted and hold '='; the value follows the first
      // '=' outside quotes.
      constexpr size_t kLimit = 512;
      size_t k = j + 3;
      while (k < s_.size() && k < j + kLimit && s_[k] != '=') {
        if (!IsQuote(s_[k])) {
          ++k;
          continue;
        }
        const size_t close = ClosingQuote(s_, k);
        if (close == std::string_view::npos) return;
        k = close + 1;
      }
      if (k < s_.size() && s_[k] == '=') Password(k);  // as after the word
    }
  }

  // key=value, key: value, "key": "value"
  void KeyValue(size_t i) {
    size_t j = i;
    if (j < s_.size() && IsQuote(s_[j])) ++j;
    j = SkipSpaces(s_, j);
    if (j < s_.size() && (s_[j] == '=' || s_[j] == ':')) MaskValue(SkipSpaces(s_, j + 1));
  }

  // scheme://user:password@host
  void UrlPassword(size_t i) {
    size_t colon = std::string_view::npos;
    for (size_t j = i; j < s_.size(); ++j) {
      const char c = s_[j];
      if (c == '@') {
        if (colon != std::string_view::npos && j > colon + 1) spans_.push_back({colon + 1, j});
        return;
      }
      if (c == '/' || c == '?' || c == '#' || IsSpace(c) || IsQuote(c)) return;
      if (c == ':' && colon == std::string_view::npos) colon = j;
    }
  }

  std::string_view s_;
  std::vector<Span> spans_;
};

}  // namespace

void AddSecret(std::string_view secret) {
  if (secret.size() < kMinSecretLength) return;
  Secrets& known = Known();
  std::unique_lock lock(known.mutex);
  if (std::find(known.texts.begin(), known.texts.end(), secret) != known.texts.end()) return;
  known.texts.emplace_back(secret);
  std::stable_sort(known.texts.begin(), known.texts.end(),
                   [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
}

std::string Redact(std::string_view text) {
  std::string out(text);
  {
    Secrets& known = Known();
    std::shared_lock lock(known.mutex);
    for (const std::string& secret : known.texts) {
      for (size_t at = out.find(secret); at != std::string::npos;
           at = out.find(secret, at + kMask.size())) {
        out.replace(at, secret.size(), kMask);
      }
    }
  }
  std::vector<Span> spans = Scanner(out).Run();
  if (spans.empty()) return out;
  std::string masked;
  masked.reserve(out.size());
  size_t at = 0;
  for (const Span& span : spans) {
    if (span.begin < at) continue;  // inside a span already masked
    masked.append(out, at, span.begin - at);
    masked += kMask;
    at = span.end;
  }
  masked.append(out, at, std::string::npos);
  return masked;
}

}  // namespace morvane::log
