// The schema history of the local store: SQL files carried inside the
// program, applied in name order. The file at position k (from 1) brings
// the database to version k. The number in a file's name is not read.
//
// The version is written twice: to SQLite's schema cookie (PRAGMA
// schema_version), which every earlier release reads, and to PRAGMA
// user_version, which SQLite itself never changes. The cookie alone cannot
// be trusted once written: SQLite adds to it on its own (VACUUM, any schema
// change), which would skip migrations or pass for a newer release. A store
// whose user_version is 0 predates this and is read by its cookie.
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

// The store's version as RunMigrations reads it.
struct StoreVersion {
  int64_t version = 0;
  bool stamped = false;  // read from user_version, not the cookie
};
Result<StoreVersion> ReadSchemaVersion(db::Pool& db);

// Refuses a store stamped with a version beyond the `known` migrations: it
// was written by a newer release, and running on it could lose what that
// release stored. A cookie alone proves nothing (see above).
Status CheckNotNewer(const StoreVersion& found, size_t known);

// Applies, in name order, every migration whose position is above the
// database's version, each in a transaction of its own with the version
// bump: a failing file leaves nothing of itself applied and the version at
// the last committed file. A store from a newer release is refused
// (CheckNotNewer) and left as it is. Errors are SQLite's messages
// unchanged.
Status RunMigrations(db::Pool& db, std::vector<Migration> migrations);

}  // namespace morvane::store
