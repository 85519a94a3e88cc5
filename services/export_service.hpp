// Exports and copies of the results that sessions hold: files written
// straight from the held rows (CSV, JSON, SQL INSERT, XLSX) and the texts
// of the copy actions (SQL INSERT, Markdown, tab-separated, JSON rows).
//
// Safe from any thread. A result being written stays alive until the
// writing ends, even when its session runs again or closes meanwhile.
#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>

#include "base/result.hpp"
#include "core/engine.hpp"
#include "core/export/result_formats.hpp"
#include "models/settings.hpp"

namespace morvane::services {

class ExportService {
 public:
  explicit ExportService(std::shared_ptr<Engine> engine) : engine_(std::move(engine)) {}

  // The NULL text and the form of times that exports and copies write from
  // now on.
  void ApplySettings(const models::ResultSettings& settings);

  // The held result to export as `format` ("csv", "json", "sql", "xlsx"):
  // everything that can fail before a file is chosen.
  Result<HeldView> Prepare(const std::string& session_id, const std::string& handle,
                           const std::string& format);
  // Writes the whole result to path, in the order shown (a sort's),
  // replacing a file there (rw-r--r--).
  // The file appears only when complete: a failure leaves nothing behind.
  // table_name is the INSERT statements' table.
  Status Write(const HeldView& view, const std::string& format, const std::string& table_name,
               const std::filesystem::path& path);
  // The text of a copy as `format` ("sql", "markdown", "tsv", "json") of
  // the selected rows and columns, rows numbered as shown (after a sort).
  Result<std::string> Copy(const std::string& session_id, const std::string& handle,
                           const std::string& format, const std::string& table_name,
                           const formats::RowSelection& selection);

 private:
  formats::Options OptionsFor(const HeldResult& result) const;

  const std::shared_ptr<Engine> engine_;
  mutable std::mutex mu_;
  models::ResultSettings settings_;  // guarded by mu_
};

}  // namespace morvane::services
