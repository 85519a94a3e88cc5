// Reading the local store's cells into the records' fields by the store's
// value rules: NULL is an error unless the reader names a fallback, and a
// stored time ("YYYY-MM-DD HH:MM:SS" from CURRENT_TIMESTAMP) is a UTC
// instant.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "dbal/value.hpp"
#include "models/timestamp.hpp"

namespace morvane::store::cells {

// Text, blob or number as text; fails on NULL.
Result<std::string> Text(const db::Value& v, std::string_view column);
// As Text, with fallback for NULL.
Result<std::string> TextOr(const db::Value& v, std::string_view column, std::string_view fallback);
// Whole number; text holding one is read too. Fails on NULL.
Result<int64_t> Int(const db::Value& v, std::string_view column);
Result<int64_t> IntOr(const db::Value& v, std::string_view column, int64_t fallback);
// A stored point in time: text in one of the store's forms, seconds since
// 1970 as a number, or a time the driver decoded. Fails on NULL and on text
// that is not a time.
Result<models::Timestamp> Time(const db::Value& v, std::string_view column);
// A stored time as RFC 3339 UTC text; text that is not a time is answered
// as stored. Fails on NULL.
Result<std::string> TimeText(const db::Value& v, std::string_view column);

}  // namespace morvane::store::cells
