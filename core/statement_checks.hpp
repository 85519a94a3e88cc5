// What a statement would do that a user should be stopped or asked about,
// read from its tokens (statement_lexer.hpp): never from the raw text, so a
// keyword inside a string or a comment counts for nothing.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "dbal/driver_kind.hpp"

namespace morvane {

// On a read-only connection: the message refusing a statement that would
// make the session writable again (PostgreSQL: SET
// default_transaction_read_only or transaction_read_only to anything but
// on, SET TRANSACTION / SET SESSION CHARACTERISTICS / BEGIN / START
// TRANSACTION ... READ WRITE, set_config of those names or of a name not
// written out, a DO block that names them; MySQL: tx_read_only or
// transaction_read_only assigned anything but ON, SET / START TRANSACTION
// ... READ WRITE, PREPARE or EXECUTE IMMEDIATE of such a text or of one
// not written out). Nothing for SQLite, whose file is opened read-only and
// cannot be reopened by a statement.
std::optional<std::string> ReadOnlyRefusal(db::DriverKind kind, std::string_view statement);

// What makes a statement destructive, or nothing: "UPDATE without WHERE",
// "DELETE without WHERE" (also inside a data-modifying WITH, and under
// EXPLAIN ANALYZE, which runs it), "TRUNCATE", "DROP DATABASE", "DROP
// SCHEMA", "DROP TABLE", "DROP VIEW", "ALTER TABLE ... DROP". Only forms
// the tokens show for certain: a WHERE of any kind counts as a WHERE.
std::optional<std::string> DestructiveReason(db::DriverKind kind, std::string_view statement);

// The destructive statements of a script, split as it will run.
struct DestructiveStatement {
  std::string text;  // from its first word
  std::string reason;
};
// Keys text, reason.
void to_json(nlohmann::ordered_json& j, const DestructiveStatement& s);
std::vector<DestructiveStatement> DestructiveStatements(db::DriverKind kind,
                                                        std::string_view script);

}  // namespace morvane
