/*
 * Serves the interface's files from a sorted table compiled into the program. FindAsset
 * binary-searches for an exact path, wraps the raw begin and end pointers in views and asks
 * MimeTypeFor for the content type. File bytes are not copied and no state changes, so lookups
 * need no lock.
 */
#include "app/ui_assets.hpp"

#include <algorithm>
#include <cctype>
#include <string>

#include "app/ui_assets_table.hpp"

namespace morvane::ui {
namespace {

// Extensions are lower case and without the dot, since MimeTypeFor lowers its input before
// comparing; the list is scanned from the top, so its order is free.
struct MimeEntry {
  std::string_view extension;
  std::string_view type;
};

// What the interface's build emits, plus the usual web formats.
constexpr MimeEntry kMimeTypes[] = {
    {"css", "text/css; charset=utf-8"},
    {"gif", "image/gif"},
    {"htm", "text/html; charset=utf-8"},
    {"html", "text/html; charset=utf-8"},
    {"ico", "image/x-icon"},
    {"jpeg", "image/jpeg"},
    {"jpg", "image/jpeg"},
    {"js", "text/javascript; charset=utf-8"},
    {"json", "application/json"},
    {"map", "application/json"},
    {"mjs", "text/javascript; charset=utf-8"},
    {"otf", "font/otf"},
    {"png", "image/png"},
    {"svg", "image/svg+xml"},
    {"ttf", "font/ttf"},
    {"txt", "text/plain; charset=utf-8"},
    {"wasm", "application/wasm"},
    {"webmanifest", "application/manifest+json"},
    {"webp", "image/webp"},
    {"woff", "font/woff"},
    {"woff2", "font/woff2"},
    {"xml", "application/xml"},
};

}  // namespace

std::string_view MimeTypeFor(std::string_view path) {
  // Cutting at the last slash first keeps a dot in a folder name from counting: "v1.2/LICENSE" has
  // no extension, while "a/app.min.JS" gives "js".
  size_t slash = path.find_last_of('/');
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  size_t dot = name.find_last_of('.');
  if (dot == std::string_view::npos) return "application/octet-stream";
  std::string extension(name.substr(dot + 1));
  for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (const MimeEntry& entry : kMimeTypes) {
    if (entry.extension == extension) return entry.type;
  }
  return "application/octet-stream";
}

std::optional<Asset> FindAsset(std::string_view path) {
  const detail::RawAsset* first = detail::kRawAssets;
  const detail::RawAsset* last = detail::kRawAssets + detail::kRawAssetCount;
  auto it = std::lower_bound(first, last, path,
                             [](const detail::RawAsset& a, std::string_view p) { return a.path < p; });
  // lower_bound stops at the first path not less than the one asked for, so a missing file lands
  // on a neighbour or on the end; hence both tests.
  if (it == last || it->path != path) return std::nullopt;
  auto view = [](const char* begin, const char* end) {
    return begin == nullptr ? std::string_view() : std::string_view(begin, static_cast<size_t>(end - begin));
  };
  return Asset{it->path, MimeTypeFor(it->path), view(it->begin, it->end),
               view(it->gzip_begin, it->gzip_end), view(it->brotli_begin, it->brotli_end)};
}

bool InterfaceBuilt() { return detail::kInterfaceBuilt; }

}  // namespace morvane::ui
