/*
 * Converts a foreign key to and from JSON. All six keys are written even when empty, so an empty
 * action, meaning the server's default, shows up as an empty text. Reading takes a missing or null
 * key as that same empty text, and DecodeForeignKey reports a wrong type as an error value.
 */
#include "core/model/foreign_key.hpp"

#include "core/model/json_fields.hpp"

namespace morvane {

using json_fields::Json;
using json_fields::Read;

void to_json(Json& j, const ForeignKey& key) {
  j = Json::object();
  j["name"] = key.name;
  j["column"] = key.column;
  j["referenced_table"] = key.referenced_table;
  j["referenced_column"] = key.referenced_column;
  j["on_update"] = key.on_update;
  j["on_delete"] = key.on_delete;
}

void from_json(const Json& j, ForeignKey& key) {
  key = ForeignKey{};
  if (!json_fields::IsRecord(j)) return;
  Read(j, "name", key.name);
  Read(j, "column", key.column);
  Read(j, "referenced_table", key.referenced_table);
  Read(j, "referenced_column", key.referenced_column);
  Read(j, "on_update", key.on_update);
  Read(j, "on_delete", key.on_delete);
}

Result<ForeignKey> DecodeForeignKey(const Json& j) noexcept {
  return json_fields::Decode<ForeignKey>(j, "foreign key");
}

}  // namespace morvane
