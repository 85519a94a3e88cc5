/*
 * Writes the record of a finished script as JSON and reads the statements a script is to run. The
 * reader fills in text, bound values and expected row count, but never no_rows, which stays false
 * for a statement that came as JSON.
 */
#include "core/model/applied_script.hpp"

#include "core/model/bound_value.hpp"
#include "core/model/json_fields.hpp"

namespace morvane {

using json_fields::Json;

void to_json(Json& j, const AppliedStatement& statement) {
  j = Json::object();
  j["sql"] = statement.sql;
  if (!statement.error.empty()) j["error"] = statement.error;
}

void to_json(Json& j, const AppliedScript& script) {
  j = Json::object();
  j["statements"] = Json::array();
  for (const AppliedStatement& s : script.statements) j["statements"].push_back(s);
  j["rolled_back"] = script.rolled_back;
}

void from_json(const Json& j, TransactionStatement& statement) {
  statement = {};
  if (!json_fields::IsRecord(j)) return;
  json_fields::Read(j, "sql", statement.sql);
  // A null list is passed on, since ReadBoundValues reads it as no values.
  if (auto it = j.find("params"); it != j.end()) {
    try {
      statement.params = ReadBoundValues(*it);
    } catch (const json_fields::FieldError& e) {
      throw json_fields::FieldError(std::string("params: ") + e.what());
    }
  }
  if (const Json* rows = json_fields::Find(j, "rows")) {
    // An unsigned count past INT64_MAX turns negative in this conversion, so it is refused too.
    if (!rows->is_number_integer() || rows->get<int64_t>() < 0) {
      throw json_fields::FieldError("rows: expected a whole number of rows");
    }
    statement.rows = rows->get<int64_t>();
  }
}

}  // namespace morvane
