#include "core/schema_script.hpp"

#include <algorithm>
#include <array>
#include <cctype>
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

}  // namespace

Result<AppliedScript> RunInTransaction(db::Conn conn, const db::CancelToken& ctx,
                                       std::span<const TransactionStatement> statements) {
  for (size_t i = 0; i < statements.size(); ++i) {
    if (ControlsTransaction(statements[i].sql)) {
      return Fail("statement " + std::to_string(i + 1) +
                  " begins or ends a transaction, which would break the all-or-nothing run");
    }
  }
  auto tx = conn.Begin(ctx);
  if (!tx) return Fail("failed to begin transaction: " + tx.error().message);
  AppliedScript out;
  for (const TransactionStatement& statement : statements) {
    auto done = tx->Exec(ctx, statement.sql);
    std::string error;
    if (!done) {
      error = done.error().message;
    } else if (statement.rows && done->affected_rows.value_or(-1) != *statement.rows) {
      error = "changed " + RowsText(done->affected_rows.value_or(0)) + " instead of " +
              RowsText(*statement.rows);
    }
    out.statements.push_back({statement.sql, error});
    if (!error.empty()) {
      (void)tx->Rollback();
      out.rolled_back = true;
      return out;
    }
  }
  if (auto committed = tx->Commit(); !committed) {
    // A deferred constraint fails here; the server has rolled back.
    out.statements.push_back({"COMMIT", committed.error().message});
    out.rolled_back = true;
  }
  return out;
}

Result<AppliedScript> ApplySchemaScript(db::Pool& pool, std::string_view sql) {
  std::vector<TransactionStatement> statements;
  for (std::string& s : SplitStatements(sql, pool.kind())) {
    if (!TrimSpace(s).empty()) statements.push_back({std::string(TrimSpace(s)), std::nullopt});
  }
  const bool in_transaction =
      MetadataOf(pool.kind()).TransactionalDdl() &&
      std::none_of(statements.begin(), statements.end(),
                   [](const TransactionStatement& s) { return ControlsTransaction(s.sql); });

  const db::CancelToken background;
  auto conn = pool.Take(background);
  if (!conn) return std::unexpected(conn.error());
  if (in_transaction) return RunInTransaction(std::move(*conn), background, statements);

  AppliedScript out;
  for (const TransactionStatement& statement : statements) {
    auto done = conn->Exec(background, statement.sql);
    out.statements.push_back({statement.sql, done ? "" : done.error().message});
    if (!done) break;
  }
  return out;
}

}  // namespace morvane
