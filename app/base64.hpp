// Standard Base64 (RFC 4648 alphabet, with padding), as the interface
// encodes exported files.
#pragma once

#include <string>
#include <string_view>

#include "base/result.hpp"

namespace morvane {

// The decoded bytes. Line breaks (CR, LF) are skipped; anything else
// outside the alphabet, missing or misplaced padding, or a length that is
// not a multiple of four answers "illegal base64 data at input byte N".
Result<std::string> DecodeBase64(std::string_view text);

}  // namespace morvane
