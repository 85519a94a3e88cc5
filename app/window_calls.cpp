/*
 * Runs a window call by name and turns the outcome into a BridgeAnswer. Name, JSON and argument
 * count are checked in that order before the window is touched; then the matching Window method
 * runs, and its value, or null, becomes the body. An exception on the way is logged and answered
 * as kError.
 */
#include "app/window_calls.hpp"

#include <exception>
#include <string>

#include <nlohmann/json.hpp>

#include "base/log.hpp"

namespace morvane {

BridgeAnswer CallWindow(Window& window, std::string_view name, std::string_view args_json) {
  using Status = BridgeAnswer::Status;
  using Json = nlohmann::ordered_json;
  try {
    // A new call must be added both here and to the chain below, whose final else takes a known
    // name that matched nothing before it as Quit.
    const bool known = name == "Environment" || name == "WindowIsFullscreen" ||
                       name == "WindowMinimise" || name == "WindowToggleMaximise" ||
                       name == "Quit";
    if (!known) return {Status::kUnknownMethod, "unknown window call: " + std::string(name)};
    // With exceptions off, malformed JSON gives a discarded value, so it is answered as
    // kBadRequest and not by the catch blocks as kError.
    Json args = Json::parse(args_json, nullptr, /*allow_exceptions=*/false);
    if (args.is_discarded() || !args.is_array()) {
      return {Status::kBadRequest, "arguments must be a JSON array"};
    }
    if (!args.empty()) {
      return {Status::kBadRequest,
              std::string(name) + " takes 0 arguments, got " + std::to_string(args.size())};
    }
    if (name == "Environment") {
      Window::Environment env = window.GetEnvironment();
      Json j;
      j["buildType"] = env.build_type;
      j["platform"] = env.platform;
      j["arch"] = env.arch;
      return {Status::kResult, j.dump()};
    }
    if (name == "WindowIsFullscreen") return {Status::kResult, window.IsFullscreen() ? "true" : "false"};
    if (name == "WindowMinimise") {
      window.Minimise();
    } else if (name == "WindowToggleMaximise") {
      window.ToggleMaximise();
    } else {
      window.Quit();
    }
    return {Status::kResult, "null"};
  } catch (const std::exception& e) {
    log::Error("unexpected failure in a window call", {{"method", name}, {"error", e.what()}});
    return {Status::kError, std::string("internal error: ") + e.what()};
  } catch (...) {
    log::Error("unexpected failure in a window call", {{"method", name}, {"error", "unknown exception"}});
    return {Status::kError, "internal error"};
  }
}

}  // namespace morvane
