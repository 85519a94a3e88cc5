/*
 * Searches a result's rows for a text by rendering each cell to a string and testing it against
 * the needle. FindInRows splits the shown rows into contiguous runs, and Search walks one run with
 * a Matcher of its own, filling one Part. The parts are joined in run order once the threads have
 * finished, so the matches come out as a single pass would list them.
 */
#include "core/result_find.hpp"

#include <algorithm>
#include <charconv>
#include <string>
#include <system_error>
#include <thread>

#include "core/export/result_formats.hpp"
#include "core/text_fold.hpp"

namespace morvane {
namespace {

using Kind = RowSet::Kind;

// Rows below this are searched on the calling thread alone.
constexpr size_t kRowsPerThread = 100000;
constexpr unsigned kMaxThreads = 4;

// Holds the prepared needle and the buffers that Matches overwrites from cell to cell, so one
// instance must not serve two threads.
class Matcher {
 public:
  Matcher(std::string_view needle, const FindOptions& options) : options_(options) {
    if (options.match_case) {
      needle_ = needle;
    } else {
      AppendFolded(needle_, needle);
    }
  }

  bool Matches(const RowSet::Cell& cell) {
    std::string_view text;
    switch (cell.kind) {
      case Kind::kNull: text = "NULL"; break;
      case Kind::kFalse: text = "false"; break;
      case Kind::kTrue: text = "true"; break;
      case Kind::kInt: {
        auto r = std::to_chars(number_, number_ + sizeof number_, cell.i);
        text = std::string_view(number_, static_cast<size_t>(r.ptr - number_));
        break;
      }
      case Kind::kDouble:
        scratch_ = formats::NumberText(cell.d);
        text = scratch_;
        break;
      case Kind::kBinary: {
        static constexpr char kHex[] = "0123456789ABCDEF";
        scratch_.assign("0x");
        scratch_.reserve(2 + cell.text.size() * 2);
        for (unsigned char b : cell.text) {
          scratch_.push_back(kHex[b >> 4]);
          scratch_.push_back(kHex[b & 15]);
        }
        text = scratch_;
        break;
      }
      default: text = cell.text; break;
    }
    // The constructor folded the needle once, so only the cell is folded here. It goes into a
    // separate buffer because text may still point into scratch_.
    if (!options_.match_case) {
      folded_.clear();
      AppendFolded(folded_, text);
      text = folded_;
    }
    if (options_.whole_value) return text == needle_;
    return text.find(needle_) != std::string_view::npos;
  }

 private:
  FindOptions options_;
  std::string needle_;
  std::string scratch_;
  std::string folded_;
  char number_[24];
};

struct Part {
  uint64_t count = 0;
  std::vector<CellMatch> matches;
};

void Search(const RowSet& rows, std::span<const uint32_t> order, size_t begin, size_t end,
            std::string_view needle, const FindOptions& options, size_t max_kept, Part& out) {
  Matcher matcher(needle, options);
  for (size_t shown = begin; shown < end; ++shown) {
    const size_t stored = shown < order.size() ? order[shown] : shown;
    uint32_t column = 0;
    rows.ForEachCell(stored, [&](const RowSet::Cell& cell) {
      if (matcher.Matches(cell)) {
        // Past the cap a match is still counted, so count stays exact while the list stays
        // bounded.
        if (out.matches.size() < max_kept) {
          out.matches.push_back({static_cast<uint32_t>(shown), column});
        }
        ++out.count;
      }
      ++column;
    });
  }
}

}  // namespace

FoundCells FindInRows(const RowSet& rows, std::span<const uint32_t> order, size_t row_count,
                      std::string_view needle, const FindOptions& options, size_t max_kept) {
  FoundCells found;
  row_count = std::min(row_count, rows.size());
  // An empty needle would otherwise be found at position 0 of every cell.
  if (needle.empty() || row_count == 0) return found;

  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  // With four cores, 250000 rows give (250000 + 99999) / 100000 = 3 threads. The step below is
  // then 83334, and the last run is cut back from 250002 to 250000.
  const size_t threads =
      std::min<size_t>({cores, kMaxThreads, (row_count + kRowsPerThread - 1) / kRowsPerThread});
  std::vector<Part> parts(std::max<size_t>(threads, 1));
  if (parts.size() == 1) {
    Search(rows, order, 0, row_count, needle, options, max_kept, parts[0]);
  } else {
    // Each thread takes a run of rows and keeps its own first matches;
    // the runs are joined in order.
    const size_t step = (row_count + parts.size() - 1) / parts.size();
    std::vector<std::thread> pool;
    for (size_t t = 0; t < parts.size(); ++t) {
      const size_t begin = std::min(row_count, t * step);
      const size_t end = std::min(row_count, begin + step);
      auto run = [&, t, begin, end] {
        Search(rows, order, begin, end, needle, options, max_kept, parts[t]);
      };
      try {
        pool.emplace_back(run);
      } catch (const std::system_error&) {
        run();  // no thread to be had: this one does the part
      }
    }
    for (auto& th : pool) th.join();
  }
  for (Part& part : parts) {
    found.count += part.count;
    // No part knows what the others found, so each may hold up to max_kept matches. With max_kept
    // 3 and parts holding 2 and 3, the second adds just 1.
    const size_t room = max_kept - found.matches.size();
    const size_t take = std::min(room, part.matches.size());
    found.matches.insert(found.matches.end(), part.matches.begin(), part.matches.begin() + take);
  }
  return found;
}

}  // namespace morvane
