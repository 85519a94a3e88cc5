// Turning cells read from a server into JSON-ready values.
#pragma once

#include <string>

#include "core/model/sql_result.hpp"
#include "dbal/value.hpp"

namespace morvane {

// RFC 3339 text: up to nine fraction digits with trailing zeros (and an
// empty fraction) dropped, and the zone offset, "Z" for UTC.
std::string FormatRfc3339(const db::DateTime& t);

// Appends one cell to the row being built: null, booleans, 64-bit integers
// and doubles unchanged, byte strings as text of the same bytes, points in
// time as RFC 3339 text.
void NormalizeValue(const db::Value& v, RowSet& out);

}  // namespace morvane
