// Finding text in held rows: cells as the grid writes them, letter case,
// whole values, the order of a sort, and the matches kept.
#include "core/result_find.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace morvane {
namespace {

// Three rows of (text, integer, double, binary, NULL or boolean).
RowSet Sample() {
  RowSet rows;
  rows.StartRow(5);
  rows.AddText("Ann Smith");
  rows.AddInt(1200);
  rows.AddDouble(1e21);
  rows.AddBinary(std::string("\xde\xad\x00", 3));
  rows.AddNull();
  rows.StartRow(5);
  rows.AddText("ANNE");
  rows.AddInt(-7);
  rows.AddDouble(0.5);
  rows.AddBinary("");
  rows.AddBool(true);
  rows.StartRow(5);
  rows.AddText("Ólafur ann");
  rows.AddNumber("12.50");
  rows.AddDouble(-0.0);
  rows.AddBinary("\xff");
  rows.AddBool(false);
  return rows;
}

std::string Cells(const FoundCells& found) {
  std::string out;
  for (const CellMatch& m : found.matches) out += std::to_string(m.row) + ":" + std::to_string(m.column) + " ";
  return out;
}

TEST(FindInRows, CellsAsTheGridWritesThem) {
  const RowSet rows = Sample();
  struct Case {
    const char* needle;
    FindOptions options;
    const char* cells;
  } cases[] = {
      {"ann", {}, "0:0 1:0 2:0 "},
      {"ann", {.match_case = true}, "2:0 "},
      {"anne", {.whole_value = true}, "1:0 "},
      {"ann", {.whole_value = true}, ""},
      {"ÓLAF", {}, "2:0 "},
      {"1200", {}, "0:1 "},
      {"-7", {.whole_value = true}, "1:1 "},
      {"12.5", {}, "2:1 "},
      // Doubles as the interface writes them; -0 is 0.
      {"1e+21", {}, "0:2 "},
      {"0", {.whole_value = true}, "2:2 "},
      // Binary as 0x and upper-case hex, found in either case.
      {"0xdead", {}, "0:3 "},
      {"0xDEAD", {.match_case = true}, "0:3 "},
      {"0x", {.whole_value = true}, "1:3 "},
      {"NULL", {.whole_value = true}, "0:4 "},
      {"true", {}, "1:4 "},
      {"", {}, ""},
  };
  for (const Case& c : cases) {
    const FoundCells found = FindInRows(rows, {}, rows.size(), c.needle, c.options, 100);
    EXPECT_EQ(Cells(found), c.cells) << c.needle;
    EXPECT_EQ(found.count, found.matches.size()) << c.needle;
  }
}

TEST(FindInRows, RowsInTheOrderShownAndTheMatchesKept) {
  const RowSet rows = Sample();
  // Shown: stored rows 2, 0, 1.
  const std::vector<uint32_t> order{2, 0, 1};
  EXPECT_EQ(Cells(FindInRows(rows, order, rows.size(), "ann", {}, 100)), "0:0 1:0 2:0 ");
  EXPECT_EQ(Cells(FindInRows(rows, order, rows.size(), "anne", {}, 100)), "2:0 ");
  // Counted beyond what is kept; the first ones kept.
  const FoundCells capped = FindInRows(rows, order, rows.size(), "a", {}, 2);
  // The names, "false" and the hex of 0xDEAD00.
  EXPECT_EQ(capped.count, 5u);
  EXPECT_EQ(Cells(capped), "0:0 0:4 ");
}

TEST(FindInRows, ManyRowsSplitOverThreadsKeepTheirOrder) {
  RowSet rows;
  for (int i = 0; i < 450000; ++i) {
    rows.StartRow(2);
    rows.AddInt(i);
    rows.AddText(i % 100000 == 99999 ? "needle" : "hay");
  }
  const FoundCells found = FindInRows(rows, {}, rows.size(), "NEEDLE", {}, 3);
  EXPECT_EQ(found.count, 4u);
  EXPECT_EQ(Cells(found), "99999:1 199999:1 299999:1 ");
  // A snapshot: rows past row_count are not searched.
  EXPECT_EQ(FindInRows(rows, {}, 200000, "needle", {}, 10).count, 2u);
}

}  // namespace
}  // namespace morvane
