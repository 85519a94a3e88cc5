// Errors as values: every fallible operation answers Result<T>, carrying the
// message text the caller shows. Nothing throws across layers.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <utility>

namespace morvane {

// A failure's message text, exactly as the user will read it, and what a
// database server said of it besides, when it said it: its own error code
// (MariaDB's error number, SQLite's extended result code), the SQLSTATE
// (MariaDB, PostgreSQL), and where in the statement sent it found the fault
// (a 1-based character position; 0 when unknown).
struct Error {
  std::string message;
  std::string code;
  std::string sqlstate;
  int64_t position = 0;
};

template <typename T>
using Result = std::expected<T, Error>;

using Status = std::expected<void, Error>;

inline std::unexpected<Error> Fail(std::string message) {
  return std::unexpected<Error>(Error{std::move(message)});
}

// "step: cause", the form of an error that names the failed step.
inline std::unexpected<Error> Wrap(std::string_view step, const Error& cause) {
  std::string message(step);
  message += ": ";
  message += cause.message;
  return std::unexpected<Error>(Error{std::move(message)});
}

}  // namespace morvane
