/*
 * Turns CSV text, handed over in chunks of any size, into records one at a time. Next runs a state
 * machine over the characters and copies field text into the caller's record, while EndField notes
 * where each field lies in it. The state, the line count and the start of the open field stay in
 * the parser between calls, so a chunk may end anywhere, even between CR and LF. Call Next until
 * the text runs out, then Finish for a last record without a line end. DetectDelimiter runs a
 * fresh parser over a sample for each candidate.
 */
#include "core/data_import/csv_parser.hpp"

#include <algorithm>
#include <map>

namespace morvane::data_import {
namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

}  // namespace

CsvParser::CsvParser(CsvDialect dialect) : d_(dialect) {
  // Marks the characters that stop a run of plain text in an unquoted field. The casts are needed
  // because char may be signed, and a byte above 127 would then give a negative index.
  for (unsigned char c : {static_cast<unsigned char>(d_.delimiter), static_cast<unsigned char>('\n'),
                          static_cast<unsigned char>('\r')}) {
    special_[c] = true;
  }
  if (d_.quote) special_[static_cast<unsigned char>(d_.quote)] = true;
  if (d_.trim) special_[static_cast<unsigned char>(' ')] = special_[static_cast<unsigned char>('\t')] = true;
}

void CsvParser::EndField(CsvRecord& record) {
  uint32_t end = static_cast<uint32_t>(record.data.size());
  if (d_.trim && !field_quoted_) {
    while (end > field_begin_ && IsBlank(record.data[end - 1])) --end;
    record.data.resize(end);
  }
  // Fields are kept as offsets because data may move as it grows. For a,bc data holds abc, and the
  // fields span 0 to 1 and 1 to 3.
  record.fields.push_back({field_begin_, end, field_quoted_});
  field_quoted_ = false;
  field_begin_ = end;
}

Result<CsvParser::Step> CsvParser::Next(std::string_view text, size_t& pos, CsvRecord& record) {
  const size_t n = text.size();
  // An empty chunk leaves the flag set, so the LF is still dropped when it arrives later.
  if (skip_lf_ && pos < n) {
    if (text[pos] == '\n') ++pos;
    skip_lf_ = false;
  }
  if (!in_record_) {
    record.Clear();
    record.line = line_;
    field_begin_ = 0;
    field_quoted_ = false;
    state_ = State::kStart;
  }
  in_record_ = true;
  const char delim = d_.delimiter;
  const char quote = d_.quote;
  // Without an escape character a quote inside quotes can only close them.
  const char escape = d_.escape ? d_.escape : quote;
  while (pos < n) {
    if (record.data.size() > kMaxRecordBytes) {
      return Fail("line " + std::to_string(record.line) + ": a record longer than " +
                  std::to_string(kMaxRecordBytes >> 20) + " MiB (is a quote missing?)");
    }
    const char c = text[pos];
    switch (state_) {
      // Both states act alike here but differ in Finish: kStart means no field has begun, while
      // kField means a delimiter was just read and one more field, maybe empty, is due.
      case State::kStart:
      case State::kField:
        // When the tab is the delimiter it must still end the field, even while trimming.
        if (d_.trim && IsBlank(c) && c != delim) {
          ++pos;
          continue;
        }
        if (quote && c == quote) {
          field_quoted_ = true;
          quote_line_ = line_;
          state_ = State::kQuoted;
          ++pos;
          continue;
        }
        state_ = State::kUnquoted;
        [[fallthrough]];
      case State::kUnquoted: {
        // A run of ordinary characters at once.
        size_t run = pos;
        while (run < n && !special_[static_cast<unsigned char>(text[run])]) ++run;
        if (run > pos) {
          record.data.append(text.substr(pos, run - pos));
          pos = run;
          continue;
        }
        if (c == delim) {
          EndField(record);
          state_ = State::kField;
          ++pos;
        } else if (c == '\n' || c == '\r') {
          EndField(record);
          ++line_;
          ++pos;
          if (c == '\r') {
            if (pos < n) {
              if (text[pos] == '\n') ++pos;
            } else {
              // The record is returned without waiting for the next chunk. Without the flag, an LF
              // at the start of that chunk would count as a blank line and put later line numbers
              // off by one.
              skip_lf_ = true;
            }
          }
          in_record_ = false;
          return Step::kRecord;
        } else {
          // A quote inside an unquoted field, or a blank while trimming:
          // kept as it is (the blanks at the end go in EndField).
          record.data += c;
          ++pos;
        }
        break;
      }
      case State::kQuoted: {
        size_t run = pos;
        while (run < n && text[run] != quote && text[run] != escape && text[run] != '\n') ++run;
        if (run > pos) {
          record.data.append(text.substr(pos, run - pos));
          pos = run;
          continue;
        }
        if (c == '\n') {
          ++line_;
          record.data += c;
        } else if (c == quote && escape == quote) {
          state_ = State::kQuoteInQuoted;
        } else if (c == escape) {
          state_ = State::kEscaped;
        } else {
          state_ = State::kAfterQuote;
        }
        ++pos;
        break;
      }
      case State::kQuoteInQuoted:
        if (c == quote) {
          record.data += c;
          state_ = State::kQuoted;
          ++pos;
        } else {
          // pos stays put, so kAfterQuote looks at this same character.
          state_ = State::kAfterQuote;
        }
        break;
      case State::kEscaped:
        if (c == '\n') ++line_;
        record.data += c;
        state_ = State::kQuoted;
        ++pos;
        break;
      case State::kAfterQuote:
        if (c == delim || c == '\n' || c == '\r') {
          state_ = State::kUnquoted;  // ends the field or record there
        } else if (IsBlank(c) && d_.trim) {
          ++pos;
        } else if (quote && c == quote) {
          // "a""b" with another escape, or "a""b": the text goes on quoted.
          record.data += c;
          state_ = State::kQuoted;
          ++pos;
        } else {
          // Text after the closing quote ("abc"def) is kept, as spreadsheets do.
          record.data += c;
          ++pos;
        }
        break;
    }
  }
  return Step::kMore;
}

Result<bool> CsvParser::Finish(CsvRecord& record) {
  if (!in_record_) return false;
  in_record_ = false;
  if (state_ == State::kQuoted || state_ == State::kEscaped) {
    return Fail("line " + std::to_string(quote_line_) +
                ": a quoted field is not closed before the end of the file");
  }
  // Nothing was read since the last record, or only blanks while trimming. A lone "" at the end is
  // in another state by now and still gives a record with one quoted empty field.
  if (state_ == State::kStart && record.data.empty() && record.fields.empty()) return false;
  EndField(record);
  return true;
}

char DetectDelimiter(std::string_view sample, char quote) {
  char best = ',';
  size_t best_score = 0;
  for (char candidate : {',', '\t', ';', '|'}) {
    CsvParser parser(CsvDialect{candidate, quote, quote, false});
    CsvRecord record;
    size_t pos = 0;
    std::map<size_t, size_t> counts;  // fields -> records
    for (int i = 0; i < 50; ++i) {
      auto step = parser.Next(sample, pos, record);
      if (!step || *step != CsvParser::Step::kRecord) break;
      if (!record.Blank()) ++counts[record.fields.size()];
    }
    size_t score = 0;
    for (auto [fields, records] : counts) {
      // The number of agreeing records weighs first and the field count breaks ties: ten records
      // of 3 fields score 10003, four records of 2 fields score 4002. On equal scores the earlier
      // candidate stays.
      if (fields > 1) score = std::max(score, records * 1000 + fields);
    }
    if (score > best_score) {
      best_score = score;
      best = candidate;
    }
  }
  return best;
}

}  // namespace morvane::data_import
