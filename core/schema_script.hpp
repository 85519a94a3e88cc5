// Applying a schema script the user reviewed, and running statements all
// or nothing.
#pragma once

#include <span>
#include <string_view>

#include "base/result.hpp"
#include "core/model/applied_script.hpp"
#include "dbal/pool.hpp"

namespace morvane {

// Runs the script statement by statement on one connection of the pool,
// each on the affected-rows path, stopping after the first failure. On
// PostgreSQL and SQLite, whose DDL is transactional, the script runs inside
// one transaction that a failure rolls back, so a failing script changes
// nothing. A script that is one BEGIN ... COMMIT with only PRAGMAs around
// it (a SQLite table rebuild) runs its body that way too, and the PRAGMAs
// after it even when it fails; any other script that opens or ends
// transactions itself runs as written. On SQLite a PRAGMA foreign_key_check
// that answers a row fails, and the connection keeps the foreign key
// setting it had before the script.
// MySQL commits each DDL statement by itself: what ran before a failure
// stays, and the answer names it. Fails only when no connection or
// transaction can be had.
Result<AppliedScript> ApplySchemaScript(db::Pool& pool, std::string_view sql);

// Runs the statements in order inside one transaction on the connection,
// each under ctx on the affected-rows path, and stops at the first failure,
// which rolls back all of them. A statement with `rows` set fails unless it
// changed exactly that many rows. The answer's last statement is the one
// that failed (or "COMMIT" when the commit did). Refused before anything
// runs when a statement would begin or end a transaction itself; fails when
// the transaction cannot be begun.
//
// With `mysql_warnings`, a rollback that the server says could not undo
// everything (MySQL's warning 1196: a table without transactions, such as
// MyISAM, was changed) answers `rolled_back` false: the statements before
// the failure stayed applied.
Result<AppliedScript> RunInTransaction(db::Conn conn, const db::CancelToken& ctx,
                                       std::span<const TransactionStatement> statements,
                                       bool mysql_warnings = false);

// True when the statement begins, ends or marks a transaction.
bool ControlsTransaction(std::string_view statement);

}  // namespace morvane
