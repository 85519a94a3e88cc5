// Which of a file's precompressed forms to send, by the request's
// Accept-Encoding (RFC 9110, 12.5.3): the acceptable coding of the highest
// weight among those carried, Brotli before gzip before none at equal
// weight. A coding given q=0 is never chosen; "*" stands for any coding the
// header does not name; the file as it is, when the header does not name
// it, comes after any coding it accepts. The files are compressed once at build time, so
// choosing costs nothing per request.
#pragma once

#include <string_view>

namespace morvane::web {

enum class ContentEncoding { kIdentity, kGzip, kBrotli };

ContentEncoding ChooseEncoding(std::string_view accept_encoding, bool have_gzip, bool have_brotli);

// "gzip", "br", or "" for none.
std::string_view EncodingName(ContentEncoding encoding);

}  // namespace morvane::web
