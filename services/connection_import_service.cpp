/*
 * Turns entries of configuration files into stored connections, and stored connections into an
 * export file. Scan and import both go through ReadSource, which settles the path, checks the file
 * and picks the parser. The scan hands out a key for each entry; the import parses the file anew,
 * computes the keys again and stores the entries whose keys were chosen. Since no parsed data is
 * kept in between, both steps must compute keys in the same way.
 */
#include "services/connection_import_service.hpp"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <set>

#include "base/log.hpp"
#include "helpers/files.hpp"
#include "services/import/connection_file.hpp"
#include "services/import/my_cnf.hpp"
#include "services/import/pg_service_file.hpp"
#include "services/import/pgpass.hpp"

namespace morvane::services {
namespace {

namespace fs = std::filesystem;

// Configuration files are small; anything larger was chosen by mistake.
constexpr uintmax_t kMaxFileSize = 16 << 20;

// What identifies an entry between the scan and the import.
std::string KeyOf(const import::FoundConnection& f) {
  const DBConfig& c = f.config;
  return std::to_string(f.line) + "|" + c.driver.name() + "|" + c.user + "@" + c.host + ":" +
         std::to_string(c.port) + "|" + c.db + "|" + f.name;
}

// Whether a stored connection has the entry's settings.
bool SameTarget(const models::Connection& stored, const DBConfig& c) {
  // An unknown stored driver name gives no kind and so matches nothing.
  auto kind = db::DriverKindNamed(stored.driver);
  if (!kind || kind != c.driver.kind()) return false;
  // For SQLite the database path alone decides; host, port and user are not compared.
  if (*kind == db::DriverKind::kSqlite) return stored.db == c.db;
  // The SSH route counts only when both sides have SSH enabled, so leftover settings of a disabled
  // tunnel make no difference. Name, password and TLS settings are not compared: a renamed
  // connection still counts as the same.
  return stored.host == c.host && stored.port == c.port && stored.user == c.user &&
         stored.db == c.db && stored.ssh.enabled == c.ssh.enabled &&
         (!c.ssh.enabled || SshRouteText(stored.ssh) == SshRouteText(c.ssh));
}

}  // namespace

// The path is the one settled on, so that messages and the scan can name the file even when the
// caller gave none.
struct ConnectionImportService::Read {
  fs::path path;
  import::FoundConnections found;
};

// An empty HOME counts as unset and falls through to the password database. getpwuid returns null
// when the user has no entry, and its result lies in static storage, so the folder is copied into
// a path at once.
Result<fs::path> ConnectionImportService::UserHome() {
  if (const char* home = std::getenv("HOME"); home && *home) return fs::path(home);
  if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) return fs::path(pw->pw_dir);
  return Fail("cannot find the home folder");
}

Result<ConnectionImportService::Read> ConnectionImportService::ReadSource(const std::string& source,
                                                                          const std::string& given) {
  // The libraries' own variables name these files when set.
  const char* variable = source == "pgpass" ? "PGPASSFILE" : source == "pg_service" ? "PGSERVICEFILE" : nullptr;
  const char* usual = source == "pgpass"       ? ".pgpass"
                      : source == "pg_service" ? ".pg_service.conf"
                      : source == "my_cnf"     ? ".my.cnf"
                                               : nullptr;
  // Both "morvane" and an unknown source leave usual null, so the name tells them apart. Refusing
  // unknown names here is what lets the last else below stand for "my_cnf" alone.
  if (source != "morvane" && usual == nullptr) return Fail("unknown import source: " + source);
  fs::path path = given;
  if (path.empty()) {
    if (source == "morvane") return Fail("choose a file to import");
    // A variable that is set but empty is treated as unset. The home folder is looked up only when
    // neither the caller nor a variable names the file, so a missing home does no harm otherwise.
    if (const char* named = variable ? std::getenv(variable) : nullptr; named && *named) {
      path = named;
    } else {
      auto home = home_();
      if (!home) return std::unexpected(home.error());
      path = *home / usual;
    }
  }

  struct stat st {};
  // stat follows symbolic links, so a link to a regular file is accepted.
  if (stat(path.c_str(), &st) != 0) {
    return Fail("cannot read " + path.string() + ": " + helpers::ErrorText({errno, std::generic_category()}));
  }
  // Checked before reading, since opening a pipe, for example, could block until someone writes to
  // it.
  if (!S_ISREG(st.st_mode)) return Fail("cannot read " + path.string() + ": not a file");
  // The limit is 16 << 20 = 16777216 bytes; a file of exactly that size still passes.
  if (static_cast<uintmax_t>(st.st_size) > kMaxFileSize) {
    return Fail("cannot read " + path.string() + ": larger than a configuration file can be");
  }
  auto text = helpers::ReadFile(path);
  if (!text) return std::unexpected(text.error());

  Read out{path, {}};
  // Only the export parser can refuse the file as a whole. The other three return what they found,
  // with their warnings beside it.
  if (source == "morvane") {
    auto found = import::ReadConnectionFile(*text);
    if (!found) return Fail(path.string() + ": " + found.error().message);
    out.found = std::move(*found);
  } else if (source == "pgpass") {
    out.found = import::ReadPgpass(*text);
  } else if (source == "pg_service") {
    out.found = import::ReadPgServiceFile(*text);
  } else {
    out.found = import::ReadMyCnf(*text);
  }
  // libpq's own warning, though libpq itself would then ignore the file;
  // the user reads it and decides.
  if (source == "pgpass" && (st.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
    // Put first, so that the remark on the whole file precedes those on single lines. Mode 0644
    // has group and other bits set and warns; 0600 has none and does not.
    out.found.warnings.insert(out.found.warnings.begin(),
                              "password file \"" + path.string() +
                                  "\" has group or world access; permissions should be u=rw (0600) or less");
  }
  // Only the write bit for others counts: 0666 warns, 0664 does not.
  if (source == "my_cnf" && (st.st_mode & S_IWOTH) != 0) {
    out.found.warnings.insert(out.found.warnings.begin(),
                              "World-writable config file '" + path.string() +
                                  "' is ignored by the mysql client: anyone may have written it");
  }
  return out;
}

Result<models::ImportScan> ConnectionImportService::ScanImportFile(const std::string& source,
                                                                   const std::string& path,
                                                                   const std::string& workspace_id) {
  auto read = ReadSource(source, path);
  if (!read) return Logged("failed to read import file", read.error());
  // The list also holds global connections, so an entry can be marked as existing because of one
  // that belongs to no single workspace.
  auto stored = connections_.GetAll(workspace_id);
  if (!stored) return std::unexpected(stored.error());

  models::ImportScan scan;
  scan.source = source;
  scan.path = read->path.string();
  scan.warnings = std::move(read->found.warnings);
  for (const import::FoundConnection& f : read->found.connections) {
    const DBConfig& c = f.config;
    models::ImportEntry e;
    e.key = KeyOf(f);
    e.name = f.name;
    e.driver = c.driver.name();
    e.host = c.host;
    e.port = c.port;
    e.db = c.db;
    e.user = c.user;
    e.ssl = c.ssl;
    e.ssl_mode = c.ssl_mode;
    e.ssl_ca = c.ssl_ca;
    e.ssl_cert = c.ssl_cert;
    e.ssl_key = c.ssl_key;
    e.ssh = c.ssh.enabled;
    // The password is reduced to a yes or no here; the entry has no other trace of it.
    e.has_password = !c.pass.empty();
    e.line = f.line;
    for (const models::Connection& s : *stored) e.exists = e.exists || SameTarget(s, c);
    scan.entries.push_back(std::move(e));
  }
  return scan;
}

Result<models::ImportResult> ConnectionImportService::ImportConnections(
    const std::string& source, const std::string& path, const std::string& workspace_id,
    const std::vector<std::string>& keys) {
  auto read = ReadSource(source, path);
  if (!read) return Logged("failed to read import file", read.error());
  // A set, so a key sent twice is imported once.
  std::set<std::string> wanted(keys.begin(), keys.end());
  std::vector<const import::FoundConnection*> chosen;
  for (const import::FoundConnection& f : read->found.connections) {
    // Erasing a matched key does two things: it picks the entry, and it leaves in wanted just the
    // keys the file no longer has. Walking the file rather than the keys gives the file's order.
    // The pointers refer into read->found.connections, which must not change while chosen is in
    // use.
    if (wanted.erase(KeyOf(f)) > 0) chosen.push_back(&f);
  }
  // Checked before the first Add, so a stale key leaves the store untouched.
  if (!wanted.empty()) {
    return Fail(read->path.string() + " has changed since it was read: read it again");
  }

  models::ImportResult result;
  for (const import::FoundConnection* f : chosen) {
    models::ConnectionConfig request;
    request.workspace_id = workspace_id;
    request.name = f->name;
    request.config = f->config;
    request.save_password = !f->config.pass.empty();
    auto added = connections_.Add(request);
    if (!added) return std::unexpected(added.error());
    // A warning does not undo the import: the connection was added and is returned as well. The
    // name is put in front because the warnings of all entries share one list.
    if (added->warning) result.warnings.push_back(f->name + ": " + *added->warning);
    result.connections.push_back(std::move(added->connection));
  }
  log::Info("connections imported", {{"path", read->path.string()},
                                     {"count", static_cast<int64_t>(result.connections.size())}});
  return result;
}

Status ConnectionImportService::ExportConnections(const std::string& workspace_id,
                                                  const std::vector<std::string>& ids,
                                                  const fs::path& path) {
  auto listed = connections_.GetAll(workspace_id);
  if (!listed) return std::unexpected(listed.error());
  std::vector<models::Connection> chosen;
  // Each id is looked up before the file is written, and the order of ids becomes the order of the
  // export. Global connections can be exported too, as GetAll lists them with the workspace's own.
  for (const std::string& id : ids) {
    auto it = std::find_if(listed->begin(), listed->end(),
                           [&](const models::Connection& c) { return c.id == id; });
    if (it == listed->end()) return Fail("connection not found: " + id);
    chosen.push_back(*it);
  }
  // Host and account names are nobody else's business.
  if (auto written = helpers::WriteFileAtomic(path, import::WriteConnectionFile(chosen), 0600);
      !written) {
    return Logged("failed to export connections", written.error());
  }
  log::Info("connections exported",
            {{"path", path.string()}, {"count", static_cast<int64_t>(chosen.size())}});
  return {};
}

}  // namespace morvane::services
