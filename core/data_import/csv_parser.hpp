// A streaming CSV reader: RFC 4180 and what spreadsheets write (quoted
// fields holding delimiters, quotes and line breaks; CRLF, LF or CR line
// ends), with the delimiter, quote and escape characters chosen.
//
// A small state machine rather than a library: the reader must stop
// anywhere in a chunk and go on with the next one, keep the line each
// record starts on for error messages, tell a quoted empty field from an
// unquoted one (an empty text from NULL) and never hold more than one
// record; the CSV libraries packaged for Debian want whole files or lines,
// or drop that distinction.
//
// One parser reads one text from its start, on one thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace morvane::data_import {

struct CsvDialect {
  char delimiter = ',';
  char quote = '"';   // '\0': no field is quoted
  // Inside quotes: the quote itself (a doubled quote is one quote), '\\'
  // (a backslash takes the next character as it is), or '\0' (none).
  char escape = '"';
  bool trim = false;  // spaces and tabs around fields are dropped
};

struct CsvField {
  uint32_t begin = 0;
  uint32_t end = 0;
  bool quoted = false;
};

// One record: its fields' texts one after the other in `data`.
struct CsvRecord {
  std::string data;
  std::vector<CsvField> fields;
  uint64_t line = 0;  // the line it starts on, from 1

  std::string_view Text(size_t i) const {
    return std::string_view(data).substr(fields[i].begin, fields[i].end - fields[i].begin);
  }
  // A record of one empty unquoted field: a blank line.
  bool Blank() const { return fields.size() == 1 && !fields[0].quoted && data.empty(); }
  void Clear() {
    data.clear();
    fields.clear();
  }
};

class CsvParser {
 public:
  explicit CsvParser(CsvDialect dialect);

  enum class Step { kRecord, kMore };
  // Reads text from pos on: kRecord when a record ended (in `record`, pos
  // past its line end), kMore when the text ran out inside one (what was
  // read is kept in `record` for the next call, which must pass the same
  // record). A record longer than kMaxRecordBytes fails.
  Result<Step> Next(std::string_view text, size_t& pos, CsvRecord& record);
  // At the end of the text: true with the last record when it had no line
  // end, false when nothing was left; fails when a quoted field is still
  // open, naming the line its quote opened on.
  Result<bool> Finish(CsvRecord& record);

  // The line the next character is on.
  uint64_t line() const { return line_; }

  static constexpr size_t kMaxRecordBytes = size_t{256} << 20;

 private:
  enum class State : uint8_t { kStart, kField, kUnquoted, kQuoted, kQuoteInQuoted, kEscaped, kAfterQuote };
  void EndField(CsvRecord& record);

  CsvDialect d_;
  bool special_[256] = {};
  State state_ = State::kStart;
  bool skip_lf_ = false;  // a CR ended the last record; an LF right after belongs to it
  bool in_record_ = false;
  uint64_t line_ = 1;
  uint64_t quote_line_ = 0;
  uint32_t field_begin_ = 0;
  bool field_quoted_ = false;
};

// The delimiter among , ; tab | that splits the sample's first lines into
// the same number of fields most often (more than one field); ',' when
// none does.
char DetectDelimiter(std::string_view sample, char quote);

}  // namespace morvane::data_import
