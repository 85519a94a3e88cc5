/*
 * Narrows a column's type by elimination. A guess starts with every type possible, and each Add
 * strikes out the types its value does not fit and never puts one back, so the order of the values
 * does not matter. Add also keeps the largest digit count, scale and length seen, which TypeName
 * turns into a precision or a column size. Kind picks the first type left in its order of
 * preference and falls back to text.
 */
#include "core/data_import/type_inference.hpp"

#include <algorithm>
#include <cctype>

namespace morvane::data_import {
namespace {

bool Digits(std::string_view s, size_t from, size_t count) {
  // A range past the end fails instead of being read, so callers may ask for positions the text
  // does not have.
  if (from + count > s.size()) return false;
  for (size_t i = from; i < from + count; ++i) {
    if (!std::isdigit(static_cast<unsigned char>(s[i]))) return false;
  }
  return true;
}

// YYYY-MM-DD with a month and day that can be.
bool IsDate(std::string_view s) {
  if (s.size() < 10 || !Digits(s, 0, 4) || s[4] != '-' || !Digits(s, 5, 2) || s[7] != '-' ||
      !Digits(s, 8, 2)) {
    return false;
  }
  const int month = (s[5] - '0') * 10 + (s[6] - '0');
  const int day = (s[8] - '0') * 10 + (s[9] - '0');
  return month >= 1 && month <= 12 && day >= 1 && day <= 31;
}

// A date, then [ T]HH:MM[:SS[.fraction]], then Z or an offset.
bool IsTimestamp(std::string_view s, bool& zoned, bool& fraction) {
  if (!IsDate(s) || s.size() < 16 || (s[10] != ' ' && s[10] != 'T') || !Digits(s, 11, 2) ||
      s[13] != ':' || !Digits(s, 14, 2)) {
    return false;
  }
  size_t i = 16;
  if (i < s.size() && s[i] == ':') {
    if (!Digits(s, i + 1, 2)) return false;
    i += 3;
    if (i < s.size() && s[i] == '.') {
      size_t k = i + 1;
      while (k < s.size() && std::isdigit(static_cast<unsigned char>(s[k]))) ++k;
      if (k == i + 1) return false;
      fraction = true;
      i = k;
    }
  }
  if (i == s.size()) return true;
  if (s[i] == 'Z' && i + 1 == s.size()) {
    zoned = true;
    return true;
  }
  if (s[i] != '+' && s[i] != '-') return false;
  std::string_view zone = s.substr(i + 1);
  // The assignment is also the return value, true. The flag is never cleared, so one value with an
  // offset makes the whole column timestamptz.
  if (zone.size() == 2 && Digits(zone, 0, 2)) return zoned = true;
  if (zone.size() == 5 && Digits(zone, 0, 2) && zone[2] == ':' && Digits(zone, 3, 2)) return zoned = true;
  if (zone.size() == 4 && Digits(zone, 0, 4)) return zoned = true;
  return false;
}

size_t Utf8Length(std::string_view s) {
  size_t n = 0;
  // Counts the bytes that are not UTF-8 continuation bytes: "é" is C3 A9, and only C3 counts, so
  // its length is 1.
  for (char c : s) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return n;
}

}  // namespace

void TypeGuess::Add(std::string_view text) {
  ++seen_;
  max_length_ = std::max(max_length_, Utf8Length(text));
  // A number: an optional sign, digits without a leading zero, an optional
  // fraction.
  size_t i = (!text.empty() && (text[0] == '-' || text[0] == '+')) ? 1 : 0;
  size_t int_start = i;
  while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) ++i;
  const size_t int_len = i - int_start;
  // A leading zero rules a number out: "007" stays text and keeps its zeros, while "0" and "0.5"
  // pass.
  bool number = int_len > 0 && !(int_len > 1 && text[int_start] == '0');
  int scale = 0;
  if (number && i < text.size() && text[i] == '.') {
    const size_t f = ++i;
    while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) ++i;
    scale = static_cast<int>(i - f);
    if (scale == 0) number = false;
  }
  number = number && i == text.size();
  if (number && scale == 0) {
    // Within 32 and 64 bits, by the digits and the bounds' texts.
    std::string_view digits = text.substr(int_start);
    const bool negative = text[0] == '-';
    auto fits = [&](std::string_view max_pos, std::string_view max_neg) {
      std::string_view bound = negative ? max_neg : max_pos;
      // Without leading zeros, texts of equal length compare as their numbers do. "-2147483648"
      // still fits 32 bits; "2147483648" does not and leaves bigint.
      return digits.size() < bound.size() || (digits.size() == bound.size() && digits <= bound);
    };
    if (!fits("2147483647", "2147483648")) integer_ = false;
    if (!fits("9223372036854775807", "9223372036854775808")) bigint_ = false;
  } else {
    integer_ = bigint_ = false;
  }
  if (number) {
    // The two maxima are taken apart, so that every value fits: 123.4 and 1.2345 give 3 integer
    // digits and scale 4, which becomes DECIMAL(7,4).
    int_digits_ = std::max(int_digits_, static_cast<int>(int_len));
    scale_ = std::max(scale_, scale);
  } else {
    decimal_ = false;
  }
  std::string lower(text);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (lower != "true" && lower != "false") boolean_ = false;
  if (!(text.size() == 10 && IsDate(text))) date_ = false;
  // A bare date is too short for a timestamp and a timestamp too long for a date, so a column
  // mixing the two ends as text.
  if (!IsTimestamp(text, zoned_, fraction_)) timestamp_ = false;
}

std::string TypeGuess::Kind() const {
  if (seen_ == 0) return "text";
  if (integer_) return "integer";
  if (bigint_) return "bigint";
  if (decimal_) return "decimal";
  if (boolean_) return "boolean";
  if (date_) return "date";
  if (timestamp_) return zoned_ ? "timestamptz" : "timestamp";
  return "text";
}

std::string TypeGuess::TypeName(db::DriverKind kind) const {
  const std::string k = Kind();
  const bool mysql = kind == db::DriverKind::kMysql;
  const bool pg = kind == db::DriverKind::kPostgres;
  const int precision = std::max(1, int_digits_ + scale_);
  if (k == "integer") return mysql ? "INT" : pg ? "integer" : "INTEGER";
  if (k == "bigint") return mysql ? "BIGINT" : pg ? "bigint" : "INTEGER";
  if (k == "decimal") {
    // Past what the kind's exact type holds, the digits are kept as text.
    if (mysql && precision <= 65 && scale_ <= 38) {
      return "DECIMAL(" + std::to_string(precision) + "," + std::to_string(scale_) + ")";
    }
    if (pg && precision <= 1000) {
      return "numeric(" + std::to_string(precision) + "," + std::to_string(scale_) + ")";
    }
    // SQLite keeps a fraction as a double, which holds 15 decimal digits reliably; longer values
    // stay exact only as text.
    if (!mysql && !pg && precision <= 15) return "NUMERIC";
    return mysql ? "TEXT" : pg ? "text" : "TEXT";
  }
  if (k == "boolean") return mysql ? "BOOLEAN" : pg ? "boolean" : "BOOLEAN";
  if (k == "date") return mysql ? "DATE" : pg ? "date" : "DATE";
  if (k == "timestamp") {
    if (mysql) return fraction_ ? "DATETIME(6)" : "DATETIME";
    return pg ? "timestamp" : "DATETIME";
  }
  if (k == "timestamptz") {
    // MariaDB has no type that keeps an offset.
    if (pg) return "timestamp with time zone";
    return mysql ? "VARCHAR(64)" : "TEXT";
  }
  // Decided by the longest value seen, in characters, which is also how VARCHAR counts its length.
  if (mysql) return max_length_ <= 255 ? "VARCHAR(255)" : "TEXT";
  return pg ? "text" : "TEXT";
}

}  // namespace morvane::data_import
