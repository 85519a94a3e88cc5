// What a MariaDB connection sends for LOAD DATA LOCAL INFILE.
#pragma once

#include <cstddef>

#include "base/result.hpp"

namespace morvane::db {

// The data of a LOAD DATA LOCAL INFILE, produced by the caller: the only
// thing a MariaDB connection ever sends for such a request.
class LocalData {
 public:
  virtual ~LocalData() = default;
  // Fills up to `capacity` bytes; 0 at the end. A failure ends the data
  // there and fails the statement with its message.
  virtual Result<size_t> Read(char* buffer, size_t capacity) = 0;
};

inline constexpr const char* kLocalInfileRefused =
    "LOAD DATA LOCAL INFILE is refused: Morvane sends no local file to the server (use Import "
    "Data... to load a file)";

}  // namespace morvane::db
