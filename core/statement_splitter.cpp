#include "core/statement_splitter.hpp"

#include <array>
#include <cstdint>

namespace morvane {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Decodes one code point at s[i], advancing i; an invalid or truncated
// sequence consumes one byte and reads as U+FFFD.
char32_t Decode(std::string_view s, size_t& i) {
  auto b = static_cast<unsigned char>(s[i]);
  if (b < 0x80) {
    ++i;
    return b;
  }
  int len;
  char32_t cp;
  char32_t min;
  if ((b & 0xE0) == 0xC0) {
    len = 2, cp = b & 0x1F, min = 0x80;
  } else if ((b & 0xF0) == 0xE0) {
    len = 3, cp = b & 0x0F, min = 0x800;
  } else if ((b & 0xF8) == 0xF0) {
    len = 4, cp = b & 0x07, min = 0x10000;
  } else {
    ++i;
    return kReplacement;
  }
  if (i + len > s.size()) {
    ++i;
    return kReplacement;
  }
  for (int k = 1; k < len; ++k) {
    auto c = static_cast<unsigned char>(s[i + k]);
    if ((c & 0xC0) != 0x80) {
      ++i;
      return kReplacement;
    }
    cp = (cp << 6) | (c & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    ++i;
    return kReplacement;
  }
  i += len;
  return cp;
}

void Append(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

bool IsBlank(char32_t c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

bool IsUnicodeSpace(char32_t c) {
  switch (c) {
    case '\t': case '\n': case '\v': case '\f': case '\r': case ' ':
    case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029:
    case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

// The script as code points; splitting looks one code point ahead.
std::u32string Decode(std::string_view s) {
  std::u32string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) out += Decode(s, i);
  return out;
}

}  // namespace

std::string_view TrimSpace(std::string_view text) {
  size_t begin = 0;
  while (begin < text.size()) {
    size_t next = begin;
    if (!IsUnicodeSpace(Decode(text, next))) break;
    begin = next;
  }
  size_t end = text.size();
  while (end > begin) {
    // Step back to the start of the last code point.
    size_t start = end - 1;
    while (start > begin && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80 &&
           end - start < 4) {
      --start;
    }
    size_t probe = start;
    char32_t cp = Decode(text, probe);
    if (probe != end) {  // not one whole code point: treat the last byte alone
      start = end - 1;
      probe = start;
      cp = Decode(text, probe);
    }
    if (!IsUnicodeSpace(cp)) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

std::vector<std::string> SplitStatements(std::string_view script, BackslashEscapes escapes) {
  const std::u32string cps = Decode(script);
  std::vector<std::string> statements;
  std::string buf;
  bool in_line = false, in_block = false, in_single = false, in_double = false,
       in_backtick = false, has_content = false;
  bool e_string = false;  // the open single-quoted string is an E'...' string

  auto flush = [&] {
    std::string_view trimmed = TrimSpace(buf);
    if (!trimmed.empty()) statements.emplace_back(trimmed);
    buf.clear();
  };

  for (size_t i = 0; i < cps.size(); ++i) {
    const char32_t c = cps[i];
    const char32_t n = i + 1 < cps.size() ? cps[i + 1] : 0;
    if (in_line) {
      Append(buf, c);
      if (c == '\n') in_line = false;
      continue;
    }
    if (in_block) {
      if (c == '*' && n == '/') {
        buf += "*/";
        ++i;
        in_block = false;
      } else {
        Append(buf, c);
      }
      continue;
    }
    const bool quoted = in_single || in_double || in_backtick;
    const bool escaping = escapes == BackslashEscapes::kAllQuotes
                              ? quoted
                              : escapes == BackslashEscapes::kEStrings && in_single && e_string;
    if (c == '\\' && escaping) {
      buf += '\\';
      if (n != 0) {
        Append(buf, n);
        ++i;
      }
      has_content = true;
      continue;
    }
    if (c == '\'' && !in_double && !in_backtick) {
      in_single = !in_single;
      if (in_single) {
        // E'...' (not the end of a longer word such as "CASE'")
        const char32_t p1 = i > 0 ? cps[i - 1] : 0, p2 = i > 1 ? cps[i - 2] : 0;
        e_string = (p1 == 'E' || p1 == 'e') &&
                   !(p2 == '_' || (p2 >= '0' && p2 <= '9') || (p2 >= 'A' && p2 <= 'Z') ||
                     (p2 >= 'a' && p2 <= 'z') || p2 >= 0x80);
      }
      has_content = true;
    } else if (c == '"' && !in_single && !in_backtick) {
      in_double = !in_double;
      has_content = true;
    } else if (c == '`' && !in_single && !in_double) {
      in_backtick = !in_backtick;
      has_content = true;
    }
    const bool open = in_single || in_double || in_backtick;
    if (!open) {
      if (c == '-' && n == '-') {
        buf += "--";
        ++i;
        in_line = true;
        continue;
      }
      if (c == '/' && n == '*') {
        buf += "/*";
        ++i;
        in_block = true;
        continue;
      }
      if (c == '#') {
        buf += '#';
        in_line = true;
        continue;
      }
      if (c == ';') {
        // A piece of only comments and blanks stays in the buffer and leads
        // the next statement.
        if (has_content) flush();
        has_content = false;
        continue;
      }
      if (!IsBlank(c)) has_content = true;
    }
    Append(buf, c);
  }
  if (has_content) flush();
  return statements;
}

std::string FirstExecutableWord(std::string_view statement) {
  std::string word;
  bool in_line = false, in_block = false;
  for (size_t i = 0; i < statement.size();) {
    size_t at = i;
    const char32_t c = Decode(statement, i);
    size_t peek = i;
    const char32_t n = i < statement.size() ? Decode(statement, peek) : 0;
    if (in_line) {
      if (c == '\n') in_line = false;
      continue;
    }
    if (in_block) {
      if (c == '*' && n == '/') {
        i = peek;
        in_block = false;
      }
      continue;
    }
    if (c == '-' && n == '-') {
      i = peek;
      in_line = true;
      continue;
    }
    if (c == '/' && n == '*') {
      i = peek;
      in_block = true;
      continue;
    }
    if (c == '#') {
      in_line = true;
      continue;
    }
    if (IsBlank(c)) {
      if (!word.empty()) return word;
      continue;
    }
    if (c == kReplacement) {
      Append(word, c);
    } else {
      word.append(statement.substr(at, i - at));
    }
  }
  return word;
}

bool ReturnsRows(std::string_view statement) {
  std::string word = FirstExecutableWord(statement);
  for (char& ch : word) {
    if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
  }
  static constexpr std::array<std::string_view, 6> kQueryWords = {
      "SELECT", "SHOW", "WITH", "PRAGMA", "EXPLAIN", "DESCRIBE"};
  for (std::string_view w : kQueryWords) {
    if (word == w) return true;
  }
  return false;
}

}  // namespace morvane
