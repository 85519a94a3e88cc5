/*
 * Turns one database value at a time into text, a whole number or a timestamp, choosing the
 * conversion by the value's kind. Text, Int and Time each reject NULL through NullError, while the
 * Or variants test for NULL first and then hand over to them. The column name serves the error
 * messages alone. TimeText builds on both Time and Text.
 */
#include "store/cells.hpp"

#include <charconv>
#include <cstdio>

namespace morvane::store::cells {
namespace {

Error NullError(std::string_view column) {
  return Error{"column " + std::string(column) + " is NULL where a value is required"};
}

std::string NumberText(const db::Value& v) {
  if (v.kind() == db::Value::Kind::kInt) return std::to_string(v.AsInt());
  if (v.kind() == db::Value::Kind::kBool) return v.AsBool() ? "1" : "0";
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.17g", v.AsDouble());
  return buf;
}

models::Timestamp FromDateTime(const db::DateTime& t) {
  using namespace std::chrono;
  year_month_day ymd{year(t.year), month(t.month), day(t.day)};
  models::TimePoint local = sys_days(ymd) + hours(t.hour) + minutes(t.minute) +
                            seconds(t.second) + nanoseconds(t.nanosecond);
  // The fields are the clock reading at the value's own offset, so the offset is subtracted to
  // reach UTC: 12:00 with offset_seconds 7200 becomes 10:00.
  return models::Timestamp{local - seconds(t.offset_seconds), 0};
}

}  // namespace

Result<std::string> Text(const db::Value& v, std::string_view column) {
  switch (v.kind()) {
    case db::Value::Kind::kNull:
      return std::unexpected(NullError(column));
    case db::Value::Kind::kBytes:
      return std::string(v.AsBytes());
    case db::Value::Kind::kTime:
      return models::FormatRfc3339(FromDateTime(v.AsTime()));
    default:
      return NumberText(v);
  }
}

Result<std::string> TextOr(const db::Value& v, std::string_view column, std::string_view fallback) {
  if (v.is_null()) return std::string(fallback);
  return Text(v, column);
}

Result<int64_t> Int(const db::Value& v, std::string_view column) {
  switch (v.kind()) {
    case db::Value::Kind::kNull:
      return std::unexpected(NullError(column));
    case db::Value::Kind::kInt:
      return v.AsInt();
    case db::Value::Kind::kBool:
      return v.AsBool() ? 1 : 0;
    case db::Value::Kind::kDouble: {
      double d = v.AsDouble();
      // The round trip through int64_t drops a fraction, so 3.0 reads as 3 while 3.5 differs and
      // goes on to the error.
      if (d == static_cast<double>(static_cast<int64_t>(d))) return static_cast<int64_t>(d);
      break;
    }
    case db::Value::Kind::kBytes: {
      std::string_view s = v.AsBytes();
      int64_t out = 0;
      auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
      // The number has to fill the whole text: "42" passes, "42x" stops before the end, and a
      // value beyond int64_t sets ec.
      if (ec == std::errc() && end == s.data() + s.size() && !s.empty()) return out;
      break;
    }
    default:
      break;
  }
  return Fail("column " + std::string(column) + " does not hold a whole number");
}

Result<int64_t> IntOr(const db::Value& v, std::string_view column, int64_t fallback) {
  if (v.is_null()) return fallback;
  return Int(v, column);
}

Result<models::Timestamp> Time(const db::Value& v, std::string_view column) {
  switch (v.kind()) {
    case db::Value::Kind::kNull:
      return std::unexpected(NullError(column));
    case db::Value::Kind::kTime:
      return FromDateTime(v.AsTime());
    case db::Value::Kind::kInt:
      return models::Timestamp{models::TimePoint(std::chrono::seconds(v.AsInt())), 0};
    case db::Value::Kind::kBytes:
      if (auto t = models::ParseStoredTime(v.AsBytes())) return *t;
      break;
    default:
      break;
  }
  return Fail("column " + std::string(column) + " does not hold a time");
}

Result<std::string> TimeText(const db::Value& v, std::string_view column) {
  auto t = Time(v, column);
  if (t) return models::FormatRfc3339(*t);
  // NULL keeps its error; other values that Time refuses fall back to Text, so the text "soon" is
  // answered as "soon".
  if (v.is_null()) return std::unexpected(t.error());
  return Text(v, column);
}

}  // namespace morvane::store::cells
