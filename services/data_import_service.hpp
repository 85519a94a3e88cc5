// Importing data files (CSV, TSV, JSON) into tables: a preview of a file's
// start with the types a new table would take, and import runs that stream
// the file into a table in the background on a connection of their own,
// with progress the interface polls and a stop.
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
#include "models/data_import.hpp"
#include "services/connection_service.hpp"

namespace morvane::services {

class DataImportService {
 public:
  DataImportService(std::shared_ptr<Engine> engine, ConnectionService& connections)
      : engine_(std::move(engine)), connections_(connections) {}
  ~DataImportService();
  DataImportService(const DataImportService&) = delete;
  DataImportService& operator=(const DataImportService&) = delete;

  // The file's first rows, read with the options (what they leave to
  // detection filled in), and its columns with the types the connection's
  // kind would give them.
  Result<models::DataFilePreview> PreviewDataFile(const std::string& connection_id,
                                                  const std::string& path,
                                                  const models::DataFileOptions& options);
  // Checks the request (the file opens, the table and its columns exist,
  // the mapping names them) and starts loading the file in the background;
  // answers the run as it starts.
  Result<models::ImportRun> StartImport(const std::string& connection_id,
                                        const std::string& database,
                                        const models::ImportRequest& request);
  // The run's progress, or its summary once it has ended; the last runs
  // that ended are kept for reading.
  Result<models::ImportRun> GetImportRun(const std::string& run_id);
  // Stops the run: an all-or-nothing import rolls back, a skipping one
  // keeps the batches committed.
  Status StopImport(const std::string& run_id);
  // The run's first rejected rows as CSV: "line", "reason", then the file's
  // columns.
  Result<std::string> RejectsCsv(const std::string& run_id);
  void StopAll();

  static constexpr size_t kKeptRuns = 16;

 private:
  struct Run;
  std::shared_ptr<Run> Find(const std::string& run_id);

  const std::shared_ptr<Engine> engine_;
  ConnectionService& connections_;
  std::mutex mu_;
  std::condition_variable idle_;
  std::map<std::string, std::shared_ptr<Run>> runs_;  // guarded by mu_
  std::deque<std::string> ended_;                     // guarded by mu_; oldest first
  int active_ = 0;                                    // guarded by mu_
};

}  // namespace morvane::services
