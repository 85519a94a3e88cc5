// Quoting of names and texts inside the SQL the program builds, so that no
// name or text can end its quotes early.
#pragma once

#include <string>
#include <string_view>

#include "dbal/pool.hpp"

namespace morvane {

// The name between the kind's identifier quotes (backticks for MySQL, double
// quotes otherwise), with that quote character doubled inside it:
// QuoteIdentifier(kMysql, "a`b") is "`a``b`".
std::string QuoteIdentifier(db::DriverKind kind, std::string_view name);

// The text between single quotes with each single quote doubled; for MySQL
// each backslash is doubled too, because MySQL reads a backslash inside a
// string as an escape: QuoteLiteral(kPostgres, "it's") is "'it''s'".
std::string QuoteLiteral(db::DriverKind kind, std::string_view text);

}  // namespace morvane
