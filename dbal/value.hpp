// Generic values that cross the database access layer: cells read from a
// row (views, valid until the cursor moves) and parameters bound to a
// statement (owned).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace morvane::db {

// A civil date and time with the zone offset it was read with. Kept as
// fields, not a count since an epoch, so any year a server stores survives.
struct DateTime {
  int32_t year = 1;
  uint8_t month = 1;
  uint8_t day = 1;
  uint8_t hour = 0;
  uint8_t minute = 0;
  uint8_t second = 0;
  uint32_t nanosecond = 0;
  int32_t offset_seconds = 0;  // east of UTC

  bool operator==(const DateTime&) const = default;
};

// One cell. Byte strings point into the driver's row buffer and stay valid
// until the next call to Rows::Next or the cursor's end.
class Value {
 public:
  enum class Kind : uint8_t { kNull, kBool, kInt, kDouble, kBytes, kTime };
  // What the bytes of a kBytes cell are, as the server's column type says:
  // readers that only want text may ignore it.
  enum class Flavour : uint8_t {
    kText,    // text
    kBinary,  // raw bytes of a binary type, not text
    kNumber,  // a number's text as the server wrote it (decimals, NaN, zero-filled)
    kTime,    // a date and time as the server wrote it
    kBits,    // a bit string's bytes, most significant first; bits() of them count
  };

  Value() : kind_(Kind::kNull), i_(0) {}
  static Value Null() { return Value(); }
  static Value Bool(bool b) {
    Value v;
    v.kind_ = Kind::kBool;
    v.b_ = b;
    return v;
  }
  static Value Int(int64_t i) {
    Value v;
    v.kind_ = Kind::kInt;
    v.i_ = i;
    return v;
  }
  static Value Double(double d) {
    Value v;
    v.kind_ = Kind::kDouble;
    v.d_ = d;
    return v;
  }
  static Value Bytes(std::string_view s, Flavour flavour = Flavour::kText) {
    Value v;
    v.kind_ = Kind::kBytes;
    v.flavour_ = flavour;
    v.s_ = {s.data(), s.size()};
    return v;
  }
  // The low `bits` bits of the bytes, most significant byte first.
  static Value Bits(std::string_view s, uint32_t bits) {
    Value v = Bytes(s, Flavour::kBits);
    v.bits_ = bits;
    return v;
  }
  static Value Time(const DateTime& t) {
    Value v;
    v.kind_ = Kind::kTime;
    v.t_ = t;
    return v;
  }

  Kind kind() const { return kind_; }
  Flavour flavour() const { return flavour_; }
  uint32_t bits() const { return bits_; }
  bool is_null() const { return kind_ == Kind::kNull; }
  bool AsBool() const { return b_; }
  int64_t AsInt() const { return i_; }
  double AsDouble() const { return d_; }
  std::string_view AsBytes() const { return {s_.data, s_.size}; }
  const DateTime& AsTime() const { return t_; }

 private:
  struct Span {
    const char* data;
    size_t size;
  };
  Kind kind_;
  Flavour flavour_ = Flavour::kText;
  uint32_t bits_ = 0;
  union {
    bool b_;
    int64_t i_;
    double d_;
    Span s_;
    DateTime t_;
  };
};

// A parameter's bytes as they are, sent as binary (BLOB, bytea) rather
// than as text in the connection's character set.
struct Bytes {
  std::string data;

  bool operator==(const Bytes&) const = default;
};

// A positional parameter. Placeholders are the kind's own: "?" for MySQL and
// SQLite, "$1".."$n" for PostgreSQL.
using Param = std::variant<std::nullptr_t, bool, int64_t, double, std::string, Bytes>;

// What a statement without rows reports. A field the client library cannot
// report is absent.
struct ExecResult {
  std::optional<int64_t> affected_rows;
  std::optional<int64_t> last_insert_id;
};

}  // namespace morvane::db
