// The records of a data file's import as they cross the bridge: how the
// file is read, what its start holds, what to load where, and a run's
// progress and summary.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/model/table_schema_diff.hpp"
#include "models/json_read.hpp"

namespace morvane::models {

// How the file is read. Keys: format ("auto", "csv", "json"), encoding
// ("auto", "utf-8", "utf-16le", "utf-16be", "latin-1", "windows-1252"),
// delimiter ("" to detect; one character), quote and escape (one character
// or ""), header, null_text, trim, skip_lines.
struct DataFileOptions {
  std::string format = "auto";
  std::string encoding = "auto";
  std::string delimiter;
  std::string quote = "\"";
  std::string escape = "\"";
  bool header = true;
  std::string null_text;
  bool trim = false;
  uint64_t skip_lines = 0;
};

// A column of the file with the type a new table would give it.
struct DataFileColumn {
  std::string name;
  std::string kind;  // "integer", "bigint", "decimal", "boolean", "date", "timestamp", "timestamptz", "text"
  std::string type;  // the connection's type name for it
  bool nullable = true;
};

struct DataFilePreview {
  std::string path;
  uint64_t bytes = 0;
  DataFileOptions options;  // with what was detected filled in
  std::vector<DataFileColumn> columns;
  // The first rows (at most kRows), cells as texts or null; a row the reader
  // rejects is listed in `problems` instead.
  std::vector<std::vector<std::optional<std::string>>> rows;
  std::vector<std::string> problems;  // "line N: ..." of the rows read
  uint64_t rows_read = 0;             // rows read for the types (at most kTypeRows)
  bool more = false;                  // the file goes on past them

  static constexpr size_t kRows = 100;
  static constexpr size_t kTypeRows = 1000;
};

// A file column into a table column.
struct ImportMapping {
  int64_t file_column = 0;
  std::string column;
};

struct ImportRequest {
  std::string path;
  DataFileOptions options;
  std::string schema;  // "" for the connection's own
  std::string table;   // an existing table, when new_table is absent
  std::vector<ImportMapping> mapping;
  std::string mode = "all";  // "all" (all or nothing) or "skip" (skip bad rows)
  // A table made first from these columns (only table_name and
  // added_columns are read).
  std::optional<TableSchemaDiff> new_table;
};

struct ImportReject {
  uint64_t line = 0;
  std::string reason;
};

struct ImportRun {
  std::string id;
  std::string path;
  std::string table;
  std::string state;  // "running", "done", "stopped", "failed"
  std::string mode;
  std::string method;  // "COPY FROM STDIN", "LOAD DATA LOCAL INFILE", "INSERT", "prepared INSERT"
  uint64_t bytes_done = 0;
  uint64_t bytes_total = 0;
  uint64_t rows_inserted = 0;
  uint64_t rows_rejected = 0;
  std::vector<ImportReject> rejects;  // the first kShownRejects
  std::string error;
  int64_t elapsed_ms = 0;

  static constexpr size_t kKeptRejects = 1000;  // kept for the rejects file
  static constexpr size_t kShownRejects = 100;
};

void from_json(const Json& j, DataFileOptions& o);
void to_json(Json& j, const DataFileOptions& o);
void to_json(Json& j, const DataFilePreview& p);
void from_json(const Json& j, ImportMapping& m);
// Throws DecodeError on a value of the wrong type.
void from_json(const Json& j, ImportRequest& r);
void to_json(Json& j, const ImportRun& r);

}  // namespace morvane::models
