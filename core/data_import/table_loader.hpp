// Loads a data file's rows into a table over one connection, by each kind's
// bulk path: PostgreSQL's COPY FROM STDIN, MariaDB's LOAD DATA LOCAL INFILE
// fed from the reader (batched multi-row INSERTs where the server has local
// infile off), SQLite's one prepared INSERT in a transaction. Rows go in
// batches, so a server's error names the file line of its row.
//
// Two modes: all or nothing (one transaction; the first bad row rolls
// everything back) and skip bad rows (each batch committed on its own, a
// bad row rejected with its reason and the others kept).
//
// One load runs on the calling thread; the observer is called from it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/data_import/file_rows.hpp"
#include "dbal/cancel.hpp"
#include "dbal/driver_kind.hpp"
#include "dbal/pool.hpp"

namespace morvane::data_import {

// A table column that takes a file column.
struct TargetColumn {
  std::string name;
  std::string data_type;  // as the catalogue lists it
  size_t file_column = 0;
};

struct LoadPlan {
  db::DriverKind kind = db::DriverKind::kSqlite;
  std::string schema;  // "" for the connection's own
  std::string table;
  std::vector<TargetColumn> columns;
  bool skip_bad_rows = false;
  // A CREATE TABLE run first: in the load's transaction where DDL is
  // transactional, and dropped again after a failed all-or-nothing load on
  // MariaDB.
  std::string create_sql;
};

// A row that did not go in.
struct RejectedRow {
  uint64_t line = 0;
  std::string reason;
  std::vector<FileCell> cells;  // the file's row, kept for the rejects file
};

struct LoadCounts {
  uint64_t rows_inserted = 0;  // committed, or sent in an all-or-nothing load
  uint64_t rows_rejected = 0;
  uint64_t bytes_done = 0;
  uint64_t bytes_total = 0;
};

class LoadObserver {
 public:
  virtual ~LoadObserver() = default;
  // At least every kProgressEvery while rows go in, and at the end.
  virtual void Progress(const LoadCounts& counts) = 0;
  virtual void Rejected(RejectedRow&& row) = 0;
};

struct LoadOutcome {
  enum class State { kDone, kStopped, kFailed };
  State state = State::kDone;
  LoadCounts counts;
  std::string error;   // kFailed: what failed, with the file line when a row did
  std::string method;  // "COPY FROM STDIN", "LOAD DATA LOCAL INFILE", "INSERT", "prepared INSERT"
};

inline constexpr auto kProgressEvery = std::chrono::milliseconds(250);

// Loads every row of `rows` by the plan on `conn`, stopping early when
// `stop` is cancelled (an all-or-nothing load then rolls back).
LoadOutcome LoadRows(db::Conn& conn, FileRows& rows, const LoadPlan& plan,
                     const db::CancelToken& stop, LoadObserver& observer);

// Whether a column of this catalogue type holds bytes (binary values are
// read from 0x and hex digits).
bool IsBinaryType(db::DriverKind kind, std::string_view data_type);

}  // namespace morvane::data_import
