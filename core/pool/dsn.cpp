/*
 * Builds a data source for each kind of database: a connection text together with the same values
 * as separate parameters. A missing host, database name or file path fails before any text is
 * built.
 */
#include "core/pool/dsn.hpp"

namespace morvane {
namespace {

db::ConnectParams ParamsOf(const DBConfig& c) {
  db::ConnectParams p;
  p.host = c.host;
  p.port = c.port;
  p.user = c.user;
  p.password = c.pass;
  p.database = c.db;
  p.options = c.opts;
  return p;
}

}  // namespace

// Gives for example "ann:pw@tcp(db1:3306)/shop", with the options after a "?" when there are any.
Result<DataSource> mysqlDSN(const DBConfig& c) {
  if (c.host.empty()) return Fail("mysql host required");
  std::string text = c.user + ":" + c.pass + "@tcp(" + c.host + ":" + std::to_string(c.port) +
                     ")/" + c.db;
  if (!c.opts.empty()) text += "?" + c.opts;
  return DataSource{std::move(text), ParamsOf(c)};
}

Result<DataSource> postgresDSN(const DBConfig& c) {
  if (c.db.empty()) return Fail("postgres requires database");
  std::string text = "host=" + c.host + " port=" + std::to_string(c.port) + " user=" + c.user +
                     " password=" + c.pass + " dbname=" + c.db + " sslmode=disable";
  // This format is a list of key=value pairs, so options are joined with a space.
  if (!c.opts.empty()) text += " " + c.opts;
  return DataSource{std::move(text), ParamsOf(c)};
}

// The text is the file path itself, and the path is the only parameter set.
Result<DataSource> sqliteDSN(const DBConfig& c) {
  if (c.db.empty()) return Fail("sqlite requires file path");
  db::ConnectParams p;
  p.database = c.db;
  return DataSource{c.db, std::move(p)};
}

}  // namespace morvane
