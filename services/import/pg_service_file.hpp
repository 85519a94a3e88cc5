// libpq's connection service file (~/.pg_service.conf): "[name]" sections
// of "keyword=value" lines, "#" comments.
#pragma once

#include <string_view>

#include "services/import/found_connections.hpp"

namespace morvane::import {

// A PostgreSQL connection per service, from host, port, dbname, user,
// password, sslmode, sslrootcert, sslcert and sslkey (libpq's defaults for
// what a service leaves out: localhost, 5432, the user's name as the
// database). Keywords the dialog has no field for are named in a warning;
// a line that is neither a section nor a setting, or a bad port or sslmode,
// is a warning naming its line (a service with a bad value is skipped).
FoundConnections ReadPgServiceFile(std::string_view text);

}  // namespace morvane::import
