/*
 * Reads and writes the user's settings as one JSON file. Loading and saving take the same lock and
 * write through SaveLocked, which encodes the whole record and replaces the file atomically. A
 * missing or undecodable file leads a load to the defaults, while a file that cannot be read is
 * reported and left alone.
 */
#include "services/settings_service.hpp"

#include "base/log.hpp"
#include "helpers/files.hpp"

namespace morvane::services {

std::unique_ptr<SettingsService> SettingsService::New(const helpers::AppDataDirFn& app_data_dir) {
  auto dir = app_data_dir();
  if (!dir) {
    log::Error("failed to get app data directory for SettingsService",
               {{"error", dir.error().message}});
    return nullptr;
  }
  return std::make_unique<SettingsService>(*dir / "settings.json");
}

// Groups not set here, such as tabs and safety, keep the values that Settings itself starts with.
models::Settings SettingsService::GetDefaultSettings() {
  models::Settings s;
  s.appearance.theme = "system";
  s.appearance.sidebar_collapsed = false;
  s.editor.font_size = 12;
  s.editor.tab_size = 4;
  s.editor.word_wrap = true;
  s.editor.auto_autocomplete = true;
  s.editor.editor_theme = "default";
  return s;
}

std::string SettingsService::Encode(const models::Settings& settings) {
  models::Json j;
  to_json(j, settings);
  // Invalid UTF-8 from the interface is replaced, never a reason to fail.
  return j.dump(2, ' ', false, models::Json::error_handler_t::replace);
}

Result<models::Settings> SettingsService::LoadSettings() {
  std::lock_guard lock(mu_);
  const std::string path = file_path_.string();

  std::error_code ec;
  // Only a file known to be absent is created. Any other trouble, such as a denied folder, falls
  // through to the read, which reports it instead of writing over the file.
  if (std::filesystem::status(file_path_, ec).type() == std::filesystem::file_type::not_found) {
    log::Info("settings file does not exist, creating default settings", {{"path", path}});
    models::Settings defaults = GetDefaultSettings();
    // The lock is already held and the mutex is not recursive, so calling SaveSettings here would
    // deadlock.
    if (auto saved = SaveLocked(defaults); !saved) return std::unexpected(saved.error());
    return defaults;
  }

  auto text = helpers::ReadFile(file_path_);
  if (!text) {
    log::Error("failed to read settings file", {{"path", path}, {"error", text.error().message}});
    return std::unexpected(text.error());
  }

  auto settings = models::DecodeText<models::Settings>(*text);
  if (!settings) {
    log::Error("failed to parse settings json, recreating with defaults",
               {{"path", path}, {"error", settings.error().message}});
    models::Settings defaults = GetDefaultSettings();
    (void)SaveLocked(defaults);  // the defaults are answered either way
    return defaults;
  }

  log::Info("loaded settings successfully", {{"path", path}});
  return *settings;
}

Status SettingsService::SaveSettings(const models::Settings& settings) {
  std::lock_guard lock(mu_);
  return SaveLocked(settings);
}

// The caller must hold mu_.
Status SettingsService::SaveLocked(const models::Settings& settings) {
  const std::string path = file_path_.string();
  // Private, as everything in the application-data folder.
  if (auto written = helpers::WriteFileAtomic(file_path_, Encode(settings), 0600); !written) {
    log::Error("failed to write settings file", {{"path", path}, {"error", written.error().message}});
    return written;
  }
  log::Info("saved settings successfully", {{"path", path}});
  return {};
}

}  // namespace morvane::services
