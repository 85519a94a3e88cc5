// The interface's files, carried inside the program: every file of the
// built interface (frontend/dist) is embedded at build time, in web mode
// with the gzip and Brotli copies the interface's build made of it. A build
// made without a built interface carries one index.html that says so.
#pragma once

#include <optional>
#include <string_view>

namespace morvane::ui {

struct Asset {
  std::string_view path;       // relative to dist, "/" separators: "assets/index.js"
  std::string_view mime_type;  // "text/javascript; charset=utf-8"
  std::string_view bytes;      // lives as long as the program
  std::string_view gzip;       // the same compressed, or empty when not carried
  std::string_view brotli;
};

// The file at path ("index.html", "assets/x.css"; no leading "/"), or none.
// Safe from any thread.
std::optional<Asset> FindAsset(std::string_view path);

// False when only the "interface was not built" page is carried.
bool InterfaceBuilt();

// The Content-Type for a file name, by its extension (case-insensitive);
// "application/octet-stream" when unknown.
std::string_view MimeTypeFor(std::string_view path);

}  // namespace morvane::ui
