#include "core/value_normalizer.hpp"

#include <cstdio>
#include <cstdlib>

namespace morvane {
namespace {

// Writes t into buf (at least 48 bytes); answers the length.
size_t FormatInto(const db::DateTime& t, char* buf) {
  int n;
  if (t.year >= 0 && t.year <= 9999) {
    n = std::snprintf(buf, 48, "%04d-%02u-%02uT%02u:%02u:%02u", t.year, t.month, t.day, t.hour,
                      t.minute, t.second);
  } else {
    n = std::snprintf(buf, 48, "%d-%02u-%02uT%02u:%02u:%02u", t.year, t.month, t.day, t.hour,
                      t.minute, t.second);
  }
  if (t.nanosecond > 0 && t.nanosecond < 1000000000) {
    char frac[10];
    std::snprintf(frac, sizeof frac, "%09u", t.nanosecond);
    int digits = 9;
    while (digits > 0 && frac[digits - 1] == '0') --digits;
    buf[n++] = '.';
    for (int i = 0; i < digits; ++i) buf[n++] = frac[i];
  }
  if (t.offset_seconds == 0) {
    buf[n++] = 'Z';
  } else {
    int off = std::abs(t.offset_seconds) / 60;
    n += std::snprintf(buf + n, 16, "%c%02d:%02d", t.offset_seconds < 0 ? '-' : '+', off / 60,
                       off % 60);
  }
  return static_cast<size_t>(n);
}

}  // namespace

std::string FormatRfc3339(const db::DateTime& t) {
  char buf[64];
  return std::string(buf, FormatInto(t, buf));
}

void NormalizeValue(const db::Value& v, RowSet& out) {
  switch (v.kind()) {
    case db::Value::Kind::kNull: return out.AddNull();
    case db::Value::Kind::kBool: return out.AddBool(v.AsBool());
    case db::Value::Kind::kInt: return out.AddInt(v.AsInt());
    case db::Value::Kind::kDouble: return out.AddDouble(v.AsDouble());
    case db::Value::Kind::kBytes: return out.AddText(v.AsBytes());
    case db::Value::Kind::kTime: {
      char buf[64];
      return out.AddText(std::string_view(buf, FormatInto(v.AsTime(), buf)));
    }
  }
}

}  // namespace morvane
