#include "helpers/app_data.hpp"

#include <cstdlib>
#include <string>

#include "helpers/files.hpp"

namespace morvane::helpers {
namespace {

std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

}  // namespace

Result<std::filesystem::path> UserConfigDir() {
#if defined(_WIN32)
  std::string dir = Env("APPDATA");
  if (dir.empty()) return Fail("%AppData% is not defined");
  return std::filesystem::path(dir);
#elif defined(__APPLE__)
  std::string home = Env("HOME");
  if (home.empty()) return Fail("$HOME is not defined");
  return std::filesystem::path(home) / "Library" / "Application Support";
#else
  std::string dir = Env("XDG_CONFIG_HOME");
  if (!dir.empty()) {
    if (!std::filesystem::path(dir).is_absolute()) return Fail("path in $XDG_CONFIG_HOME is relative");
    return std::filesystem::path(dir);
  }
  std::string home = Env("HOME");
  if (home.empty()) return Fail("neither $XDG_CONFIG_HOME nor $HOME are defined");
  return std::filesystem::path(home) / ".config";
#endif
}

Result<std::filesystem::path> GetAppDataDir() {
  auto config = UserConfigDir();
  if (!config) return config;
  std::filesystem::path dir = *config / "Morvane";
  if (auto made = MakeFolders(dir); !made) return std::unexpected(made.error());
  return dir;
}

}  // namespace morvane::helpers
