// The bridge's decoding of a call's arguments on any bytes: it never
// crashes and never fails other than with a refusal (an unknown method or
// undecodable arguments); no method is entered. Input: the method's name,
// a NUL byte, then the arguments' JSON text (without a NUL, the whole
// input is the arguments of RunQuery).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "app/bridge.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const size_t nul = input.find('\0');
  const std::string_view method = nul == std::string_view::npos ? "RunQuery" : input.substr(0, nul);
  const std::string_view args = nul == std::string_view::npos ? input : input.substr(nul + 1);
  const morvane::BridgeAnswer answer = morvane::Bridge::CheckArguments(method, args);
  if (answer.status == morvane::BridgeAnswer::Status::kError) std::abort();
  if (answer.status == morvane::BridgeAnswer::Status::kResult && answer.body != "null") std::abort();
  return 0;
}
