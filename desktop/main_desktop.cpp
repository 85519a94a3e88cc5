// The desktop program: builds App, then shows the interface in a native
// window until the window closes.
#include <cstdlib>
#include <iostream>
#include <memory>

#include "app/app.hpp"
#include "app/bridge.hpp"
#include "app/ui_assets.hpp"
#include "desktop/shell.hpp"

int main() {
  using namespace morvane;

  auto app = BuildApp();
  if (!app) {
    std::cerr << "Failed to initialize database: " << app.error().message << '\n';
    return 0;
  }
  Bridge bridge(**app);

  desktop::ShellOptions options;  // the window as it is by default
  options.find_asset = ui::FindAsset;
  options.call = [&bridge](std::string_view method, std::string_view args) {
    return bridge.Call(method, args);
  };
  options.on_startup = [&app = **app](const ShellContext& ctx) { app.startup(ctx); };
  options.on_shutdown = [&app = **app](const ShellContext& ctx) { app.shutdown(ctx); };

  // Never destroyed: calls still running may use its dialogs and window.
  std::unique_ptr<desktop::Shell> shell = desktop::NewPlatformShell();
  Status run = shell->Run(options);
  if (!run) std::cerr << "Error: " << run.error().message << '\n';
  std::cout.flush();
  std::cerr.flush();
  // Calls still running are not waited for, and nothing is torn down under
  // them.
  std::_Exit(0);
}
