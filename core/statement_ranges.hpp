// Where the statements of an editor's text are, as the engine will split
// them when it runs the text, so the editor and the engine never disagree
// about where a statement ends.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.hpp"

namespace morvane {

// Offsets are UTF-16 code units of the text, as the editor counts them.
struct PlaceholderRange {
  int64_t from = 0;
  int64_t to = 0;
  std::string name;  // "?", "$1" or ":name" as written
};

struct StatementRange {
  // From the statement's first content (past leading comments) to the end
  // of its last, the terminator left out.
  int64_t from = 0;
  int64_t to = 0;
  std::vector<PlaceholderRange> placeholders;
};

// JSON keys from, to, placeholders (a list, empty when none); a
// placeholder's from, to, name.
void to_json(nlohmann::ordered_json& j, const PlaceholderRange& range);
void to_json(nlohmann::ordered_json& j, const StatementRange& range);

// The statements of text for the database kind named by driver ("mysql",
// "postgres", "sqlite"), in order, with their placeholders. A psql
// backslash line is a range too (running it answers its error); a COPY
// FROM STDIN reaches to the end of its data. Fails only for an unknown
// kind.
Result<std::vector<StatementRange>> StatementRanges(std::string_view driver, std::string_view text);

}  // namespace morvane
