/*
 * Runs ChooseEncoding over a table of headers and carried forms, checking the form picked for
 * each.
 */
#include "web/content_encoding.hpp"

#include <gtest/gtest.h>

namespace morvane::web {
namespace {

TEST(ContentEncoding, ChoosesTheBestCarriedCodingTheRequestAccepts) {
  using enum ContentEncoding;
  // The rows cover ties, q=0, "*", letter case and malformed weights. In the last one the items
  // without a name match no coding, and the empty parameter after br is skipped, so br weighs 1000
  // and wins.
  struct Case {
    const char* header;
    bool gzip, brotli;
    ContentEncoding want;
  } cases[] = {
      {"gzip, deflate, br, zstd", true, true, kBrotli},  // Chromium's
      {"gzip, deflate", true, true, kGzip},              // over plain HTTP
      {"gzip, deflate, br", true, false, kGzip},         // no Brotli copy
      {"gzip, br", false, false, kIdentity},             // a file too small to compress
      {"", true, true, kIdentity},
      {"identity", true, true, kIdentity},
      {"br;q=0, gzip", true, true, kGzip},
      {"BR ; Q=0.000 , GZip;q=0.5", true, true, kGzip},
      {"gzip;q=1.0, br;q=0.9", true, true, kGzip},
      {"gzip;q=0.9, br;q=0.9", true, true, kBrotli},
      {"*", true, true, kBrotli},
      {"*;q=0.5, br;q=0", true, true, kGzip},
      {"gzip;q=0, br;q=0", true, true, kIdentity},
      {"x-gzip", true, true, kGzip},
      {"gzip;q=0.5, identity", true, true, kIdentity},
      {"gzip;q=bogus", true, true, kGzip},
      {",,;q=,br;;q=1", true, true, kBrotli},
  };
  for (const Case& c : cases) {
    // EXPECT_EQ lets the remaining rows run after a mismatch; the quoted header tells which row
    // failed.
    EXPECT_EQ(ChooseEncoding(c.header, c.gzip, c.brotli), c.want) << '"' << c.header << '"';
  }
}

}  // namespace
}  // namespace morvane::web
