/*
 * Decodes Base64 text in a single pass. Symbols are turned into six-bit values through a table
 * built at compile time and gathered in groups of four, and each full group is written out as one
 * to three bytes. The first unacceptable byte ends the work with its offset, and the output so far
 * is dropped.
 */
#include "app/base64.hpp"

#include <array>
#include <cstdint>

namespace morvane {
namespace {

constexpr int8_t kInvalid = -1;

constexpr std::array<int8_t, 256> MakeTable() {
  std::array<int8_t, 256> t{};
  for (auto& v : t) v = kInvalid;
  constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (int i = 0; i < 64; ++i) t[static_cast<unsigned char>(kAlphabet[i])] = static_cast<int8_t>(i);
  return t;
}

constexpr std::array<int8_t, 256> kTable = MakeTable();

std::unexpected<Error> IllegalAt(size_t offset) {
  return Fail("illegal base64 data at input byte " + std::to_string(offset));
}

}  // namespace

Result<std::string> DecodeBase64(std::string_view text) {
  std::string out;
  out.reserve(text.size() / 4 * 3);
  uint32_t quad[4];
  size_t have = 0;        // symbols of the current group
  size_t padding = 0;     // '=' seen in the current group
  bool finished = false;  // a padded group ended the data
  for (size_t i = 0; i < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '\r' || c == '\n') continue;
    // The line-break test comes first, so a padded group may still be followed by CR or LF.
    if (finished) return IllegalAt(i);
    if (c == '=') {
      // Padding may only fill the last one or two places of a group.
      if (have < 2) return IllegalAt(i);
      ++padding;
      ++have;
    } else {
      if (padding > 0 || kTable[c] == kInvalid) return IllegalAt(i);
      quad[have++] = static_cast<uint32_t>(kTable[c]);
    }
    if (have < 4) continue;
    // "TWE=" gives 19, 22 and 4, so bits is 0x4D6100 and the two bytes "Ma" go out.
    uint32_t bits = quad[0] << 18 | quad[1] << 12;
    if (padding < 2) bits |= quad[2] << 6;
    if (padding < 1) bits |= quad[3];
    out.push_back(static_cast<char>(bits >> 16));
    if (padding < 2) out.push_back(static_cast<char>(bits >> 8 & 0xff));
    if (padding < 1) out.push_back(static_cast<char>(bits & 0xff));
    finished = padding > 0;
    have = 0;
    padding = 0;
  }
  if (have != 0) return IllegalAt(text.size());
  return out;
}

}  // namespace morvane
