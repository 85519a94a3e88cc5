/*
 * Copies a script while replacing password literals with '***'. A single pass splits the text into
 * comments, quoted texts, words and punctuation, and copies each piece as typed unless it is a
 * literal in a password's place. That is decided from little state: the first two words of the
 * current statement and the last two tokens before the literal. A semicolon outside quotes and
 * comments clears this state, so each statement is judged by itself.
 */
#include "core/password_redaction.hpp"

#include <cctype>
#include <vector>

namespace morvane {
namespace {

// Bytes from 0x80 up count as word characters, which keeps UTF-8 names in one piece. The casts
// matter because isalnum is undefined for negative char values.
bool WordChar(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '$' ||
         static_cast<unsigned char>(c) >= 0x80;
}

std::string Upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

// The end of a quoted text that starts at `at` (its quote), past the
// closing quote: a doubled quote and a backslash escape stay inside.
size_t QuotedEnd(std::string_view s, size_t at) {
  const char q = s[at];
  size_t i = at + 1;
  while (i < s.size()) {
    // A backslash escapes only inside single quotes, not in quoted names. The bound check keeps i
    // within the text when the backslash is the last byte.
    if (s[i] == '\\' && q == '\'' && i + 1 < s.size()) {
      i += 2;
    } else if (s[i] == q) {
      if (i + 1 < s.size() && s[i + 1] == q) {
        i += 2;
      } else {
        return i + 1;
      }
    } else {
      ++i;
    }
  }
  // No closing quote: the text runs to the end of the script, so an unfinished password is hidden
  // whole.
  return s.size();
}

}  // namespace

std::string RedactPasswords(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  // The statement's first words (upper-cased), and the token before the
  // current one: a word, or a single punctuation character.
  std::vector<std::string> head;
  std::string previous;
  std::string before_previous;
  // Tells whether the statement is of a kind that can set a password. GRANT needs no second word,
  // since what follows it varies.
  auto sensitive = [&] {
    if (head.empty()) return false;
    const std::string& first = head[0];
    const std::string second = head.size() > 1 ? head[1] : "";
    if ((first == "CREATE" || first == "ALTER") && (second == "USER" || second == "ROLE")) return true;
    if (first == "SET" && second == "PASSWORD") return true;
    return first == "GRANT";
  };
  auto token = [&](std::string t) {
    before_previous = std::move(previous);
    previous = std::move(t);
  };
  size_t i = 0;
  while (i < s.size()) {
    const char c = s[i];
    if (c == '-' && i + 1 < s.size() && s[i + 1] == '-') {
      size_t end = s.find('\n', i);
      end = end == std::string_view::npos ? s.size() : end;
      out.append(s.substr(i, end - i));
      i = end;
    } else if (c == '#') {
      size_t end = s.find('\n', i);
      end = end == std::string_view::npos ? s.size() : end;
      out.append(s.substr(i, end - i));
      i = end;
    } else if (c == '/' && i + 1 < s.size() && s[i + 1] == '*') {
      size_t end = s.find("*/", i + 2);
      end = end == std::string_view::npos ? s.size() : end + 2;
      out.append(s.substr(i, end - i));
      i = end;
    } else if (c == '\'' || ((c == 'E' || c == 'e') && i + 1 < s.size() && s[i + 1] == '\'' &&
                             (i == 0 || !WordChar(s[i - 1])))) {
      // For E'...' the quote is one byte after the letter. The replaced range starts at the
      // letter, so E'pw' becomes '***' without its prefix.
      const size_t quote = c == '\'' ? i : i + 1;
      const size_t end = QuotedEnd(s, quote);
      // The literal must directly follow BY or PASSWORD, or "(" after PASSWORD. After "=" it
      // counts only in SET PASSWORD, so ALTER ROLE app SET search_path = 'x' stays as typed.
      const bool password =
          sensitive() && (previous == "BY" || previous == "PASSWORD" ||
                          (previous == "=" && head.size() > 1 && head[1] == "PASSWORD") ||
                          (previous == "(" && before_previous == "PASSWORD"));
      if (password) {
        out += "'***'";
      } else {
        out.append(s.substr(i, end - i));
      }
      // Stands for the literal, so that BY no longer counts as the token before whatever comes
      // next.
      token("'");
      i = end;
    } else if (c == '"' || c == '`') {
      const size_t end = QuotedEnd(s, i);
      out.append(s.substr(i, end - i));
      token("\"");
      // A quoted name takes the second place in the head, so a later word such as USER is not
      // mistaken for the statement's second word.
      if (head.size() < 2 && !head.empty()) head.push_back("\"");
      i = end;
    } else if (WordChar(c)) {
      size_t end = i;
      while (end < s.size() && WordChar(s[end])) ++end;
      std::string word = Upper(s.substr(i, end - i));
      // Compared in upper case, while the output keeps the letters as typed.
      if (head.size() < 2) head.push_back(word);
      out.append(s.substr(i, end - i));
      token(std::move(word));
      i = end;
    } else {
      out += c;
      if (c == ';') {
        head.clear();
        previous.clear();
        before_previous.clear();
      } else if (!std::isspace(static_cast<unsigned char>(c))) {
        // White space is not a token, so any amount of it may stand between BY and the literal.
        token(std::string(1, c));
      }
      ++i;
    }
  }
  return out;
}

}  // namespace morvane
