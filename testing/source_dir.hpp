// The repository's root folder, for tests that read files it carries
// (fixtures, sample scripts).
#pragma once

#include <filesystem>

namespace morvane::testing {

inline std::filesystem::path SourceDir() { return MORVANE_SOURCE_DIR; }

}  // namespace morvane::testing
