// A value sent beside a statement's text as a bound parameter, as the
// interface writes it: {"type": T, "value": V} with T one of
//   "null"     (no value),
//   "boolean"  (true or false),
//   "integer"  (a whole JSON number, or a text of decimal digits for those
//               beyond what a JSON number holds; past 64 bits it is bound as
//               text, which the server converts),
//   "float"    (a JSON number, or "NaN", "Infinity", "-Infinity"),
//   "text"     (a string),
//   "bytes"    (hex digits, "0x" before them allowed).
// Being bound, a value never becomes part of the statement's text, whatever
// the server's quoting settings.
#pragma once

#include <vector>

#include <nlohmann/json.hpp>

#include "dbal/value.hpp"

namespace morvane {

// Throws json_fields::FieldError naming what is wrong.
db::Param ReadBoundValue(const nlohmann::ordered_json& j);
// A list of bound values; null is the empty list.
std::vector<db::Param> ReadBoundValues(const nlohmann::ordered_json& j);

}  // namespace morvane
