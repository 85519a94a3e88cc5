// OpenSSH's host patterns: "*" matches any run of characters, "?" any one
// character, everything else itself, case-insensitively ("[" is plain).
#pragma once

#include <string_view>

namespace morvane::ssh {

bool MatchesPattern(std::string_view pattern, std::string_view text);

}  // namespace morvane::ssh
