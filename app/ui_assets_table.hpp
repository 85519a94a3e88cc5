// The table that the build generates from the interface's files; read only
// by ui_assets.cpp.
#pragma once

#include <cstddef>
#include <string_view>

namespace morvane::ui::detail {

struct RawAsset {
  std::string_view path;
  const char* begin;
  const char* end;
  // The file compressed at build time; null when not carried.
  const char* gzip_begin;
  const char* gzip_end;
  const char* brotli_begin;
  const char* brotli_end;
};

// Sorted by path in byte order.
extern const RawAsset kRawAssets[];
extern const size_t kRawAssetCount;
extern const bool kInterfaceBuilt;

}  // namespace morvane::ui::detail
