// The user's preferences in settings.json in the application-data folder.
//
// A SettingsService keeps nothing in memory: every load reads the file and
// every save rewrites it whole. Safe from any thread: loads and saves are
// serialised, and a save replaces the file in one rename, so a load never
// decodes a partly written file (not even one written by another process).
#pragma once

#include <filesystem>
#include <memory>
#include <mutex>

#include "base/result.hpp"
#include "helpers/app_data.hpp"
#include "models/settings.hpp"

namespace morvane::services {

class SettingsService {
 public:
  // NewSettingsService: the file settings.json in the application-data
  // folder; nullptr (and an Error log) when that folder cannot be had.
  static std::unique_ptr<SettingsService> New(
      const helpers::AppDataDirFn& app_data_dir = helpers::GetAppDataDir);

  explicit SettingsService(std::filesystem::path file_path) : file_path_(std::move(file_path)) {}

  static models::Settings GetDefaultSettings();

  // The file's settings as written: missing keys read as empty, zero or
  // false, nothing is corrected. A missing file is created with the
  // defaults; a file that is not JSON or holds a value of the wrong type is
  // replaced by the defaults, which are answered. An unreadable file, or a
  // missing one that cannot be created, answers the error.
  Result<models::Settings> LoadSettings();

  // Writes settings as given (two-space indent, keys in record order, no
  // final line break).
  Status SaveSettings(const models::Settings& settings);

  const std::filesystem::path& file_path() const { return file_path_; }

  // The exact file text for settings.
  static std::string Encode(const models::Settings& settings);

 private:
  Status SaveLocked(const models::Settings& settings);

  const std::filesystem::path file_path_;
  std::mutex mu_;  // held around every access to the file
};

}  // namespace morvane::services
