/*
 * Turns the data import records into JSON and back for the bridge. Each reader first lets IsRecord
 * sort out null and non-objects, then overwrites only the fields whose keys are present, so the
 * defaults set in the structs survive. A wrong type throws DecodeError, which Decode turns into an
 * error value. Each writer starts from a new object and adds keys in a fixed order, which the
 * ordered Json type keeps.
 */
#include "models/data_import.hpp"

namespace morvane::models {

using json_read::IsRecord;
using json_read::Read;

void from_json(const Json& j, DataFileOptions& o) {
  // Null leaves the options at their defaults. A missing key does the same for its field, which
  // differs from sending "": without "quote" the double quote stays, with "quote":"" there is
  // none.
  if (!IsRecord(j, "data file options")) return;
  Read(j, "format", o.format);
  Read(j, "encoding", o.encoding);
  Read(j, "delimiter", o.delimiter);
  Read(j, "quote", o.quote);
  Read(j, "escape", o.escape);
  Read(j, "header", o.header);
  Read(j, "null_text", o.null_text);
  Read(j, "trim", o.trim);
  Read(j, "skip_lines", o.skip_lines);
}

void to_json(Json& j, const DataFileOptions& o) {
  j = Json::object();
  j["format"] = o.format;
  j["encoding"] = o.encoding;
  j["delimiter"] = o.delimiter;
  j["quote"] = o.quote;
  j["escape"] = o.escape;
  j["header"] = o.header;
  j["null_text"] = o.null_text;
  j["trim"] = o.trim;
  j["skip_lines"] = o.skip_lines;
}

void to_json(Json& j, const DataFilePreview& p) {
  j = Json::object();
  j["path"] = p.path;
  j["bytes"] = p.bytes;
  j["options"] = p.options;
  Json columns = Json::array();
  for (const DataFileColumn& c : p.columns) {
    // A brace list made only of pairs that start with a text becomes a JSON object, so each column
    // is written as {"name":...,"kind":...}.
    columns.push_back({{"name", c.name}, {"kind", c.kind}, {"type", c.type}, {"nullable", c.nullable}});
  }
  j["columns"] = std::move(columns);
  Json rows = Json::array();
  for (const auto& row : p.rows) {
    Json cells = Json::array();
    // An empty optional becomes null and an empty text stays "", so the two remain distinct: the
    // cells "a", none and "" give ["a",null,""].
    for (const auto& cell : row) cells.push_back(cell ? Json(*cell) : Json(nullptr));
    rows.push_back(std::move(cells));
  }
  j["rows"] = std::move(rows);
  j["problems"] = p.problems;
  j["rows_read"] = p.rows_read;
  j["more"] = p.more;
}

void from_json(const Json& j, ImportMapping& m) {
  if (!IsRecord(j, "import mapping")) return;
  Read(j, "file_column", m.file_column);
  Read(j, "column", m.column);
}

void from_json(const Json& j, ImportRequest& r) {
  if (!IsRecord(j, "import request")) return;
  Read(j, "path", r.path);
  if (const Json* o = json_read::Find(j, "options")) from_json(*o, r.options);
  Read(j, "schema", r.schema);
  Read(j, "table", r.table);
  if (const Json* m = json_read::Find(j, "mapping")) {
    // This has to come before the loop, because iterating a JSON object walks its values, and
    // {"a":{"file_column":1}} would pass for a list of one mapping.
    if (!m->is_array()) json_read::WrongType("mapping", *m, "list");
    for (const Json& item : *m) {
      ImportMapping mapping;
      // A null item leaves the mapping at its defaults and is still appended, as file column 0
      // with an empty column name.
      from_json(item, mapping);
      r.mapping.push_back(std::move(mapping));
    }
  }
  Read(j, "mode", r.mode);
  if (const Json* t = json_read::Find(j, "new_table")) {
    auto diff = DecodeTableSchemaDiff(*t);
    // The diff decoder reports failure as a value. Throwing it again as DecodeError, with the
    // field's name in front, lets it reach the caller of Decode like the other errors here.
    if (!diff) throw DecodeError("field new_table: " + diff.error().message);
    r.new_table = std::move(*diff);
  }
}

void to_json(Json& j, const ImportRun& r) {
  j = Json::object();
  j["id"] = r.id;
  j["path"] = r.path;
  j["table"] = r.table;
  j["state"] = r.state;
  j["mode"] = r.mode;
  j["method"] = r.method;
  j["bytes_done"] = r.bytes_done;
  j["bytes_total"] = r.bytes_total;
  j["rows_inserted"] = r.rows_inserted;
  j["rows_rejected"] = r.rows_rejected;
  Json rejects = Json::array();
  // Writes all the rejects the run holds; no limit is applied at this point.
  for (const ImportReject& x : r.rejects) rejects.push_back({{"line", x.line}, {"reason", x.reason}});
  j["rejects"] = std::move(rejects);
  j["error"] = r.error;
  j["elapsed_ms"] = r.elapsed_ms;
}

}  // namespace morvane::models
