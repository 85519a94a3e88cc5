/*
 * Cuts a script that arrives in chunks into statements, client command lines, COPY data blocks and
 * COPY ends. Feed appends to buf_, and Next scans on from pos_ until it has a piece or needs more
 * input; after Finish the end of the buffer counts as the end of the script. Scan state is kept in
 * members between calls, so a quote, comment or dollar body may span chunks. Offsets in members
 * are relative to buf_, and base_ turns them into script offsets. The text of a piece views buf_
 * or a reused member, so use it before the next Feed or Next.
 */
#include "core/statement_splitter.hpp"

#include <algorithm>
#include <cstring>

namespace morvane {
namespace {

constexpr char32_t kReplacement = 0xFFFD;
// A run of comments and blanks longer than this between two statements is
// dropped rather than kept to lead the next statement, so that such a run
// cannot make memory grow with the script.
constexpr size_t kMaxCommentPrefix = 1 << 20;
// How far past a refused COPY the lines are held while looking for the "\."
// that would make them its data; a block longer than this is data (only
// dumps have blocks that long), so memory stays bounded.
constexpr size_t kMaxCopyProbe = 16 << 20;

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
  // The smallest value that needs this many bytes. It rejects overlong forms: C0 80 decodes to 0,
  // below 0x80, and so is invalid.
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
  // Reads one byte as an error instead of the whole rest, so decoding picks up again at the very
  // next byte.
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
  // Surrogates and values above U+10FFFF have the right bit pattern but are no characters. Only
  // one byte is consumed here too, which FindInvalidUtf8 relies on to tell an error from a written
  // U+FFFD.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    ++i;
    return kReplacement;
  }
  i += len;
  return cp;
}

// Writes a code point as UTF-8, the reverse of Decode: U+20AC becomes E2 82 AC. It does no
// checking of its own, since the values passed in come from Decode and are valid by then.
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

// Narrower than IsUnicodeSpace: a form feed is not blank here, so the scanner takes it for
// statement content although TrimSpace removes it. Emit allows for that difference.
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

// Letters, digits, '_', '$' and every byte of a multi-byte character: what
// identifiers and keywords are made of.
bool IsWordByte(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         c == '_' || c == '$' || c >= 0x80;
}

// A word byte that is neither a digit nor '$'. This tells :name from :1, and the tag of $tag$ from
// the number of $1.
bool IsWordStart(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c >= 0x80;
}

bool IsDigit(unsigned char c) { return c >= '0' && c <= '9'; }

// Case-insensitive comparison with an upper-case ASCII keyword.
bool Is(std::string_view word, std::string_view keyword) {
  if (word.size() != keyword.size()) return false;
  for (size_t i = 0; i < word.size(); ++i) {
    char c = word[i];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c != keyword[i]) return false;
  }
  return true;
}

template <size_t N>
bool IsAny(std::string_view word, const std::string_view (&keywords)[N]) {
  for (std::string_view k : keywords) {
    if (Is(word, k)) return true;
  }
  return false;
}

// The result is a view into the same memory, which lets LineCommand work out script offsets from
// its data pointer.
std::string_view TrimAsciiBlanks(std::string_view s) {
  while (!s.empty() && IsBlank(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && IsBlank(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

// The value a PostgreSQL "SET [SESSION|LOCAL] standard_conforming_strings
// {=|TO} value" gives, when the statement is one: 1 on, 0 off, -1 otherwise.
int StandardStringsSetting(std::string_view statement) {
  std::vector<std::string_view> words;
  size_t i = 0;
  // The longest accepted form has five words: SET, a scope, the name, = or TO, and the value. Room
  // for a sixth is enough to notice that something follows.
  while (i < statement.size() && words.size() < 6) {
    unsigned char c = statement[i];
    if (IsBlank(c) || c == ';') {
      ++i;
    } else if (c == '=') {
      words.push_back(statement.substr(i, 1));
      ++i;
    } else if (c == '\'') {
      size_t close = statement.find('\'', i + 1);
      if (close == std::string_view::npos) return -1;
      // The quotes are left out, so 'off' and off read the same further down.
      words.push_back(statement.substr(i + 1, close - i - 1));
      i = close + 1;
    } else if (IsWordByte(c)) {
      size_t start = i;
      while (i < statement.size() && IsWordByte(statement[i])) ++i;
      words.push_back(statement.substr(start, i - start));
    } else {
      return -1;  // comments or anything else: not the plain form pg_dump writes
    }
  }
  size_t w = 0;
  if (w < words.size() && Is(words[w], "SET")) ++w; else return -1;
  if (w < words.size() && (Is(words[w], "SESSION") || Is(words[w], "LOCAL"))) ++w;
  if (w < words.size() && Is(words[w], "STANDARD_CONFORMING_STRINGS")) ++w; else return -1;
  if (w < words.size() && (words[w] == "=" || Is(words[w], "TO"))) ++w; else return -1;
  // Exactly one word must be left as the value. "SET standard_conforming_strings = off" has four
  // words and w is 3 here, so the answer is 0; a further word makes it -1.
  if (w + 1 != words.size()) return -1;
  if (Is(words[w], "ON") || Is(words[w], "TRUE") || words[w] == "1") return 1;
  if (Is(words[w], "OFF") || Is(words[w], "FALSE") || words[w] == "0") return 0;
  return -1;
}

// Whether a line starts a COPY statement: its "\." would be that COPY's.
bool StartsCopy(std::string_view line) {
  size_t i = 0;
  while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
  size_t end = i;
  while (end < line.size() && IsWordByte(static_cast<unsigned char>(line[end]))) ++end;
  // The whole word has to match: '_' and digits are word bytes, so a line that begins with
  // copy_log does not count.
  return Is(line.substr(i, end - i), "COPY");
}

}  // namespace

// Strips Unicode white space from both ends and returns a view into text. Emit subtracts the data
// pointers of the two views, so the result must stay inside the argument even when nothing is
// left.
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
    // Walks back over continuation bytes, taking at most four bytes in all, the longest a
    // character can be.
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

// Reports the first invalid sequence, with its offset and up to four of its bytes. Empty bytes in
// the result mean that the text is valid, which is how SplitStatements reads it.
InvalidUtf8 FindInvalidUtf8(std::string_view text) {
  size_t i = 0;
  const size_t n = text.size();
  while (i < n) {
    // Eight ASCII bytes at a time.
    while (i + 8 <= n) {
      uint64_t word;
      std::memcpy(&word, text.data() + i, 8);
      // A set high bit in any of the eight bytes means a non-ASCII character, left to the slower
      // path below. Copying with memcpy avoids an unaligned read.
      if (word & 0x8080808080808080ULL) break;
      i += 8;
    }
    if (i >= n) break;
    if (static_cast<unsigned char>(text[i]) < 0x80) {
      ++i;
      continue;
    }
    size_t at = i;
    if (Decode(text, i) == kReplacement && i == at + 1) {
      // U+FFFD written out is three bytes; one consumed byte is an error.
      InvalidUtf8 bad;
      bad.offset = at;
      size_t end = at + 1;
      // Extends the report over directly following bytes that are invalid too. It stops at ASCII,
      // at a valid character or after four bytes, so a long binary run gives a short report.
      while (end < n && end - at < 4 && static_cast<unsigned char>(text[end]) >= 0x80) {
        size_t probe = end;
        if (Decode(text, probe) != kReplacement || probe != end + 1) break;
        ++end;
      }
      bad.bytes.assign(text.substr(at, end - at));
      return bad;
    }
  }
  return {};
}

// Turns each invalid byte into a U+FFFD of three bytes, so the result can be longer than the
// input: 'a', FF, 'b' grows from three bytes to five. Offsets into the original do not fit the
// result.
std::string ReplaceInvalidUtf8(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 8);
  for (size_t i = 0; i < text.size();) Append(out, Decode(text, i));
  return out;
}

StatementSplitter::StatementSplitter(db::DriverKind kind) : kind_(kind) { RebuildSpecials(); }

// Fills the table of bytes at which the fast skip over plain statement text must stop. A byte that
// ScanStatement's switch treats specially has to be listed here, or it goes unseen inside plain
// statements. The table depends on delimiter_ and collect_, so it must be rebuilt whenever either
// changes.
void StatementSplitter::RebuildSpecials() {
  special_.fill(false);
  for (unsigned char c : std::string_view(";'\"`-/")) special_[c] = true;
  switch (kind_) {
    case db::DriverKind::kMysql:
      special_['#'] = special_['*'] = true;
      break;
    case db::DriverKind::kPostgres:
      special_['$'] = special_['('] = special_[')'] = true;
      break;
    case db::DriverKind::kSqlite:
      special_['['] = true;
      break;
  }
  if (collect_) special_['?'] = special_[':'] = special_['$'] = true;
  // Needs a delimiter that is not empty; LineCommand refuses an empty one before it gets here.
  special_[static_cast<unsigned char>(delimiter_[0])] = true;
}

// Call it before the first Next, because text that was already scanned is not searched again.
void StatementSplitter::CollectPlaceholders() {
  collect_ = true;
  RebuildSpecials();
}

bool StatementSplitter::BackslashEscapesIn(Mode mode) const {
  switch (kind_) {
    case db::DriverKind::kMysql:
      return mode == Mode::kSingle || mode == Mode::kDouble || mode == Mode::kBacktick;
    case db::DriverKind::kPostgres:
      // In PostgreSQL a backslash is an ordinary character unless the string is an E'...' one or
      // standard_conforming_strings is off. A wrong answer here would end the string at the wrong
      // quote and shift every later split.
      return mode == Mode::kSingle && (e_string_ || !std_strings_);
    case db::DriverKind::kSqlite:
      return false;
  }
  return false;
}

// Drops the text before start_, which has already been handed out, then appends the new chunk.
// Offsets into buf_ move down by the same amount as base_ moves up: with start_ 10 and pos_ 25,
// base_ grows by 10 and pos_ becomes 15, still script offset 25.
void StatementSplitter::Feed(std::string_view chunk) {
  if (start_ > 0) {
    // Must come before the erase, since it counts the newlines in the bytes about to go.
    LineAt(start_);
    buf_.erase(0, start_);
    base_ += start_;
    pos_ -= start_;
    if (content_ != std::string::npos) content_ -= start_;
    for (size_t& d : dropped_) d -= start_;
    for (Placeholder& h : placeholders_) h.from -= start_, h.to -= start_;
    // These two may be left over from an earlier COPY and lie before start_, so they are held at 0
    // instead of wrapping around.
    copy_resume_ = copy_resume_ >= start_ ? copy_resume_ - start_ : 0;
    probe_data_ = probe_data_ >= start_ ? probe_data_ - start_ : 0;
    line_pos_ = 0;
    start_ = 0;
  }
  buf_.append(chunk);
}

// After this an undecided byte at the end of the buffer is settled as it stands, and an unfinished
// statement is handed out.
void StatementSplitter::Finish() { eof_ = true; }

// Counts newlines only from the last position asked about, so the script is counted once in total.
// Positions have to be asked for in rising order; an earlier one gets the line of the latest.
uint64_t StatementSplitter::LineAt(size_t pos) {
  if (pos > line_pos_) {
    line_ += std::count(buf_.data() + line_pos_, buf_.data() + pos, '\n');
    line_pos_ = pos;
  }
  return line_;
}

// Resets what belongs to a single statement and moves the scan to at. The delimiter and
// std_strings_ stay, because they hold for the rest of the script. line_blank_ is left to the
// caller, who knows whether at is the start of a line.
void StatementSplitter::StartStatement(size_t at) {
  start_ = pos_ = at;
  content_ = std::string::npos;
  has_content_ = false;
  dropped_.clear();
  mode_ = Mode::kNormal;
  class_ = Class::kNone;
  comment_depth_ = paren_depth_ = block_depth_ = create_words_ = 0;
  pending_end_ = after_semi_ = end_after_semi_ = skip_next_word_ = false;
  copy_from_ = copy_in_ = exec_comment_ = e_string_ = set_ = false;
  placeholders_.clear();
}

// Returns false when more input is needed or, after Finish, when the script is done. Clearing
// copy_ first means CopyRefused has an effect only directly after the piece of a COPY.
bool StatementSplitter::Next(ScriptPiece& piece) {
  copy_ = false;
  for (;;) {
    if (mode_ == Mode::kCopyData) return NextCopyData(piece);
    if (mode_ == Mode::kCopyProbe) return ProbeCopyData(piece);
    switch (ScanStatement(piece)) {
      case Step::kPiece:
        return true;
      case Step::kMore:
        return false;
      case Step::kGoOn:
        break;
    }
  }
}

// Fills piece from start_ up to end and restarts the scan at next, which lies past the terminator.
// content_ must be set. The piece has to be complete before StartStatement runs, since that clears
// the state it is built from.
void StatementSplitter::Emit(size_t end, size_t next, ScriptPiece& piece) {
  std::string_view raw(buf_.data() + start_, end - start_);
  // Stray terminators before the content are cut out by copying into owned_; otherwise the text is
  // a plain view of buf_. For ";; -- a" and "SELECT 1" on the next line, content_ is 8 with two
  // bytes dropped and one blank trimmed, so piece.content is 5.
  if (!dropped_.empty()) {
    owned_.clear();
    size_t from = start_;
    for (size_t d : dropped_) {
      owned_.append(buf_, from, d - from);
      from = d + 1;
    }
    owned_.append(buf_, from, end - from);
    raw = owned_;
  }
  std::string_view text = TrimSpace(raw);
  // Terminators of comment-only pieces all come before the content.
  const size_t content = content_ - start_ - dropped_.size();
  const size_t lead = static_cast<size_t>(text.data() - raw.data());
  piece = ScriptPiece{};
  piece.kind = copy_in_ ? ScriptPiece::Kind::kCopyIn : ScriptPiece::Kind::kStatement;
  piece.text = text;
  // Content that trimming took away (a form feed after a comment) must not
  // leave the offset past the text.
  piece.content = std::min(content >= lead ? content - lead : 0, text.size());
  piece.line = LineAt(content_);
  piece.end = base_ + next;
  {
    // The extent in the script, from the buffer itself: the text may be a
    // copy without the dropped terminators, which all come before content_.
    std::string_view body = TrimSpace(std::string_view(buf_.data() + content_, end - content_));
    piece.from = base_ + content_;
    piece.to = base_ + static_cast<uint64_t>(body.data() + body.size() - buf_.data());
  }
  answered_.clear();
  for (const Placeholder& h : placeholders_) {
    answered_.push_back({base_ + h.from, base_ + h.to,
                         std::string_view(buf_.data() + h.from, h.to - h.from)});
  }
  piece.placeholders = answered_;
  piece.copy = class_ == Class::kCopy;
  // Takes effect from the next statement on, as the scan has not gone past this one yet. Any other
  // SET gives -1 and leaves the flag alone.
  if (set_) {
    int setting = StandardStringsSetting(text);
    if (setting >= 0) std_strings_ = setting == 1;
  }
  // Saved because StartStatement clears copy_in_ and sets the mode back to normal; the COPY data
  // mode can only be set after it.
  const bool copy = copy_in_;
  StartStatement(next);
  copy_ = piece.copy;
  // What follows a terminator on the same line is not at a line start, so a backslash there does
  // not begin a psql command.
  line_blank_ = false;
  if (copy) {
    mode_ = Mode::kCopyData;
    copy_skip_line_ = true;
  }
}

// A line between statements that the kind's client reads itself: MySQL's
// DELIMITER, psql's backslash commands. kGoOn with p unchanged when the line
// is not one; kGoOn with p past the line when it was applied silently.
StatementSplitter::Step StatementSplitter::LineCommand(size_t& p, ScriptPiece& piece) {
  const char* b = buf_.data();
  const size_t n = buf_.size();
  size_t arg = p;
  if (kind_ == db::DriverKind::kMysql) {
    static constexpr std::string_view kDelimiter = "DELIMITER";
    const size_t have = std::min(n - p, kDelimiter.size());
    // Compares as much of the word as is buffered. "DELI" at the end of a chunk may still become
    // DELIMITER, so it waits; at the end of the script it is ordinary text.
    if (!Is(std::string_view(b + p, have), kDelimiter.substr(0, have))) return Step::kGoOn;
    if (have < kDelimiter.size() || p + have == n) {
      if (!eof_) return Step::kMore;
      if (have < kDelimiter.size()) return Step::kGoOn;
    }
    arg = p + kDelimiter.size();
    if (arg < n && !IsBlank(static_cast<unsigned char>(b[arg]))) return Step::kGoOn;
  }
  const void* nl = std::memchr(b + p, '\n', n - p);
  // The command takes up the whole line, so nothing is decided until its end is in the buffer.
  if (!nl && !eof_) return Step::kMore;
  const size_t line_end = nl ? static_cast<const char*>(nl) - b : n;
  const size_t next = nl ? line_end + 1 : n;
  std::string_view line = TrimAsciiBlanks(std::string_view(b + p, line_end - p));
  if (kind_ == db::DriverKind::kMysql) {
    std::string_view rest = TrimAsciiBlanks(std::string_view(b + arg, line_end - arg));
    // Just the first token becomes the delimiter; the rest of the line is ignored. When no blank
    // follows, find_first_of gives npos and min cuts it to the length.
    std::string_view token = rest.substr(0, std::min(rest.size(), rest.find_first_of(" \t")));
    if (token.empty()) {
      message_ = "DELIMITER must be followed by a delimiter character or string";
    } else if (token.find('\\') != std::string_view::npos) {
      message_ = "DELIMITER cannot contain a backslash character";
    } else {
      delimiter_.assign(token);
      RebuildSpecials();
      // Also drops comments collected before the command line. Moving p past the line tells
      // ScanStatement that the command was applied.
      StartStatement(next);
      line_blank_ = true;
      p = next;
      return Step::kGoOn;
    }
  } else {
    // Only the command's name goes into the message, so "\d users" is reported as \d, while the
    // piece's text is the full line.
    std::string_view name = line.substr(0, std::min(line.size(), line.find_first_of(" \t")));
    message_.assign(name);
    message_ += " is a psql command, which this program does not run";
  }
  piece = ScriptPiece{};
  piece.kind = ScriptPiece::Kind::kClientCommand;
  piece.text = line;
  piece.line = LineAt(p);
  piece.end = base_ + next;
  piece.from = base_ + static_cast<uint64_t>(line.data() - b);
  piece.to = piece.from + line.size();
  piece.error = message_;
  StartStatement(next);
  line_blank_ = true;
  return Step::kPiece;
}

// Follows the words of a statement just far enough to know which semicolon ends it. The first word
// picks the class, and CREATE may then turn into a routine body or a trigger. In MySQL, "CREATE
// PROCEDURE p() BEGIN IF a THEN SELECT 1; END IF; END;" goes to depth 1 at BEGIN and stays there
// through END IF; the last END brings it to 0 at its semicolon.
void StatementSplitter::OnWord(std::string_view word) {
  switch (class_) {
    case Class::kNone:
      if (Is(word, "CREATE")) {
        class_ = Class::kCreate;
      } else if (kind_ == db::DriverKind::kPostgres && Is(word, "COPY")) {
        class_ = Class::kCopy;
      } else {
        set_ = kind_ == db::DriverKind::kPostgres && Is(word, "SET");
        class_ = Class::kPlain;
      }
      return;
    case Class::kCreate: {
      if (skip_next_word_) {
        skip_next_word_ = false;
        return;
      }
      if (++create_words_ > 8) {
        class_ = Class::kPlain;
        return;
      }
      static constexpr std::string_view kMysqlRoutines[] = {"PROCEDURE", "FUNCTION", "TRIGGER",
                                                            "EVENT"};
      static constexpr std::string_view kPostgresRoutines[] = {"FUNCTION", "PROCEDURE"};
      static constexpr std::string_view kModifiers[] = {"OR",        "REPLACE", "TEMP",
                                                        "TEMPORARY", "DEFINER", "AGGREGATE"};
      switch (kind_) {
        case db::DriverKind::kMysql:
          if (IsAny(word, kMysqlRoutines)) class_ = Class::kBlock;
          break;
        case db::DriverKind::kPostgres:
          if (IsAny(word, kPostgresRoutines)) class_ = Class::kBlock;
          break;
        case db::DriverKind::kSqlite:
          if (Is(word, "TRIGGER")) class_ = Class::kTrigger;
          break;
      }
      // A word such as TABLE settles that no body follows, and as kPlain the rest can be skipped
      // quickly.
      if (class_ == Class::kCreate && !IsAny(word, kModifiers)) class_ = Class::kPlain;
      return;
    }
    case Class::kBlock: {
      // What END closes depends on the word after it, so the decision waits for that word, or for
      // the semicolon handled in ScanStatement.
      if (pending_end_) {
        // END IF, END LOOP, END WHILE and END REPEAT close what was not
        // counted; END CASE closes a CASE; a plain END closes BEGIN or CASE.
        pending_end_ = false;
        static constexpr std::string_view kUncounted[] = {"IF", "LOOP", "WHILE", "REPEAT"};
        if (IsAny(word, kUncounted)) return;
        if (block_depth_ > 0) --block_depth_;
        // This CASE belongs to the END before it. Falling through would count it as a new CASE and
        // the statement would not end. Other words do fall through, so the second END of "END END"
        // is seen.
        if (Is(word, "CASE")) return;
      }
      if (Is(word, "BEGIN") || Is(word, "CASE")) {
        ++block_depth_;
      } else if (Is(word, "END")) {
        pending_end_ = true;
      }
      return;
    }
    case Class::kTrigger:
      // A trigger is over at a semicolon whose preceding word is an END that itself came first
      // after a semicolon. The END of a CASE expression follows other words and so does not close
      // the body.
      end_after_semi_ = after_semi_ && Is(word, "END");
      after_semi_ = false;
      return;
    case Class::kCopy:
      // FROM and STDIN have to be neighbouring words outside parentheses, so a column list or a
      // query in parentheses cannot turn a COPY into one that reads data.
      if (paren_depth_ == 0) {
        if (copy_from_ && Is(word, "STDIN")) copy_in_ = true;
        copy_from_ = Is(word, "FROM");
      }
      return;
    case Class::kPlain:
      return;
  }
}

StatementSplitter::Step StatementSplitter::Word(size_t& p) {
  const char* b = buf_.data();
  const size_t n = buf_.size();
  size_t q = p;
  while (q < n && IsWordByte(static_cast<unsigned char>(b[q]))) ++q;
  // A word cut off by the end of a chunk is not judged yet; p stays put, so that "CREA" and "TE"
  // are read together next time.
  if (q == n && !eof_) return Step::kMore;
  if (!has_content_) {
    has_content_ = true;
    content_ = p;
  }
  OnWord(std::string_view(b + p, q - p));
  p = q;
  return Step::kGoOn;
}

// Runs through the buffer, with mode_ saying what the current byte is inside of. When a decision
// needs a byte that has not arrived, it stores the position of the undecided byte and returns
// kMore, so the next call sees both together. A mode that reaches the end of a chunk simply
// carries on in the next.
StatementSplitter::Step StatementSplitter::ScanStatement(ScriptPiece& piece) {
  const char* b = buf_.data();
  const size_t n = buf_.size();
  const bool mysql = kind_ == db::DriverKind::kMysql;
  const bool postgres = kind_ == db::DriverKind::kPostgres;
  // Worked out once per call, which is why a DELIMITER line has to leave this function and enter
  // it again.
  const bool custom_delimiter = delimiter_ != ";";
  size_t p = pos_;
  auto more = [&](size_t at) {
    pos_ = at;
    return Step::kMore;
  };
  // A byte that is statement text.
  auto content = [&](size_t at) {
    if (!has_content_) {
      has_content_ = true;
      content_ = at;
    }
    // A statement that opens with something other than a word is plain, so later words are not
    // taken for its keyword.
    if (class_ == Class::kNone) class_ = Class::kPlain;
  };
  // Emit moves pos_ in either case. When trimming leaves no text there is no piece, and the caller
  // has to read p back from pos_.
  auto end_statement = [&](size_t end, size_t next) {
    Emit(end, next, piece);
    return piece.text.empty() ? Step::kGoOn : Step::kPiece;
  };

  while (p < n) {
    switch (mode_) {
      case Mode::kLineComment: {
        const void* nl = std::memchr(b + p, '\n', n - p);
        if (!nl) {
          p = n;
          break;
        }
        p = static_cast<size_t>(static_cast<const char*>(nl) - b) + 1;
        mode_ = Mode::kNormal;
        if (!has_content_) line_blank_ = true;
        break;
      }
      case Mode::kBlockComment: {
        while (p < n && b[p] != '*' && !(postgres && b[p] == '/')) ++p;
        if (p == n) break;
        if (p + 1 == n && !eof_) return more(p);
        const char next = p + 1 < n ? b[p + 1] : 0;
        if (b[p] == '*' && next == '/') {
          p += 2;
          if (--comment_depth_ == 0) mode_ = Mode::kNormal;
        } else if (b[p] == '/' && next == '*') {
          p += 2;
          ++comment_depth_;
        } else {
          ++p;
        }
        break;
      }
      case Mode::kSingle:
      case Mode::kDouble:
      case Mode::kBacktick:
      case Mode::kBracket: {
        const char close = mode_ == Mode::kSingle   ? '\''
                           : mode_ == Mode::kDouble ? '"'
                           : mode_ == Mode::kBacktick ? '`'
                                                      : ']';
        // Without escapes the closing quote can be searched for directly. A doubled quote needs no
        // case of its own: in 'it''s' the first one closes the string and the second opens it
        // again.
        if (BackslashEscapesIn(mode_)) {
          while (p < n && b[p] != close && b[p] != '\\') ++p;
        } else {
          const void* at = std::memchr(b + p, close, n - p);
          p = at ? static_cast<size_t>(static_cast<const char*>(at) - b) : n;
        }
        if (p == n) break;
        if (b[p] == '\\') {
          if (p + 1 == n && !eof_) return more(p);
          // Skips the escaped byte as well, so that \' does not close the string; the min keeps a
          // final backslash from running past the end.
          p = std::min(p + 2, n);
          break;
        }
        ++p;
        mode_ = Mode::kNormal;
        break;
      }
      case Mode::kDollar: {
        size_t at = buf_.find(dollar_tag_, p);
        if (at == std::string::npos) {
          if (eof_) {
            p = n;
            break;
          }
          // The closing tag may be split between chunks, so its length less one is searched again.
          // With a four-byte tag and 100 bytes buffered, the search resumes at 97.
          return more(std::max(p, n - std::min(n, dollar_tag_.size() - 1)));
        }
        p = at + dollar_tag_.size();
        mode_ = Mode::kNormal;
        break;
      }
      case Mode::kCopyData:
      case Mode::kCopyProbe:
        return Step::kGoOn;  // not reached: Next hands COPY data to its own functions
      case Mode::kNormal: {
        // Plain statements need no word tracking, so bytes that are not special are passed over.
        // The other classes have to see every word.
        if (class_ == Class::kPlain) {
          while (p < n && !special_[static_cast<unsigned char>(b[p])]) ++p;
          if (p == n) break;
        }
        const unsigned char c = static_cast<unsigned char>(b[p]);
        if (!has_content_) {
          if (c == '\n') {
            line_blank_ = true;
            ++p;
            break;
          }
          if (c == ' ' || c == '\t' || c == '\r') {
            ++p;
            break;
          }
          // Client commands count only as the first thing on a line and between statements; inside
          // a statement the same characters are text.
          if (line_blank_ && ((mysql && (c == 'd' || c == 'D')) || (postgres && c == '\\'))) {
            const size_t at = p;
            Step s = LineCommand(p, piece);
            if (s == Step::kMore) return more(at);
            if (s == Step::kPiece) return s;
            if (p != at) return Step::kGoOn;  // a new DELIMITER: rescan with it
          }
          line_blank_ = false;
        }
        // Tested before the switch because the delimiter may begin with a byte that has a meaning
        // of its own, as "//" and "$$" do. Body and parenthesis depth are not consulted: a custom
        // delimiter ends the statement wherever it is found in normal mode.
        if (custom_delimiter && c == static_cast<unsigned char>(delimiter_[0])) {
          if (n - p < delimiter_.size() && !eof_) return more(p);
          if (buf_.compare(p, delimiter_.size(), delimiter_) == 0) {
            if (!has_content_) {
              // Recorded byte by byte, since Emit cuts out one byte for each entry.
              for (size_t i = 0; i < delimiter_.size(); ++i) dropped_.push_back(p + i);
              p += delimiter_.size();
              break;
            }
            Step s = end_statement(p, p + delimiter_.size());
            if (s == Step::kPiece) return s;
            p = pos_;
            break;
          }
        }
        switch (c) {
          case ';':
            if (custom_delimiter) {
              content(p++);
              break;
            }
            if (!has_content_) {
              dropped_.push_back(p++);
              break;
            }
            if (class_ == Class::kBlock) {
              // An END directly before the semicolon is a plain one and closes the innermost BEGIN
              // or CASE. A routine without a BEGIN has depth 0 and ends at its first semicolon.
              if (pending_end_) {
                pending_end_ = false;
                if (block_depth_ > 0) --block_depth_;
              }
              if (block_depth_ > 0) {
                ++p;
                break;
              }
            } else if (class_ == Class::kTrigger && !end_after_semi_) {
              after_semi_ = true;
              ++p;
              break;
            }
            // Only PostgreSQL counts parentheses. There a semicolon within them is text, as
            // between the actions of a CREATE RULE.
            if (paren_depth_ > 0) {
              ++p;
              break;
            }
            {
              Step s = end_statement(p, p + 1);
              if (s == Step::kPiece) return s;
              p = pos_;
            }
            break;
          case '\'':
            if (postgres) {
              const unsigned char p1 = p > 0 ? b[p - 1] : 0, p2 = p > 1 ? b[p - 2] : 0;
              // The E must stand alone: E'a\'b' is an escape string, but an e that ends a longer
              // word is not a prefix.
              e_string_ = (p1 == 'E' || p1 == 'e') && !IsWordByte(p2);
            }
            [[fallthrough]];
          case '"':
          case '`':
            content(p);
            skip_next_word_ = false;  // a quoted DEFINER user or host
            mode_ = c == '\'' ? Mode::kSingle : c == '"' ? Mode::kDouble : Mode::kBacktick;
            ++p;
            break;
          case '[':
            content(p);
            if (kind_ == db::DriverKind::kSqlite) mode_ = Mode::kBracket;
            ++p;
            break;
          case '-':
            if (p + 1 == n && !eof_) return more(p);
            if (p + 1 < n && b[p + 1] == '-') {
              mode_ = Mode::kLineComment;
              p += 2;
              break;
            }
            content(p++);
            break;
          case '/':
            if (p + 1 == n && !eof_) return more(p);
            if (p + 1 < n && b[p + 1] == '*') {
              if (mysql) {
                // /*!NNNNN and /*M!NNNNN: statement text for the server.
                if (n - p < 4 && !eof_) return more(p);
                size_t q = p + 2;
                // The M is stepped over only when '!' follows it; otherwise this is an ordinary
                // comment.
                if (q < n && b[q] == 'M' && q + 1 < n && b[q + 1] == '!') ++q;
                if (q < n && b[q] == '!') {
                  ++q;
                  while (q < n && IsDigit(static_cast<unsigned char>(b[q]))) ++q;
                  if (q == n && !eof_) return more(p);
                  // Set here without content(), which would make the class plain. The words inside
                  // must still be classified, so that a CREATE in such a comment is seen. The
                  // version digits are skipped for the same reason.
                  if (!has_content_) {
                    has_content_ = true;
                    content_ = p;
                  }
                  exec_comment_ = true;
                  p = q;
                  break;
                }
              }
              mode_ = Mode::kBlockComment;
              comment_depth_ = 1;
              p += 2;
              break;
            }
            content(p++);
            break;
          case '*':
            if (exec_comment_) {
              if (p + 1 == n && !eof_) return more(p);
              if (p + 1 < n && b[p + 1] == '/') {
                exec_comment_ = false;
                p += 2;
                break;
              }
            }
            content(p++);
            break;
          case '#':
            if (mysql) {
              mode_ = Mode::kLineComment;
              ++p;
              break;
            }
            content(p++);
            break;
          case '?':
            // PostgreSQL has operators written with '?', so there it is never taken for a
            // placeholder.
            if (collect_ && !postgres) placeholders_.push_back({p, p + 1, {}});
            content(p++);
            break;
          case ':': {
            const unsigned char before = p > start_ ? b[p - 1] : 0;
            // Keeps casts and a:b out. In ":a::int" the first colon starts the placeholder :a, the
            // second follows a word byte and the third follows a colon, so neither of those
            // counts.
            if (collect_ && !IsWordByte(before) && before != ':') {
              if (p + 1 == n && !eof_) return more(p);
              if (p + 1 < n && IsWordStart(static_cast<unsigned char>(b[p + 1]))) {
                size_t q = p + 1;
                while (q < n && IsWordByte(static_cast<unsigned char>(b[q])) && b[q] != '$') ++q;
                // The name might go on in the next chunk, so it is not recorded until its end is
                // certain.
                if (q == n && !eof_) return more(p);
                content(p);
                placeholders_.push_back({p, q, {}});
                p = q;
                break;
              }
            }
            content(p++);
            break;
          }
          case '$': {
            if (collect_ && !(p > start_ && IsWordByte(static_cast<unsigned char>(b[p - 1])))) {
              if (p + 1 == n && !eof_) return more(p);
              // A dollar tag cannot start with a digit, so taking $1 here does not hide a dollar
              // body: "$1$x$1$" is plain text whether or not placeholders are collected.
              if (p + 1 < n && IsDigit(static_cast<unsigned char>(b[p + 1]))) {
                size_t q = p + 1;
                while (q < n && IsDigit(static_cast<unsigned char>(b[q]))) ++q;
                if (q == n && !eof_) return more(p);
                content(p);
                placeholders_.push_back({p, q, {}});
                p = q;
                break;
              }
            }
            // A '$' inside a word belongs to that word, as in a$b, and opens nothing.
            if (!postgres || (p > 0 && IsWordByte(static_cast<unsigned char>(b[p - 1])))) {
              content(p++);
              break;
            }
            // $$ or $tag$ with a tag that does not start with a digit.
            size_t q = p + 1;
            if (q < n && IsWordStart(static_cast<unsigned char>(b[q]))) {
              while (q < n && b[q] != '$' && IsWordByte(static_cast<unsigned char>(b[q]))) ++q;
            }
            if (q == n && !eof_) return more(p);
            if (q < n && b[q] == '$') {
              content(p);
              // Both dollar signs are kept in the tag, so the end of the body is found by a plain
              // search for the same string.
              dollar_tag_.assign(b + p, q + 1 - p);
              mode_ = Mode::kDollar;
              p = q + 1;
              break;
            }
            content(p++);
            break;
          }
          case '(':
            if (postgres) ++paren_depth_;
            content(p++);
            break;
          case ')':
            if (postgres && paren_depth_ > 0) --paren_depth_;
            content(p++);
            break;
          default:
            if (class_ != Class::kPlain && IsWordStart(c)) {
              if (Word(p) == Step::kMore) return more(p);
              break;
            }
            // The next word is a user or host, not a keyword. In "DEFINER = root@localhost
            // PROCEDURE" both names are skipped, and PROCEDURE still marks a routine.
            if (class_ == Class::kCreate && (c == '=' || c == '@')) skip_next_word_ = true;
            if (!IsBlank(c)) content(p);
            ++p;
            break;
        }
        break;
      }
    }
  }

  if (!eof_) {
    // Moving start_ to the end lets the next Feed free the run. dropped_ has to be emptied with
    // it, as its offsets now lie before start_.
    if (!has_content_ && mode_ == Mode::kNormal && n - start_ > kMaxCommentPrefix) {
      start_ = n;
      dropped_.clear();
    }
    return more(n);
  }
  pos_ = n;
  // Only blanks, comments and stray terminators are left, and those do not make a statement.
  if (!has_content_) {
    start_ = n;
    dropped_.clear();
    return Step::kMore;  // the script is done
  }
  // An unterminated quote, comment or body: the rest is the last statement.
  return end_statement(n, n) == Step::kPiece ? Step::kPiece : Step::kMore;
}

// Hands out the lines of a COPY's data in blocks as they arrive, then one kCopyEnd telling whether
// the "\." line was found. That line itself is in neither. Afterwards statement scanning resumes
// on the line after it.
bool StatementSplitter::NextCopyData(ScriptPiece& piece) {
  auto data = [&](size_t from, size_t to) {
    piece = ScriptPiece{};
    piece.kind = ScriptPiece::Kind::kCopyData;
    piece.text = std::string_view(buf_.data() + from, to - from);
    piece.end = base_ + to;
    start_ = pos_ = to;
    return true;
  };
  // A call returns a single piece, so the end is noted here and reported by the next call, after
  // the last data.
  auto finish = [&](bool complete, size_t resume) {
    copy_complete_ = complete;
    copy_resume_ = resume;
    copy_end_pending_ = true;
  };

  if (copy_end_pending_) {
    copy_end_pending_ = false;
    piece = ScriptPiece{};
    piece.kind = ScriptPiece::Kind::kCopyEnd;
    piece.complete = copy_complete_;
    piece.end = base_ + copy_resume_;
    StartStatement(copy_resume_);
    line_blank_ = true;
    return true;
  }
  const char* b = buf_.data();
  const size_t n = buf_.size();
  if (copy_skip_line_) {
    // The data starts on the line after the COPY statement.
    const void* nl = std::memchr(b + pos_, '\n', n - pos_);
    // The script stopped on the COPY's own line, so there is no data and the end is reported as
    // incomplete.
    if (!nl) {
      if (!eof_) return false;
      copy_skip_line_ = false;
      start_ = pos_ = n;
      finish(false, n);
      return NextCopyData(piece);
    }
    start_ = pos_ = static_cast<size_t>(static_cast<const char*>(nl) - b) + 1;
    copy_skip_line_ = false;
  }
  size_t q = pos_;
  for (;;) {
    const void* nl = std::memchr(b + q, '\n', n - q);
    // An unfinished line is held back, since it might turn out to be the "\." line.
    if (!nl && !eof_) break;
    const size_t line_end = nl ? static_cast<size_t>(static_cast<const char*>(nl) - b) : n;
    std::string_view line(b + q, line_end - q);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line == "\\.") {
      finish(true, nl ? line_end + 1 : n);
      // When the terminator comes first there is nothing to hand out, and the end is reported at
      // once instead of an empty block.
      if (q > start_) return data(start_, q);
      return NextCopyData(piece);
    }
    if (!nl) {
      finish(false, n);
      if (n > start_) return data(start_, n);
      return NextCopyData(piece);
    }
    q = line_end + 1;
  }
  // Complete lines go out although the block is not over, so Feed can free them and a large COPY
  // need not be held in memory.
  pos_ = q;
  if (q > start_) return data(start_, q);
  return false;
}

// Call it right after the COPY's piece, before Next or Feed. It has the following lines examined,
// so that data meant for the refused COPY is not run as statements. After any other piece it does
// nothing.
void StatementSplitter::CopyRefused() {
  if (!copy_) return;
  copy_ = false;
  // Right after the COPY's piece: start_ and pos_ are where it ended.
  mode_ = Mode::kCopyProbe;
  copy_skip_line_ = true;
  copy_end_pending_ = false;
  probe_data_ = start_;
}

// Reads ahead line by line without handing anything out, and start_ stays at the end of the COPY
// so the text can be scanned again. A "\." line, or too many bytes without one, makes the lines
// data. Another COPY line, or the end of the script, means there was no data.
bool StatementSplitter::ProbeCopyData(ScriptPiece& piece) {
  const char* b = buf_.data();
  const size_t n = buf_.size();
  // No data block: an empty end, and statements again right after the COPY.
  auto no_data = [&] {
    piece = ScriptPiece{};
    piece.kind = ScriptPiece::Kind::kCopyEnd;
    piece.complete = false;
    piece.end = base_ + start_;
    // Goes back to just after the COPY, so the lines looked at are now split as statements.
    StartStatement(start_);
    line_blank_ = false;
    return true;
  };
  // A data block: handed out to be dropped, as a COPY's data is.
  auto data = [&] {
    mode_ = Mode::kCopyData;
    copy_skip_line_ = false;
    // Starts at the line after the COPY; whatever else stood on the COPY's own line is dropped.
    start_ = pos_ = probe_data_;
    return NextCopyData(piece);
  };
  if (copy_skip_line_) {
    const void* nl = std::memchr(b + pos_, '\n', n - pos_);
    if (!nl) return eof_ ? no_data() : false;
    pos_ = probe_data_ = static_cast<size_t>(static_cast<const char*>(nl) - b) + 1;
    copy_skip_line_ = false;
  }
  for (;;) {
    if (pos_ - probe_data_ >= kMaxCopyProbe) return data();
    const void* nl = std::memchr(b + pos_, '\n', n - pos_);
    if (!nl && !eof_) return false;
    const size_t line_end = nl ? static_cast<size_t>(static_cast<const char*>(nl) - b) : n;
    std::string_view line(b + pos_, line_end - pos_);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // Checked before the end of the script, so that a final "\." without a newline still counts as
    // the terminator.
    if (line == "\\.") return data();
    if (!nl || StartsCopy(line)) return no_data();
    pos_ = line_end + 1;
  }
}

// Splits a script that is wholly in memory. Client commands and COPY data are left out, while a
// COPY that reads data stays in as a statement. The texts are copied because the next call to Next
// may overwrite what a piece refers to.
std::vector<std::string> SplitStatements(std::string_view script, db::DriverKind kind) {
  StatementSplitter splitter(kind);
  splitter.Feed(script);
  splitter.Finish();
  std::vector<std::string> statements;
  ScriptPiece piece;
  while (splitter.Next(piece)) {
    if (piece.kind != ScriptPiece::Kind::kStatement && piece.kind != ScriptPiece::Kind::kCopyIn)
      continue;
    if (FindInvalidUtf8(piece.text).bytes.empty()) {
      statements.emplace_back(piece.text);
    } else {
      statements.push_back(ReplaceInvalidUtf8(piece.text));
    }
  }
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
        // Steps over both characters of the pair, so the '/' that closes a comment cannot be read
        // as the start of another.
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
    // An invalid byte is written as U+FFFD so the result is valid UTF-8; other characters are
    // copied byte for byte.
    if (c == kReplacement) {
      Append(word, c);
    } else {
      word.append(statement.substr(at, i - at));
    }
  }
  return word;
}


}  // namespace morvane
