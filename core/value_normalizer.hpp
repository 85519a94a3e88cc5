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
// and finite doubles unchanged (NaN and the infinities as number texts),
// byte strings by their flavour (text, binary bytes, a number's or a time's
// text as the server wrote it, bit strings as b'0101'), points in time as
// RFC 3339 text. A function of the one cell, so rows convert as they arrive.
void NormalizeValue(const db::Value& v, RowSet& out);

}  // namespace morvane
