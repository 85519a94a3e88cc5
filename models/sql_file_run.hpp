// One run of a .sql file on a tab's session: its progress while it runs and
// its summary once it ends.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "models/json_read.hpp"

namespace morvane::models {

// A statement that failed: the line its content starts on, that line's
// text, and the error.
struct SqlFileError {
  uint64_t line = 0;
  std::string statement;
  std::string error;
};

struct SqlFileRun {
  std::string id;  // a random UUID
  std::string session_id;
  std::string path;
  std::string state;  // "running", "done", "stopped" or "failed"
  uint64_t statements = 0;   // statements run, failed ones included
  uint64_t bytes_done = 0;   // bytes of the file consumed
  uint64_t bytes_total = 0;  // the file's size when the run started
  int64_t rows_affected = 0;
  uint64_t error_count = 0;
  std::vector<SqlFileError> errors;  // the first errors, at most kMaxErrors
  std::string error;                 // why the run failed ("failed")
  int64_t elapsed_ms = 0;

  static constexpr size_t kMaxErrors = 100;
};

// What a .sql file holds before it runs, for the user to check: its size
// and its first lines.
struct SqlFilePreview {
  std::string path;
  uint64_t bytes = 0;
  std::string head;        // the first lines, at most kMaxLines and kMaxBytes
  bool truncated = false;  // the file goes on past `head`

  static constexpr size_t kMaxLines = 20;
  static constexpr size_t kMaxBytes = 4096;
};

// Keys path, bytes, head, truncated.
void to_json(Json& j, const SqlFilePreview& preview);

// Keys id, session_id, path, state, statements, bytes_done, bytes_total,
// rows_affected, error_count, errors (a list, each line, statement, error),
// error, elapsed_ms.
void to_json(Json& j, const SqlFileRun& run);

}  // namespace morvane::models
