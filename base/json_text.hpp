// Hand-written JSON text for hot paths (result rows), where building a JSON
// tree per cell would cost more than the data. Writers are templates over an
// output with put(char) and write(const char*, size_t), so the same code can
// first count the exact size and then fill a buffer reserved once.
#pragma once

#include <charconv>
#include <cmath>
#include <cstdint>
#include <string>
#include <string_view>

namespace morvane::json_text {

// Counts bytes instead of writing them.
struct CountingOut {
  size_t size = 0;
  void put(char) { ++size; }
  void write(const char*, size_t n) { size += n; }
};

// Appends to a string.
struct StringOut {
  std::string& s;
  void put(char c) { s.push_back(c); }
  void write(const char* p, size_t n) { s.append(p, n); }
};

// Length of a valid UTF-8 sequence starting at s[i], or 0 when invalid.
inline size_t ValidUtf8Length(std::string_view s, size_t i) {
  auto b = static_cast<unsigned char>(s[i]);
  size_t len;
  uint32_t cp;
  if ((b & 0xE0) == 0xC0) {
    len = 2, cp = b & 0x1F;
  } else if ((b & 0xF0) == 0xE0) {
    len = 3, cp = b & 0x0F;
  } else if ((b & 0xF8) == 0xF0) {
    len = 4, cp = b & 0x07;
  } else {
    return 0;
  }
  if (i + len > s.size()) return 0;
  for (size_t k = 1; k < len; ++k) {
    auto c = static_cast<unsigned char>(s[i + k]);
    if ((c & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (c & 0x3F);
  }
  static constexpr uint32_t kMin[5] = {0, 0, 0x80, 0x800, 0x10000};
  if (cp < kMin[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return len;
}

// Hands s to emit in valid UTF-8 runs, with U+FFFD for each invalid byte.
template <typename Emit>
void ValidUtf8Runs(std::string_view s, Emit&& emit) {
  size_t run = 0, i = 0;
  while (i < s.size()) {
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      ++i;
      continue;
    }
    if (size_t len = ValidUtf8Length(s, i)) {
      i += len;
      continue;
    }
    if (i > run) emit(s.substr(run, i - run));
    emit(std::string_view("\xEF\xBF\xBD"));
    run = ++i;
  }
  if (i > run) emit(s.substr(run, i - run));
}

// A JSON string: quotes, backslashes and control characters escaped,
// U+2028/U+2029 escaped (they end lines in older script engines), invalid
// UTF-8 bytes replaced by U+FFFD.
template <typename Out>
void WriteString(Out& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.put('"');
  size_t run = 0;  // start of the pending run of bytes written as they are
  size_t i = 0;
  auto flush = [&] {
    if (i > run) out.write(s.data() + run, i - run);
  };
  while (i < s.size()) {
    auto b = static_cast<unsigned char>(s[i]);
    if (b >= 0x20 && b < 0x80 && b != '"' && b != '\\') {
      ++i;
      continue;
    }
    if (b >= 0x80) {
      size_t len = ValidUtf8Length(s, i);
      if (len == 3 && b == 0xE2 && static_cast<unsigned char>(s[i + 1]) == 0x80 &&
          (static_cast<unsigned char>(s[i + 2]) & 0xFE) == 0xA8) {
        flush();
        out.write(static_cast<unsigned char>(s[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029", 6);
        i += 3;
        run = i;
        continue;
      }
      if (len) {
        i += len;
        continue;
      }
      flush();
      out.write("\\ufffd", 6);
      ++i;
      run = i;
      continue;
    }
    flush();
    switch (b) {
      case '"': out.write("\\\"", 2); break;
      case '\\': out.write("\\\\", 2); break;
      case '\n': out.write("\\n", 2); break;
      case '\r': out.write("\\r", 2); break;
      case '\t': out.write("\\t", 2); break;
      case '\b': out.write("\\b", 2); break;
      case '\f': out.write("\\f", 2); break;
      default: {
        char esc[6] = {'\\', 'u', '0', '0', kHex[b >> 4], kHex[b & 15]};
        out.write(esc, 6);
      }
    }
    ++i;
    run = i;
  }
  flush();
  out.put('"');
}

template <typename Out>
void WriteInt(Out& out, int64_t v) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.write(buf, static_cast<size_t>(r.ptr - buf));
}

// Shortest text that reads back as the same double. JSON has no NaN or
// infinities; those are written as the texts "NaN", "Infinity", "-Infinity".
template <typename Out>
void WriteDouble(Out& out, double v) {
  if (std::isnan(v)) return out.write("\"NaN\"", 5);
  if (std::isinf(v)) return v > 0 ? out.write("\"Infinity\"", 10) : out.write("\"-Infinity\"", 11);
  char buf[32];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.write(buf, static_cast<size_t>(r.ptr - buf));
}

template <typename Out>
void WriteBool(Out& out, bool v) {
  v ? out.write("true", 4) : out.write("false", 5);
}

template <typename Out>
void WriteNull(Out& out) {
  out.write("null", 4);
}

template <typename Out>
void WriteRaw(Out& out, std::string_view s) {
  out.write(s.data(), s.size());
}

}  // namespace morvane::json_text
