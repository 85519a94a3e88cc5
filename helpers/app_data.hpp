// The application-data folder: the user's per-user configuration folder
// joined with "Morvane". It holds morvane.db and settings.json.
#pragma once

#include <filesystem>
#include <functional>

#include "base/result.hpp"

namespace morvane::helpers {

// Where the application-data folder comes from; GetAppDataDir in the
// program, a temporary folder in tests.
using AppDataDirFn = std::function<Result<std::filesystem::path>()>;

// The system's per-user configuration folder: on Linux $XDG_CONFIG_HOME
// (absolute), else ~/.config; on macOS ~/Library/Application Support; on
// Windows the roaming application-data folder (%APPDATA%).
Result<std::filesystem::path> UserConfigDir();

// UserConfigDir() joined with "Morvane", created with missing parents
// (rwx------) when absent and made private (MakePrivate). Errors are the
// system's text.
Result<std::filesystem::path> GetAppDataDir();

// Where the desktop program writes its log: $XDG_STATE_HOME/morvane
// (absolute), else ~/.local/state/morvane on Linux; the platform's own
// place elsewhere. Created rwx------ with missing parents.
Result<std::filesystem::path> GetLogDir();

// The folder holds connection details and query history: it becomes
// rwx------ and the files directly in it rw------- when others could read
// them, and temporaries left by a killed write are removed. Failures are
// ignored.
void MakePrivate(const std::filesystem::path& dir);

}  // namespace morvane::helpers
