// The user's preferences as kept in settings.json.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "models/json_read.hpp"

namespace morvane::models {

struct AppearanceSettings {
  std::string theme;
  bool sidebar_collapsed = false;

  bool operator==(const AppearanceSettings&) const = default;
};

struct EditorSettings {
  int64_t font_size = 0;
  int64_t tab_size = 0;
  bool word_wrap = false;
  bool auto_autocomplete = false;
  std::string editor_theme;

  bool operator==(const EditorSettings&) const = default;
};

// Results of queries. memory_limit_mb: what the rows that sessions hold
// may take together, in MiB; 0 for the default, a quarter of the machine's
// memory. null_text: what NULL is written as in CSV exports and
// tab-separated copies; absent for each format's own (an empty field in
// CSV, NULL in tab-separated text). iso_times: exports write dates with
// times as ISO 8601, with a T. sort_ignore_case: sorting a result by a
// header compares texts with their letter case folded.
struct ResultSettings {
  int64_t memory_limit_mb = 0;
  std::optional<std::string> null_text;
  bool iso_times = false;
  bool sort_ignore_case = false;

  bool operator==(const ResultSettings&) const = default;
};

// Query tabs' connections. close_idle_after_minutes: a tab connection
// unused that long, without an open transaction, is closed (the next run
// reopens it); 0 never closes one; absent means kDefaultCloseIdleMinutes.
struct SessionSettings {
  std::optional<int64_t> close_idle_after_minutes;

  bool operator==(const SessionSettings&) const = default;
};

inline constexpr int64_t kDefaultCloseIdleMinutes = 30;

// Tabs. ask_before_close: closing a query tab whose text is saved nowhere
// asks first. Unlike the other fields it starts true, and a file without the
// key reads as true: asking is the default.
struct TabSettings {
  bool ask_before_close = true;

  bool operator==(const TabSettings&) const = default;
};

// Safety. confirm_destructive_everywhere: destructive statements (UPDATE or
// DELETE without WHERE, TRUNCATE, DROP ...) ask first on every connection,
// not only on those marked production or staging.
struct SafetySettings {
  bool confirm_destructive_everywhere = false;

  bool operator==(const SafetySettings&) const = default;
};

// Fields start empty, zero and false (but see TabSettings): a file that
// lacks a key reads as that, not as the default.
struct Settings {
  AppearanceSettings appearance;
  EditorSettings editor;
  ResultSettings results;
  SessionSettings sessions;
  TabSettings tabs;
  SafetySettings safety;

  bool operator==(const Settings&) const = default;
};

// {"appearance": {theme, sidebar_collapsed}, "editor": {font_size,
// tab_size, word_wrap, auto_autocomplete, editor_theme}, "results":
// {memory_limit_mb, null_text, iso_times, sort_ignore_case}}, "sessions":
// {close_idle_after_minutes}, "tabs": {ask_before_close}, "safety":
// {confirm_destructive_everywhere}, in that order; each of the results keys
// written only when set, "results" omitted when none is, "sessions" when
// nothing is set, "tabs" when it asks (the default), "safety" when it asks
// only on marked connections (the default).
void to_json(Json& j, const Settings& s);
// null reads as all-empty; throws DecodeError on a value of the wrong type.
void from_json(const Json& j, Settings& s);

}  // namespace morvane::models
