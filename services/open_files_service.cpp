/*
 * Checks files by their content and turns each into a stored connection, reusing one that already
 * points at the same file. Paths wait in a list under a mutex until they are taken. Opening is a
 * separate step that doesn't touch the list: it resolves the path, checks the file, searches the
 * listed connections and only then stores a new record. Both the search and the record use the
 * resolved path, which is what makes a second opening find the first.
 */
#include "services/open_files_service.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>

#include "base/log.hpp"
#include "base/uuid.hpp"
#include "helpers/fd.hpp"
#include "helpers/files.hpp"

namespace morvane::services {
namespace {

namespace fs = std::filesystem;

// The first 16 bytes of every SQLite database file.
constexpr std::string_view kHeader{"SQLite format 3\0", 16};

bool IsSqliteDriver(std::string_view driver) { return driver == "sqlite" || driver == "sqlite3"; }

// The cast to unsigned char is needed because tolower is undefined for negative values, which
// bytes of non-ASCII names can be.
std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

}  // namespace

Status CheckSqliteFile(const fs::path& path) {
  helpers::Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) {
    return Fail("cannot open " + path.string() + ": " +
                helpers::ErrorText(std::error_code(errno, std::generic_category())));
  }
  struct stat st {};
  // A folder can be opened for reading, so it gets this far and is refused here. Asking the
  // descriptor rather than the path means the type, size and header all describe the same open
  // file.
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return Fail("not a SQLite database: " + path.string());
  if (st.st_size == 0) {
    // SQLite takes an empty file as an empty database; only one named as
    // a database is taken for one.
    const std::string ext = Lower(path.extension().string());
    // Lower-casing first means "Shop.DB" counts as well.
    if (ext == ".sqlite" || ext == ".sqlite3" || ext == ".db") return {};
    return Fail("not a SQLite database: " + path.string());
  }
  char head[16];
  ssize_t n = ::pread(fd.get(), head, sizeof head, 0);
  // The length is compared first, so a file of 6 bytes is refused without reading the part of head
  // that was never filled.
  if (n != static_cast<ssize_t>(sizeof head) || std::string_view(head, sizeof head) != kHeader) {
    return Fail("not a SQLite database: " + path.string());
  }
  return {};
}

void OpenFilesService::Queue(std::vector<std::string> paths) {
  std::lock_guard lock(mu_);
  for (std::string& p : paths) queued_.push_back(std::move(p));
}

std::vector<std::string> OpenFilesService::Take() {
  std::lock_guard lock(mu_);
  // The swap happens under the lock, so a path queued at the same time lands either in this answer
  // or in the next one, and none is handed out twice.
  return std::exchange(queued_, {});
}

Result<models::Connection> OpenFilesService::OpenDatabaseFile(const std::string& path,
                                                              const std::string& workspace_id) {
  const fs::path given(path);
  // A relative path would be resolved against this process's working directory, which need not be
  // the one the caller meant.
  if (!given.is_absolute()) return Logged("failed to open database file", Error{"the path must be absolute: " + path});
  std::error_code ec;
  // One file, one connection, whichever link or spelling reached it.
  const fs::path file = fs::canonical(given, ec);
  // canonical needs the file to exist, so a missing file or a dangling link ends here, with the
  // path as it was given.
  if (ec) return Logged("failed to open database file", Error{"cannot open " + path + ": " + helpers::ErrorText(ec)});
  if (auto ok = CheckSqliteFile(file); !ok) return Logged("failed to open database file", ok.error());

  auto listed = connections_.GetAll(workspace_id);
  if (!listed) return Logged("failed to open database file", listed.error());
  for (const models::Connection& c : *listed) {
    // This is a plain text comparison. It matches records stored below because they hold the
    // canonical path too.
    if (IsSqliteDriver(c.driver) && c.db == file.string()) {
      log::Info("database file opened", {{"path", file.string()}, {"connectionId", c.id}});
      return c;
    }
  }

  models::Connection record;
  // The id is chosen here so that the record can be looked up again after saving.
  record.id = NewUuid();
  record.workspace_id = workspace_id;
  record.name = file.filename().string();
  record.driver = "sqlite";
  record.db = file.string();
  DBConfig config;
  config.driver = record.driver;
  config.db = record.db;
  // A value from Save is a message that refuses the record. No value isn't yet proof that it was
  // stored.
  if (auto warning = connections_.Save(record, config)) {
    return Logged("failed to open database file", Error{*warning});
  }
  // Save logs a failure to store and goes on: only a stored connection
  // counts as opened.
  auto stored = connections_.GetAll(workspace_id);
  if (!stored) return Logged("failed to open database file", stored.error());
  for (const models::Connection& c : *stored) {
    if (c.id == record.id) {
      log::Info("database file opened", {{"path", file.string()}, {"connectionId", c.id}, {"new", "yes"}});
      // The answer is the row as the store lists it, not the record built above.
      return c;
    }
  }
  return Logged("failed to open database file", Error{"the connection could not be stored"});
}

}  // namespace morvane::services
