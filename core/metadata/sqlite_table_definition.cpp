/*
 * Reads the text of a CREATE TABLE statement into columns, constraints and trailing options,
 * keeping the original wording of each piece. The text is cut into tokens in which a whole
 * parenthesised group is one token, so the table body can be split at its commas without being
 * misled by those in types or expressions. Each part is then read as a table constraint or as a
 * column with a type and a list of clauses. Tokens are views into the caller's text, which has to
 * outlive them; pieces are recovered from it by position, with their comments and spacing.
 */
#include "core/metadata/sqlite_table_definition.hpp"

#include <cctype>

namespace morvane::sqlite {
namespace {

bool IsWordChar(char c) {
  // The cast is needed because isalnum is undefined for negative values. Bytes from 0x80 up count
  // as word characters, so a UTF-8 name stays one token. Digits count too: 1e3 is one word, while
  // 1.5 is three tokens.
  const auto u = static_cast<unsigned char>(c);
  return std::isalnum(u) || c == '_' || c == '$' || u >= 0x80;
}

// The end of the quoted run starting at `at` (a doubled quote stays inside).
size_t SkipQuoted(std::string_view s, size_t at, char close) {
  size_t i = at + 1;
  while (i < s.size()) {
    if (s[i] == close) {
      // A doubled closing character is an escaped one, except for ], which has no escape. For
      // 'it''s' the pair in the middle is stepped over and the result is 7, just past the last
      // quote.
      if (close != ']' && i + 1 < s.size() && s[i + 1] == close) {
        i += 2;
        continue;
      }
      return i + 1;
    }
    ++i;
  }
  // An unclosed run extends to the end of the text.
  return s.size();
}

// Past blanks and comments.
size_t SkipBlank(std::string_view s, size_t i) {
  while (i < s.size()) {
    if (std::isspace(static_cast<unsigned char>(s[i]))) {
      ++i;
    } else if (s.compare(i, 2, "--") == 0) {
      // A comment that is never closed swallows the rest of the text, here and in the block form
      // below.
      size_t end = s.find('\n', i);
      i = end == std::string_view::npos ? s.size() : end + 1;
    } else if (s.compare(i, 2, "/*") == 0) {
      size_t end = s.find("*/", i + 2);
      i = end == std::string_view::npos ? s.size() : end + 2;
    } else {
      break;
    }
  }
  return i;
}

// The end of the token starting at `at`, and its kind.
size_t TokenEnd(std::string_view s, size_t at, Token::Kind& kind) {
  // The position must be inside the text and not on a blank or comment. The result lies at least
  // one character further on, which is what lets the loops over tokens finish.
  const char c = s[at];
  if (c == '\'') {
    kind = Token::Kind::kString;
    return SkipQuoted(s, at, '\'');
  }
  if (c == '"' || c == '`' || c == '[') {
    kind = Token::Kind::kQuotedName;
    return SkipQuoted(s, at, c == '[' ? ']' : c);
  }
  // Nested parentheses are counted in this loop, while quoted runs are skipped whole, so a
  // parenthesis in a string does not close the group. In (a, ')') the quoted one is passed over
  // and the group ends at 8.
  if (c == '(') {
    kind = Token::Kind::kGroup;
    int depth = 0;
    size_t i = at;
    while (i < s.size()) {
      i = SkipBlank(s, i);
      if (i >= s.size()) break;
      const char d = s[i];
      if (d == '(') {
        ++depth;
        ++i;
      } else if (d == ')') {
        ++i;
        if (--depth == 0) return i;
      } else {
        Token::Kind ignored;
        i = TokenEnd(s, i, ignored);
      }
    }
    return s.size();
  }
  if (IsWordChar(c)) {
    kind = Token::Kind::kWord;
    size_t i = at;
    while (i < s.size() && IsWordChar(s[i])) ++i;
    return i;
  }
  // Commas, operators and other punctuation become tokens of a single character.
  kind = Token::Kind::kOther;
  return at + 1;
}

std::string_view Inner(const Token& group) {
  std::string_view t = group.text;
  if (t.size() >= 2 && t.front() == '(' && t.back() == ')') return t.substr(1, t.size() - 2);
  return t;
}

// The text from the start of token `first` to the end of token `last`.
std::string Span(const std::vector<Token>& tokens, size_t first, size_t last) {
  // Both tokens must view the same text, with first not after last. Blanks and comments between
  // them are copied along, so DECIMAL (10, 2) keeps its spacing.
  const char* begin = tokens[first].text.data();
  const char* end = tokens[last].text.data() + tokens[last].text.size();
  return std::string(begin, end);
}

// The tokens split at top-level commas.
std::vector<std::vector<Token>> SplitAtCommas(const std::vector<Token>& tokens) {
  // Commas inside parentheses sit within a group token and do not split: a DECIMAL(10,2), b INT
  // gives two parts. No tokens give no parts, because the initial empty part is removed at the
  // end.
  std::vector<std::vector<Token>> parts(1);
  for (const Token& t : tokens) {
    if (t.kind == Token::Kind::kOther && t.text == ",") {
      parts.emplace_back();
    } else {
      parts.back().push_back(t);
    }
  }
  if (parts.back().empty()) parts.pop_back();
  return parts;
}

// Strings count as names because SQLite accepts 'a' as an identifier where only an identifier can
// stand.
bool IsName(const Token& t) {
  return t.kind == Token::Kind::kWord || t.kind == Token::Kind::kQuotedName ||
         t.kind == Token::Kind::kString;
}

// Where a column's type ends and its constraints begin.
bool StartsClause(const Token& t) {
  // IsWord matches unquoted words only, so a quoted type name spelled like one of these does not
  // end the type.
  static constexpr std::string_view kStarts[] = {"CONSTRAINT", "PRIMARY", "NOT",        "NULL",
                                                 "UNIQUE",     "CHECK",   "DEFAULT",    "COLLATE",
                                                 "REFERENCES", "GENERATED", "AS"};
  for (std::string_view word : kStarts) {
    if (IsWord(t, word)) return true;
  }
  return false;
}

// Past an "ON CONFLICT x" at i.
size_t SkipConflict(const std::vector<Token>& t, size_t i) {
  // All three tokens have to be present, as in ON CONFLICT IGNORE; otherwise the position comes
  // back unchanged.
  if (i + 2 < t.size() && IsWord(t[i], "ON") && IsWord(t[i + 1], "CONFLICT")) return i + 3;
  return i;
}

// Past "REFERENCES name [(cols)] [ON DELETE|UPDATE action | MATCH name |
// [NOT] DEFERRABLE [INITIALLY DEFERRED|IMMEDIATE]]..." starting at i, with
// the table and columns named.
size_t SkipReferences(const std::vector<Token>& t, size_t i, std::string& table,
                      std::vector<std::string>& columns) {
  ++i;  // REFERENCES
  // The outputs are written only when the text has them. REFERENCES p without a column list leaves
  // columns as it was, meaning the parent's primary key.
  if (i < t.size() && IsName(t[i])) table = NameOf(t[i++]);
  if (i < t.size() && t[i].kind == Token::Kind::kGroup) columns = NamesInGroup(t[i++]);
  while (i < t.size()) {
    if (IsWord(t[i], "ON") && i + 1 < t.size() &&
        (IsWord(t[i + 1], "DELETE") || IsWord(t[i + 1], "UPDATE"))) {
      i += 2;
      // SET NULL, SET DEFAULT and NO ACTION take two words, CASCADE and RESTRICT one.
      if (i < t.size() && (IsWord(t[i], "SET") || IsWord(t[i], "NO"))) ++i;
      if (i < t.size()) ++i;
    } else if (IsWord(t[i], "MATCH")) {
      i = std::min(i + 2, t.size());
    } else if (IsWord(t[i], "NOT") && i + 1 < t.size() && IsWord(t[i + 1], "DEFERRABLE")) {
      i += 2;
    } else if (IsWord(t[i], "DEFERRABLE")) {
      ++i;
    } else if (IsWord(t[i], "INITIALLY")) {
      i = std::min(i + 2, t.size());
    } else {
      // A NOT without DEFERRABLE ends the clause here, so in REFERENCES p NOT NULL the last two
      // words become a clause of their own.
      break;
    }
  }
  return i;
}

// The end of the column constraint starting at i (after any CONSTRAINT
// name), and its kind.
size_t ClauseEnd(const std::vector<Token>& t, size_t i, ColumnClause& clause) {
  // The result is one past the last token taken and is kept within the token count, because
  // ParseColumn uses it to index the tokens when it copies the clause.
  const size_t n = t.size();
  if (IsWord(t[i], "PRIMARY")) {
    clause.kind = ClauseKind::kPrimaryKey;
    i += 2;  // PRIMARY KEY
    if (i < n && (IsWord(t[i], "ASC") || IsWord(t[i], "DESC"))) ++i;
    i = SkipConflict(t, i);
    // AUTOINCREMENT is looked for after the conflict clause, which is where SQLite's grammar puts
    // it.
    if (i < n && IsWord(t[i], "AUTOINCREMENT")) ++i;
    return std::min(i, n);
  }
  if (IsWord(t[i], "NOT") && i + 1 < n && IsWord(t[i + 1], "NULL")) {
    clause.kind = ClauseKind::kNotNull;
    return SkipConflict(t, i + 2);
  }
  if (IsWord(t[i], "NULL")) {
    clause.kind = ClauseKind::kNull;
    return SkipConflict(t, i + 1);
  }
  if (IsWord(t[i], "UNIQUE")) {
    clause.kind = ClauseKind::kUnique;
    return SkipConflict(t, i + 1);
  }
  if (IsWord(t[i], "CHECK")) {
    clause.kind = ClauseKind::kCheck;
    // The condition is a single group token, so CHECK and its expression are two tokens however
    // long the expression is.
    return std::min(i + 2, n);
  }
  if (IsWord(t[i], "DEFAULT")) {
    clause.kind = ClauseKind::kDefault;
    // The token after DEFAULT is taken as the value whatever it is, so DEFAULT NULL does not
    // produce a separate NULL clause. DEFAULT -1.5 is five tokens: the sign, the 1, and then the
    // point with the 5 are consumed in turn. For 1e-3 the remaining - and 3 are picked up by the
    // caller's loop over leftover tokens.
    ++i;
    if (i < n && t[i].kind == Token::Kind::kOther && (t[i].text == "-" || t[i].text == "+")) ++i;
    // A number such as 1.5 or 1e3 is several tokens here.
    if (i < n) ++i;
    while (i < n && t[i].kind == Token::Kind::kOther && t[i].text == "." && i + 1 < n) i += 2;
    return std::min(i, n);
  }
  if (IsWord(t[i], "COLLATE")) {
    clause.kind = ClauseKind::kCollate;
    return std::min(i + 2, n);
  }
  if (IsWord(t[i], "REFERENCES")) {
    clause.kind = ClauseKind::kReferences;
    return SkipReferences(t, i, clause.referenced_table, clause.referenced_columns);
  }
  if (IsWord(t[i], "GENERATED") || IsWord(t[i], "AS")) {
    // Covers both GENERATED ALWAYS AS (x) STORED and the short AS (x): words are skipped up to the
    // expression group, then an optional storage word is taken.
    clause.kind = ClauseKind::kGenerated;
    while (i < n && t[i].kind != Token::Kind::kGroup) ++i;
    if (i < n) ++i;
    if (i < n && (IsWord(t[i], "STORED") || IsWord(t[i], "VIRTUAL"))) ++i;
    return i;
  }
  // Something this reader does not know goes with the clause before it.
  clause.kind = ClauseKind::kOther;
  return i + 1;
}

ColumnDefinition ParseColumn(const std::vector<Token>& t) {
  // Needs at least one token; the first is the name. In id INTEGER PRIMARY KEY NOT NULL, the type
  // is token 1, the first clause covers tokens 2 and 3, and the second covers 4 and 5.
  ColumnDefinition column;
  column.text = Span(t, 0, t.size() - 1);
  column.name = NameOf(t[0]);
  column.name_text = std::string(t[0].text);
  size_t i = 1;
  while (i < t.size() && !StartsClause(t[i])) ++i;
  // A column may have no type at all, as in CREATE TABLE t (a, b); the type is then not set.
  if (i > 1) column.type = Span(t, 1, i - 1);
  while (i < t.size()) {
    const size_t start = i;
    // The constraint's name is part of the clause text, since the span begins at start, but the
    // kind is decided by the word after it.
    if (IsWord(t[i], "CONSTRAINT")) i = std::min(i + 2, t.size());
    ColumnClause clause;
    size_t end = i < t.size() ? ClauseEnd(t, i, clause) : i;
    // Tokens no clause takes stay with this one.
    while (end < t.size() && !StartsClause(t[end])) ++end;
    clause.text = Span(t, start, std::max(start, end - 1));
    column.clauses.push_back(std::move(clause));
    // Moving on by at least one token guarantees that the loop ends.
    i = std::max(end, start + 1);
  }
  return column;
}

TableConstraint ParseConstraint(const std::vector<Token>& t) {
  // Column names are collected for foreign keys only. Other kinds are kept as their kind and full
  // text.
  TableConstraint constraint;
  constraint.text = Span(t, 0, t.size() - 1);
  size_t i = 0;
  // The index is capped at the last token so that the tests below stay in range when nothing
  // follows the name.
  if (IsWord(t[i], "CONSTRAINT")) i = std::min<size_t>(2, t.size() - 1);
  if (IsWord(t[i], "PRIMARY")) {
    constraint.kind = ConstraintKind::kPrimaryKey;
  } else if (IsWord(t[i], "UNIQUE")) {
    constraint.kind = ConstraintKind::kUnique;
  } else if (IsWord(t[i], "CHECK")) {
    constraint.kind = ConstraintKind::kCheck;
  } else if (IsWord(t[i], "FOREIGN")) {
    constraint.kind = ConstraintKind::kForeignKey;
    i += 2;  // FOREIGN KEY
    if (i < t.size() && t[i].kind == Token::Kind::kGroup) constraint.columns = NamesInGroup(t[i++]);
    if (i < t.size() && IsWord(t[i], "REFERENCES")) {
      // The returned position is not needed, as actions such as ON DELETE are already in the
      // constraint's text.
      SkipReferences(t, i, constraint.referenced_table, constraint.referenced_columns);
    }
  }
  return constraint;
}

// A column named "check" in quotes is not mistaken for a constraint, since quoted tokens never
// match a keyword.
bool IsConstraintStart(const Token& t) {
  return IsWord(t, "CONSTRAINT") || IsWord(t, "PRIMARY") || IsWord(t, "UNIQUE") ||
         IsWord(t, "CHECK") || IsWord(t, "FOREIGN");
}

}  // namespace

// Blanks and comments are skipped before each token, as TokenEnd requires, and get no tokens of
// their own.
std::vector<Token> Tokenize(std::string_view sql) {
  std::vector<Token> out;
  size_t i = SkipBlank(sql, 0);
  while (i < sql.size()) {
    Token token;
    const size_t end = TokenEnd(sql, i, token.kind);
    token.text = sql.substr(i, end - i);
    out.push_back(token);
    i = SkipBlank(sql, end);
  }
  return out;
}

std::string NameOf(const Token& token) {
  std::string_view t = token.text;
  if (token.kind == Token::Kind::kWord || t.size() < 2) return std::string(t);
  const char open = t.front();
  const char close = open == '[' ? ']' : open;
  std::string out;
  for (size_t i = 1; i + 1 < t.size(); ++i) {
    out += t[i];
    // Skips the second half of a doubled quote, so "a""b" becomes a"b. The bound keeps the closing
    // quote from being taken as half of a pair.
    if (t[i] == close && close != ']' && i + 2 < t.size() && t[i + 1] == close) ++i;
  }
  return out;
}

// The word to compare with must be given in upper case, because only the token's letters are
// converted.
bool IsWord(const Token& token, std::string_view upper) {
  if (token.kind != Token::Kind::kWord || token.text.size() != upper.size()) return false;
  for (size_t i = 0; i < upper.size(); ++i) {
    if (std::toupper(static_cast<unsigned char>(token.text[i])) != upper[i]) return false;
  }
  return true;
}

// Compares byte by byte. In the default C locale just ASCII letters fold, which matches how SQLite
// compares names.
bool SameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

std::vector<std::string> NamesInGroup(const Token& group) {
  std::vector<std::string> out;
  // Only the first token of each part is the name; anything after it, such as a sort order, is
  // dropped.
  for (const std::vector<Token>& part : SplitAtCommas(Tokenize(Inner(group)))) {
    if (!part.empty() && IsName(part[0])) out.push_back(NameOf(part[0]));
  }
  return out;
}

// Groups are searched recursively because each one is a single token at its level. String literals
// are not counted, and a match is by spelling alone: an alias or a table with the same name as a
// column is also a hit.
bool MentionsAny(std::string_view sql, const std::vector<std::string>& names) {
  for (const Token& t : Tokenize(sql)) {
    if (t.kind == Token::Kind::kGroup) {
      if (MentionsAny(Inner(t), names)) return true;
    } else if (t.kind == Token::Kind::kWord || t.kind == Token::Kind::kQuotedName) {
      const std::string name = NameOf(t);
      for (const std::string& n : names) {
        if (SameName(name, n)) return true;
      }
    }
  }
  return false;
}

bool ColumnDefinition::IsGenerated() const {
  for (const ColumnClause& clause : clauses) {
    if (clause.kind == ClauseKind::kGenerated) return true;
  }
  return false;
}

Result<TableDefinition> ParseCreateTable(std::string_view sql) {
  const std::vector<Token> tokens = Tokenize(sql);
  size_t body = 0;
  // The first group is the table body. An AS before it means CREATE TABLE ... AS SELECT, which has
  // no column list to read; a table quoted as "as" is not affected.
  while (body < tokens.size() && tokens[body].kind != Token::Kind::kGroup) {
    if (IsWord(tokens[body], "AS")) return Fail("the table was made from a query");
    ++body;
  }
  if (tokens.size() < 3 || !IsWord(tokens[0], "CREATE") || body == tokens.size()) {
    return Fail("not a CREATE TABLE statement with a column list");
  }
  TableDefinition out;
  // Whatever follows the body, such as WITHOUT ROWID or STRICT, is kept as one piece of text.
  if (body + 1 < tokens.size()) out.options = Span(tokens, body + 1, tokens.size() - 1);
  // The body is tokenized again because the first pass left it as one group. Columns and
  // constraints each keep the order in which they were written.
  for (const std::vector<Token>& part : SplitAtCommas(Tokenize(Inner(tokens[body])))) {
    if (IsConstraintStart(part[0])) {
      out.constraints.push_back(ParseConstraint(part));
    } else {
      out.columns.push_back(ParseColumn(part));
    }
  }
  if (out.columns.empty()) return Fail("the table has no columns");
  return out;
}

}  // namespace morvane::sqlite
