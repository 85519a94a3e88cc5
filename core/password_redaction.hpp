// Statements that set a password, made fit to keep: the history stores them
// with each password literal replaced by '***'. The statement that runs is
// the one typed; only the kept copy changes.
#pragma once

#include <string>
#include <string_view>

namespace morvane {

// The script with the password literals of CREATE/ALTER USER or ROLE
// (IDENTIFIED BY '...', [ENCRYPTED] PASSWORD '...', PASSWORD('...')), SET
// PASSWORD and GRANT ... IDENTIFIED BY replaced by '***'; every other byte
// unchanged. A literal that cannot be told apart from a password in such a
// statement is replaced too: the kept copy errs on the side of hiding.
std::string RedactPasswords(std::string_view script);

}  // namespace morvane
