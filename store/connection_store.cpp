/*
 * Maps connection records to rows of the connections table and back. Reads share one column list
 * and ReadConnection, which turns a row into a record or fails on the first cell it cannot read.
 * Writes bind their values in the order of the placeholders, and SshText strips the secrets from
 * the SSH settings on the way. Errors come back as values; List also logs them, and SetPositions
 * groups its updates in one transaction.
 */
#include "store/connection_store.hpp"

#include "base/log.hpp"
#include "store/cells.hpp"

namespace morvane::store {
namespace {

using db::Param;
using models::Connection;

// ReadConnection picks cells by their index in this list, from id at 0 to environment at 17. A new
// column belongs at the end, or the indexes after it have to move with it.
constexpr const char* kSelectConnection =
    "SELECT id, workspace_id, name, driver, host, port, database, username, ssl, save_password, "
    "position, ssl_mode, ssl_ca, ssl_cert, ssl_key, ssh, read_only, environment FROM connections";

// The SSH settings as the column keeps them: JSON without secrets, or ''.
std::string SshText(const Connection& c) {
  // Settings that are switched off but still name a host are written too, so they come back on the
  // next read.
  if (!c.ssh.enabled && c.ssh.hop.host.empty()) return "";
  models::Json j = c.ssh.WithoutSecrets();
  return j.dump();
}

// A row of kSelectConnection; every column must hold a value.
Result<Connection> ReadConnection(const db::Rows& rows) {
  Connection c;
  struct TextField {
    size_t column;
    const char* name;
    std::string* out;
  };
  const TextField texts[] = {
      {0, "id", &c.id},         {1, "workspace_id", &c.workspace_id},
      {2, "name", &c.name},     {3, "driver", &c.driver},
      {4, "host", &c.host},     {6, "database", &c.db},
      {7, "username", &c.user},
      {11, "ssl_mode", &c.ssl_mode}, {12, "ssl_ca", &c.ssl_ca},
      {13, "ssl_cert", &c.ssl_cert}, {14, "ssl_key", &c.ssl_key},
      {17, "environment", &c.environment},
  };
  for (const TextField& f : texts) {
    auto text = cells::Text(rows.Get(f.column), f.name);
    if (!text) return std::unexpected(text.error());
    *f.out = std::move(*text);
  }
  auto port = cells::Int(rows.Get(5), "port");
  if (!port) return std::unexpected(port.error());
  auto ssl = cells::Int(rows.Get(8), "ssl");
  if (!ssl) return std::unexpected(ssl.error());
  auto save_password = cells::Int(rows.Get(9), "save_password");
  if (!save_password) return std::unexpected(save_password.error());
  auto position = cells::Int(rows.Get(10), "position");
  if (!position) return std::unexpected(position.error());
  auto read_only = cells::Int(rows.Get(16), "read_only");
  if (!read_only) return std::unexpected(read_only.error());
  c.read_only = *read_only != 0;
  auto ssh = cells::Text(rows.Get(15), "ssh");
  if (!ssh) return std::unexpected(ssh.error());
  // Empty text is what SshText writes for no settings, so c.ssh keeps its defaults. Malformed JSON
  // throws, and the catch turns that into an error that can name c.id because the text loop has
  // already filled it.
  if (!ssh->empty()) {
    try {
      c.ssh = models::Json::parse(*ssh).get<SshSettings>();
    } catch (const std::exception& e) {
      return Fail("cannot read the SSH settings of connection " + c.id + ": " + e.what());
    }
  }
  c.port = static_cast<int>(*port);
  c.ssl = *ssl != 0;
  c.save_password = *save_password != 0;
  c.position = static_cast<int>(*position);
  return c;
}

}  // namespace

Result<Connection> ConnectionStore::Get(std::string_view id) {
  const Param arg{std::string(id)};
  auto rows = db_->Query(db::CancelToken(), std::string(kSelectConnection) + " WHERE id = ?",
                         {&arg, 1});
  if (!rows) return std::unexpected(rows.error());
  if (!rows->Next()) {
    // Next answers false both at the end and on a failure, so Err is asked first; otherwise a
    // failed read would pass for a missing id.
    if (auto err = rows->Err()) return std::unexpected(*err);
    return Fail(kNoRows);
  }
  auto record = ReadConnection(*rows);
  if (!record) return std::unexpected(record.error());
  return record;
}

Result<std::vector<Connection>> ConnectionStore::List(std::string_view workspace_id) {
  const Param arg{std::string(workspace_id)};
  auto rows = db_->Query(db::CancelToken(),
                         std::string(kSelectConnection) +
                             " WHERE workspace_id = ? OR workspace_id = 'global' ORDER BY "
                             "position ASC, created_at ASC",
                         {&arg, 1});
  if (!rows) return Logged("failed to query connections", rows.error());
  std::vector<Connection> out;
  while (rows->Next()) {
    auto record = ReadConnection(*rows);
    // One unreadable row fails the whole list, and the records read before it are dropped.
    if (!record) return Logged("failed to scan connection", record.error());
    out.push_back(std::move(*record));
  }
  if (auto err = rows->Err()) return Logged("failed to query connections", *err);
  return out;
}

// record.id is bound twice: first as the new row's id, last for the subselect that looks up the
// present position. A row at position 3 stays at 3, and an id without a row yields NULL, which
// COALESCE makes 0.
Status ConnectionStore::Save(const Connection& record) {
  const Param args[] = {
      record.id,       record.workspace_id, record.name,     record.driver,
      record.host,     int64_t{record.port}, record.db,      record.user,
      record.ssl,      record.save_password, record.ssl_mode, record.ssl_ca,
      record.ssl_cert, record.ssl_key,      SshText(record), record.read_only,
      record.environment, record.id,
  };
  auto saved = db_->Exec(
      db::CancelToken(),
      "INSERT OR REPLACE INTO connections (id, workspace_id, name, driver, host, port, database, "
      "username, ssl, save_password, ssl_mode, ssl_ca, ssl_cert, ssl_key, ssh, read_only, "
      "environment, position)\n"
      "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, COALESCE((SELECT position FROM "
      "connections WHERE id = ?), 0))",
      args);
  if (!saved) return std::unexpected(saved.error());
  return {};
}

// The id is bound last, for the WHERE clause. Zero affected rows gives the error "connection not
// found"; when the driver reports no count, value_or takes it as one row and the update passes as
// done.
Status ConnectionStore::Update(const Connection& record) {
  const Param args[] = {
      record.workspace_id, record.name,     record.driver,       record.host,
      int64_t{record.port}, record.db,      record.user,         record.ssl,
      record.save_password, record.ssl_mode, record.ssl_ca,      record.ssl_cert,
      record.ssl_key,      SshText(record), record.read_only, record.environment, record.id,
  };
  auto updated = db_->Exec(db::CancelToken(),
                           "UPDATE connections SET workspace_id=?, name=?, driver=?, host=?, "
                           "port=?, database=?, username=?, ssl=?, save_password=?, ssl_mode=?, "
                           "ssl_ca=?, ssl_cert=?, ssl_key=?, ssh=?, read_only=?, environment=?, "
                           "updated_at=CURRENT_TIMESTAMP\n"
                           "WHERE id=?",
                           args);
  if (!updated) return std::unexpected(updated.error());
  // Deleted meanwhile: the update wrote nothing and must not pass for saved.
  if (updated->affected_rows.value_or(1) == 0) return Fail("connection not found: " + record.id);
  return {};
}

Status ConnectionStore::Delete(std::string_view id) {
  const Param arg{std::string(id)};
  if (auto r = db_->Exec(db::CancelToken(), "DELETE FROM connections WHERE id = ?", {&arg, 1}); !r) {
    return std::unexpected(r.error());
  }
  return {};
}

// The index in ids becomes the position: {"b", "a"} gives b 0 and a 1. An id without a row changes
// nothing and raises no error, and for a repeated id the last index stands.
Status ConnectionStore::SetPositions(const std::vector<std::string>& ids) {
  const db::CancelToken ctx;
  // Every early return drops the transaction, which rolls it back.
  auto tx = db_->Begin(ctx);
  if (!tx) return std::unexpected(tx.error());
  {
    // The updates go through tx because it holds the pool's single connection until it ends; a
    // call on db_ here would have to wait for it.
    auto update = tx->Prepare(ctx, "UPDATE connections SET position = ? WHERE id = ?");
    if (!update) return std::unexpected(update.error());
    for (size_t i = 0; i < ids.size(); ++i) {
      const Param args[] = {static_cast<int64_t>(i), ids[i]};
      if (auto r = update->Exec(ctx, args); !r) return std::unexpected(r.error());
    }
  }  // the statement is released before the commit
  return tx->Commit();
}

}  // namespace morvane::store
