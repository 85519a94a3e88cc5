// The script the shell injects into the interface's page before any of the
// page's own scripts run. It defines the bridge object the interface finds:
//
//   window.morvane.call(method, args)  -> Promise of the result's JSON value;
//                                         rejected with an Error whose
//                                         message is the error text
//   window.morvane.window.Environment(), .WindowIsFullscreen(),
//     .WindowMinimise(), .WindowToggleMaximise(), .Quit()  -> Promise
//
// and the drag region: a left press on an element whose computed style has
// `--morvane-draggable: drag` moves the window (a double press toggles
// maximise); `no-drag` on an element inside (its buttons) opts out.
//
// The script talks to the shell through the WebKit message channel named
// kPageChannel, whose handler replies to each message:
//   {kind: "call", method, args}    args: the JSON text of the argument array;
//   {kind: "window", method, args}  a window call, args "[]";
//      both answer the result's JSON text, or fail with the error text;
//   {kind: "drag"}                  start moving the window from the last
//                                   press; answers nothing.
#pragma once

#include <string_view>

namespace morvane::desktop {

inline constexpr char kPageChannel[] = "morvane";

std::string_view PageScript();

}  // namespace morvane::desktop
