/*
 * Converts a column to and from the JSON that the structure editor works with. Keys left out on
 * writing read back as the same empty or absent member, so a column survives the round trip.
 * DecodeColumn runs the same reader but returns a failure as an error value.
 */
#include "core/model/column.hpp"

#include "core/model/json_fields.hpp"

namespace morvane {

using json_fields::Json;
using json_fields::Read;

void to_json(Json& j, const Column& column) {
  j = Json::object();
  j["name"] = column.name;
  j["data_type"] = column.data_type;
  j["nullable"] = column.nullable;
  // Tests presence, not content: an empty default text is still written, and reads back as
  // present.
  if (column.default_value) j["default"] = *column.default_value;
  j["is_primary"] = column.is_primary;
  j["is_auto_increment"] = column.is_auto_increment;
  j["is_unsigned"] = column.is_unsigned;
  j["is_zerofill"] = column.is_zerofill;
  if (!column.collation.empty()) j["collation"] = column.collation;
  if (!column.extra.empty()) j["extra"] = column.extra;
  if (column.comment) j["comment"] = *column.comment;
}

void from_json(const Json& j, Column& column) {
  // Starts from a fresh column, so a null record gives the defaults and nothing of the old
  // contents remains.
  column = Column{};
  if (!json_fields::IsRecord(j)) return;
  Read(j, "name", column.name);
  Read(j, "data_type", column.data_type);
  Read(j, "nullable", column.nullable);
  Read(j, "default", column.default_value);
  Read(j, "is_primary", column.is_primary);
  Read(j, "is_auto_increment", column.is_auto_increment);
  Read(j, "is_unsigned", column.is_unsigned);
  Read(j, "is_zerofill", column.is_zerofill);
  Read(j, "collation", column.collation);
  Read(j, "extra", column.extra);
  Read(j, "comment", column.comment);
}

Result<Column> DecodeColumn(const Json& j) noexcept {
  return json_fields::Decode<Column>(j, "column");
}

}  // namespace morvane
