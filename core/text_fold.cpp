/*
 * Folds letter case in UTF-8 text, either into a string or while comparing two texts. AppendFolded
 * and CompareFolded share one path: ASCII bytes take a shortcut, and everything else goes through
 * Decode and then FoldCase. One code point always folds to one code point, so CompareFolded can
 * walk both texts in step and build no strings. Bytes that are not UTF-8 travel as values above
 * 0x10FFFF, which FoldCase returns unchanged.
 */
#include "core/text_fold.hpp"

#include <cstdint>

namespace morvane {
namespace {

bool Between(char32_t c, char32_t lo, char32_t hi) { return c >= lo && c <= hi; }

// Upper and lower case next to each other, the upper one at `parity`.
char32_t Paired(char32_t c, char32_t lo, char32_t hi, unsigned parity, bool& hit) {
  // With parity 0 the even value is the upper case: 0x100 becomes 0x101, while 0x101 stays and
  // leaves hit false. A caller then tries its next range too, which is harmless because the ranges
  // do not overlap.
  if (Between(c, lo, hi) && (c & 1) == parity) {
    hit = true;
    return c + 1;
  }
  return c;
}

// One code point from the front of text: its value and length. A byte that
// does not begin valid UTF-8 reads alone, as a value past the last code
// point (so it sorts after all text and never equals a letter).
char32_t Decode(std::string_view text, size_t i, size_t& len) {
  const auto b0 = static_cast<unsigned char>(text[i]);
  auto cont = [&](size_t k) {
    // The bound is tested before the byte is read, so a sequence cut off by the end of the text
    // fails here.
    return i + k < text.size() && (static_cast<unsigned char>(text[i + k]) & 0xC0) == 0x80;
  };
  auto at = [&](size_t k) { return static_cast<char32_t>(static_cast<unsigned char>(text[i + k]) & 0x3F); };
  if (b0 < 0x80) {
    len = 1;
    return b0;
  }
  // 0xC0 and 0xC1 are left out because they could only encode values below 0x80. C3 89 gives (3 <<
  // 6) | 9 = 0xC9.
  if (b0 >= 0xC2 && b0 <= 0xDF && cont(1)) {
    len = 2;
    return (static_cast<char32_t>(b0 & 0x1F) << 6) | at(1);
  }
  if (b0 >= 0xE0 && b0 <= 0xEF && cont(1) && cont(2)) {
    const char32_t c = (static_cast<char32_t>(b0 & 0x0F) << 12) | (at(1) << 6) | at(2);
    // Refuses overlong forms and surrogates: ED A0 80 would give 0xD800, so its first byte is read
    // alone instead.
    if (c >= 0x800 && !Between(c, 0xD800, 0xDFFF)) {
      len = 3;
      return c;
    }
  }
  if (b0 >= 0xF0 && b0 <= 0xF4 && cont(1) && cont(2) && cont(3)) {
    const char32_t c =
        (static_cast<char32_t>(b0 & 0x07) << 18) | (at(1) << 12) | (at(2) << 6) | at(3);
    // F4 90 80 80 would give 0x110000, one past the last code point.
    if (c >= 0x10000 && c <= 0x10FFFF) {
      len = 4;
      return c;
    }
  }
  len = 1;
  // Adding the byte keeps different stray bytes unequal: 0xFF becomes 0x1100FF.
  return 0x110000 + b0;
}

// Expects a code point up to 0x10FFFF; it does no check itself, so callers sort out Decode's
// stray-byte values first.
void AppendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

}  // namespace

char32_t FoldCase(char32_t c) {
  if (c < 0x80) return Between(c, 'A', 'Z') ? c + 32 : c;
  // 0xD7 is the multiplication sign, and adding 32 would turn it into the division sign.
  if (Between(c, 0xC0, 0xDE) && c != 0xD7) return c + 32;
  if (c < 0x100) return c;
  if (c == 0x178) return 0xFF;
  bool hit = false;
  // Latin Extended-A.
  if (c < 0x180) {
    // These have no simple partner next to them. 0x130 and 0x138 are even, so the pair rule below
    // would make them 0x131 and 0x139, which are other letters.
    if (c == 0x130 || c == 0x131 || c == 0x138 || c == 0x149 || c == 0x17F) return c;
    // In these two stretches the upper case is odd: 0x141 becomes 0x142.
    if (Between(c, 0x139, 0x148) || Between(c, 0x179, 0x17E)) return Paired(c, c, c, 1, hit);
    return Paired(c, 0x100, 0x177, 0, hit);
  }
  // Greek.
  if (Between(c, 0x370, 0x3FF)) {
    if (Between(c, 0x391, 0x3AB) && c != 0x3A2) return c + 32;
    if (c == 0x386) return 0x3AC;
    // The accented capitals lie at other distances from their small letters: 0x388 + 37 = 0x3AD.
    if (Between(c, 0x388, 0x38A)) return c + 37;
    if (c == 0x38C) return 0x3CC;
    if (Between(c, 0x38E, 0x38F)) return c + 63;
    if (c == 0x3C2) return 0x3C3;  // final sigma
    return c;
  }
  // Cyrillic.
  if (Between(c, 0x400, 0x52F)) {
    if (Between(c, 0x410, 0x42F)) return c + 32;
    if (Between(c, 0x400, 0x40F)) return c + 80;
    if (Between(c, 0x4C1, 0x4CE)) return Paired(c, 0x4C1, 0x4CE, 1, hit);
    c = Paired(c, 0x460, 0x481, 0, hit);
    // The gap from 0x482 to 0x489 holds a sign and combining marks, which must not be paired.
    if (!hit) c = Paired(c, 0x48A, 0x4BF, 0, hit);
    if (!hit) c = Paired(c, 0x4D0, 0x52F, 0, hit);
    return c;
  }
  // Armenian.
  if (Between(c, 0x531, 0x556)) return c + 48;
  // Latin Extended Additional.
  if (Between(c, 0x1E00, 0x1EFF)) {
    c = Paired(c, 0x1E00, 0x1E95, 0, hit);
    // 0x1E96 to 0x1E9F are skipped because neighbours there are not case pairs.
    if (!hit) c = Paired(c, 0x1EA0, 0x1EFF, 0, hit);
    return c;
  }
  // Full-width Latin.
  if (Between(c, 0xFF21, 0xFF3A)) return c + 32;
  return c;
}

// Existing content of out is kept. text must not view out's own buffer, which may move as it
// grows.
void AppendFolded(std::string& out, std::string_view text) {
  size_t i = 0;
  while (i < text.size()) {
    const auto b = static_cast<unsigned char>(text[i]);
    // Must give what FoldCase gives for ASCII, or the appended text and CompareFolded would
    // disagree.
    if (b < 0x80) {
      out.push_back(static_cast<char>(Between(b, 'A', 'Z') ? b + 32 : b));
      ++i;
      continue;
    }
    size_t len = 0;
    const char32_t c = Decode(text, i, len);
    if (c > 0x10FFFF) {
      out.push_back(text[i]);  // not UTF-8: kept as it was
    } else {
      AppendUtf8(out, FoldCase(c));
    }
    i += len;
  }
}

int CompareFolded(std::string_view a, std::string_view b) {
  // Two indexes, since equal letters may follow code points of different byte lengths.
  size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    const auto x = static_cast<unsigned char>(a[i]);
    const auto y = static_cast<unsigned char>(b[j]);
    char32_t ca, cb;
    if (x < 0x80 && y < 0x80) {
      ca = Between(x, 'A', 'Z') ? x + 32 : x;
      cb = Between(y, 'A', 'Z') ? y + 32 : y;
      ++i;
      ++j;
    } else {
      size_t la = 0, lb = 0;
      ca = FoldCase(Decode(a, i, la));
      cb = FoldCase(Decode(b, j, lb));
      i += la;
      j += lb;
    }
    if (ca != cb) return ca < cb ? -1 : 1;
  }
  // All shared code points were equal, so the shorter text sorts first: "AB" against "abc" gives
  // -1.
  if (i < a.size()) return 1;
  if (j < b.size()) return -1;
  return 0;
}

}  // namespace morvane
