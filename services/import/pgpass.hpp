// libpq's password file (~/.pgpass): one line per server, account and
// database, "host:port:database:user:password", each field "*" for any,
// ":" and "\" escaped with "\".
#pragma once

#include <string_view>

#include "services/import/found_connections.hpp"

namespace morvane::import {

// A PostgreSQL connection for each line that names an account: "*" as the
// host is localhost, as the port 5432, as the database postgres; a line
// with "*" as the user, or with too few fields or a bad port, is skipped
// with a warning naming it.
FoundConnections ReadPgpass(std::string_view text);

}  // namespace morvane::import
