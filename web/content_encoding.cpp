/*
 * Picks which stored form of a file to send for an Accept-Encoding header. ChooseEncoding splits
 * the header at commas, trims each coding name and has Weight turn its parameters into
 * thousandths, then compares the candidates as plain integers. No state is kept between calls.
 * Malformed input raises no error: unknown codings are skipped and unreadable weights count as
 * full.
 */
#include "web/content_encoding.hpp"

#include <cctype>
#include <charconv>
#include <optional>
#include <string>

namespace morvane::web {
namespace {

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

bool SameWord(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    // The casts matter: std::tolower is undefined for negative values other than EOF, which a
    // plain char above 127 can become.
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

// The weight of "q=0.5" in thousandths; an unreadable one counts as 1, as
// a header without weights would.
int Weight(std::string_view params) {
  while (!params.empty()) {
    size_t semi = params.find(';');
    std::string_view param = Trim(params.substr(0, semi));
    params = semi == std::string_view::npos ? std::string_view() : params.substr(semi + 1);
    // Empty and unrelated parameters are passed over, as in "br;;q=1"; the first q found decides.
    if (param.size() < 2 || !SameWord(param.substr(0, 2), "q=")) continue;
    std::string_view value = Trim(param.substr(2));
    if (value.empty() || (value[0] != '0' && value[0] != '1')) return 1000;
    int whole = value[0] - '0';
    int thousandths = 0;
    if (value.size() > 1) {
      if (value[1] != '.') return 1000;
      // Up to three decimals are read and padded with zeros, so "0.5" gives 500 and "1." gives 0
      // here; anything after the third is ignored.
      std::string_view digits = value.substr(2, 3);
      std::string padded(digits);
      padded.resize(3, '0');
      for (char c : padded) {
        if (c < '0' || c > '9') return 1000;
      }
      thousandths = std::stoi(padded);
    }
    int weight = whole * 1000 + thousandths;
    return weight > 1000 ? 1000 : weight;
  }
  return 1000;
}

}  // namespace

ContentEncoding ChooseEncoding(std::string_view accept_encoding, bool have_gzip, bool have_brotli) {
  std::optional<int> gzip, brotli, identity, any;
  while (!accept_encoding.empty()) {
    size_t comma = accept_encoding.find(',');
    std::string_view item = accept_encoding.substr(0, comma);
    accept_encoding =
        comma == std::string_view::npos ? std::string_view() : accept_encoding.substr(comma + 1);
    size_t semi = item.find(';');
    std::string_view coding = Trim(item.substr(0, semi));
    int weight = semi == std::string_view::npos ? 1000 : Weight(item.substr(semi + 1));
    if (SameWord(coding, "gzip") || SameWord(coding, "x-gzip")) {
      // A coding named twice keeps its last weight, and "x-gzip" shares this slot.
      gzip = weight;
    } else if (SameWord(coding, "br")) {
      brotli = weight;
    } else if (SameWord(coding, "identity")) {
      identity = weight;
    } else if (coding == "*") {
      any = weight;
    }
  }
  // A coding's own entry beats "*": "*;q=0.5, br;q=0" gives gzip 500 and Brotli 0. A form not
  // carried gets 0 whatever the header says.
  const int gzip_weight = have_gzip ? gzip.value_or(any.value_or(0)) : 0;
  const int brotli_weight = have_brotli ? brotli.value_or(any.value_or(0)) : 0;
  // Unnamed, the file as it is stays acceptable but last; refused
  // outright, it is still what is sent when nothing else is carried.
  const int identity_weight = identity.value_or(any.value_or(1));
  // Without the test against 0, "*;q=0" would make all three weights equal and choose Brotli.
  if (brotli_weight > 0 && brotli_weight >= gzip_weight && brotli_weight >= identity_weight) {
    return ContentEncoding::kBrotli;
  }
  if (gzip_weight > 0 && gzip_weight >= identity_weight) return ContentEncoding::kGzip;
  return ContentEncoding::kIdentity;
}

std::string_view EncodingName(ContentEncoding encoding) {
  switch (encoding) {
    case ContentEncoding::kGzip: return "gzip";
    case ContentEncoding::kBrotli: return "br";
    case ContentEncoding::kIdentity: break;
  }
  return "";
}

}  // namespace morvane::web
