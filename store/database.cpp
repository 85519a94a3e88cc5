#include "store/database.hpp"

#include <fcntl.h>
#include <unistd.h>

#include "base/log.hpp"

namespace morvane::store {

Result<LocalDb> InitDatabase(const helpers::AppDataDirFn& app_data_dir,
                             const std::vector<Migration>& migrations) {
  auto dir = app_data_dir();
  if (!dir) return std::unexpected(dir.error());
  const std::string path = (*dir / "morvane.db").string();
  log::Info("initializing database", {{"path", path}});

  // Made here, private, before the library creates it with its own
  // rw-r--r--; its journal files take the same permissions. An empty file
  // is an empty database.
  if (int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600); fd >= 0) ::close(fd);

  db::ConnectParams params;
  params.database = path;
  auto pool = db::Pool::Open(db::DriverKind::kSqlite, params);
  // One connection for everyone: uses queue for it, statements never run in
  // parallel, and the per-connection settings below stay in force.
  pool->SetMaxOpenConns(1);
  pool->SetMaxIdleConns(1);

  // Opening is deferred to this first statement, so an unusable file or
  // folder shows here.
  if (auto r = pool->Exec(db::CancelToken(), "PRAGMA busy_timeout=5000;"); !r) {
    return Wrap("failed to configure sqlite pragmas", r.error());
  }
  // A store from a newer release is refused before anything is written to
  // it, the journal mode included.
  auto found = ReadSchemaVersion(*pool);
  if (!found) return Wrap("failed to configure sqlite pragmas", found.error());
  if (auto newer = CheckNotNewer(*found, migrations.size()); !newer) {
    return std::unexpected(newer.error());
  }
  if (auto r = pool->Exec(db::CancelToken(), "PRAGMA journal_mode=WAL;"); !r) {
    return Wrap("failed to configure sqlite pragmas", r.error());
  }
  if (auto migrated = RunMigrations(*pool, migrations); !migrated) {
    return std::unexpected(migrated.error());
  }
  log::Info("database initialized successfully");
  return pool;
}

}  // namespace morvane::store
