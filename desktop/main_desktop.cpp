// The desktop program: builds App, then shows the interface in a native
// window until the window closes. One program per application-data folder:
// a later start hands its files to the running one and ends.
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/app.hpp"
#include "app/bridge.hpp"
#include "app/ui_assets.hpp"
#include "base/crash_log.hpp"
#include "base/log.hpp"
#include "desktop/shell.hpp"
#include "desktop/single_instance.hpp"
#include "helpers/app_data.hpp"
#include "helpers/app_data_lock.hpp"

namespace {

using namespace morvane;

constexpr char kUsage[] =
    "Usage: morvane [FILE...]\n"
    "A desktop client for MySQL/MariaDB, PostgreSQL and SQLite.\n"
    "\n"
    "Each FILE, an SQLite database (.sqlite, .sqlite3, .db, or any file with\n"
    "SQLite's header), opens as a connection showing its tables. While Morvane\n"
    "runs, a second start hands its files to the open window.\n"
    "\n"
    "  -h, --help     show this help and end\n"
    "  -v, --version  show the version and end\n"
    "\n"
    "The log is written to $XDG_STATE_HOME/morvane/morvane.log\n"
    "(~/.local/state/morvane/ by default).\n";

struct Arguments {
  bool help = false;
  bool version = false;
  std::vector<std::string> files;  // absolute
  std::string unknown;             // the first option not understood
};

Arguments Parse(int argc, char** argv) {
  Arguments a;
  bool options_end = false;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (!options_end && arg == "--") {
      options_end = true;
    } else if (!options_end && (arg == "-h" || arg == "--help")) {
      a.help = true;
    } else if (!options_end && (arg == "-v" || arg == "--version")) {
      a.version = true;
    } else if (!options_end && arg.starts_with('-') && arg != "-") {
      if (a.unknown.empty()) a.unknown = std::string(arg);
    } else {
      // Relative to where the program was started, which the running
      // program that may receive it does not know.
      std::error_code ec;
      auto absolute = std::filesystem::absolute(std::filesystem::path(arg), ec);
      a.files.push_back(ec ? std::string(arg) : absolute.lexically_normal().string());
    }
  }
  return a;
}

// The log's file, when the state folder can be had: without it the program
// still runs, logging to standard error.
void OpenLogFile() {
  auto dir = helpers::GetLogDir();
  if (!dir) {
    log::Error("cannot write the log file", {{"error", dir.error().message}});
    return;
  }
  if (auto opened = log::OpenFile(*dir / "morvane.log"); !opened) {
    log::Error("cannot write the log file", {{"error", opened.error().message}});
  }
}

}  // namespace

int main(int argc, char** argv) {
  const Arguments args = Parse(argc, argv);
  if (!args.unknown.empty()) {
    std::cerr << "morvane: unknown option " << args.unknown << "\n" << kUsage;
    return 2;
  }
  if (args.help) {
    std::cout << kUsage;
    return 0;
  }
  if (args.version) {
    std::cout << "morvane " << MORVANE_VERSION << '\n';
    return 0;
  }

  OpenLogFile();
  log::InstallCrashLogging();
  log::Info("Morvane starting", {{"version", MORVANE_VERSION}, {"files", args.files.size()}});

  auto app_data = helpers::GetAppDataDir();
  if (!app_data) {
    log::Error("Failed to initialize database", {{"error", app_data.error().message}});
    std::cerr << "Failed to initialize database: " << app_data.error().message << '\n';
    return 0;
  }
  // The folder is this program's, or its files go to the one that has it.
  auto lock = helpers::AppDataLock::Acquire(*app_data, "morvane");
  if (lock && !lock->acquired()) {
    const auto& holder = *lock->held_by();
    if (holder.program == "morvane") {
      if (auto sent = desktop::SendToRunning(*app_data, args.files); sent) {
        log::Info("handed the files to the running program", {{"pid", holder.pid}});
        return 0;
      } else {
        const std::string message = "Morvane is already running (process " + std::to_string(holder.pid) +
                                    ") but does not answer: " + sent.error().message;
        log::Error("cannot hand the files to the running program", {{"error", message}});
        std::cerr << "Error: " << message << '\n';
        return 1;
      }
    }
    const std::string message = helpers::AppDataLock::InUseMessage(*app_data, holder);
    log::Error("cannot start", {{"error", message}});
    std::cerr << "Error: " << message << '\n';
    return 1;
  }
  if (!lock) {
    // A folder that takes no lock file (read-only) will fail below with the
    // store's own message; the program runs single.
    log::Error("cannot lock the application-data folder", {{"error", lock.error().message}});
  }

  auto app = BuildApp();
  if (!app) {
    log::Error("Failed to initialize database", {{"error", app.error().message}});
    std::cerr << "Failed to initialize database: " << app.error().message << '\n';
    return 0;
  }
  (*app)->QueueOpenFiles(args.files);
  Bridge bridge(**app);

  // Never destroyed: calls still running may use its dialogs and window.
  std::unique_ptr<desktop::Shell> shell = desktop::NewPlatformShell();

  std::unique_ptr<desktop::InstanceServer> instance;
  if (lock) {
    auto listening = desktop::InstanceServer::Listen(
        *app_data, [&app = **app, &shell = *shell](std::vector<std::string> paths) {
          app.QueueOpenFiles(std::move(paths));
          shell.Present("open-files");
        });
    if (listening) {
      instance = std::move(*listening);
    } else {
      log::Error("later starts cannot reach this program", {{"error", listening.error().message}});
    }
  }

  desktop::ShellOptions options;  // the window as it is by default
  options.find_asset = ui::FindAsset;
  options.call = [&bridge](std::string_view method, std::string_view args) {
    return bridge.Call(method, args);
  };
  options.on_startup = [&app = **app](const ShellContext& ctx) { app.startup(ctx); };
  options.on_shutdown = [&app = **app](const ShellContext& ctx) { app.shutdown(ctx); };

  Status run = shell->Run(options);
  if (!run) {
    log::Error("Error", {{"error", run.error().message}});
    std::cerr << "Error: " << run.error().message << '\n';
  }
  instance.reset();  // no later start may reach a program that is ending
  std::cout.flush();
  std::cerr.flush();
  // Calls still running are not waited for, and nothing is torn down under
  // them.
  std::_Exit(0);
}
