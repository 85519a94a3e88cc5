// The texts a held result is exported or copied as: CSV, JSON objects, SQL
// INSERT statements, a Markdown table, tab-separated cells and compact
// JSON rows. One writer per format, over a sink that either keeps the whole
// text (a copy) or hands it on in pieces (a file), so an export of any size
// holds one piece in memory.
//
// Cells are written as the interface shows them: null, true/false, numbers
// in JavaScript's decimal form, texts with invalid UTF-8 bytes replaced by
// U+FFFD, binary values as 0x and hex digits, bit strings as b'0101',
// numbers and times as the server wrote them. Integers keep every digit.
#pragma once

#include <cstdint>
#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.hpp"
#include "core/model/sql_result.hpp"
#include "dbal/driver_kind.hpp"

namespace morvane::formats {

// Which rows and columns a copy takes, as the interface sends it: null for
// every row, {"rows": [indices]} for selected rows (taken once each, in
// ascending order), or {"row_start", "row_end", "col_start", "col_end"}
// for a cell range with both corners included.
struct RowSelection {
  enum class Kind { kAll, kRows, kRange };
  Kind kind = Kind::kAll;
  std::vector<int64_t> rows;
  int64_t row_start = 0;
  int64_t row_end = 0;
  int64_t col_start = 0;
  int64_t col_end = 0;
};

// Throws on a value of the wrong shape (the bridge answers it as a bad
// request).
void from_json(const nlohmann::ordered_json& j, RowSelection& selection);

// A selection checked against a result: the rows in order, and the
// columns [col_begin, col_end).
class Slice {
 public:
  // Every row and column of a result.
  static Slice All(size_t row_count, size_t column_count);
  // Fails with a text naming the row or column outside the result.
  static Result<Slice> Of(const RowSelection& selection, size_t row_count, size_t column_count);

  template <typename F>
  void ForEachRow(F&& f) const {
    if (listed_) {
      for (size_t row : rows_) f(row);
    } else {
      for (size_t row = row_begin_; row < row_end_; ++row) f(row);
    }
  }
  size_t row_count() const { return listed_ ? rows_.size() : row_end_ - row_begin_; }
  size_t col_begin() const { return col_begin_; }
  size_t col_end() const { return col_end_; }

 private:
  bool listed_ = false;
  std::vector<size_t> rows_;
  size_t row_begin_ = 0, row_end_ = 0;
  size_t col_begin_ = 0, col_end_ = 0;
};

// Where a writer puts its text. Without a flush function it keeps the whole
// text, up to `limit` bytes (a row ending past it stops the writer with
// kTextTooLarge); with one it hands the text on whenever a row ends past
// the threshold, and the first failure of the flush stops the writer.
class TextSink {
 public:
  using Flush = std::function<Status(std::string_view)>;
  explicit TextSink(size_t limit = SIZE_MAX) : limit_(limit) {}
  explicit TextSink(Flush flush, size_t threshold = size_t{1} << 20)
      : flush_(std::move(flush)), threshold_(threshold) {}

  void put(char c) { text_.push_back(c); }
  void write(const char* p, size_t n) { text_.append(p, n); }
  void write(std::string_view s) { text_.append(s); }

  // Between rows: hands the text on when it is large. False once a flush
  // failed (see status()).
  bool RowDone() {
    if (flush_ && text_.size() >= threshold_) return Hand();
    if (text_.size() > limit_ && status_) status_ = Fail(kTextTooLarge);
    return status_.has_value();
  }
  // Hands on what is left.
  Status Finish() {
    if (flush_ && status_) (void)Hand();
    return status_;
  }
  const Status& status() const { return status_; }
  std::string& text() { return text_; }

 private:
  bool Hand() {
    if (!status_) return false;
    status_ = flush_(text_);
    text_.clear();
    return status_.has_value();
  }

  std::string text_;
  Flush flush_;
  size_t threshold_ = 0;
  size_t limit_ = SIZE_MAX;
  Status status_;

 public:
  static constexpr const char* kTextTooLarge =
      "the text is too large to copy; export the result to a file instead";
};

// How cells are written beyond their kind.
struct Options {
  // Whose SQL the INSERT statements are: identifiers and literals are quoted
  // as that kind's own client reads them.
  db::DriverKind kind = db::DriverKind::kPostgres;
  // What NULL is written as in CSV (by default an empty, unquoted field)
  // and in tab-separated text (by default NULL); a text equal to it is
  // quoted, so the two stay apart.
  std::optional<std::string> null_text;
  // Dates with times written "2006-02-15T04:34:33" (ISO 8601) instead of
  // with the server's blank.
  bool iso_times = false;
};

// The columns and rows a writer reads. Rows are numbered as shown: after
// a sort, shown row i is stored row order[i] (i itself past its end).
struct Table {
  const std::vector<std::string>& columns;
  const RowSet& rows;
  Options options{};
  std::span<const uint32_t> order{};

  size_t Stored(size_t row) const { return row < order.size() ? size_t{order[row]} : row; }
};

// A cell's text as exports write it outside SQL and JSON; "" for null.
void CellText(const RowSet::Cell& cell, const Options& options, std::string& out);

// CSV: a header line of the column names, then one line per row; fields
// with a comma, a line feed or a double quote are quoted with inner quotes
// doubled, and so is an empty text (NULL is an empty field without quotes,
// or the NULL text); lines joined by line feeds, none after the last (a
// header alone is followed by one).
Status WriteCsv(const Table& table, const Slice& slice, TextSink& out);
// JSON: an array of one object per row, printed over lines with two-space
// indents; keys that are array indices ("2") first in numeric order, then
// the others in column order; of repeated column names the last value.
// Integers beyond ±(2^53 - 1) are strings of their digits, which a JSON
// reader cannot round.
Status WriteJsonObjects(const Table& table, const Slice& slice, TextSink& out);
// SQL: INSERT statements of at most 100 rows each into `table_name`, for
// the options' kind: names between its quotes (backticks on MySQL, double
// quotes elsewhere, inner ones doubled), texts between single quotes with
// inner ones doubled (and backslashes doubled on MySQL, which reads escapes
// there), binary values as the kind's hex literal; nothing for no rows.
Status WriteSqlInsert(const Table& table, const Slice& slice, std::string_view table_name,
                      TextSink& out);
// Markdown: a header line, a "---" line and one line per row, "|" in
// values written "\|", every line ended by a line feed.
Status WriteMarkdown(const Table& table, const Slice& slice, TextSink& out);
// Tab-separated cells as spreadsheets read them: a cell holding a tab, a
// line break or a double quote is quoted with inner quotes doubled; NULL is
// the NULL text ("NULL" by default); lines joined by line feeds, no header
// and no final line feed.
Status WriteTsv(const Table& table, const Slice& slice, TextSink& out);
// Compact JSON: an array of rows, each an array of its cells, integers
// beyond ±(2^53 - 1) as strings.
Status WriteJsonRows(const Table& table, const Slice& slice, TextSink& out);

// A number as JavaScript writes it (String(x)): shortest round-trip digits,
// exponent form below 1e-6 and from 1e21 on, "NaN", "Infinity".
std::string NumberText(double v);

}  // namespace morvane::formats
