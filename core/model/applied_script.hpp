// Statements run all or nothing, and what became of them: the statements
// that ran and whether a failure undid them.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "dbal/value.hpp"

namespace morvane {

// One statement to run inside a transaction, with its values bound to the
// kind's placeholders ("?", "$1") rather than written into the text. When
// `rows` is set the statement must change exactly that many rows, or it
// counts as failed: an UPDATE whose key no longer finds its row must not
// pass as saved.
struct TransactionStatement {
  std::string sql;
  std::optional<int64_t> rows;
  // The statement answers rows only when something is wrong (a foreign key
  // check): any row makes it fail.
  bool no_rows = false;
  std::vector<db::Param> params;
};

// One statement as it was sent, and the server's error when it failed.
struct AppliedStatement {
  std::string sql;
  std::string error;

  bool operator==(const AppliedStatement&) const = default;
};

// The statements that ran, in order; when one failed it is the last. When
// `rolled_back` is set, the script ran inside one transaction that its
// failure rolled back, so nothing of it stayed applied.
struct AppliedScript {
  std::vector<AppliedStatement> statements;
  bool rolled_back = false;
};

// JSON keys statements (each sql, then error when not empty), rolled_back.
void to_json(nlohmann::ordered_json& j, const AppliedStatement& statement);
void to_json(nlohmann::ordered_json& j, const AppliedScript& script);
// Keys sql, params (bound values, core/model/bound_value.hpp; absent or
// null for none) and rows (a whole number, or null for any count).
void from_json(const nlohmann::ordered_json& j, TransactionStatement& statement);

}  // namespace morvane
