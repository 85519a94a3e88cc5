#include "core/schema_script.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <string>
#include <vector>

#include "core/statement_splitter.hpp"

namespace morvane {

bool ControlsTransaction(std::string_view statement) {
  std::string word = FirstExecutableWord(statement);
  for (char& c : word) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  static constexpr std::array<std::string_view, 8> kWords = {
      "BEGIN", "START", "COMMIT", "END", "ROLLBACK", "SAVEPOINT", "RELEASE", "ABORT"};
  return std::find(kWords.begin(), kWords.end(), word) != kWords.end();
}

Result<AppliedScript> ApplySchemaScript(db::Pool& pool, std::string_view sql) {
  std::vector<std::string> statements;
  for (std::string& s : SplitStatements(sql, pool.kind())) {
    if (!TrimSpace(s).empty()) statements.emplace_back(TrimSpace(s));
  }
  const bool in_transaction =
      pool.kind() != db::DriverKind::kMysql &&
      std::none_of(statements.begin(), statements.end(),
                   [](const std::string& s) { return ControlsTransaction(s); });

  const db::CancelToken background;
  auto conn = pool.Take(background);
  if (!conn) return std::unexpected(conn.error());
  AppliedScript out;
  auto run = [&](auto& target) {
    for (const std::string& statement : statements) {
      auto done = target.Exec(background, statement);
      out.statements.push_back({statement, done ? "" : done.error().message});
      if (!done) return false;
    }
    return true;
  };

  if (!in_transaction) {
    run(*conn);
    return out;
  }
  auto tx = conn->Begin(background);
  if (!tx) return std::unexpected(tx.error());
  if (!run(*tx)) {
    (void)tx->Rollback();
    out.rolled_back = true;
    return out;
  }
  if (auto committed = tx->Commit(); !committed) {
    // A deferred constraint fails here; the server has rolled back.
    out.statements.push_back({"COMMIT", committed.error().message});
    out.rolled_back = true;
  }
  return out;
}

}  // namespace morvane
