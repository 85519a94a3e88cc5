// Reading catalogue cells as text, integers and flags whatever value kind
// the driver delivered them in (text or binary protocol, integer or boolean
// column types), so the catalogues do not depend on protocol details.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "dbal/pool.hpp"

namespace morvane::catalog {

// The cell's text, or nothing for NULL. Numbers and flags are written out;
// a point in time fails.
Result<std::optional<std::string>> OptionalText(const db::Rows& rows, size_t column);
// As OptionalText, but NULL fails: the field must hold a text.
Result<std::string> Text(const db::Rows& rows, size_t column);
// An integer from an integer, boolean or decimal text cell; NULL fails.
Result<int64_t> Int(const db::Rows& rows, size_t column);
// A flag from a boolean, an integer (non-zero is true) or a text such as
// "1", "t" or "true"; NULL fails.
Result<bool> Flag(const db::Rows& rows, size_t column);

// The failure that ended the cursor early, if any, as an error value.
Status Finished(const db::Rows& rows);

}  // namespace morvane::catalog
