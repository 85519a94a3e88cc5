/*
 * Converts database and table records to and from JSON. Both readers reset the record first, so a
 * missing key or a null record leaves empty texts. The Decode functions wrap these readers and
 * turn what they throw into an error value, which lets them be noexcept.
 */
#include "core/model/database.hpp"

#include "core/model/json_fields.hpp"

namespace morvane {

using json_fields::Json;
using json_fields::Read;

void to_json(Json& j, const Database& database) {
  j = Json::object();
  j["name"] = database.name;
}

void from_json(const Json& j, Database& database) {
  database = Database{};
  if (!json_fields::IsRecord(j)) return;
  Read(j, "name", database.name);
}

Result<Database> DecodeDatabase(const Json& j) noexcept {
  return json_fields::Decode<Database>(j, "database");
}

void to_json(Json& j, const Table& table) {
  j = Json::object();
  j["name"] = table.name;
  j["type"] = table.type;
}

void from_json(const Json& j, Table& table) {
  table = Table{};
  if (!json_fields::IsRecord(j)) return;
  Read(j, "name", table.name);
  Read(j, "type", table.type);
}

Result<Table> DecodeTable(const Json& j) noexcept { return json_fields::Decode<Table>(j, "table"); }

}  // namespace morvane
