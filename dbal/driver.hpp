// The seam between the generic pool and the three client libraries. Each
// driver file (sqlite_driver.cpp, postgres_driver.cpp, mariadb_driver.cpp)
// implements these interfaces; nothing outside dbal/ includes this header.
//
// A DriverConnection is used by one thread at a time. At most one
// DriverRows is open on a connection; it must be destroyed before the next
// call on that connection.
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
#include "dbal/local_data.hpp"
#include "dbal/tx_state.hpp"
#include "dbal/value.hpp"

namespace morvane::db {

// How long a cancelled statement may go on before its connection is dropped
// instead: a server that does not answer must not hold the caller.
inline constexpr std::chrono::milliseconds kCancelGrace{2000};

class DriverRows {
 public:
  virtual ~DriverRows() = default;  // frees the cursor; drains what is left
  virtual const std::vector<std::string>& Columns() const = 0;
  // Moves to the next row; false at the end or on a failure (see Err).
  virtual bool Next() = 0;
  // Cell of the current row; byte strings stay valid until the next Next().
  virtual Value Get(size_t column) const = 0;
  // The failure that ended iteration early, if any ("deferred error").
  virtual std::optional<Error> Err() const = 0;
  // Whether the statement answered with a result set: columns, even with no
  // rows (a SELECT, a RETURNING clause, a procedure's SELECT), rather than
  // only a count of changed rows.
  virtual bool HasResultSet() const { return !Columns().empty(); }
  // Moves to the next result set of the same statement (a procedure's
  // SELECTs each send one); false when there is none. Only cursors from Run
  // have more than one.
  virtual bool NextResultSet() { return false; }
  // Once the rows are read and NextResultSet answered false: the rows the
  // statement changed (0 for one that only read) and the last insert id.
  virtual ExecResult Counts() const { return {}; }
};

class DriverStatement {
 public:
  virtual ~DriverStatement() = default;
  virtual Result<std::unique_ptr<DriverRows>> Query(const CancelToken& ctx,
                                                    std::span<const Param> params) = 0;
  virtual Result<ExecResult> Exec(const CancelToken& ctx, std::span<const Param> params) = 0;
};

// A COPY ... FROM STDIN under way: its data goes in with Put, then End
// answers the statement's outcome.
class DriverCopyIn {
 public:
  virtual ~DriverCopyIn() = default;
  virtual Status Put(std::string_view data) = 0;
  // Ends the data; a non-empty abort_message makes the server fail the COPY
  // with it instead. The answer's affected rows are the rows copied.
  virtual Result<ExecResult> End(std::string_view abort_message) = 0;
};

class DriverConnection {
 public:
  virtual ~DriverConnection() = default;
  // Runs sql under ctx. A statement abandoned because ctx was cancelled fails
  // with kCancelledMessage.
  virtual Result<std::unique_ptr<DriverRows>> Query(const CancelToken& ctx, std::string_view sql,
                                                    std::span<const Param> params) = 0;
  virtual Result<ExecResult> Exec(const CancelToken& ctx, std::string_view sql,
                                  std::span<const Param> params) = 0;
  // Runs one statement of any kind and answers what the server sent back:
  // its result sets, one after the other, or no result set and its counts.
  virtual Result<std::unique_ptr<DriverRows>> Run(const CancelToken& ctx, std::string_view sql) {
    return Query(ctx, sql, {});
  }
  virtual Result<std::unique_ptr<DriverStatement>> Prepare(const CancelToken& ctx,
                                                           std::string_view sql) = 0;
  virtual Status Ping(const CancelToken& ctx) = 0;
  // Starts a COPY ... FROM STDIN; only PostgreSQL has one.
  virtual Result<std::unique_ptr<DriverCopyIn>> CopyIn(const CancelToken& /*ctx*/,
                                                       std::string_view /*sql*/) {
    return Fail("COPY FROM STDIN is a PostgreSQL statement");
  }
  // Runs a LOAD DATA LOCAL INFILE statement whose file is `data`, whatever
  // file name the statement or the server asks for; only MariaDB has one.
  // Any other request for a local file is refused (kLocalInfileRefused).
  virtual Result<ExecResult> LoadLocal(const CancelToken& /*ctx*/, std::string_view /*sql*/,
                                       LocalData& /*data*/) {
    return Fail("LOAD DATA LOCAL INFILE is a MySQL statement");
  }
  // The transaction state the server last reported, without a round trip.
  virtual TxState Transaction() = 0;
  // The warnings the server sent since the last call (PostgreSQL's WARNING
  // notices, such as a COMMIT with no transaction), one a line; "" when none.
  virtual std::string TakeWarnings() { return {}; }
  bool InTransaction() { return Transaction() != TxState::kNone; }
  // True once the connection is unusable; the pool then discards it.
  virtual bool Broken() = 0;
  // Asked of an idle connection before it is handed out, without a round
  // trip: false when the server has closed it meanwhile (a restart, a
  // kill), so that it is replaced before a statement is sent on it.
  virtual bool Alive() { return !Broken(); }
};

// Opens new connections for one pool.
class Connector {
 public:
  virtual ~Connector() = default;
  virtual Result<std::unique_ptr<DriverConnection>> Connect(const CancelToken& ctx) = 0;
};

std::unique_ptr<Connector> MakeSqliteConnector(const ConnectParams& params);
std::unique_ptr<Connector> MakePostgresConnector(const ConnectParams& params);
std::unique_ptr<Connector> MakeMariadbConnector(const ConnectParams& params);
// The connection ids of this process's open MySQL connections to the server
// the parameters name.
std::vector<int64_t> OwnMysqlSessionIds(const ConnectParams& params);
// Connects with `inner` after opening the route, and explains failures of
// connections whose route went down with the route's error.
std::unique_ptr<Connector> MakeRoutedConnector(std::unique_ptr<Connector> inner,
                                               std::shared_ptr<Route> route);

}  // namespace morvane::db
