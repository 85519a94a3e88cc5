/*
 * Writes a result table to a spreadsheet file through libxlsxwriter. Rows are walked once in shown
 * order; each sheet opens with a row of column names, and a new sheet starts whenever
 * kXlsxRowsPerSheet rows are filled. A cell becomes a boolean, a number or a text by its kind,
 * with one string buffer reused for converted texts. The file is saved by the final close, whose
 * failure is reported too.
 */
#include "core/export/xlsx_export.hpp"

#include <xlsxwriter.h>

#include <charconv>
#include <cmath>
#include <memory>

#include "base/json_text.hpp"

namespace morvane::formats {
namespace {

constexpr size_t kMaxColumns = 16384;

// Runs only on early returns, where an error is already on its way to the caller, so the result of
// closing is dropped.
struct WorkbookCloser {
  void operator()(lxw_workbook* w) const { (void)workbook_close(w); }
};
using WorkbookPtr = std::unique_ptr<lxw_workbook, WorkbookCloser>;

// The library takes NUL-terminated UTF-8: invalid bytes become U+FFFD, as
// the interface shows them.
const char* CellText(std::string_view s, std::string& scratch) {
  scratch.clear();
  json_text::ValidUtf8Runs(s, [&](std::string_view part) { scratch.append(part); });
  return scratch.c_str();
}

Status Failed(lxw_error e, const char* what) {
  return Fail(std::string("failed to write the spreadsheet (") + what + "): " + lxw_strerror(e));
}

}  // namespace

Status WriteXlsx(const Table& table, const std::string& path) {
  const size_t width = table.columns.size();
  if (width > kMaxColumns) {
    return Fail("a spreadsheet holds at most 16384 columns; the result has " +
                std::to_string(width));
  }
  // With constant_memory the library keeps only the current row in memory, so cells must be
  // written row by row from the top, as the loops below do.
  lxw_workbook_options options = {};
  options.constant_memory = LXW_TRUE;
  options.use_zip64 = LXW_TRUE;
  WorkbookPtr workbook(workbook_new_opt(path.c_str(), &options));
  if (!workbook) return Fail("failed to create the spreadsheet: " + path);

  std::string text;
  lxw_worksheet* sheet = nullptr;
  auto start_sheet = [&](size_t number) -> Status {
    const std::string name = "Sheet" + std::to_string(number);
    sheet = workbook_add_worksheet(workbook.get(), name.c_str());
    if (!sheet) return Fail("failed to add the worksheet " + name);
    for (size_t c = 0; c < width; ++c) {
      lxw_error e = worksheet_write_string(sheet, 0, static_cast<lxw_col_t>(c),
                                           CellText(table.columns[c], text), nullptr);
      if (e != LXW_NO_ERROR) return Failed(e, "column name");
    }
    return {};
  };
  if (auto ok = start_sheet(1); !ok) return ok;

  for (size_t row = 0; row < table.rows.size(); ++row) {
    // Row 0 is excluded because the first sheet is already started above, so that an empty result
    // still gets its header.
    if (row && row % kXlsxRowsPerSheet == 0) {
      if (auto ok = start_sheet(row / kXlsxRowsPerSheet + 1); !ok) return ok;
    }
    const auto at = static_cast<lxw_row_t>(row % kXlsxRowsPerSheet + 1);
    lxw_col_t col = 0;
    lxw_error e = LXW_NO_ERROR;
    table.rows.ForEachCell(table.Stored(row), [&](const RowSet::Cell& cell) {
      // The callback cannot end the walk, so after a failure it skips the remaining cells and
      // keeps the first error.
      if (e != LXW_NO_ERROR) return;
      switch (cell.kind) {
        // Nothing is written for NULL, but col still advances below, so later cells keep their
        // columns.
        case RowSet::Kind::kNull: break;
        case RowSet::Kind::kFalse:
        case RowSet::Kind::kTrue:
          e = worksheet_write_boolean(sheet, at, col, cell.kind == RowSet::Kind::kTrue, nullptr);
          break;
        case RowSet::Kind::kInt:
          // Spreadsheet numbers are doubles, which would turn 9007199254740993 into
          // 9007199254740992; such integers are written as text.
          if (cell.i > kMaxSafeInteger || cell.i < -kMaxSafeInteger) {
            char buf[24];
            // to_chars writes no terminator, so one byte is held back for it; an int64_t needs at
            // most 20 characters.
            auto r = std::to_chars(buf, buf + sizeof buf - 1, cell.i);
            *r.ptr = '\0';
            e = worksheet_write_string(sheet, at, col, buf, nullptr);
          } else {
            e = worksheet_write_number(sheet, at, col, static_cast<double>(cell.i), nullptr);
          }
          break;
        case RowSet::Kind::kDouble:
          // NaN and the infinities are texts in the interface too.
          e = std::isfinite(cell.d)
                  ? worksheet_write_number(sheet, at, col, cell.d, nullptr)
                  : worksheet_write_string(sheet, at, col, NumberText(cell.d).c_str(), nullptr);
          break;
        case RowSet::Kind::kText:
          e = worksheet_write_string(sheet, at, col, CellText(cell.text, text), nullptr);
          break;
        case RowSet::Kind::kBinary:
        case RowSet::Kind::kNumber:
        case RowSet::Kind::kTime:
        case RowSet::Kind::kBits:
          formats::CellText(cell, table.options, text);
          e = worksheet_write_string(sheet, at, col, text.c_str(), nullptr);
          break;
      }
      ++col;
    });
    if (e == LXW_ERROR_MAX_STRING_LENGTH_EXCEEDED) {
      return Fail("a value in row " + std::to_string(row + 1) +
                  " is longer than a spreadsheet cell holds (32,767 characters)");
    }
    if (e != LXW_NO_ERROR) return Failed(e, "a cell");
  }
  // release() keeps the closer from closing the workbook a second time.
  lxw_error closed = workbook_close(workbook.release());
  if (closed != LXW_NO_ERROR) return Failed(closed, "saving");
  return {};
}

}  // namespace morvane::formats
