// Connections read from configuration files into the active workspace,
// and written out to the program's own export file: Morvane's JSON export,
// libpq's ~/.pgpass and ~/.pg_service.conf, and the [client] groups of
// ~/.my.cnf. Passwords found go to the credential store, never to the
// interface (it hears only that one was found) nor to an export.
//
// Safe from any thread: it keeps nothing between calls. An import reads
// the file again and takes the entries the user chose by their keys.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "models/connection_import.hpp"
#include "services/connection_service.hpp"

namespace morvane::services {

class ConnectionImportService {
 public:
  // The user's home folder, where the default files are.
  using HomeDirFn = std::function<Result<std::filesystem::path>()>;
  static Result<std::filesystem::path> UserHome();

  ConnectionImportService(ConnectionService& connections, HomeDirFn home = UserHome)
      : connections_(connections), home_(std::move(home)) {}

  // What the file holds for the source ("morvane", "pgpass", "pg_service",
  // "my_cnf"); an empty path reads the source's usual file
  // ($PGPASSFILE or ~/.pgpass, $PGSERVICEFILE or ~/.pg_service.conf,
  // ~/.my.cnf; a Morvane export has none). Each entry says whether the
  // workspace already has a connection with its settings. A file that
  // cannot be read, or an export that is not one, is the error; lines
  // skipped are warnings naming them, and so is a password file that
  // others may read (as libpq warns) or an option file anyone may write.
  Result<models::ImportScan> ScanImportFile(const std::string& source, const std::string& path,
                                            const std::string& workspace_id);
  // Stores the entries of those keys in the workspace, in the file's order,
  // with their passwords saved when the file gives one. A key the file no
  // longer has refuses the whole import ("read it again").
  Result<models::ImportResult> ImportConnections(const std::string& source,
                                                 const std::string& path,
                                                 const std::string& workspace_id,
                                                 const std::vector<std::string>& keys);
  // Writes the workspace's connections of these ids (in that order) to
  // path as an export file, without passwords; an id the workspace does
  // not list is refused before anything is written.
  Status ExportConnections(const std::string& workspace_id, const std::vector<std::string>& ids,
                           const std::filesystem::path& path);

 private:
  struct Read;
  Result<Read> ReadSource(const std::string& source, const std::string& path);

  ConnectionService& connections_;
  HomeDirFn home_;
};

}  // namespace morvane::services
