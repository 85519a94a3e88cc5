// Turns a data file's bytes into UTF-8, chunk by chunk: UTF-8 (a BOM is
// dropped), UTF-16 of either order (told by its BOM), Latin-1 and
// Windows-1252. A chunk may end inside a character; the rest waits for the
// next chunk. Invalid input fails naming its line and byte offset.
//
// One decoder reads one file from its first byte, on one thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace morvane::data_import {

enum class TextEncoding {
  kAuto,  // a BOM decides; without one, UTF-8
  kUtf8,
  kUtf16Le,
  kUtf16Be,
  kLatin1,
  kWindows1252,
};

// "auto", "utf-8", "utf-16le", "utf-16be", "latin-1", "windows-1252" (letter
// case and the dash are not significant).
Result<TextEncoding> ParseEncoding(std::string_view name);
const char* EncodingName(TextEncoding encoding);

// The encoding a file's first bytes name by their BOM, or kAuto.
TextEncoding EncodingOfBom(std::string_view head);
// What kAuto becomes for a file starting with `head`: the BOM's encoding,
// UTF-8 when the head is UTF-8 (a character cut at its end allowed), and
// Windows-1252 otherwise, which decodes any byte.
TextEncoding GuessEncoding(std::string_view head);

class TextDecoder {
 public:
  explicit TextDecoder(TextEncoding encoding);

  // Appends the UTF-8 text of the next bytes of the file to `out`; on
  // invalid input, the text before it, then the error.
  Status Decode(std::string_view bytes, std::string& out);
  // At the end of the file: decodes what was held back, and fails when a
  // character was cut short there.
  Status Finish(std::string& out);

  TextEncoding encoding() const { return encoding_; }

 private:
  Status Start(std::string& out);
  Status DecodeUtf8(std::string_view bytes, std::string& out);
  Status DecodeUtf16(std::string_view bytes, std::string& out);
  void DecodeSingleByte(std::string_view bytes, std::string& out);
  Error Invalid(uint64_t offset) const;
  void CountLines(std::string_view text);

  TextEncoding encoding_;
  bool started_ = false;   // the BOM has been looked for
  std::string pending_;    // bytes of a character cut by the chunk's end
  uint64_t offset_ = 0;    // bytes of the file consumed before pending_
  uint64_t lines_ = 1;     // the line the next byte is on
  uint32_t high_surrogate_ = 0;
};

}  // namespace morvane::data_import
