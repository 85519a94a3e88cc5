// The column types a new table gets from a file's first rows: each column's
// non-NULL texts are tried against integer, big integer, decimal (with the
// precision and scale seen), boolean, date and timestamp, in that order of
// preference, with text as the fallback; then named in the kind's DDL.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "dbal/driver_kind.hpp"

namespace morvane::data_import {

// What one column's values allow, accumulated value by value.
class TypeGuess {
 public:
  void Add(std::string_view text);
  void AddNull() { nullable_ = true; }

  // "integer", "bigint", "decimal", "boolean", "date", "timestamp",
  // "timestamptz" or "text" ("text" too when no value was seen).
  std::string Kind() const;
  // The kind's type name: INT / integer / INTEGER, DECIMAL(p,s), ...
  std::string TypeName(db::DriverKind kind) const;
  bool nullable() const { return nullable_ || seen_ == 0; }

 private:
  bool integer_ = true, bigint_ = true, decimal_ = true, boolean_ = true, date_ = true,
       timestamp_ = true;
  bool zoned_ = false;
  bool fraction_ = false;
  bool nullable_ = false;
  uint64_t seen_ = 0;
  int int_digits_ = 0;
  int scale_ = 0;
  size_t max_length_ = 0;  // in characters
};

}  // namespace morvane::data_import
