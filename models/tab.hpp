// A tab that the backend opened for a new session; the interface takes its
// session fields and opens a tab of its own under the session id.
#pragma once

#include <string>

#include "models/json_read.hpp"

namespace morvane::models {

struct Tab {
  std::string id{};     // a fresh random UUID, not the session id
  std::string title{};
  std::string type{};   // "query"
  std::string payload{};
  bool is_dirty = false;
  std::string orientation{};
  int position = 0;

  bool operator==(const Tab&) const = default;
};

// Keys id, title, type, payload, isDirty, orientation, position.
void to_json(Json& j, const Tab& t);
void from_json(const Json& j, Tab& t);

}  // namespace morvane::models
