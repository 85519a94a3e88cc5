// The order in which the grid shows a held result's rows when the user
// sorts it by columns: worked out over the rows the backend holds, so a
// result of any size sorts without the page fetching it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "core/model/sql_result.hpp"

namespace morvane {

struct SortKey {
  size_t column = 0;
  bool descending = false;
};

struct SortOptions {
  // Texts compared with their letter case folded (see text_fold.hpp).
  bool ignore_case = false;
};

// Rows as the grid shows them: shown row i is stored row order[i]; rows
// past the order's end (none today, rows that came after a sort once
// results grow) follow in the order they came.
using RowOrder = std::vector<uint32_t>;

// The rows [0, rows.size()) ordered by the keys, the first key first. In
// each column, ascending: numbers by value (integers exactly, floating
// point, decimal texts exactly, booleans as 0 and 1, NaN above infinity),
// then texts and times by code point, then bit strings, then binary values
// by their bytes; NULLs come last in either direction. Rows that compare
// equal keep their stored order, so the same sort gives the same pages.
// Fails when a key names a column the rows do not have, or the rows are
// too many to number.
Result<RowOrder> SortRows(const RowSet& rows, std::span<const SortKey> keys,
                          const SortOptions& options);

// <0, 0 or >0 as two decimal texts ("-12.50", "0042", "1e3" is not one)
// compare exactly; nullopt when either is not such a text.
std::optional<int> CompareDecimalText(std::string_view a, std::string_view b);

}  // namespace morvane
