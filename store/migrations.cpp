#include "store/migrations.hpp"

#include <algorithm>

#include "base/log.hpp"
#include "store/cells.hpp"

namespace morvane::store {

Status RunMigrations(db::Pool& db, std::vector<Migration> migrations) {
  const db::CancelToken ctx;
  int64_t version = 0;
  {
    auto rows = db.Query(ctx, "PRAGMA schema_version");
    if (!rows) return std::unexpected(rows.error());
    if (rows->Next()) {
      auto v = cells::Int(rows->Get(0), "schema_version");
      if (!v) return std::unexpected(v.error());
      version = *v;
    }
    if (auto err = rows->Err()) return std::unexpected(*err);
  }  // the cursor gives the only connection back
  log::Info("current database schema version", {{"version", version}});

  std::stable_sort(migrations.begin(), migrations.end(),
                   [](const Migration& a, const Migration& b) { return a.name < b.name; });
  for (size_t i = 0; i < migrations.size(); ++i) {
    const int64_t target = static_cast<int64_t>(i) + 1;
    if (version >= target) continue;
    auto tx = db.Begin(ctx);
    if (!tx) return std::unexpected(tx.error());
    if (auto r = tx->Exec(ctx, migrations[i].sql); !r) {
      (void)tx->Rollback();
      return std::unexpected(r.error());
    }
    if (auto r = tx->Exec(ctx, "PRAGMA schema_version = " + std::to_string(target)); !r) {
      (void)tx->Rollback();
      return std::unexpected(r.error());
    }
    if (auto r = tx->Commit(); !r) return r;
    log::Info("migrated database to version", {{"version", target}});
  }

  if (migrations.empty()) {
    log::Info("no migration files found, skipping migration");
  } else {
    log::Info("database is up to date with latest schema version", {{"version", version}});
  }
  return {};
}

}  // namespace morvane::store
