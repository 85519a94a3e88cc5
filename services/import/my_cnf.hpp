// MySQL and MariaDB option files (~/.my.cnf): "[group]" sections of
// "option=value" lines, values optionally quoted, "#" and ";" comments.
#pragma once

#include <string_view>

#include "services/import/found_connections.hpp"

namespace morvane::import {

// A MySQL connection for the groups every client reads ([client],
// [client-server], [client-mariadb], merged in file order), and one for
// each other group whose name begins with "client" ([client_prod], as
// --defaults-group-suffix reads it), which starts from those. Taken: user,
// password, host, port, socket (as the host, where the host is localhost
// or none), database, ssl, ssl-mode, ssl-ca, ssl-cert, ssl-key and
// ssl-verify-server-cert; other groups ([mysql], [mysqld]) are not read.
// !include lines are not followed (a warning says so), and options the
// dialog has no field for are named.
FoundConnections ReadMyCnf(std::string_view text);

}  // namespace morvane::import
