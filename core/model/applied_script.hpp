// What became of a reviewed schema script: the statements that ran and
// whether a failure undid them.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace morvane {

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

}  // namespace morvane
