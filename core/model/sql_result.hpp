#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace morvane {

// The rows of one result, after conversion to JSON-ready cells (null,
// boolean, integer, floating point, text). Cells are packed as tagged bytes
// in large blocks, so a result of a million rows costs about the size of its
// data and nothing is allocated per cell. Not thread-safe.
class RowSet {
 public:
  enum class Kind : uint8_t { kNull, kFalse, kTrue, kInt, kDouble, kText };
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
  void AddText(std::string_view s);

  size_t size() const { return rows_.size(); }
  bool empty() const { return rows_.empty(); }
  size_t width() const { return width_; }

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
  char* row_start_ = nullptr;      // start of the row being written
  size_t width_ = 0;
};

// One statement's outcome. A failed statement has only `error` set.
struct SQLResult {
  std::optional<std::vector<std::string>> columns;  // null in JSON when absent
  RowSet rows;                                      // null in JSON when empty
  int64_t affected_rows = 0;
  int64_t last_insert_id = 0;
  int64_t execution_time = 0;  // microseconds
  std::string error;
};

// JSON of one result, and of a list of results ("null" for an empty list,
// as a list that was never filled). Sized exactly before writing, so the
// text is allocated once.
std::string ToJson(const SQLResult& result);
std::string ToJson(const std::vector<SQLResult>& results);
// Appends the JSON of the list to out, reserving exactly what it needs.
void AppendJson(std::string& out, const std::vector<SQLResult>& results);

}  // namespace morvane
