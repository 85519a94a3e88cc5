/*
 * Cuts one statement into tokens in a single left-to-right pass, dropping blanks and comments. The
 * loop tries each kind of token in a fixed order, and the first that matches consumes its bytes
 * and starts the next round; comments and quotes come before words and punctuation, so nothing
 * inside them is seen as a keyword. The database kind switches the rules that differ, such as
 * escapes, nested comments and dollar quotes. Every token carries its parenthesis depth and
 * offset, and its text is a view into the input, which must outlive the tokens.
 */
#include "core/statement_lexer.hpp"

namespace morvane {
namespace {

bool IsBlank(unsigned char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}
bool IsDigit(unsigned char c) { return c >= '0' && c <= '9'; }
// Bytes from 0x80 up count as letters, so a name in UTF-8 stays one word instead of breaking into
// single bytes.
bool IsWordStart(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c >= 0x80;
}
bool IsWordByte(unsigned char c) { return IsWordStart(c) || IsDigit(c) || c == '$'; }
unsigned char Lower(unsigned char c) { return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c; }

}  // namespace

bool EqualsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (Lower(static_cast<unsigned char>(a[i])) != Lower(static_cast<unsigned char>(b[i])))
      return false;
  }
  return true;
}

// Only unquoted words match, so a column written `drop` or "where" is never mistaken for the
// keyword.
bool SqlToken::Is(std::string_view keyword) const {
  return kind == Kind::kWord && EqualsNoCase(text, keyword);
}

std::vector<SqlToken> LexStatement(db::DriverKind kind, std::string_view s) {
  const bool mysql = kind == db::DriverKind::kMysql;
  const bool postgres = kind == db::DriverKind::kPostgres;
  const bool sqlite = kind == db::DriverKind::kSqlite;
  std::vector<SqlToken> out;
  const size_t n = s.size();
  size_t i = 0;
  int depth = 0;
  bool exec_comment = false;  // inside MySQL's /*! ... */, whose text the server runs
  // Reading past the end gives 0, which matches no class of byte tested below, so lookahead such
  // as at(i + 1) needs no bounds check.
  auto at = [&](size_t k) -> unsigned char { return k < n ? static_cast<unsigned char>(s[k]) : 0; };
  // The depth is taken at the moment of the push, so parentheses must adjust it beforehand.
  auto push = [&](SqlToken::Kind k, size_t from, size_t to, std::string value) {
    SqlToken t;
    t.kind = k;
    t.text = s.substr(from, to - from);
    t.value = std::move(value);
    t.depth = depth;
    t.offset = from;
    out.push_back(std::move(t));
  };
  // A quoted run from i (the opening quote) to its close: a doubled close
  // stands for itself, and a backslash escapes the next byte when asked.
  auto quoted = [&](char close, bool backslash) {
    std::string value;
    size_t k = i + 1;
    while (k < n) {
      const char c = s[k];
      // A backslash as the very last byte has nothing to escape and is kept as an ordinary
      // character.
      if (backslash && c == '\\' && k + 1 < n) {
        value += s[k + 1];
        k += 2;
        continue;
      }
      if (c == close) {
        // A doubled close is content: 'it''s' gives it's and the run goes on to the last quote.
        if (k + 1 < n && s[k + 1] == close) {
          value += close;
          k += 2;
          continue;
        }
        ++k;
        return std::pair{k, value};
      }
      value += c;
      ++k;
    }
    return std::pair{n, value};
  };

  while (i < n) {
    const unsigned char c = at(i);
    if (IsBlank(c)) {
      ++i;
      continue;
    }
    if ((c == '-' && at(i + 1) == '-') || (mysql && c == '#')) {
      while (i < n && s[i] != '\n') ++i;
      continue;
    }
    if (c == '/' && at(i + 1) == '*') {
      if (mysql) {
        size_t q = i + 2;
        if (at(q) == 'M' && at(q + 1) == '!') ++q;
        if (at(q) == '!') {
          ++q;
          while (IsDigit(at(q))) ++q;
          exec_comment = true;
          i = q;
          continue;
        }
      }
      int nest = 1;
      i += 2;
      while (i < n && nest > 0) {
        if (s[i] == '*' && at(i + 1) == '/') {
          --nest;
          i += 2;
        } else if (postgres && s[i] == '/' && at(i + 1) == '*') {
          ++nest;
          i += 2;
        } else {
          ++i;
        }
      }
      continue;
    }
    if (exec_comment && c == '*' && at(i + 1) == '/') {
      exec_comment = false;
      i += 2;
      continue;
    }
    if (c == '\'') {
      bool backslash = mysql;
      if (postgres && !out.empty()) {
        // E'...' is a word E glued to the quote.
        const SqlToken& prev = out.back();
        // The E must touch the quote: in E'x' the word ends exactly where the quote starts. It is
        // then removed from the output and the string's offset moved back one byte to include it.
        if (prev.kind == SqlToken::Kind::kWord && prev.offset + prev.text.size() == i &&
            EqualsNoCase(prev.text, "E")) {
          backslash = true;
          out.pop_back();
        }
      }
      const size_t from = backslash && postgres ? i - 1 : i;
      auto [end, value] = quoted('\'', backslash);
      push(SqlToken::Kind::kString, from, end, std::move(value));
      i = end;
      continue;
    }
    if (c == '"') {
      auto [end, value] = quoted('"', mysql);
      push(mysql ? SqlToken::Kind::kString : SqlToken::Kind::kQuotedName, i, end, std::move(value));
      i = end;
      continue;
    }
    if (c == '`') {
      auto [end, value] = quoted('`', false);
      push(SqlToken::Kind::kQuotedName, i, end, std::move(value));
      i = end;
      continue;
    }
    if (sqlite && c == '[') {
      // Brackets have no escape, so the first ] closes the name.
      const size_t close = s.find(']', i + 1);
      const size_t body_end = close == std::string_view::npos ? n : close;
      const size_t end = close == std::string_view::npos ? n : close + 1;
      push(SqlToken::Kind::kQuotedName, i, end, std::string(s.substr(i + 1, body_end - i - 1)));
      i = end;
      continue;
    }
    if (postgres && c == '$') {
      size_t q = i + 1;
      // A tag cannot start with a digit, which keeps $1 from being read as the start of a dollar
      // quote.
      if (IsWordStart(at(q))) {
        while (q < n && IsWordByte(at(q)) && at(q) != '$') ++q;
      }
      if (at(q) == '$') {
        // The tag includes both dollar signs, and only the same tag closes the body: in $x$ $$ a
        // $x$ the inner $$ is plain content.
        const std::string_view tag = s.substr(i, q - i + 1);
        const size_t body = q + 1;
        const size_t close = s.find(tag, body);
        const size_t end = close == std::string_view::npos ? n : close + tag.size();
        const size_t body_end = close == std::string_view::npos ? n : close;
        push(SqlToken::Kind::kString, i, end, std::string(s.substr(body, body_end - body)));
        i = end;
        continue;
      }
      // $1: a parameter.
      q = i + 1;
      while (IsDigit(at(q))) ++q;
      push(SqlToken::Kind::kNumber, i, q, std::string(s.substr(i, q - i)));
      i = q == i + 1 ? i + 1 : q;
      continue;
    }
    // Letters and dots are taken along, so 1.5, 0x1F and 1e5 each stay one token and leave no
    // stray word behind.
    if (IsDigit(c) || (c == '.' && IsDigit(at(i + 1)))) {
      size_t q = i + 1;
      while (q < n && (IsWordByte(at(q)) || at(q) == '.')) ++q;
      push(SqlToken::Kind::kNumber, i, q, std::string(s.substr(i, q - i)));
      i = q;
      continue;
    }
    if (IsWordStart(c)) {
      size_t q = i + 1;
      while (q < n && IsWordByte(at(q))) ++q;
      push(SqlToken::Kind::kWord, i, q, std::string(s.substr(i, q - i)));
      i = q;
      continue;
    }
    if ((c == ':' && (at(i + 1) == '=' || at(i + 1) == ':'))) {
      push(SqlToken::Kind::kPunct, i, i + 2, std::string(s.substr(i, 2)));
      i += 2;
      continue;
    }
    // Adjusting before the push gives f(a) the depths 0, 1, 1, 0. A stray ) leaves the depth at 0
    // rather than taking it negative.
    if (c == '(') {
      ++depth;
    } else if (c == ')' && depth > 0) {
      --depth;
    }
    push(SqlToken::Kind::kPunct, i, i + 1, std::string(1, static_cast<char>(c)));
    ++i;
  }
  return out;
}

}  // namespace morvane
