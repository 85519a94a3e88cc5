#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/model/database.hpp"

namespace morvane {

// What the engine answers for a session it opened: the session, its pool
// and active database, and, from Connect only, the server's databases and
// the tables of the configuration's database. The application answers it
// to the interface inside its ConnectResult.
struct OpenedSession {
  std::string session_id;
  std::string pool_key;
  std::string database;
  std::optional<std::vector<Database>> databases;  // null when never filled
  std::map<std::string, std::vector<Table>> tables;
};

}  // namespace morvane
