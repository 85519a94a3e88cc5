/*
 * Resolves the program's per-user folders from environment variables and prepares them for use.
 * GetAppDataDir takes its base from UserConfigDir, creates the folder through MakeFolders and then
 * runs MakePrivate each time, so a folder that already existed is tightened too. GetLogDir finds
 * its own base and only creates the folder. Lookup and creation failures come back as Result
 * errors, while MakePrivate reports nothing.
 */
#include "helpers/app_data.hpp"

#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include "helpers/files.hpp"

namespace morvane::helpers {
namespace {

// getenv gives null for an unset name, and a std::string cannot be built from null. Unset and
// empty therefore look the same to callers.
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
    // A relative value is an error, not a reason to fall back to $HOME.
    if (!std::filesystem::path(dir).is_absolute()) return Fail("path in $XDG_CONFIG_HOME is relative");
    return std::filesystem::path(dir);
  }
  std::string home = Env("HOME");
  if (home.empty()) return Fail("neither $XDG_CONFIG_HOME nor $HOME are defined");
  return std::filesystem::path(home) / ".config";
#endif
}

void MakePrivate(const std::filesystem::path& dir) {
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return;
  // Bits are only taken away: 0755 & 077 is 055, so the folder becomes 0700, while 0555 would
  // become 0500.
  if ((st.st_mode & 077) != 0) ::chmod(dir.c_str(), st.st_mode & 0700);
  std::error_code ec;
  // With ec, a folder that cannot be opened gives an empty loop instead of an exception.
  for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
    struct stat file {};
    // Links are left alone: chmod would change what they point to.
    if (::lstat(entry.path().c_str(), &file) != 0 || !S_ISREG(file.st_mode)) continue;
    // The mask drops execute bits as well, so 0755 becomes 0600; a file at 0700 has no bits in 077
    // and is skipped.
    if ((file.st_mode & 077) != 0) ::chmod(entry.path().c_str(), file.st_mode & 0600);
  }
  // A write killed before its rename; a few seconds old at least, so that
  // another running copy of the program keeps the one it is writing.
  RemoveLeftoverTemporaries(dir, std::chrono::seconds(10));
}

Result<std::filesystem::path> GetLogDir() {
#if defined(_WIN32)
  std::string base = Env("LOCALAPPDATA");
  if (base.empty()) return Fail("%LocalAppData% is not defined");
  std::filesystem::path dir = std::filesystem::path(base) / "Morvane" / "logs";
#elif defined(__APPLE__)
  std::string home = Env("HOME");
  if (home.empty()) return Fail("$HOME is not defined");
  std::filesystem::path dir = std::filesystem::path(home) / "Library" / "Logs" / "Morvane";
#else
  std::filesystem::path dir;
  if (std::string state = Env("XDG_STATE_HOME"); !state.empty()) {
    if (!std::filesystem::path(state).is_absolute()) return Fail("path in $XDG_STATE_HOME is relative");
    dir = std::filesystem::path(state) / "morvane";
  } else {
    std::string home = Env("HOME");
    if (home.empty()) return Fail("neither $XDG_STATE_HOME nor $HOME are defined");
    dir = std::filesystem::path(home) / ".local" / "state" / "morvane";
  }
#endif
  // The mode applies to folders made here; an existing log folder keeps its permissions.
  if (auto made = MakeFolders(dir, 0700); !made) return std::unexpected(made.error());
  return dir;
}

Result<std::filesystem::path> GetAppDataDir() {
  auto config = UserConfigDir();
  if (!config) return config;
  std::filesystem::path dir = *config / "Morvane";
  if (auto made = MakeFolders(dir, 0700); !made) return std::unexpected(made.error());
  MakePrivate(dir);
  return dir;
}

}  // namespace morvane::helpers
