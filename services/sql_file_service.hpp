// Running .sql files from disk on a tab's session: a run streams the file
// through the engine in the background, so a dump of any size needs only
// its longest statement in memory; the interface reads the run's progress
// and summary by polling, and can stop it.
//
// Safe from any thread. Each run has a thread of its own; destroying the
// service stops every run and waits for it.
#pragma once

#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "base/result.hpp"
#include "core/engine.hpp"
#include "models/sql_file_run.hpp"

namespace morvane::services {

class SqlFileService {
 public:
  explicit SqlFileService(std::shared_ptr<Engine> engine) : engine_(std::move(engine)) {}
  ~SqlFileService();
  SqlFileService(const SqlFileService&) = delete;
  SqlFileService& operator=(const SqlFileService&) = delete;

  // The file's size and first lines, read without running anything, so
  // that the user sees what is about to run.
  Result<models::SqlFilePreview> PreviewSqlFile(const std::string& path);
  // Opens the file and starts running it on one connection of the
  // session's pool; answers the run as it starts. A cancel of the session
  // (the tab's cancel, its closing) stops the run too.
  Result<models::SqlFileRun> RunSqlFile(const std::string& session_id, const std::string& path);
  // The run's progress, or its summary once it has ended. The last runs
  // that ended are kept for reading.
  Result<models::SqlFileRun> GetSqlFileRun(const std::string& run_id);
  // Stops the statement that runs and the statements after it.
  Status StopSqlFile(const std::string& run_id);
  // Stops every run; for shutdown.
  void StopAll();

  static constexpr size_t kKeptRuns = 16;

 private:
  struct Run;
  void Execute(const std::shared_ptr<Run>& run, int fd);

  const std::shared_ptr<Engine> engine_;
  std::mutex mu_;
  std::condition_variable idle_;
  std::map<std::string, std::shared_ptr<Run>> runs_;  // guarded by mu_
  std::deque<std::string> ended_;                     // guarded by mu_; oldest first
  int active_ = 0;                                    // guarded by mu_; threads still running
};

}  // namespace morvane::services
