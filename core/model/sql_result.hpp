#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace morvane {

// The rows of one result, after conversion to JSON-ready cells (null,
// boolean, integer, floating point, text; and texts that say what they are:
// raw binary bytes, a number's text, a date and time's text, a bit string
// written b'0101'). Cells are packed as tagged bytes
// in large blocks, so a result of a million rows costs about the size of its
// data and nothing is allocated per cell. Not thread-safe.
class RowSet {
 public:
  enum class Kind : uint8_t { kNull, kFalse, kTrue, kInt, kDouble, kText, kBinary, kNumber, kTime, kBits };
  // Kinds whose cell is its `text`.
  static constexpr bool IsText(Kind k) { return k >= Kind::kText; }
  struct Cell {
    Kind kind = Kind::kNull;
    int64_t i = 0;
    double d = 0;
    std::string_view text;
  };

  RowSet() = default;
  RowSet(RowSet&&) noexcept = default;
  RowSet& operator=(RowSet&&) noexcept = default;

  // Each row must receive exactly `width` cells.
  void StartRow(size_t width);
  void AddNull() { PutTag(Kind::kNull); }
  void AddBool(bool b) { PutTag(b ? Kind::kTrue : Kind::kFalse); }
  void AddInt(int64_t v);
  void AddDouble(double v);
  void AddText(std::string_view s) { AddTagged(Kind::kText, s); }
  // Raw bytes, shown and exported as hex.
  void AddBinary(std::string_view bytes) { AddTagged(Kind::kBinary, bytes); }
  // A number's text as the server wrote it ("12.50", "NaN", "0042").
  void AddNumber(std::string_view text) { AddTagged(Kind::kNumber, text); }
  // A date and time's text as the server wrote it.
  void AddTime(std::string_view text) { AddTagged(Kind::kTime, text); }
  // A bit string, already written as b'0101'.
  void AddBits(std::string_view text) { AddTagged(Kind::kBits, text); }
  void AddTagged(Kind kind, std::string_view s);

  size_t size() const { return rows_.size(); }
  bool empty() const { return rows_.empty(); }
  size_t width() const { return width_; }
  // Bytes the rows take: the cells written and the row index. Pages of a
  // block that were never written are not counted (the system never gave
  // them).
  size_t memory_bytes() const { return data_bytes_ + rows_.capacity() * sizeof(const char*); }

  // Appends rows [begin, end) of another row set of the same width.
  void AppendRows(const RowSet& from, size_t begin, size_t end);
  // Removes the last row, which must be the one written last.
  void PopRow();

  // Calls f(const Cell&) for each cell of the row, left to right.
  template <typename F>
  void ForEachCell(size_t row, F&& f) const {
    const char* p = rows_[row];
    for (size_t c = 0; c < width_; ++c) {
      Cell cell;
      p = Decode(p, cell);
      f(cell);
    }
  }
  Cell At(size_t row, size_t column) const;

 private:
  static const char* Decode(const char* p, Cell& cell);
  char* Reserve(size_t n);
  void PutTag(Kind k) { *Reserve(1) = static_cast<char>(k); }

  static constexpr size_t kBlockSize = 1 << 20;
  std::vector<std::unique_ptr<char[]>> blocks_;
  std::vector<const char*> rows_;  // start of each row
  char* cursor_ = nullptr;         // next free byte of the last block
  size_t left_ = 0;                // free bytes after cursor_
  size_t data_bytes_ = 0;          // bytes handed out by Reserve, carried rows counted again
  char* row_start_ = nullptr;      // start of the row being written
  size_t width_ = 0;
};

// Whether a result holds every row its statement returned. A partial
// result is final: its fetch ended early, for the reason given, and it holds
// the rows read until then, in order. (A result whose rows are still being
// read is not partial; it is not final either.)
enum class Partial : uint8_t {
  kNone,         // every row the statement returned
  kCancelled,    // the user's cancel stopped the fetch
  kMemoryLimit,  // held results reached the memory limit
};

// One statement's outcome. A failed statement has only `error` set.
//
// A result that a session holds (every row result of RunQuery) carries its
// `handle` and the number of rows held, `row_count`; `rows` is then only
// its first page, and the rest is read with the handle. `notice` says why a
// result holds fewer rows than the statement returned (the memory limit, a
// cancel).
// What a result column holds, as its first rows show: the interface aligns
// numbers and knows binary cells by it. Unknown when the rows read so far
// hold only NULL in it, or differing kinds.
enum class ColumnKind : uint8_t { kUnknown, kText, kNumber, kBool, kBinary, kBits, kTime };

// The kind of each of the `width` columns over rows [begin, end).
std::vector<ColumnKind> ColumnKindsOf(const RowSet& rows, size_t width, size_t begin, size_t end);
std::string_view ColumnKindName(ColumnKind kind);

struct SQLResult {
  std::optional<std::vector<std::string>> columns;  // null in JSON when absent
  RowSet rows;                                      // null in JSON when empty
  int64_t affected_rows = 0;
  int64_t last_insert_id = 0;
  int64_t execution_time = 0;  // microseconds
  std::string error;
  int64_t row_count = 0;  // written with the handle
  std::string handle;     // omitted when empty
  std::string notice;     // omitted when empty
  // "partial" in JSON: "cancelled" or "memory_limit", omitted when kNone.
  Partial partial = Partial::kNone;
  std::vector<ColumnKind> column_kinds;  // written with the handle
  // Where the statement stands in the script that was run: byte offsets of
  // its first content (past leading comments) and of its end. -1 (omitted)
  // for a result of no script.
  int64_t statement_start = -1;
  int64_t statement_end = -1;
  // What the server said of a failure besides its message (omitted when
  // empty): its own code (MariaDB's error number, SQLite's extended result
  // code) and the SQLSTATE (MariaDB, PostgreSQL).
  std::string error_code;
  std::string error_sqlstate;
  // Where the server found the fault, as a byte offset in the script (-1,
  // omitted, when it did not say); error_position is the same place as
  // the server reported it, a 1-based character of the statement sent,
  // and does not cross the bridge.
  int64_t error_offset = -1;
  int64_t error_position = 0;
};

// JSON of one result, and of a list of results ("null" for an empty list,
// as a list that was never filled). Sized exactly before writing, so the
// text is allocated once. Integers beyond the range a JavaScript number
// holds exactly, ±(2^53 - 1), are written as texts of their digits.
std::string ToJson(const SQLResult& result);
std::string ToJson(const std::vector<SQLResult>& results);
// Appends the JSON of the list to out, reserving exactly what it needs.
void AppendJson(std::string& out, const std::vector<SQLResult>& results);
// Appends rows [begin, end) as a JSON list of rows ("[]" when none), cells
// as in a result's JSON. With an order, row i is stored row order[i] (and
// i itself past the order's end): the rows as a sort shows them.
void AppendRowsJson(std::string& out, const RowSet& rows, size_t begin, size_t end,
                    std::span<const uint32_t> order = {});

// The end of a page of at most max_rows rows from begin whose JSON stays
// within max_json_bytes; at least one row when max_rows allows any, however
// large. Rows as AppendRowsJson reads them.
size_t PageEnd(const RowSet& rows, size_t begin, size_t max_rows, size_t max_json_bytes,
               std::span<const uint32_t> order = {});

// Integers a JavaScript number holds exactly.
inline constexpr int64_t kMaxSafeInteger = (int64_t{1} << 53) - 1;

}  // namespace morvane
