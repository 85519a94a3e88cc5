// The local store: morvane.db in the application-data folder, opened once
// at start through the access layer's SQLite driver and shared by every
// store and service for the life of the process.
//
// The handle is a pool limited to one open (and one idle) connection, so
// uses from any thread queue for that connection and run one statement at
// a time; a transaction holds it until it ends.
#pragma once

#include <filesystem>
#include <memory>
#include <vector>

#include "base/result.hpp"
#include "dbal/pool.hpp"
#include "helpers/app_data.hpp"
#include "store/migrations.hpp"

namespace morvane::store {

using LocalDb = std::shared_ptr<db::Pool>;

// Opens (creating when absent) morvane.db in the folder that app_data_dir
// answers, sets write-ahead logging and a 5 s busy timeout, and applies
// pending migrations. Errors: the folder's error; "failed to configure
// sqlite pragmas: <cause>" when the file cannot be opened or set up; a
// store written by a newer release is refused untouched (CheckNotNewer); a
// migration's error unchanged.
Result<LocalDb> InitDatabase(const helpers::AppDataDirFn& app_data_dir = helpers::GetAppDataDir,
                             const std::vector<Migration>& migrations = EmbeddedMigrations());

}  // namespace morvane::store
