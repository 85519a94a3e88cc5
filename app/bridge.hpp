// The bridge: every public method of App callable by name with a JSON array
// of arguments. Decoding, dispatch and encoding live here once; the shells
// only carry the texts. Safe to call from many threads at once (each shell
// runs every call on a thread of its own).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace morvane {

class App;

struct BridgeAnswer {
  enum class Status {
    kResult,         // `body` is the result's JSON text ("null" for none)
    kError,          // `body` is the service's error text, unchanged
    kBadRequest,     // not a JSON array, wrong count or undecodable: `body` says why
    kUnknownMethod,  // no such method
  };
  Status status;
  std::string body;
};

// What a call's arguments may hold once decoded: nesting and values (every
// number, text, list and record counts one). Past either the call answers
// kRequestTooLarge as a bad request, before the arguments are built.
inline constexpr size_t kMaxArgumentDepth = 64;
inline constexpr size_t kMaxArgumentValues = 10'000'000;
inline constexpr const char* kRequestTooLarge = "request too large";

class Bridge {
 public:
  explicit Bridge(App& app);
  // Never throws and never ends the process.
  BridgeAnswer Call(std::string_view method, std::string_view args_json);
  // Decodes the arguments as Call does without entering the method: the
  // refusal Call would answer, or a result of "null" (for fuzzing).
  static BridgeAnswer CheckArguments(std::string_view method, std::string_view args_json);

 private:
  static BridgeAnswer Dispatch(App* app, std::string_view method, std::string_view args_json);
  App& app_;
};

}  // namespace morvane
