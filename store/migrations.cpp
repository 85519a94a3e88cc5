#include "store/migrations.hpp"

#include <algorithm>

#include "base/log.hpp"
#include "store/cells.hpp"

namespace morvane::store {

namespace {

Result<int64_t> ReadPragma(db::Pool& db, const char* name) {
  const db::CancelToken ctx;
  auto rows = db.Query(ctx, std::string("PRAGMA ") + name);
  if (!rows) return std::unexpected(rows.error());
  int64_t value = 0;
  if (rows->Next()) {
    auto v = cells::Int(rows->Get(0), name);
    if (!v) return std::unexpected(v.error());
    value = *v;
  }
  if (auto err = rows->Err()) return std::unexpected(*err);
  return value;  // the cursor gives the only connection back here
}

}  // namespace

Result<StoreVersion> ReadSchemaVersion(db::Pool& db) {
  auto user = ReadPragma(db, "user_version");
  if (!user) return std::unexpected(user.error());
  if (*user > 0) return StoreVersion{*user, true};
  auto cookie = ReadPragma(db, "schema_version");
  if (!cookie) return std::unexpected(cookie.error());
  return StoreVersion{*cookie, false};
}

Status CheckNotNewer(const StoreVersion& found, size_t known) {
  if (!found.stamped || found.version <= static_cast<int64_t>(known)) return {};
  return Fail("morvane.db was written by a newer version of Morvane (schema version " +
              std::to_string(found.version) + "; this version knows up to " +
              std::to_string(known) + "); it was left unchanged: run that version or a newer one");
}

Status RunMigrations(db::Pool& db, std::vector<Migration> migrations) {
  const db::CancelToken ctx;
  auto found = ReadSchemaVersion(db);
  if (!found) return std::unexpected(found.error());
  const int64_t version = found->version;
  log::Info("current database schema version", {{"version", version}});
  if (auto newer = CheckNotNewer(*found, migrations.size()); !newer) return newer;
  bool stamped = found->stamped;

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
    const std::string stamp = "PRAGMA schema_version = " + std::to_string(target) +
                              "; PRAGMA user_version = " + std::to_string(target);
    if (auto r = tx->Exec(ctx, stamp); !r) {
      (void)tx->Rollback();
      return std::unexpected(r.error());
    }
    if (auto r = tx->Commit(); !r) return r;
    stamped = true;
    log::Info("migrated database to version", {{"version", target}});
  }
  // A store of an earlier release that is up to date gets the stamp too,
  // so that a later cookie change cannot pass for a version. One whose
  // cookie is beyond the files (made by other means) is left alone.
  const auto known = static_cast<int64_t>(migrations.size());
  if (!stamped && known > 0 && version == known) {
    if (auto r = db.Exec(ctx, "PRAGMA user_version = " + std::to_string(known)); !r) {
      return std::unexpected(r.error());
    }
  }

  if (migrations.empty()) {
    log::Info("no migration files found, skipping migration");
  } else {
    log::Info("database is up to date with latest schema version", {{"version", version}});
  }
  return {};
}

}  // namespace morvane::store
