/*
 * Turns the interface's {"type", "value"} records into parameters the database layer can bind.
 * ReadBoundValues walks a list and hands each element to ReadBoundValue, which picks a conversion
 * by the type text. A value that does not fit its type throws a FieldError, and each level puts
 * its own position in front of the message.
 */
#include "core/model/bound_value.hpp"

#include <charconv>
#include <cmath>
#include <limits>
#include <string>

#include "core/model/json_fields.hpp"

namespace morvane {
namespace {

using json_fields::FieldError;
using json_fields::Json;

// Gives -1 for a character that is not a hex digit, which ReadBytes tests before it combines two
// digits.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

db::Param Integer(const Json& v) {
  if (v.is_number_integer()) {
    // Must come before the signed read below: 18446744073709551615 would turn into -1 there, so it
    // is bound as its digits instead.
    if (v.is_number_unsigned() && v.get<uint64_t>() > static_cast<uint64_t>(INT64_MAX)) {
      return std::to_string(v.get<uint64_t>());
    }
    return v.get<int64_t>();
  }
  if (v.is_string()) {
    const std::string& s = v.get_ref<const std::string&>();
    const size_t digits_from = !s.empty() && s[0] == '-' ? 1 : 0;
    // The whole text is checked first because from_chars stops quietly at the first other
    // character and would read "12ab" as 12. An empty text, a lone "-" and a leading "+" are
    // refused here.
    const bool digits = s.size() > digits_from &&
                        s.find_first_not_of("0123456789", digits_from) == std::string::npos;
    if (!digits) throw FieldError("value: expected the digits of an integer, got \"" + s + "\"");
    int64_t n = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
    if (ec == std::errc() && end == s.data() + s.size()) return n;
    return s;  // beyond 64 bits: the server reads the digits
  }
  throw FieldError("value: expected an integer");
}

db::Param Float(const Json& v) {
  // Whole JSON numbers are taken as well, so 3 is bound as 3.0; a text such as "1.5" is not.
  if (v.is_number()) return v.get<double>();
  if (v.is_string()) {
    const std::string& s = v.get_ref<const std::string&>();
    if (s == "NaN") return std::numeric_limits<double>::quiet_NaN();
    if (s == "Infinity") return std::numeric_limits<double>::infinity();
    if (s == "-Infinity") return -std::numeric_limits<double>::infinity();
  }
  throw FieldError("value: expected a number");
}

db::Param ReadBytes(const Json& v) {
  if (!v.is_string()) throw FieldError("value: expected hex digits");
  std::string_view hex = v.get_ref<const std::string&>();
  if (hex.starts_with("0x") || hex.starts_with("0X")) hex.remove_prefix(2);
  // Checked after the prefix is gone, so the loop can read two digits per byte without running
  // past the end. Empty text or a bare "0x" gives zero bytes.
  if (hex.size() % 2 != 0) throw FieldError("value: an odd number of hex digits");
  db::Bytes out;
  out.data.resize(hex.size() / 2);
  for (size_t i = 0; i < out.data.size(); ++i) {
    const int hi = HexDigit(hex[2 * i]);
    const int lo = HexDigit(hex[2 * i + 1]);
    if (hi < 0 || lo < 0) throw FieldError("value: not a hex digit in \"" + std::string(hex) + "\"");
    // The first digit is the high half: "4a" gives 4 * 16 + 10 = 74.
    out.data[i] = static_cast<char>(hi * 16 + lo);
  }
  return out;
}

}  // namespace

db::Param ReadBoundValue(const Json& j) {
  if (!j.is_object()) throw FieldError("expected {\"type\", \"value\"}");
  std::string type;
  json_fields::Read(j, "type", type);
  const Json* v = json_fields::Find(j, "value");
  // Tested before the missing value check, because this is the one type that needs no value; one
  // that is given is ignored.
  if (type == "null") return nullptr;
  if (v == nullptr) throw FieldError("value: missing for type \"" + type + "\"");
  if (type == "boolean") {
    if (!v->is_boolean()) throw FieldError("value: expected a boolean");
    return v->get<bool>();
  }
  if (type == "integer") return Integer(*v);
  if (type == "float") return Float(*v);
  if (type == "text") {
    if (!v->is_string()) throw FieldError("value: expected a string");
    return v->get<std::string>();
  }
  if (type == "bytes") return ReadBytes(*v);
  throw FieldError("type: unknown parameter type \"" + type + "\"");
}

std::vector<db::Param> ReadBoundValues(const Json& j) {
  std::vector<db::Param> out;
  if (j.is_null()) return out;
  if (!j.is_array()) throw FieldError("expected a list of parameters");
  out.reserve(j.size());
  for (size_t i = 0; i < j.size(); ++i) {
    try {
      out.push_back(ReadBoundValue(j[i]));
    } catch (const FieldError& e) {
      // Positions count from 1, so a bad second element reads "parameter 2: value: expected a
      // boolean".
      throw FieldError("parameter " + std::to_string(i + 1) + ": " + e.what());
    }
  }
  return out;
}

}  // namespace morvane
