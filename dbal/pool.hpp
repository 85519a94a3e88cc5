// The database access layer's public face: a thread-safe pool of
// connections to one data source, with cursors, transactions and prepared
// statements on dedicated connections.
//
// A Pool is shared by any number of threads. A Conn, Rows, Tx or Statement
// belongs to one thread at a time. A closed pool stays safe to call: every
// call answers kPoolClosedMessage.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "dbal/cancel.hpp"
#include "dbal/connect_params.hpp"
#include "dbal/driver_kind.hpp"
#include "dbal/local_data.hpp"
#include "dbal/tx_state.hpp"
#include "dbal/value.hpp"

namespace morvane::db {

class DriverConnection;
class DriverCopyIn;
class DriverRows;
class DriverStatement;
class PoolCore;

inline constexpr const char* kPoolClosedMessage = "sql: database is closed";

// A row cursor. Closing (or destroying) it frees the cursor and, when the
// cursor owns its connection, gives the connection back.
class Rows {
 public:
  Rows(Rows&&) noexcept;
  Rows& operator=(Rows&&) noexcept;
  ~Rows();

  const std::vector<std::string>& Columns() const;
  bool Next();
  Value Get(size_t column) const;
  // The failure that ended Next() early, if any.
  std::optional<Error> Err() const;
  // See DriverRows: a result set rather than counts; the next result set of
  // a statement that sends several; the counts at the end.
  bool HasResultSet() const;
  bool NextResultSet();
  ExecResult Counts() const;
  void Close();

 private:
  friend class Conn;
  friend class Pool;
  friend class Statement;
  Rows(std::unique_ptr<DriverRows> rows, std::shared_ptr<void> keep_alive);
  std::unique_ptr<DriverRows> rows_;
  std::shared_ptr<void> keep_alive_;  // the connection lease, when owned
};

// One dedicated connection taken from a pool; destroying it gives it back.
// A connection given back inside an open transaction is rolled back, or
// discarded when that fails.
class Conn;
class CopyIn;
class Tx;
class Statement;

class Conn {
 public:
  Conn(Conn&&) noexcept;
  Conn& operator=(Conn&&) noexcept;
  ~Conn();

  Result<Rows> Query(const CancelToken& ctx, std::string_view sql,
                     std::span<const Param> params = {});
  Result<ExecResult> Exec(const CancelToken& ctx, std::string_view sql,
                          std::span<const Param> params = {});
  // Runs one statement of any kind: its result sets, or its counts when it
  // sends none (what the server sent back decides, not the statement's
  // words).
  Result<Rows> Run(const CancelToken& ctx, std::string_view sql);
  Result<Statement> Prepare(const CancelToken& ctx, std::string_view sql);
  // Runs a COPY ... FROM STDIN (PostgreSQL): its data follows through the
  // answer, and nothing else runs on the connection until it ends.
  Result<CopyIn> CopyFrom(const CancelToken& ctx, std::string_view sql);
  // Runs a LOAD DATA LOCAL INFILE (MariaDB) that sends `data` as its file,
  // whatever file it names.
  Result<ExecResult> LoadLocal(const CancelToken& ctx, std::string_view sql, LocalData& data);
  Status Ping(const CancelToken& ctx);
  Result<Tx> Begin(const CancelToken& ctx);
  // The transaction state the server last reported (no round trip).
  TxState Transaction() const;
  // The server's warnings since the last call, one a line ("" for none).
  std::string TakeWarnings();
  // Whether the server still holds the connection, checked without a round
  // trip (false once it has closed it); Broken is true once a failure made
  // it unusable.
  bool Alive();
  bool Broken() const;
  // The connection will not go back to the pool: giving it back closes it.
  // For a holder that leaves its own state on it (a database chosen, session
  // variables, temporary tables).
  void KeepFromPool();
  // Gives the connection back now.
  void Close();

 private:
  friend class Pool;
  friend class Tx;
  struct Lease;
  explicit Conn(std::shared_ptr<Lease> lease) : lease_(std::move(lease)) {}
  std::shared_ptr<Lease> lease_;
};

// A prepared statement on the connection that prepared it.
class Statement {
 public:
  Statement(Statement&&) noexcept;
  Statement& operator=(Statement&&) noexcept;
  ~Statement();
  Result<Rows> Query(const CancelToken& ctx, std::span<const Param> params = {});
  Result<ExecResult> Exec(const CancelToken& ctx, std::span<const Param> params = {});

 private:
  friend class Conn;
  Statement(std::unique_ptr<DriverStatement> stmt, std::shared_ptr<void> keep_alive);
  std::unique_ptr<DriverStatement> stmt_;
  std::shared_ptr<void> keep_alive_;
};

// The data side of a COPY ... FROM STDIN. Destroyed before End, the COPY
// is abandoned and fails on the server.
class CopyIn {
 public:
  CopyIn(CopyIn&&) noexcept;
  CopyIn& operator=(CopyIn&&) noexcept;
  ~CopyIn();
  // Sends data: whole lines of the COPY's format, in any slices.
  Status Put(std::string_view data);
  // Ends the data and answers the COPY's outcome: the rows copied, or the
  // server's error (a bad line, or abort_message when one is given).
  Result<ExecResult> End(std::string_view abort_message = {});

 private:
  friend class Conn;
  CopyIn(std::unique_ptr<DriverCopyIn> copy, std::shared_ptr<void> keep_alive);
  std::unique_ptr<DriverCopyIn> copy_;
  std::shared_ptr<void> keep_alive_;
};

// A transaction on a dedicated connection. Destroyed without Commit it is
// rolled back.
class Tx {
 public:
  Tx(Tx&&) noexcept = default;
  Tx& operator=(Tx&&) noexcept = default;
  ~Tx();
  Result<Rows> Query(const CancelToken& ctx, std::string_view sql,
                     std::span<const Param> params = {});
  Result<ExecResult> Exec(const CancelToken& ctx, std::string_view sql,
                          std::span<const Param> params = {});
  // A statement prepared on the transaction's connection; release it
  // before Commit or Rollback.
  Result<Statement> Prepare(const CancelToken& ctx, std::string_view sql);
  Status Commit();
  Status Rollback();

 private:
  friend class Conn;
  explicit Tx(Conn conn) : conn_(std::move(conn)) {}
  std::optional<Conn> conn_;
  bool done_ = false;
};

class Pool {
 public:
  // Makes a pool handle for the kind; connects nothing yet (Ping does).
  static std::shared_ptr<Pool> Open(DriverKind kind, const ConnectParams& params);

  ~Pool();
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;

  DriverKind kind() const { return kind_; }
  // Whether its connections are opened read-only.
  bool read_only() const { return read_only_; }
  // The server-side ids of this process's open connections to the same
  // server (MySQL's connection ids; empty for the other kinds).
  std::vector<int64_t> OwnSessionIds() const;

  // Limits; 0 (or less) leaves the default: unlimited open connections,
  // 2 idle connections, no lifetime or idle-time limit.
  void SetMaxOpenConns(int n);
  void SetMaxIdleConns(int n);
  void SetConnMaxLifetime(std::chrono::nanoseconds d);
  void SetConnMaxIdleTime(std::chrono::nanoseconds d);

  Status Ping(const CancelToken& ctx);
  // Takes one dedicated connection, opening a new one when none is idle.
  Result<Conn> Take(const CancelToken& ctx);
  // Conveniences on a connection of their own, given back when done (for
  // Query: when the returned cursor closes).
  Result<Rows> Query(const CancelToken& ctx, std::string_view sql,
                     std::span<const Param> params = {});
  Result<ExecResult> Exec(const CancelToken& ctx, std::string_view sql,
                          std::span<const Param> params = {});
  Result<Tx> Begin(const CancelToken& ctx);

  // Closes idle connections now and busy ones when they come back.
  // Idempotent.
  Status Close();
  bool closed() const;

  // Connections currently open (idle + in use), for tests and diagnostics.
  int open_connections() const;

 private:
  Pool(DriverKind kind, std::shared_ptr<PoolCore> core);
  DriverKind kind_;
  bool read_only_ = false;
  ConnectParams params_;  // its server, for OwnSessionIds
  std::shared_ptr<PoolCore> core_;
};

}  // namespace morvane::db
