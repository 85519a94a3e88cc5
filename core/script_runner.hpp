// Running a script statement by statement on one connection, reading it in
// chunks: the editor's scripts and .sql files alike.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "core/model/sql_result.hpp"
#include "core/result_store.hpp"
#include "core/statement_splitter.hpp"
#include "dbal/pool.hpp"

namespace morvane {

// Where a script comes from: its chunks in order, then an empty chunk. A
// chunk stays valid until the next Read.
class ScriptReader {
 public:
  virtual ~ScriptReader() = default;
  virtual Result<std::string_view> Read() = 0;
};

// A script held whole in memory.
class TextReader : public ScriptReader {
 public:
  explicit TextReader(std::string_view text) : text_(text) {}
  Result<std::string_view> Read() override {
    std::string_view chunk = text_;
    text_ = {};
    return chunk;
  }

 private:
  std::string_view text_;
};

// One statement that ran (or was refused), as the script runner reports it.
struct RanStatement {
  std::string_view text;   // trimmed; comments before it included
  uint64_t line = 0;       // line of its first content (1-based)
  size_t content = 0;      // offset of that content in text
  uint64_t bytes_done = 0;  // bytes of the script consumed through it
  uint64_t start = 0;       // [start, stop): the statement in the script, past
  uint64_t stop = 0;        // leading comments, without its terminator
};

// What a run tells its caller, from the running thread.
class ScriptObserver {
 public:
  virtual ~ScriptObserver() = default;
  virtual void Statement(const RanStatement& statement, SQLResult&& result) = 0;
  // Bytes consumed inside a long statement (COPY data).
  virtual void Progress(uint64_t /*bytes_done*/) {}
};

struct ScriptOptions {
  // Rows of row-returning statements are kept in the results; otherwise
  // they are read and dropped.
  bool keep_rows = true;
  // A statement that is not UTF-8 fails with an error naming the bytes;
  // otherwise they read as U+FFFD.
  bool strict_utf8 = false;
  // The connection is read-only: statements that would make it writable
  // are refused before they are sent (ReadOnlyRefusal).
  bool read_only = false;
  // When set, the run ends before the next statement once it is cancelled.
  const db::CancelToken* stop = nullptr;
  // When set with keep_rows, each row result's rows are held within a
  // reservation from `reserve`, and `hold` answers what to report of it
  // (the editor's runs hold them).
  std::function<Reservation()> reserve;
  std::function<SQLResult(SQLResult, Reservation)> hold;
};

// Runs every piece of the script in order on conn, each under the token
// that ctx answers at its start, and tells the observer each result: one
// per answer the server sent back (RunCommand), so a procedure's result
// sets are one each; without keep_rows a statement is told once. A failing
// statement is a result; the run goes on. Fails only when the reader fails
// (the statements before stay reported).
Status RunScript(db::Conn& conn, db::DriverKind kind, ScriptReader& reader,
                 const std::function<db::CancelToken()>& ctx, const ScriptOptions& options,
                 ScriptObserver& observer);

// The error of a statement whose text is not UTF-8, or "" when it is.
std::string Utf8Error(const RanStatement& statement);

}  // namespace morvane
