/*
 * Turns a file's bytes, arriving in chunks cut at any point, into UTF-8 text. Decode holds back
 * the first three bytes until Start can look for a BOM and settle the encoding, then passes each
 * chunk to the decoder for that encoding. The decoders share pending_, the bytes of a character
 * cut by the chunk's end, and offset_, the file position up to which bytes are decoded; offset_
 * and lines_ place the errors. Finish must follow the last chunk, since a very short file is
 * decoded only there and a character left incomplete is reported there.
 */
#include "core/data_import/text_decoder.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <cstring>

namespace morvane::data_import {
namespace {

// Windows-1252's 0x80-0x9F; the five bytes it leaves undefined are read
// as the C1 controls of the same number, as Latin-1 reads them.
constexpr std::array<uint16_t, 32> kCp1252High = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

// Writes one to four bytes by the size of cp: 0x20AC takes the third branch and becomes E2 82 AC.
// Callers must not pass surrogates; DecodeUtf16 joins or refuses them first.
void AppendUtf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// kCut is kept apart from kInvalid because the next chunk may still complete the character.
enum class Scan { kComplete, kCut, kInvalid };

// Checks s as UTF-8 up to its end; `stop` is where it stopped: the end, the
// start of a character cut by the end (kCut), or the first invalid byte.
Scan ScanUtf8(std::string_view s, size_t& stop) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const size_t n = s.size();
  size_t i = 0;
  while (i < n) {
    // ASCII runs, eight bytes at a time.
    while (i + 8 <= n) {
      // memcpy allows a read from any alignment. The mask tests the top bit of all eight bytes at
      // once; if one is set, the code below goes on byte by byte.
      uint64_t word;
      std::memcpy(&word, p + i, 8);
      if (word & 0x8080808080808080ULL) break;
      i += 8;
    }
    if (i >= n) break;
    const unsigned char c = p[i];
    if (c < 0x80) {
      ++i;
      continue;
    }
    size_t len;
    unsigned char lo = 0x80, hi = 0xBF;
    // C0 and C1 could only begin overlong forms, and bytes above F4 would pass U+10FFFF, so both
    // count as invalid.
    if (c >= 0xC2 && c <= 0xDF) {
      len = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
      len = 3;
      // Narrower limits for the second byte refuse overlong forms after E0 and F0 and values above
      // U+10FFFF after F4.
      if (c == 0xE0) lo = 0xA0;
      if (c == 0xED) hi = 0x9F;  // no surrogates
    } else if (c >= 0xF0 && c <= 0xF4) {
      len = 4;
      if (c == 0xF0) lo = 0x90;
      if (c == 0xF4) hi = 0x8F;
    } else {
      stop = i;
      return Scan::kInvalid;
    }
    for (size_t k = 1; k < len; ++k) {
      // Bytes that are present are checked before a missing one is reached, so E0 80 at the end is
      // invalid, not cut.
      if (i + k >= n) {
        stop = i;
        return Scan::kCut;
      }
      const unsigned char b = p[i + k];
      if (b < (k == 1 ? lo : 0x80) || b > (k == 1 ? hi : 0xBF)) {
        stop = i;  // the sequence's first byte
        return Scan::kInvalid;
      }
    }
    i += len;
  }
  stop = n;
  return Scan::kComplete;
}

// Lets spellings match: "UTF-16 LE" becomes utf16le and "ISO-8859-1" becomes iso88591.
std::string Normalized(std::string_view name) {
  std::string out;
  for (char c : name) {
    if (c == '-' || c == '_' || c == ' ') continue;
    out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return out;
}

}  // namespace

Result<TextEncoding> ParseEncoding(std::string_view name) {
  const std::string n = Normalized(name);
  if (n.empty() || n == "auto") return TextEncoding::kAuto;
  if (n == "utf8") return TextEncoding::kUtf8;
  if (n == "utf16le") return TextEncoding::kUtf16Le;
  if (n == "utf16be") return TextEncoding::kUtf16Be;
  if (n == "latin1" || n == "iso88591") return TextEncoding::kLatin1;
  if (n == "windows1252" || n == "cp1252") return TextEncoding::kWindows1252;
  return Fail("unknown encoding: " + std::string(name));
}

const char* EncodingName(TextEncoding encoding) {
  switch (encoding) {
    case TextEncoding::kAuto: return "auto";
    case TextEncoding::kUtf8: return "utf-8";
    case TextEncoding::kUtf16Le: return "utf-16le";
    case TextEncoding::kUtf16Be: return "utf-16be";
    case TextEncoding::kLatin1: return "latin-1";
    case TextEncoding::kWindows1252: return "windows-1252";
  }
  return "auto";
}

// kAuto here means that no BOM was found.
TextEncoding EncodingOfBom(std::string_view head) {
  if (head.starts_with("\xEF\xBB\xBF")) return TextEncoding::kUtf8;
  if (head.starts_with("\xFF\xFE")) return TextEncoding::kUtf16Le;
  if (head.starts_with("\xFE\xFF")) return TextEncoding::kUtf16Be;
  return TextEncoding::kAuto;
}

TextEncoding GuessEncoding(std::string_view head) {
  if (TextEncoding bom = EncodingOfBom(head); bom != TextEncoding::kAuto) return bom;
  size_t stop = 0;
  // A head that ends inside a character still counts as UTF-8, as do plain ASCII and an empty
  // head.
  return ScanUtf8(head, stop) == Scan::kInvalid ? TextEncoding::kWindows1252 : TextEncoding::kUtf8;
}

TextDecoder::TextDecoder(TextEncoding encoding) : encoding_(encoding) {}

Error TextDecoder::Invalid(uint64_t offset) const {
  return Error{"the file is not valid " + std::string(EncodingName(encoding_)) + " at line " +
               std::to_string(lines_) + ", byte offset " + std::to_string(offset) +
               ": choose its encoding"};
}

void TextDecoder::CountLines(std::string_view text) {
  lines_ += static_cast<uint64_t>(std::count(text.begin(), text.end(), '\n'));
}

Status TextDecoder::Start(std::string& out) {
  // pending_ must be empty before Decode is called below, or these bytes would be taken for a cut
  // character and decoded twice.
  std::string head = std::exchange(pending_, {});
  const TextEncoding bom = EncodingOfBom(head);
  size_t skip = 0;
  if (bom == TextEncoding::kUtf8 &&
      (encoding_ == TextEncoding::kAuto || encoding_ == TextEncoding::kUtf8)) {
    skip = 3;
    encoding_ = TextEncoding::kUtf8;
  } else if ((bom == TextEncoding::kUtf16Le || bom == TextEncoding::kUtf16Be) &&
             (encoding_ == TextEncoding::kAuto || encoding_ == bom)) {
    skip = 2;
    encoding_ = bom;
  } else if (encoding_ == TextEncoding::kAuto) {
    // Without a BOM the decoder takes UTF-8; it does not call GuessEncoding itself.
    encoding_ = TextEncoding::kUtf8;
  }
  // Set before Decode is called, which would otherwise collect the bytes and call Start again.
  // offset_ begins after the BOM, so error offsets count from the file's first byte.
  started_ = true;
  offset_ = skip;
  return Decode(std::string_view(head).substr(skip), out);
}

Status TextDecoder::Decode(std::string_view bytes, std::string& out) {
  if (!started_) {
    // The BOM is looked for in the first three bytes, which may come one
    // chunk at a time.
    pending_.append(bytes);
    if (pending_.size() < 3) return {};
    return Start(out);
  }
  switch (encoding_) {
    case TextEncoding::kUtf16Le:
    case TextEncoding::kUtf16Be: return DecodeUtf16(bytes, out);
    case TextEncoding::kLatin1:
    case TextEncoding::kWindows1252: DecodeSingleByte(bytes, out); return {};
    default: return DecodeUtf8(bytes, out);
  }
}

Status TextDecoder::DecodeUtf8(std::string_view bytes, std::string& out) {
  if (!pending_.empty()) {
    // Completes the character the last chunk cut; it takes at most 3 bytes.
    const size_t take = std::min<size_t>(bytes.size(), 4 - pending_.size());
    std::string joined = pending_ + std::string(bytes.substr(0, take));
    size_t stop = 0;
    Scan scan = ScanUtf8(joined, stop);
    if (scan == Scan::kInvalid) return std::unexpected(Invalid(offset_ + stop));
    // offset_ stays where it is, since nothing has been written yet.
    if (stop < pending_.size()) {
      // Still cut: these bytes are all the chunk had.
      pending_ = joined;
      return {};
    }
    out.append(joined, 0, stop);
    // The part of this chunk already written with the joined text. With E2 82 held and AC 41
    // arriving, stop is 4 and used is 2.
    const size_t used = stop - pending_.size();
    offset_ += stop;
    pending_.clear();
    bytes.remove_prefix(used);
  }
  size_t stop = 0;
  Scan scan = ScanUtf8(bytes, stop);
  if (scan == Scan::kInvalid) {
    // The text before the bad byte is still the file's.
    out.append(bytes.substr(0, stop));
    CountLines(bytes.substr(0, stop));
    return std::unexpected(Invalid(offset_ + stop));
  }
  out.append(bytes.substr(0, stop));
  CountLines(bytes.substr(0, stop));
  offset_ += stop;
  pending_.assign(bytes.substr(stop));
  return {};
}

Status TextDecoder::DecodeUtf16(std::string_view bytes, std::string& out) {
  const bool le = encoding_ == TextEncoding::kUtf16Le;
  std::string data;
  if (!pending_.empty()) {
    // At most one odd byte is held over. The joined bytes live in data, which bytes then views.
    data = pending_;
    data.append(bytes);
    bytes = data;
    pending_.clear();
  }
  size_t i = 0;
  const size_t start = out.size();
  for (; i + 1 < bytes.size(); i += 2) {
    const auto b0 = static_cast<unsigned char>(bytes[i]);
    const auto b1 = static_cast<unsigned char>(bytes[i + 1]);
    const uint32_t unit = le ? (b0 | (b1 << 8)) : ((b0 << 8) | b1);
    // The first half of a pair is kept in a member, so a pair may be split between chunks.
    if (high_surrogate_) {
      if (unit < 0xDC00 || unit > 0xDFFF) {
        CountLines(std::string_view(out).substr(start));
        return std::unexpected(Invalid(offset_ + i));
      }
      // D83D and DE00 give 0x10000 + 0xF400 + 0x200 = 0x1F600.
      AppendUtf8(out, 0x10000 + ((high_surrogate_ - 0xD800) << 10) + (unit - 0xDC00));
      high_surrogate_ = 0;
    } else if (unit >= 0xD800 && unit <= 0xDBFF) {
      high_surrogate_ = unit;
    } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
      CountLines(std::string_view(out).substr(start));
      return std::unexpected(Invalid(offset_ + i));
    } else {
      AppendUtf8(out, unit);
    }
  }
  // Counts only what this call added, as out may already hold text.
  CountLines(std::string_view(out).substr(start));
  offset_ += i;
  pending_.assign(bytes.substr(i));
  return {};
}

// Cannot fail, since each byte value has a character. Latin-1 bytes are their own code points: E9
// becomes C3 A9.
void TextDecoder::DecodeSingleByte(std::string_view bytes, std::string& out) {
  const bool cp1252 = encoding_ == TextEncoding::kWindows1252;
  out.reserve(out.size() + bytes.size() + bytes.size() / 8);
  for (char ch : bytes) {
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x80) {
      out += ch;
      if (ch == '\n') ++lines_;
    } else if (cp1252 && c < 0xA0) {
      AppendUtf8(out, kCp1252High[c - 0x80]);
    } else {
      AppendUtf8(out, c);
    }
  }
  offset_ += bytes.size();
}

Status TextDecoder::Finish(std::string& out) {
  // A file of fewer than three bytes is still waiting for its BOM check.
  if (!started_) {
    if (auto s = Start(out); !s) return s;
  }
  // What remains is half a character: bytes of a cut one, or a first surrogate without its second.
  if (!pending_.empty() || high_surrogate_) {
    return Fail("the file ends inside a character (" + std::string(EncodingName(encoding_)) +
                ") at line " + std::to_string(lines_) + ", byte offset " +
                std::to_string(offset_));
  }
  return {};
}

}  // namespace morvane::data_import
