/*
 * Writes the preferences as nested JSON objects and reads them back into a Settings that already
 * holds its starting values. Appearance and editor are written in full, the other groups only
 * where they differ from those starting values. A round trip therefore relies on reading into a
 * fresh Settings.
 */
#include "models/settings.hpp"

namespace morvane::models {

using json_read::IsRecord;
using json_read::Read;

void to_json(Json& j, const Settings& s) {
  j = Json::object();
  // Filled before the editor key is added: adding a key to j may move the stored values, depending
  // on the object type, and would leave this reference dangling.
  Json& appearance = j["appearance"] = Json::object();
  appearance["theme"] = s.appearance.theme;
  appearance["sidebar_collapsed"] = s.appearance.sidebar_collapsed;
  Json& editor = j["editor"] = Json::object();
  editor["font_size"] = s.editor.font_size;
  editor["tab_size"] = s.editor.tab_size;
  editor["word_wrap"] = s.editor.word_wrap;
  editor["auto_autocomplete"] = s.editor.auto_autocomplete;
  editor["editor_theme"] = s.editor.editor_theme;
  Json results = Json::object();
  if (s.results.memory_limit_mb != 0) results["memory_limit_mb"] = s.results.memory_limit_mb;
  // Tests presence, not content: a set but empty text is written, since it differs from absent,
  // which means each format's own.
  if (s.results.null_text) results["null_text"] = *s.results.null_text;
  if (s.results.iso_times) results["iso_times"] = true;
  if (s.results.sort_ignore_case) results["sort_ignore_case"] = true;
  if (!results.empty()) j["results"] = std::move(results);
  // A set 0 is written as well, because it means never close, while absent means the default of 30
  // minutes.
  if (s.sessions.close_idle_after_minutes) {
    j["sessions"] =
        Json::object({{"close_idle_after_minutes", *s.sessions.close_idle_after_minutes}});
  }
  // The default true is left out and comes back from TabSettings' initialiser.
  if (!s.tabs.ask_before_close) j["tabs"] = Json::object({{"ask_before_close", false}});
  if (s.safety.confirm_destructive_everywhere) {
    j["safety"] = Json::object({{"confirm_destructive_everywhere", true}});
  }
}

void from_json(const Json& j, Settings& s) {
  if (!IsRecord(j, "settings")) return;
  // A group that is missing, or for which IsRecord answers false, leaves its fields untouched.
  if (const Json* a = json_read::Find(j, "appearance"); a && IsRecord(*a, "appearance")) {
    Read(*a, "theme", s.appearance.theme);
    Read(*a, "sidebar_collapsed", s.appearance.sidebar_collapsed);
  }
  if (const Json* e = json_read::Find(j, "editor"); e && IsRecord(*e, "editor")) {
    Read(*e, "font_size", s.editor.font_size);
    Read(*e, "tab_size", s.editor.tab_size);
    Read(*e, "word_wrap", s.editor.word_wrap);
    Read(*e, "auto_autocomplete", s.editor.auto_autocomplete);
    Read(*e, "editor_theme", s.editor.editor_theme);
  }
  if (const Json* r = json_read::Find(j, "results"); r && IsRecord(*r, "results")) {
    Read(*r, "memory_limit_mb", s.results.memory_limit_mb);
    Read(*r, "null_text", s.results.null_text);
    Read(*r, "iso_times", s.results.iso_times);
    Read(*r, "sort_ignore_case", s.results.sort_ignore_case);
  }
  if (const Json* r = json_read::Find(j, "sessions"); r && IsRecord(*r, "sessions")) {
    // A missing or null key must not reach the assignment below, which would set the optional to 0
    // and so turn the default into never closing. A value of 45 goes through minutes and leaves
    // the optional holding 45.
    if (const Json* m = json_read::Find(*r, "close_idle_after_minutes"); m && !m->is_null()) {
      int64_t minutes = 0;
      Read(*r, "close_idle_after_minutes", minutes);
      s.sessions.close_idle_after_minutes = minutes;
    }
  }
  if (const Json* t = json_read::Find(j, "tabs"); t && IsRecord(*t, "tabs")) {
    Read(*t, "ask_before_close", s.tabs.ask_before_close);
  }
  if (const Json* t = json_read::Find(j, "safety"); t && IsRecord(*t, "safety")) {
    Read(*t, "confirm_destructive_everywhere", s.safety.confirm_destructive_everywhere);
  }
}

}  // namespace morvane::models
