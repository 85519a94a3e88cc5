#include "core/schema_script.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <optional>
#include <string>
#include <vector>

#include "core/metadata/metadata.hpp"
#include "core/statement_splitter.hpp"

namespace morvane {

bool ControlsTransaction(std::string_view statement) {
  std::string word = FirstExecutableWord(statement);
  for (char& c : word) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  static constexpr std::array<std::string_view, 8> kWords = {
      "BEGIN", "START", "COMMIT", "END", "ROLLBACK", "SAVEPOINT", "RELEASE", "ABORT"};
  return std::find(kWords.begin(), kWords.end(), word) != kWords.end();
}

namespace {

std::string RowsText(int64_t n) { return std::to_string(n) + (n == 1 ? " row" : " rows"); }

std::string Upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

bool IsPragma(std::string_view statement) { return Upper(FirstExecutableWord(statement)) == "PRAGMA"; }

// A SQLite foreign key check answers the rows that break a key instead of
// failing: such a statement fails here when it answers any.
bool IsForeignKeyCheck(std::string_view statement) {
  std::string text = Upper(TrimSpace(statement));
  std::erase_if(text, [](char c) { return std::isspace(static_cast<unsigned char>(c)); });
  if (!text.starts_with("PRAGMA")) return false;
  const size_t at = text.find("FOREIGN_KEY_CHECK");
  return at != std::string::npos && text.find_first_of("=;", 6) > at;
}

// The error of a check that found rows, from its first row (table, rowid,
// parent table).
template <typename Source>
std::string CheckStatement(Source& source, const db::CancelToken& ctx, std::string_view sql) {
  auto rows = source.Query(ctx, sql);
  if (!rows) return rows.error().message;
  if (!rows->Next()) return rows->Err() ? rows->Err()->message : "";
  auto cell = [&](size_t i) {
    const db::Value v = rows->Get(i);
    if (v.kind() == db::Value::Kind::kInt) return std::to_string(v.AsInt());
    if (v.kind() == db::Value::Kind::kBytes) return std::string(v.AsBytes());
    return std::string("?");
  };
  std::string error = "foreign key check failed: row " + cell(1) + " of \"" + cell(0) +
                      "\" refers to a missing row of \"" + cell(2) + "\"";
  int64_t more = 0;
  while (rows->Next()) ++more;
  if (more > 0) error += " (and " + RowsText(more) + " more)";
  return error;
}

// The statements inside one transaction on a connection already taken,
// which stays usable afterwards; fails, with nothing run, when the
// transaction cannot be begun.
// After a ROLLBACK: whether MySQL warned that some changes stayed.
bool RollbackLeftChanges(db::Conn& conn) {
  auto rows = conn.Query(db::CancelToken(), "SHOW WARNINGS");
  if (!rows) return false;
  bool left = false;
  while (rows->Next()) {
    const db::Value code = rows->Get(1);
    if (code.kind() == db::Value::Kind::kInt ? code.AsInt() == 1196 : code.AsBytes() == "1196") left = true;
  }
  return left;
}

Status RunInside(db::Conn& conn, const db::CancelToken& ctx,
                 std::span<const TransactionStatement> statements, AppliedScript& out,
                 bool mysql_warnings = false) {
  if (auto begun = conn.Exec(ctx, "BEGIN"); !begun) {
    return Fail("failed to begin transaction: " + begun.error().message);
  }
  for (const TransactionStatement& statement : statements) {
    std::string error;
    if (statement.no_rows) {
      error = CheckStatement(conn, ctx, statement.sql);
    } else if (auto done = conn.Exec(ctx, statement.sql, statement.params); !done) {
      error = done.error().message;
    } else if (statement.rows && done->affected_rows.value_or(-1) != *statement.rows) {
      error = "changed " + RowsText(done->affected_rows.value_or(0)) + " instead of " +
              RowsText(*statement.rows);
    }
    out.statements.push_back({statement.sql, error});
    if (!error.empty()) {
      // Not under ctx: a cancelled run must still end its transaction.
      (void)conn.Exec(db::CancelToken(), "ROLLBACK");
      out.rolled_back = !(mysql_warnings && RollbackLeftChanges(conn));
      return {};
    }
  }
  if (auto committed = conn.Exec(db::CancelToken(), "COMMIT"); !committed) {
    // A deferred constraint fails here; what the server left open goes too.
    (void)conn.Exec(db::CancelToken(), "ROLLBACK");
    out.statements.push_back({"COMMIT", committed.error().message});
    out.rolled_back = true;
  }
  return {};
}

// Runs statements one by one outside a transaction; false after a failure.
bool RunEach(db::Conn& conn, const db::CancelToken& ctx,
             std::span<const TransactionStatement> statements, AppliedScript& out) {
  for (const TransactionStatement& statement : statements) {
    std::string error;
    if (statement.no_rows) {
      error = CheckStatement(conn, ctx, statement.sql);
    } else if (auto done = conn.Exec(ctx, statement.sql); !done) {
      error = done.error().message;
    }
    out.statements.push_back({statement.sql, error});
    if (!error.empty()) return false;
  }
  return true;
}

}  // namespace

Result<AppliedScript> RunInTransaction(db::Conn conn, const db::CancelToken& ctx,
                                       std::span<const TransactionStatement> statements,
                                       bool mysql_warnings) {
  for (size_t i = 0; i < statements.size(); ++i) {
    if (ControlsTransaction(statements[i].sql)) {
      return Fail("statement " + std::to_string(i + 1) +
                  " begins or ends a transaction, which would break the all-or-nothing run");
    }
  }
  AppliedScript out;
  if (auto begun = RunInside(conn, ctx, statements, out, mysql_warnings); !begun) {
    return std::unexpected(begun.error());
  }
  return out;
}

Result<AppliedScript> ApplySchemaScript(db::Pool& pool, std::string_view sql) {
  std::vector<TransactionStatement> statements;
  for (std::string& s : SplitStatements(sql, pool.kind())) {
    std::string_view text = TrimSpace(s);
    if (text.empty()) continue;
    statements.push_back({.sql = std::string(text), .no_rows = pool.kind() == db::DriverKind::kSqlite &&
                                                               IsForeignKeyCheck(text)});
  }

  // A script that is one transaction with only settings around it (PRAGMA
  // foreign_keys=off before BEGIN, back on after COMMIT, as a SQLite table
  // rebuild needs) runs its body as that one transaction; the settings
  // after it run also when it fails.
  std::vector<size_t> controls;
  for (size_t i = 0; i < statements.size(); ++i) {
    if (ControlsTransaction(statements[i].sql)) controls.push_back(i);
  }
  auto word = [&](size_t i) { return Upper(FirstExecutableWord(statements[i].sql)); };
  auto pragmas = [&](size_t from, size_t to) {
    return std::all_of(statements.begin() + static_cast<long>(from),
                       statements.begin() + static_cast<long>(to),
                       [](const TransactionStatement& s) { return IsPragma(s.sql); });
  };
  const bool wrapped = controls.size() == 2 && (word(controls[0]) == "BEGIN" || word(controls[0]) == "START") &&
                       (word(controls[1]) == "COMMIT" || word(controls[1]) == "END") &&
                       pragmas(0, controls[0]) && pragmas(controls[1] + 1, statements.size());
  const bool in_transaction = MetadataOf(pool.kind()).TransactionalDdl() && controls.empty();

  const db::CancelToken background;
  auto conn = pool.Take(background);
  if (!conn) return std::unexpected(conn.error());
  // The reviewed script is the user's to edit: whatever it leaves on its
  // connection (a database chosen, autocommit off) goes with it.
  conn->KeepFromPool();

  // A pooled SQLite connection keeps its foreign key setting whatever the
  // script does with it, so that later statements on it behave as on the
  // others.
  std::optional<bool> foreign_keys;
  if (pool.kind() == db::DriverKind::kSqlite) {
    if (auto rows = conn->Query(background, "PRAGMA foreign_keys"); rows && rows->Next()) {
      foreign_keys = rows->Get(0).kind() == db::Value::Kind::kInt && rows->Get(0).AsInt() != 0;
    }
  }
  AppliedScript out;
  std::span<const TransactionStatement> all(statements);
  Status ran;
  if (wrapped && MetadataOf(pool.kind()).TransactionalDdl()) {
    if (RunEach(*conn, background, all.first(controls[0]), out)) {
      out.statements.push_back({statements[controls[0]].sql, ""});
      const size_t body = controls[1] - controls[0] - 1;
      ran = RunInside(*conn, background, all.subspan(controls[0] + 1, body), out);
      if (ran && !out.rolled_back) {
        out.statements.push_back({statements[controls[1]].sql, ""});
        RunEach(*conn, background, all.subspan(controls[1] + 1), out);
      } else {
        AppliedScript quiet;
        RunEach(*conn, background, all.subspan(controls[1] + 1), quiet);
      }
    }
  } else if (in_transaction) {
    ran = RunInside(*conn, background, all, out);
  } else {
    RunEach(*conn, background, all, out);
  }
  if (foreign_keys) {
    (void)conn->Exec(background,
                     *foreign_keys ? "PRAGMA foreign_keys=ON" : "PRAGMA foreign_keys=OFF");
  }
  if (!ran) return std::unexpected(ran.error());
  return out;
}

}  // namespace morvane
