// SQLite files handed to the program from outside (its command line, the
// desktop's "Open With", a later start): queued until the interface takes
// them, then each is opened as a stored connection of the workspace it is
// opened in. Safe from any thread.
#pragma once

#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "models/connection.hpp"
#include "services/connection_service.hpp"

namespace morvane::services {

class OpenFilesService {
 public:
  explicit OpenFilesService(ConnectionService& connections) : connections_(connections) {}

  // Adds files to open, in order.
  void Queue(std::vector<std::string> paths);
  // The queued files, oldest first; the queue is empty afterwards.
  std::vector<std::string> Take();

  // The stored SQLite connection of the file at `path` (absolute) that the
  // workspace lists (its own or a global one), else a new one stored in
  // that workspace, named after the file. The file must be an SQLite
  // database: a file that starts with SQLite's header, or an empty file
  // named .sqlite, .sqlite3 or .db. Errors: "not a SQLite database: PATH",
  // "cannot open PATH: CAUSE", "the path must be absolute: PATH".
  Result<models::Connection> OpenDatabaseFile(const std::string& path, const std::string& workspace_id);

 private:
  ConnectionService& connections_;
  std::mutex mu_;
  std::vector<std::string> queued_;  // guarded by mu_
};

// Whether the file at `path` is an SQLite database as OpenDatabaseFile
// takes it; answers its error otherwise.
Status CheckSqliteFile(const std::filesystem::path& path);

}  // namespace morvane::services
