#include "store/migrations.hpp"

#include <algorithm>
#include <optional>
#include <set>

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

namespace {

constexpr std::string_view kAppliedTable =
    "CREATE TABLE IF NOT EXISTS schema_migrations (name TEXT PRIMARY KEY)";

// The names of the files applied to the store, or nullopt for a store made
// before they were recorded (its version then counts the first files).
Result<std::optional<std::set<std::string>>> AppliedNames(db::Pool& db) {
  const db::CancelToken ctx;
  int64_t tables = 0;
  {
    // The cursor holds the store's one connection until it goes.
    auto exists = db.Query(
        ctx, "SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name = 'schema_migrations'");
    if (!exists) return std::unexpected(exists.error());
    if (exists->Next()) {
      auto n = cells::Int(exists->Get(0), "count");
      if (!n) return std::unexpected(n.error());
      tables = *n;
    }
    if (auto err = exists->Err()) return std::unexpected(*err);
  }
  if (tables == 0) return std::optional<std::set<std::string>>{};

  auto rows = db.Query(ctx, "SELECT name FROM schema_migrations");
  if (!rows) return std::unexpected(rows.error());
  std::set<std::string> names;
  while (rows->Next()) {
    auto name = cells::Text(rows->Get(0), "name");
    if (!name) return std::unexpected(name.error());
    names.insert(std::move(*name));
  }
  if (auto err = rows->Err()) return std::unexpected(*err);
  return std::optional<std::set<std::string>>(std::move(names));
}

// Creates the record of applied files when it is missing and adds `names`.
Status Record(db::Tx& tx, const std::vector<std::string>& names) {
  const db::CancelToken ctx;
  if (auto r = tx.Exec(ctx, kAppliedTable); !r) return std::unexpected(r.error());
  for (const std::string& name : names) {
    const db::Param arg{name};
    if (auto r = tx.Exec(ctx, "INSERT OR IGNORE INTO schema_migrations (name) VALUES (?)", {&arg, 1});
        !r) {
      return std::unexpected(r.error());
    }
  }
  return {};
}

}  // namespace

Status RunMigrations(db::Pool& db, std::vector<Migration> migrations) {
  const db::CancelToken ctx;
  auto found = ReadSchemaVersion(db);
  if (!found) return std::unexpected(found.error());
  const int64_t version = found->version;
  log::Info("current database schema version", {{"version", version}});
  if (auto newer = CheckNotNewer(*found, migrations.size()); !newer) return newer;

  std::stable_sort(migrations.begin(), migrations.end(),
                   [](const Migration& a, const Migration& b) { return a.name < b.name; });
  auto recorded = AppliedNames(db);
  if (!recorded) return std::unexpected(recorded.error());

  // Files are known by name: one added between files a store already has
  // (numbers are handed out ahead, files land in any order) still runs, and
  // none runs twice. A store from before the names were kept has the first
  // `version` files.
  std::set<std::string> applied;
  if (*recorded) {
    applied = **recorded;
    for (const std::string& name : applied) {
      const bool known = std::any_of(migrations.begin(), migrations.end(),
                                     [&](const Migration& m) { return m.name == name; });
      if (!known) {
        return Fail("morvane.db was written by a newer version of Morvane (it has the change " + name +
                    ", which this version does not know); it was left unchanged: run that version "
                    "or a newer one");
      }
    }
  } else {
    for (size_t i = 0; i < migrations.size() && static_cast<int64_t>(i) < version; ++i) {
      applied.insert(migrations[i].name);
    }
  }
  // Names still to write into the record, with the next file applied.
  std::vector<std::string> unrecorded;
  if (!*recorded) unrecorded.assign(applied.begin(), applied.end());

  auto count = static_cast<int64_t>(applied.size());
  bool changed = false;
  for (const Migration& m : migrations) {
    if (applied.count(m.name) != 0) continue;
    auto tx = db.Begin(ctx);
    if (!tx) return std::unexpected(tx.error());
    if (auto r = tx->Exec(ctx, m.sql); !r) {
      (void)tx->Rollback();
      return std::unexpected(r.error());
    }
    unrecorded.push_back(m.name);
    const int64_t target = count + 1;
    const std::string stamp = "PRAGMA schema_version = " + std::to_string(target) +
                              "; PRAGMA user_version = " + std::to_string(target);
    Status done = Record(*tx, unrecorded);
    if (done) {
      if (auto r = tx->Exec(ctx, stamp); !r) done = std::unexpected(r.error());
    }
    if (!done) {
      (void)tx->Rollback();
      return done;
    }
    if (auto r = tx->Commit(); !r) return r;
    unrecorded.clear();
    applied.insert(m.name);
    count = target;
    changed = true;
    log::Info("migrated database to version", {{"version", target}});
  }
  // A store of an earlier release that is up to date gets the stamp and the
  // record too, so that a later cookie change cannot pass for a version and
  // a file added later in between is found. One whose cookie is beyond the
  // files (made by other means) is left alone.
  const auto known = static_cast<int64_t>(migrations.size());
  if (!changed && !*recorded && known > 0 && version == known) {
    auto tx = db.Begin(ctx);
    if (!tx) return std::unexpected(tx.error());
    Status done = Record(*tx, unrecorded);
    if (done) {
      if (auto r = tx->Exec(ctx, "PRAGMA schema_version = " + std::to_string(known) +
                                     "; PRAGMA user_version = " + std::to_string(known));
          !r) {
        done = std::unexpected(r.error());
      }
    }
    if (!done) {
      (void)tx->Rollback();
      return done;
    }
    if (auto r = tx->Commit(); !r) return r;
  }

  if (migrations.empty()) {
    log::Info("no migration files found, skipping migration");
  } else {
    log::Info("database is up to date with latest schema version", {{"version", version}});
  }
  return {};
}

}  // namespace morvane::store
