// Structured logging to standard error, and to a file once OpenFile has
// run: one line per event, "date time level message key=value ...". Safe
// from any thread. Every line is redacted first (base/redact.hpp), but
// never pass a password or other secret as a field: register it with
// AddSecret where it enters the program.
#pragma once

#include <concepts>
#include <cstddef>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <string_view>

#include "base/redact.hpp"
#include "base/result.hpp"

namespace morvane::log {

struct Field {
  Field(std::string_view k, std::string_view v) : key(k), value(v) {}
  Field(std::string_view k, const char* v) : key(k), value(v) {}
  Field(std::string_view k, const std::string& v) : key(k), value(v) {}
  template <std::integral I>
  Field(std::string_view k, I v) : key(k), value(std::to_string(v)) {}

  std::string_view key;
  std::string value;
};

enum class Level { kDebug, kInfo, kError };

void Write(Level level, std::string_view message, std::initializer_list<Field> fields);

inline void Debug(std::string_view message, std::initializer_list<Field> fields = {}) {
  Write(Level::kDebug, message, fields);
}
inline void Info(std::string_view message, std::initializer_list<Field> fields = {}) {
  Write(Level::kInfo, message, fields);
}
inline void Error(std::string_view message, std::initializer_list<Field> fields = {}) {
  Write(Level::kError, message, fields);
}

// Lowest level written; Info by default, Debug for developers.
void SetLevel(Level level);

// The log's file beside standard error: created rw------- (an existing
// one is made so), appended to, and rotated once it passes max_bytes:
// the file becomes FILE.1, FILE.1 becomes FILE.2 and so on, keeping `keep`
// of them. Its folder must exist. Call it once at start, before other
// threads log. Errors are the system's text.
struct FileOptions {
  size_t max_bytes = 4 << 20;
  int keep = 3;
};
Status OpenFile(const std::filesystem::path& path, FileOptions options = {});

// The open log file's descriptor, or -1: for writing from a signal
// handler, where the logger cannot be used.
int FileDescriptor();

// Field keys whose values are always written as "***".
bool IsSecretKey(std::string_view key);

// Formats the "message key=value ..." part; values with blanks, quotes or '='
// are written in double quotes with backslash escapes.
std::string FormatLine(std::string_view message, std::initializer_list<Field> fields);

}  // namespace morvane::log

namespace morvane {

// Logs a failure at Error with its text under "error", then hands it back
// for answering: `return Logged("failed to list tables", r.error());`.
inline std::unexpected<Error> Logged(std::string_view message, const Error& err) {
  log::Error(message, {{"error", err.message}});
  return std::unexpected(err);
}

}  // namespace morvane
