// Connections through a Route: the route is opened before each connect, and
// a failure on a connection whose route went down meanwhile answers the
// route's error (which hop, which layer) instead of the client library's.
#include <utility>

#include "dbal/driver.hpp"
#include "dbal/route.hpp"

namespace morvane::db {
namespace {

// What a routed object needs to explain its failures.
struct RouteView {
  // Shared, because a connection, its statements, cursors and copies each hold their own copy of
  // this view and may ask the route after the connector is gone.
  std::shared_ptr<Route> route;
  // The life of the route that Open answered for this connection. It is never updated: a
  // connection made in generation 3 keeps asking about 3 even after a later Open answers 4, so a
  // rebuilt route does not make the old connection look healthy.
  uint64_t generation = 0;

  // The route's error when it went down, else the error as it was.
  Error Explain(const Error& e) const {
    // Asked when the error is explained, not when it arose. While that generation is down its
    // error replaces whichever error came in, and the incoming one is dropped.
    if (auto down = route->Down(generation)) return *down;
    return e;
  }
  template <typename T>
  Result<T> Explain(Result<T> r) const {
    // Only failures are looked at: a result that succeeded is handed on even if the route has gone
    // down since.
    if (!r) return std::unexpected(Explain(r.error()));
    return r;
  }
  Status Explain(Status r) const {
    if (!r) return std::unexpected(Explain(r.error()));
    return r;
  }
};

class RoutedRows : public DriverRows {
 public:
  RoutedRows(std::unique_ptr<DriverRows> rows, RouteView view)
      : rows_(std::move(rows)), view_(std::move(view)) {}
  const std::vector<std::string>& Columns() const override { return rows_->Columns(); }
  // False can mean the end of the rows or a failure; the cursor's caller learns which from Err,
  // where the route's error is put in.
  bool Next() override { return rows_->Next(); }
  Value Get(size_t column) const override { return rows_->Get(column); }
  std::optional<Error> Err() const override {
    // Explained anew on each call, so the answer can change from the client's error to the route's
    // once the route reports itself down. A cursor without an error of its own reports none,
    // whatever the state of the route.
    auto err = rows_->Err();
    if (err) return view_.Explain(*err);
    return err;
  }
  bool HasResultSet() const override { return rows_->HasResultSet(); }
  bool NextResultSet() override { return rows_->NextResultSet(); }
  ExecResult Counts() const override { return rows_->Counts(); }

 private:
  std::unique_ptr<DriverRows> rows_;
  RouteView view_;
};

// Shared by the queries of connections and statements. A query that fails at once is explained
// here; one that fails while rows are read is explained by the returned cursor's Err.
Result<std::unique_ptr<DriverRows>> WrapRows(Result<std::unique_ptr<DriverRows>> rows,
                                             const RouteView& view) {
  if (!rows) return std::unexpected(view.Explain(rows.error()));
  return std::make_unique<RoutedRows>(std::move(*rows), view);
}

class RoutedStatement : public DriverStatement {
 public:
  RoutedStatement(std::unique_ptr<DriverStatement> stmt, RouteView view)
      : stmt_(std::move(stmt)), view_(std::move(view)) {}
  Result<std::unique_ptr<DriverRows>> Query(const CancelToken& ctx,
                                            std::span<const Param> params) override {
    return WrapRows(stmt_->Query(ctx, params), view_);
  }
  Result<ExecResult> Exec(const CancelToken& ctx, std::span<const Param> params) override {
    return view_.Explain(stmt_->Exec(ctx, params));
  }

 private:
  std::unique_ptr<DriverStatement> stmt_;
  RouteView view_;
};

class RoutedCopyIn : public DriverCopyIn {
 public:
  RoutedCopyIn(std::unique_ptr<DriverCopyIn> copy, RouteView view)
      : copy_(std::move(copy)), view_(std::move(view)) {}
  Status Put(std::string_view data) override { return view_.Explain(copy_->Put(data)); }
  Result<ExecResult> End(std::string_view abort_message) override {
    return view_.Explain(copy_->End(abort_message));
  }

 private:
  std::unique_ptr<DriverCopyIn> copy_;
  RouteView view_;
};

class RoutedConnection : public DriverConnection {
 public:
  RoutedConnection(std::unique_ptr<DriverConnection> conn, RouteView view)
      : conn_(std::move(conn)), view_(std::move(view)) {}

  Result<std::unique_ptr<DriverRows>> Query(const CancelToken& ctx, std::string_view sql,
                                            std::span<const Param> params) override {
    return WrapRows(conn_->Query(ctx, sql, params), view_);
  }
  Result<ExecResult> Exec(const CancelToken& ctx, std::string_view sql,
                          std::span<const Param> params) override {
    return view_.Explain(conn_->Exec(ctx, sql, params));
  }
  Result<std::unique_ptr<DriverRows>> Run(const CancelToken& ctx, std::string_view sql) override {
    return WrapRows(conn_->Run(ctx, sql), view_);
  }
  Result<std::unique_ptr<DriverStatement>> Prepare(const CancelToken& ctx,
                                                   std::string_view sql) override {
    auto stmt = conn_->Prepare(ctx, sql);
    if (!stmt) return std::unexpected(view_.Explain(stmt.error()));
    // The statement gets its own copy of the view, so its later runs are judged by the generation
    // of the connection that prepared it.
    return std::make_unique<RoutedStatement>(std::move(*stmt), view_);
  }
  Status Ping(const CancelToken& ctx) override { return view_.Explain(conn_->Ping(ctx)); }
  Result<std::unique_ptr<DriverCopyIn>> CopyIn(const CancelToken& ctx,
                                               std::string_view sql) override {
    auto copy = conn_->CopyIn(ctx, sql);
    if (!copy) return std::unexpected(view_.Explain(copy.error()));
    return std::make_unique<RoutedCopyIn>(std::move(*copy), view_);
  }
  TxState Transaction() override { return conn_->Transaction(); }
  std::string TakeWarnings() override { return conn_->TakeWarnings(); }
  // A route that is down makes the connection broken even if the client library has not noticed
  // yet; the inner connection is then not asked.
  bool Broken() override { return view_.route->Down(view_.generation) || conn_->Broken(); }
  // The route comes first here too, so the inner check does not run over a route known to be down.
  bool Alive() override { return !view_.route->Down(view_.generation) && conn_->Alive(); }

 private:
  std::unique_ptr<DriverConnection> conn_;
  RouteView view_;
};

class RoutedConnector : public Connector {
 public:
  RoutedConnector(std::unique_ptr<Connector> inner, std::shared_ptr<Route> route)
      : inner_(std::move(inner)), route_(std::move(route)) {}

  Result<std::unique_ptr<DriverConnection>> Connect(const CancelToken& ctx) override {
    auto generation = route_->Open(ctx);
    // Without a route the inner connector is never tried, and the route's own error goes out as it
    // is.
    if (!generation) return std::unexpected(generation.error());
    // Read after Open and before the connect, so that failures counted earlier are not blamed on
    // this attempt: with 2 here and 3 after a failed connect, the last reach failure explains it;
    // with 2 both times it is not consulted.
    const uint64_t failures = route_->ReachFailures();
    auto conn = inner_->Connect(ctx);
    RouteView view{route_, *generation};
    if (!conn) {
      // The client saw its connection close; the route knows why.
      if (auto down = route_->Down(*generation)) return std::unexpected(*down);
      // Reached when the route itself is still up, so Down had nothing to tell, yet it may have
      // failed to get through to the server.
      if (route_->ReachFailures() != failures) {
        if (auto why = route_->LastReachFailure()) return std::unexpected(*why);
      }
      // The route is up and counted no new failure, so the client library's error stands.
      return std::unexpected(conn.error());
    }
    return std::make_unique<RoutedConnection>(std::move(*conn), std::move(view));
  }

 private:
  std::unique_ptr<Connector> inner_;
  std::shared_ptr<Route> route_;
};

}  // namespace

// Takes over the inner connector and shares the route. Nothing is opened until the first Connect.
std::unique_ptr<Connector> MakeRoutedConnector(std::unique_ptr<Connector> inner,
                                               std::shared_ptr<Route> route) {
  return std::make_unique<RoutedConnector>(std::move(inner), std::move(route));
}

}  // namespace morvane::db
