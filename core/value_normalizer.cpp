#include "core/value_normalizer.hpp"

#include <cmath>
#include <cstdint>

namespace morvane {
namespace {

// Writes v in decimal with at least `width` digits, zero-padded.
char* PutDigits(char* p, uint64_t v, int width) {
  char tmp[20];
  int n = 0;
  do {
    tmp[n++] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v != 0);
  while (n < width) tmp[n++] = '0';
  while (n > 0) *p++ = tmp[--n];
  return p;
}

// Writes t into buf (at least 64 bytes); answers the length. Digits are
// written by hand: this runs for every time cell of a result, and a
// formatted print per cell costs more than the rest of the cell's trip.
size_t FormatInto(const db::DateTime& t, char* buf) {
  char* p = buf;
  if (t.year >= 0 && t.year <= 9999) {
    p = PutDigits(p, static_cast<uint64_t>(t.year), 4);
  } else {
    // Years outside 0..9999 are written as they are, sign and all.
    int64_t year = t.year;
    if (year < 0) *p++ = '-';
    p = PutDigits(p, static_cast<uint64_t>(year < 0 ? -year : year), 1);
  }
  *p++ = '-';
  p = PutDigits(p, t.month, 2);
  *p++ = '-';
  p = PutDigits(p, t.day, 2);
  *p++ = 'T';
  p = PutDigits(p, t.hour, 2);
  *p++ = ':';
  p = PutDigits(p, t.minute, 2);
  *p++ = ':';
  p = PutDigits(p, t.second, 2);
  if (t.nanosecond > 0 && t.nanosecond < 1000000000) {
    uint32_t frac = t.nanosecond;
    int digits = 9;
    while (frac % 10 == 0) {  // drop trailing zeros; frac is not zero
      frac /= 10;
      --digits;
    }
    *p++ = '.';
    p = PutDigits(p, frac, digits);
  }
  if (t.offset_seconds == 0) {
    *p++ = 'Z';
  } else {
    int64_t offset = t.offset_seconds;
    *p++ = offset < 0 ? '-' : '+';
    int64_t minutes = (offset < 0 ? -offset : offset) / 60;
    p = PutDigits(p, static_cast<uint64_t>(minutes / 60), 2);
    *p++ = ':';
    p = PutDigits(p, static_cast<uint64_t>(minutes % 60), 2);
  }
  return static_cast<size_t>(p - buf);
}

// A bit string's low `bits` bits as b'0101', into buf (at least 68 bytes).
size_t FormatBits(std::string_view bytes, uint32_t bits, char* buf) {
  char* p = buf;
  *p++ = 'b';
  *p++ = '\'';
  const size_t available = bytes.size() * 8;
  // A width the bytes cannot fill (or none) shows every bit they carry.
  const size_t count = bits == 0 || bits > available ? available : bits;
  for (size_t i = count; i-- > 0;) {
    const size_t byte = bytes.size() - 1 - i / 8;
    *p++ = (static_cast<unsigned char>(bytes[byte]) >> (i % 8)) & 1 ? '1' : '0';
  }
  *p++ = '\'';
  return static_cast<size_t>(p - buf);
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
    case db::Value::Kind::kDouble: {
      const double d = v.AsDouble();
      if (std::isnan(d)) return out.AddNumber("NaN");
      if (std::isinf(d)) return out.AddNumber(d > 0 ? "Infinity" : "-Infinity");
      return out.AddDouble(d);
    }
    case db::Value::Kind::kBytes:
      switch (v.flavour()) {
        case db::Value::Flavour::kText: return out.AddText(v.AsBytes());
        case db::Value::Flavour::kBinary: return out.AddBinary(v.AsBytes());
        case db::Value::Flavour::kNumber: return out.AddNumber(v.AsBytes());
        case db::Value::Flavour::kTime: return out.AddTime(v.AsBytes());
        case db::Value::Flavour::kBits: {
          // BIT(64) at most: eight bytes.
          std::string_view bytes = v.AsBytes();
          if (bytes.size() > 8) return out.AddBinary(bytes);
          char buf[80];
          return out.AddBits(std::string_view(buf, FormatBits(bytes, v.bits(), buf)));
        }
      }
      return out.AddText(v.AsBytes());
    case db::Value::Kind::kTime: {
      char buf[64];
      return out.AddText(std::string_view(buf, FormatInto(v.AsTime(), buf)));
    }
  }
}

}  // namespace morvane
