// The desktop shell: a native frameless window whose web view shows the
// interface from files carried inside the program and carries the bridge.
// One implementation per platform (gtk_shell.cpp for Linux); the program's
// entry sees only this seam.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/bridge.hpp"
#include "app/shell.hpp"
#include "app/ui_assets.hpp"
#include "base/result.hpp"

namespace morvane::desktop {

// Defaults: the program's window.
struct ShellOptions {
  std::string title = "Morvane";
  // The program's id on the desktop: its entry's name (ID.desktop), its
  // icon's name in the icon theme, the window's class on X11 and its app id
  // on Wayland, by which the desktop matches the window with the entry.
  std::string app_id = "org.morvane.Morvane";
  int width = 1280;  // at start
  int height = 768;
  int min_width = 1024;
  int min_height = 720;
  // The window's and the web view's background; alpha from 0 to 1.
  uint8_t red = 249, green = 250, blue = 252;
  double alpha = 1;

  // The page's files by path relative to the root ("index.html",
  // "assets/index.js"). Called on the shell's UI thread.
  std::function<std::optional<ui::Asset>(std::string_view path)> find_asset;
  // Answers one bridge call of the page. Each call runs on a thread of its
  // own; calls overlap.
  std::function<BridgeAnswer(std::string_view method, std::string_view args_json)> call;
  // Run once on a thread of their own as soon as the window exists.
  std::function<void(const ShellContext&)> on_startup;
  // Run on the thread of Run once the window has closed, before Run returns.
  std::function<void(const ShellContext&)> on_shutdown;
};

// One window per process. Run is called once, from the program's main
// thread.
class Shell {
 public:
  virtual ~Shell() = default;
  // Opens the window, runs until it closes (the page's Quit, the window
  // system's close, SIGINT or SIGTERM), then runs on_shutdown. An error when
  // no window could be opened; no hook has run then.
  virtual Status Run(const ShellOptions& options) = 0;
  // Brings the window forward and raises `page_event` (lower-case letters
  // and '-') on the page's window as a DOM event named "morvane:EVENT".
  // Safe from any thread; called before Run, it acts once the window is
  // shown; after the window closed it does nothing.
  virtual void Present(std::string_view page_event) = 0;
};

// The shell of the platform the program was built for.
std::unique_ptr<Shell> NewPlatformShell();

}  // namespace morvane::desktop
