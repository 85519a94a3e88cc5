// The page's window calls (Environment, WindowIsFullscreen, WindowMinimise,
// WindowToggleMaximise, Quit), answered the same way by every shell: a JSON
// array of arguments in, the bridge's kind of answer out.
#pragma once

#include <string_view>

#include "app/bridge.hpp"
#include "app/shell.hpp"

namespace morvane {

// Environment answers {"buildType", "platform", "arch"}, WindowIsFullscreen
// a boolean, the others null. None takes arguments. Never throws.
BridgeAnswer CallWindow(Window& window, std::string_view name, std::string_view args_json);

}  // namespace morvane
