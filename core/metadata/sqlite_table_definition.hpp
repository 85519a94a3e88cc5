// A SQLite CREATE TABLE statement taken apart into its column definitions
// and table constraints, each kept as written. Rebuilding a table starts
// from this text rather than from the catalogue pragmas, which do not
// report CHECK constraints, COLLATE and conflict clauses, generated columns
// or table options: a rebuild must carry those over unchanged.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace morvane::sqlite {

// One lexical token of SQLite SQL, blanks and comments skipped. A
// parenthesised group is one token, taken whole with its parentheses.
struct Token {
  enum class Kind { kWord, kQuotedName, kString, kGroup, kOther };
  Kind kind = Kind::kOther;
  std::string_view text;  // as written, into the tokenised text
};

std::vector<Token> Tokenize(std::string_view sql);

// The name a word or quoted-name token stands for ("a""b" -> a"b).
std::string NameOf(const Token& token);

// Whether the token is the bare word `upper`, in any case.
bool IsWord(const Token& token, std::string_view upper);

// SQLite compares names without regard to ASCII case.
bool SameName(std::string_view a, std::string_view b);

// The names listed in a group token such as ("a", b COLLATE NOCASE): the
// first name of each comma-separated part.
std::vector<std::string> NamesInGroup(const Token& group);

// Whether any word or quoted name in the text, inside groups too, is one
// of `names`.
bool MentionsAny(std::string_view sql, const std::vector<std::string>& names);

enum class ClauseKind {
  kPrimaryKey,
  kNotNull,
  kNull,
  kUnique,
  kCheck,
  kDefault,
  kCollate,
  kReferences,
  kGenerated,
  kOther,
};

// One constraint of a column definition, as written (with its CONSTRAINT
// name when it has one).
struct ColumnClause {
  ClauseKind kind = ClauseKind::kOther;
  std::string text;
  // For kReferences: the table and the columns it names.
  std::string referenced_table;
  std::vector<std::string> referenced_columns;
};

struct ColumnDefinition {
  std::string name;       // the name it stands for
  std::string name_text;  // as written
  std::string type;       // as written; may be empty
  std::vector<ColumnClause> clauses;
  std::string text;  // the whole definition as written

  bool IsGenerated() const;
};

enum class ConstraintKind { kPrimaryKey, kUnique, kCheck, kForeignKey, kOther };

struct TableConstraint {
  ConstraintKind kind = ConstraintKind::kOther;
  std::string text;
  // For kForeignKey: the referencing columns, the table and its columns.
  std::vector<std::string> columns;
  std::string referenced_table;
  std::vector<std::string> referenced_columns;
};

struct TableDefinition {
  std::vector<ColumnDefinition> columns;
  std::vector<TableConstraint> constraints;
  std::string options;  // after the body: WITHOUT ROWID, STRICT
};

// Fails when the text is not a CREATE TABLE with a column list (a table
// made with CREATE TABLE ... AS SELECT has none).
Result<TableDefinition> ParseCreateTable(std::string_view sql);

}  // namespace morvane::sqlite
