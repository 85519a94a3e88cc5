// A held result as an XLSX workbook, written through libxlsxwriter in its
// constant-memory mode: each row goes to disk as it is written, so a
// workbook of any size costs about one row of memory.
#pragma once

#include <string>

#include "base/result.hpp"
#include "core/export/result_formats.hpp"

namespace morvane::formats {

// The rows a worksheet holds below its header row.
inline constexpr size_t kXlsxRowsPerSheet = 1048575;

// Writes the workbook to path: a worksheet "Sheet1" whose first row holds
// the column names and whose following rows hold the values, each cell
// typed as number, boolean or text, no cell for null. Rows beyond what one
// worksheet holds continue on "Sheet2", "Sheet3", ..., each with the header
// row again. Integers beyond ±(2^53 - 1), which a spreadsheet's numbers
// would round, are written as texts of their digits. Fails on a text
// longer than a cell holds (32,767 characters) or more columns than a
// worksheet has; the file may then be partly written (the caller removes
// it).
Status WriteXlsx(const Table& table, const std::string& path);

}  // namespace morvane::formats
