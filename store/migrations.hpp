// The schema history of the local store: SQL files carried inside the
// program, applied in name order. The file at position k (from 1) brings
// the database to version k; the version is SQLite's schema cookie
// (PRAGMA schema_version). The number in a file's name is not read.
#pragma once

#include <string>
#include <vector>

#include "base/result.hpp"
#include "dbal/pool.hpp"

namespace morvane::store {

struct Migration {
  std::string name;  // file name, e.g. "001_init.sql"
  std::string sql;   // whole text; may hold several statements
};

// migrations/*.sql as built into the program, sorted by name in byte order.
const std::vector<Migration>& EmbeddedMigrations();

// Applies, in name order, every migration whose position is above the
// database's version, each in a transaction of its own with the version
// bump: a failing file leaves nothing of itself applied and the version at
// the last committed file. Errors are SQLite's messages unchanged.
Status RunMigrations(db::Pool& db, std::vector<Migration> migrations);

}  // namespace morvane::store
