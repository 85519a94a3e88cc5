// Where a connection stands with respect to transactions, as its server
// reports it.
#pragma once

namespace morvane::db {

enum class TxState {
  kNone,     // statements commit as they run
  kOpen,     // a transaction is open (or autocommit is off): nothing is committed yet
  kAborted,  // PostgreSQL: a statement failed inside the transaction; only a rollback ends it
};

}  // namespace morvane::db
