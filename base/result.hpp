// Errors as values: every fallible operation answers Result<T>, carrying the
// message text the caller shows. Nothing throws across layers.
#pragma once

#include <expected>
#include <string>
#include <utility>

namespace morvane {

// A failure's message text, exactly as the user will read it.
struct Error {
  std::string message;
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
