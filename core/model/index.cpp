/*
 * Converts an index to and from JSON, keeping its columns in order; an empty column list is
 * written as null, which the reader turns back into an empty list.
 */
#include "core/model/index.hpp"

#include "core/model/json_fields.hpp"

namespace morvane {

using json_fields::Json;
using json_fields::Read;

void to_json(Json& j, const Index& index) {
  j = Json::object();
  j["name"] = index.name;
  json_fields::WriteList(j, "columns", index.columns);
  j["is_unique"] = index.is_unique;
}

void from_json(const Json& j, Index& index) {
  index = Index{};
  if (!json_fields::IsRecord(j)) return;
  Read(j, "name", index.name);
  Read(j, "columns", index.columns);
  Read(j, "is_unique", index.is_unique);
}

Result<Index> DecodeIndex(const Json& j) noexcept { return json_fields::Decode<Index>(j, "index"); }

}  // namespace morvane
