// Splitting SQL scripts into statements the way each kind's own command-line
// client does, and finding the word that decides how a statement runs.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "dbal/pool.hpp"

namespace morvane {

// A value's place in a statement: `?`, `$1` or `:name`, outside quotes and
// comments. Offsets are the script's bytes.
struct Placeholder {
  uint64_t from = 0;
  uint64_t to = 0;
  std::string_view name;  // the placeholder's own text
};

// One piece of a script: a statement to send, a line the kind's client
// would run itself, or COPY data.
struct ScriptPiece {
  enum class Kind : uint8_t {
    kStatement,      // SQL to send
    kCopyIn,         // a PostgreSQL COPY ... FROM STDIN; kCopyData pieces and one kCopyEnd follow
    kCopyData,       // whole lines of COPY data, line feeds included
    kCopyEnd,        // the end of the COPY data; `complete` is false when the script ended first
    kClientCommand,  // a client's own command that is not sent; `error` says why
  };
  Kind kind = Kind::kStatement;
  // Trimmed of blanks; comments before the statement stay. Valid until the
  // next call on the splitter.
  std::string_view text;
  // Where the statement's first content (past leading comments) is: its
  // line in the script (1-based) and its offset in `text`.
  uint64_t line = 0;
  size_t content = 0;
  // Bytes of the script consumed up to the end of this piece.
  uint64_t end = 0;
  // A statement's extent in the script: its first content byte (past
  // leading comments) to the end of its last, terminator and trailing
  // blanks left out. A client command's line.
  uint64_t from = 0;
  uint64_t to = 0;
  // With CollectPlaceholders: the statement's placeholders, in order.
  std::span<const Placeholder> placeholders;
  std::string_view error;
  bool complete = true;
  // A PostgreSQL COPY (kStatement or kCopyIn): when it does not run,
  // StatementSplitter::CopyRefused steps over the data lines after it.
  bool copy = false;
};

// Splits a script into pieces as it streams in, so that a script of any
// size runs in the memory of its longest statement. Feed chunks, take
// pieces with Next until it answers false, feed again; Finish after the last
// chunk and take the rest.
//
// Rules of every kind: statements end at ';' outside quotes and comments;
// quotes are '...', "..." and `...` (a doubled quote closes and reopens);
// "--" and block comments are comments and stay in the text; a piece of only
// comments and blanks is not a statement, and its ';' is dropped so that its
// comments lead the next statement. Per kind:
//  - MySQL: '#' comments too; a backslash escapes inside any quotes;
//    /*!NNNNN ... */ and /*M!NNNNN ... */ are statement text; a line
//    "DELIMITER xx" changes the terminator and is not sent; with ';' as
//    terminator, CREATE PROCEDURE/FUNCTION/TRIGGER/EVENT runs to the END of
//    its BEGIN ... END body.
//  - PostgreSQL: $$...$$ and $tag$...$tag$ quotes; block comments nest;
//    ';' inside parentheses does not end a statement; backslashes escape in
//    E'...' strings (in every '...' string after SET
//    standard_conforming_strings = off); CREATE FUNCTION/PROCEDURE with a
//    BEGIN ATOMIC body runs to its END; a line starting with a backslash
//    between statements is a psql command; COPY ... FROM STDIN is followed
//    by its data lines up to the line "\.".
//  - SQLite: [...] quotes identifiers; CREATE TRIGGER runs to the END that
//    closes its body.
// Not thread-safe; one splitter per script.
class StatementSplitter {
 public:
  explicit StatementSplitter(db::DriverKind kind);

  // Appends the next chunk of the script. Invalidates the last piece.
  void Feed(std::string_view chunk);
  // No more chunks come: the rest of the script makes the last pieces.
  void Finish();
  // The next piece, or false when more input is needed (after Finish: when
  // the script is done). The piece is valid until the next call.
  bool Next(ScriptPiece& piece);

  // The COPY piece just taken did not run (the server refused it, or it
  // was never sent): its data block, the lines after it up to a line "\.",
  // comes as kCopyData pieces and a kCopyEnd, to be dropped. When it has
  // none (the script ends first, or a line starting another COPY comes
  // first), only a kCopyEnd comes, and the script goes on right after the
  // COPY. Call it before the next Next.
  void CopyRefused();

  // From now on, statements answer their placeholders: `?` (MySQL and
  // SQLite; PostgreSQL's `?` is an operator), `$N`, and `:name` not after a
  // word or a ':' (so not a PostgreSQL cast, nor MySQL's `@a:=1`). Running a
  // script needs none of this and does not pay for it.
  void CollectPlaceholders();

  // Bytes held: what the current statement and the last chunk need.
  size_t buffered() const { return buf_.size(); }

 private:
  enum class Mode : uint8_t {
    kNormal,
    kLineComment,
    kBlockComment,
    kSingle,
    kDouble,
    kBacktick,
    kBracket,
    kDollar,
    kCopyData,
    kCopyProbe,  // after a refused COPY: data up to "\.", or statements?
  };
  // What the statement's leading words make of it.
  enum class Class : uint8_t {
    kNone,     // no word yet
    kCreate,   // CREATE seen, the kind of object not yet
    kBlock,    // a routine whose BEGIN ... END body holds semicolons
    kTrigger,  // SQLite's CREATE TRIGGER
    kCopy,     // PostgreSQL COPY
    kPlain,    // anything else: words no longer matter
  };
  enum class Step : uint8_t { kGoOn, kPiece, kMore };

  bool NextCopyData(ScriptPiece& piece);
  bool ProbeCopyData(ScriptPiece& piece);
  Step ScanStatement(ScriptPiece& piece);
  Step LineCommand(size_t& p, ScriptPiece& piece);
  Step Word(size_t& p);
  void OnWord(std::string_view word);
  // Ends the statement at [start_, end); the script goes on at next.
  void Emit(size_t end, size_t next, ScriptPiece& piece);
  void StartStatement(size_t at);
  void RebuildSpecials();
  uint64_t LineAt(size_t pos);
  bool BackslashEscapesIn(Mode mode) const;

  const db::DriverKind kind_;
  std::string buf_;
  bool eof_ = false;
  uint64_t base_ = 0;  // script offset of buf_[0]

  // The statement being scanned.
  size_t start_ = 0;                 // where its text starts
  size_t pos_ = 0;                   // where scanning resumes
  size_t content_ = std::string::npos;  // its first content byte
  bool has_content_ = false;
  std::vector<size_t> dropped_;      // terminators of comment-only pieces inside it
  Mode mode_ = Mode::kNormal;
  Class class_ = Class::kNone;
  int comment_depth_ = 0;            // nested block comments (PostgreSQL)
  int paren_depth_ = 0;              // PostgreSQL
  int block_depth_ = 0;              // BEGIN/CASE ... END
  bool pending_end_ = false;         // END seen; the next word says what it closes
  bool after_semi_ = false;          // SQLite trigger: a ';' was the last token
  bool end_after_semi_ = false;      // SQLite trigger: "; END" were the last tokens
  bool skip_next_word_ = false;      // CREATE DEFINER=user@host: the user and host
  int create_words_ = 0;
  bool copy_from_ = false;           // COPY: FROM seen
  bool copy_in_ = false;             // COPY ... FROM STDIN
  bool copy_ = false;                // the last piece was a COPY
  bool exec_comment_ = false;        // inside /*! ... */ (MySQL)
  bool e_string_ = false;            // the open '...' is an E'...' string
  bool set_ = false;                 // a PostgreSQL SET: standard_conforming_strings may change
  bool line_blank_ = true;           // only blanks since the last line feed
  std::string dollar_tag_;           // the open $tag$

  // Between statements and in COPY data.
  bool std_strings_ = true;          // PostgreSQL standard_conforming_strings
  std::string delimiter_ = ";";      // MySQL's DELIMITER
  bool copy_skip_line_ = false;      // COPY data starts after the COPY's line
  bool copy_end_pending_ = false;
  bool copy_complete_ = false;
  size_t copy_resume_ = 0;           // where statements resume after the data
  size_t probe_data_ = 0;            // a refused COPY's first data line
  bool done_ = false;

  std::array<bool, 256> special_{};  // bytes that matter outside quotes
  std::string owned_;                // a statement text with dropped terminators removed
  std::string message_;              // the error of a client command
  bool collect_ = false;             // CollectPlaceholders
  std::vector<Placeholder> placeholders_;  // of the statement being scanned; names point into buf_
  std::vector<Placeholder> answered_;      // the last piece's, rebased onto the script

  // Line counting, done lazily: line_ is the line at line_pos_.
  uint64_t line_ = 1;
  size_t line_pos_ = 0;
};

// Splits a whole script. Invalid UTF-8 in a statement reads as U+FFFD.
// COPY data and client commands are not statements and are left out.
std::vector<std::string> SplitStatements(std::string_view script,
                                         db::DriverKind kind = db::DriverKind::kMysql);

// The statement's first word, skipping comments and leading blanks. Comments
// inside the word do not end it ("SEL/*x*/ECT" is "SELECT").
std::string FirstExecutableWord(std::string_view statement);

// Trims Unicode white space at both ends.
std::string_view TrimSpace(std::string_view text);

// The first bytes of text that are not UTF-8 (up to four), with their offset;
// an empty sequence when the text is valid.
struct InvalidUtf8 {
  size_t offset = 0;
  std::string bytes;
};
InvalidUtf8 FindInvalidUtf8(std::string_view text);

// The text with every invalid UTF-8 sequence replaced by U+FFFD.
std::string ReplaceInvalidUtf8(std::string_view text);

}  // namespace morvane
