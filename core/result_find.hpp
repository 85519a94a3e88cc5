// Finding a text in every cell of a held result, as the grid shows the
// cells, so that a search covers rows the page never fetched.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "core/model/sql_result.hpp"

namespace morvane {

struct FindOptions {
  bool match_case = false;   // otherwise letter case is folded (text_fold.hpp)
  bool whole_value = false;  // the cell's whole text, not a part of it
};

// A cell that matched, by its row as shown (after a sort) and its column.
struct CellMatch {
  uint32_t row = 0;
  uint32_t column = 0;
};

// What a search found: every match counted, the first `kept` of them
// listed in the order shown (row by row, left to right).
struct FoundCells {
  uint64_t count = 0;
  std::vector<CellMatch> matches;
};

// Searches rows [0, row_count) as shown through `order` (shown row i is
// stored row order[i]; past its end, row i itself). A cell's text is what
// the grid writes: NULL, true or false, numbers in the interface's
// decimal form, binary values as 0x and upper-case hex, texts as they are.
// An empty needle matches nothing. Keeps at most max_kept matches.
FoundCells FindInRows(const RowSet& rows, std::span<const uint32_t> order, size_t row_count,
                      std::string_view needle, const FindOptions& options, size_t max_kept);

}  // namespace morvane
