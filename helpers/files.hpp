// Folders, whole-file reads and writes with the system's error texts, in the form
// "<operation> <path>: <cause>" ("open /x/settings.json: permission denied").
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "base/result.hpp"

namespace morvane::helpers {

// The system's message for ec, in lower case ("no such file or directory").
std::string ErrorText(std::error_code ec);

Error FsError(std::string_view op, const std::filesystem::path& path, std::error_code ec);

// The whole file. When modified is given, it receives the file's last
// modification time, taken from the open file at no extra lookup.
Result<std::string> ReadFile(const std::filesystem::path& path,
                             std::chrono::sys_time<std::chrono::nanoseconds>* modified = nullptr);

// Creates or truncates path (new files get `mode` less the umask) and
// writes data.
Status WriteFile(const std::filesystem::path& path, std::string_view data, unsigned mode = 0644);

enum class ExistingFile {
  kReplace,  // the new file has `mode` less the umask; a link is replaced
  kKeep,     // an existing file keeps its permissions, a link its target
};

// Writes data to a new hidden temporary file beside path, flushes it to
// disk and renames it over path, so a reader (or the next start after a
// crash) sees the old or the new text, never a part.
Status WriteFileAtomic(const std::filesystem::path& path, std::string_view data,
                       unsigned mode = 0644, ExistingFile existing = ExistingFile::kReplace);

// Whether a file name is one of WriteFileAtomic's temporaries
// (".settings.json.1a2b3c4d.tmp", or the older "settings.json.1a2b3c4d.tmp").
bool IsTemporaryName(std::string_view name);

// Removes the temporaries that a killed writer left directly in dir (not
// in sub-folders), those last changed more than `age` ago so that a write
// in progress keeps its own. Failures are ignored.
void RemoveLeftoverTemporaries(const std::filesystem::path& dir, std::chrono::seconds age);

// Creates dir with missing parents (mode less the umask) when absent; an
// existing folder is used unchanged. Answers "mkdir <dir>: <cause>" on
// failure, also when dir or a parent exists as something else.
Status MakeFolders(const std::filesystem::path& dir, unsigned mode = 0777);

}  // namespace morvane::helpers
