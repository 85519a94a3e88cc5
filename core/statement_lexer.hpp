// The tokens of one statement as the kind's server reads them: words,
// quoted names, strings, numbers and punctuation, with comments dropped.
// It follows the splitter's rules (statement_splitter.hpp) for comments,
// quotes, dollar quotes and MySQL's executable comments, so that what the
// checks of a statement see is what the server will run, never a keyword
// inside a string or a comment.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "dbal/driver_kind.hpp"

namespace morvane {

struct SqlToken {
  enum class Kind : uint8_t {
    kWord,        // a keyword or an unquoted name
    kQuotedName,  // "name" (PostgreSQL, SQLite), `name`, [name] (SQLite)
    kString,      // '...', E'...', $tag$...$tag$, and MySQL's "..."
    kNumber,
    kPunct,       // one character, or := and ::
  };
  Kind kind = Kind::kPunct;
  std::string_view text;  // as written, quotes included
  // A string's or quoted name's content with the quoting undone; a word as
  // written.
  std::string value;
  // Parentheses open around the token; a '(' counts itself, a ')' not.
  int depth = 0;
  size_t offset = 0;  // in the statement

  // A word (or, with names, a quoted name) equal to keyword in any case.
  bool Is(std::string_view keyword) const;
  bool IsPunct(std::string_view p) const { return kind == Kind::kPunct && text == p; }
};

// The tokens of statement (one piece of the splitter). An unterminated
// quote or comment runs to the end.
std::vector<SqlToken> LexStatement(db::DriverKind kind, std::string_view statement);

// ASCII case-insensitive equality.
bool EqualsNoCase(std::string_view a, std::string_view b);

}  // namespace morvane
