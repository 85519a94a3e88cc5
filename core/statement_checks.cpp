/*
 * Judges SQL statements by their tokens before they are sent. ReadOnlyRefusal looks for anything
 * that would switch a read-only session back to writable, following strings that hold SQL of their
 * own, and answers the refusal's text. DestructiveReason finds the statement that would really
 * run, past an EXPLAIN or a WITH, and names what it destroys; DestructiveStatements applies it to
 * a whole script. Both lean on each token's depth, which counts open parentheses: an opening one
 * has the depth of its inside, a closing one that of its outside.
 */
#include "core/statement_checks.hpp"

#include <algorithm>

#include "core/statement_lexer.hpp"
#include "core/statement_splitter.hpp"

namespace morvane {
namespace {

using Tokens = std::vector<SqlToken>;

// Changes ASCII letters only, so the result does not depend on the locale; other bytes stay as
// they are.
std::string Lowered(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + ('a' - 'A'));
  return out;
}

std::string Upper(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - ('a' - 'A'));
  return out;
}

bool IsName(const SqlToken& t) {
  return t.kind == SqlToken::Kind::kWord || t.kind == SqlToken::Kind::kQuotedName;
}

// The settings whose change would make the session writable.
bool IsReadOnlySetting(db::DriverKind kind, const SqlToken& t) {
  if (!IsName(t)) return false;
  const std::string name = Lowered(t.value);
  if (name == "transaction_read_only") return true;
  if (kind == db::DriverKind::kPostgres) return name == "default_transaction_read_only";
  return name == "tx_read_only";
}

// A value that keeps read-only on. PostgreSQL's DEFAULT is the value the
// connection started with, which is on; MySQL's is the server's global one.
bool KeepsReadOnly(db::DriverKind kind, const SqlToken& t) {
  if (t.kind == SqlToken::Kind::kPunct || t.kind == SqlToken::Kind::kQuotedName) return false;
  const std::string v = Lowered(t.value);
  if (v == "on" || v == "true" || v == "1") return true;
  if (kind != db::DriverKind::kPostgres) return false;
  // DEFAULT counts only as a bare word; 'default' in quotes is an ordinary string and keeps
  // nothing.
  if (t.kind == SqlToken::Kind::kWord && v == "default") return true;
  return v == "yes" || v == "t" || v == "y";
}

bool HasReadWrite(const Tokens& t) {
  // Written as k + 1 < size because size() - 1 would wrap around on an empty list.
  for (size_t k = 0; k + 1 < t.size(); ++k)
    if (t[k].Is("READ") && t[k + 1].Is("WRITE")) return true;
  return false;
}

std::string Refused(std::string_view what) {
  return "refused on a read-only connection: " + std::string(what) +
         " would make it writable; the statement was not sent";
}

// set_config(name, ...) calls: of a read-only setting, or of a name that is
// not written out as a string (which could be one).
std::optional<std::string> SetConfigCall(const Tokens& t) {
  for (size_t k = 0; k + 1 < t.size(); ++k) {
    if (!IsName(t[k]) || Lowered(t[k].value) != "set_config" || !t[k + 1].IsPunct("(")) continue;
    const int inside = t[k + 1].depth;
    size_t end = k + 2;
    // Stops after the first argument, at the comma on the call's own level or at its closing
    // parenthesis. In set_config('work_mem', '1MB', false) the comma is at k + 3, so the name is
    // one string and can be checked. A name put together with || ends further on and is refused.
    while (end < t.size() && !(t[end].depth == inside && t[end].IsPunct(",")) &&
           !(t[end].depth < inside))
      ++end;
    const bool literal = end == k + 3 && t[k + 2].kind == SqlToken::Kind::kString;
    if (!literal) return Refused("set_config with a setting name that is not written out");
    const std::string name = Lowered(t[k + 2].value);
    if (name == "default_transaction_read_only" || name == "transaction_read_only")
      return Refused("set_config('" + name + "')");
  }
  return std::nullopt;
}

// A DO block's body (and the strings it runs): any mention of the settings
// or of READ WRITE, since its code runs unseen.
std::optional<std::string> PostgresBody(std::string_view body, int nesting) {
  const Tokens t = LexStatement(db::DriverKind::kPostgres, body);
  if (HasReadWrite(t)) return Refused("a DO block with READ WRITE");
  if (auto call = SetConfigCall(t)) return call;
  for (const SqlToken& token : t) {
    if (token.kind == SqlToken::Kind::kPunct) continue;
    const std::string v = Lowered(token.value);
    // Searches inside the value, so a string such as 'SET TRANSACTION READ WRITE' is caught, and
    // the longer default_transaction_read_only along with the short name.
    if (v.find("transaction_read_only") != std::string::npos ||
        v.find("read write") != std::string::npos)
      return Refused("a DO block that changes read-only");
    // A string may itself hold code with strings in it, so it is read again as a statement. The
    // count keeps this from going on without end.
    if (token.kind == SqlToken::Kind::kString && nesting < 3) {
      if (auto inner = PostgresBody(token.value, nesting + 1)) return inner;
    }
  }
  return std::nullopt;
}

// Checks SET first, then BEGIN or START, then set_config calls anywhere in the statement, and last
// the strings of a DO block.
std::optional<std::string> Postgres(const Tokens& t) {
  if (t.empty()) return std::nullopt;
  if (t[0].Is("SET")) {
    size_t k = 1;
    if (k < t.size() && (t[k].Is("SESSION") || t[k].Is("LOCAL"))) ++k;
    if (k < t.size() && IsReadOnlySetting(db::DriverKind::kPostgres, t[k])) {
      size_t v = k + 1;
      if (v < t.size() && (t[v].IsPunct("=") || t[v].Is("TO"))) ++v;
      // Exactly one token may follow, and it must keep read-only on. SET transaction_read_only =
      // on has four tokens and v = 3, so it passes; with off, or with no value at all, it is
      // refused.
      if (!(v + 1 == t.size() && KeepsReadOnly(db::DriverKind::kPostgres, t[v])))
        return Refused("SET " + Lowered(t[k].value));
    }
    if (HasReadWrite(t)) return Refused("SET TRANSACTION READ WRITE");
  }
  if ((t[0].Is("BEGIN") || t[0].Is("START")) && HasReadWrite(t))
    return Refused(Upper(t[0].text) + " ... READ WRITE");
  if (auto call = SetConfigCall(t)) return call;
  if (t[0].Is("DO")) {
    // Each string of the statement is checked, wherever it stands, so the body is found before or
    // after a LANGUAGE clause.
    for (const SqlToken& token : t) {
      if (token.kind != SqlToken::Kind::kString) continue;
      if (auto body = PostgresBody(token.value, 0)) return body;
    }
  }
  return std::nullopt;
}

// Looks through the whole statement and not just its start, because one SET can hold several
// assignments and the setting may be a later one.
std::optional<std::string> Mysql(const Tokens& t, int nesting) {
  if (t.empty()) return std::nullopt;
  for (size_t k = 0; k < t.size(); ++k) {
    if (!IsReadOnlySetting(db::DriverKind::kMysql, t[k])) continue;
    // @name is a user variable; @@name, @@session.name and SESSION name
    // are the setting.
    if (k >= 1 && t[k - 1].IsPunct("@") && !(k >= 2 && t[k - 2].IsPunct("@"))) continue;
    // A mention without an assignment, as in SELECT @@tx_read_only, changes nothing.
    if (k + 1 >= t.size() || !(t[k + 1].IsPunct("=") || t[k + 1].IsPunct(":="))) continue;
    const size_t v = k + 2;
    // The value must stand alone: the end, a comma or the FOR of MariaDB's SET STATEMENT has to
    // follow. "= 1" passes, while "= 1 - 1" is refused although it starts with 1.
    const bool plain_value = v < t.size() && KeepsReadOnly(db::DriverKind::kMysql, t[v]) &&
                             (v + 1 == t.size() || t[v + 1].IsPunct(",") || t[v + 1].Is("FOR"));
    if (!plain_value) return Refused("SET " + Lowered(t[k].value));
  }
  if ((t[0].Is("SET") || t[0].Is("START")) && HasReadWrite(t))
    return Refused(Upper(t[0].text) + " TRANSACTION READ WRITE");
  // A prepared text runs later, unseen: check it now, or refuse one that
  // is not written out.
  auto prepared = [&](size_t from, std::string_view what) -> std::optional<std::string> {
    if (from + 1 == t.size() && t[from].kind == SqlToken::Kind::kString) {
      if (nesting >= 3) return std::nullopt;
      return Mysql(LexStatement(db::DriverKind::kMysql, t[from].value), nesting + 1);
    }
    return Refused(std::string(what) + " of a text that is not written out");
  };
  // In PREPARE name FROM 'text' the text is token 3; in EXECUTE IMMEDIATE 'text' it is token 2.
  if (t[0].Is("PREPARE") && t.size() >= 4 && t[2].Is("FROM")) return prepared(3, "PREPARE");
  if (t[0].Is("EXECUTE") && t.size() >= 3 && t[1].Is("IMMEDIATE"))
    return prepared(2, "EXECUTE IMMEDIATE");
  return std::nullopt;
}

// ---- Destructive statements

// The end of the clause that starts at `from`: the first token outside its
// parentheses.
size_t ClauseEnd(const Tokens& t, size_t from) {
  // At the top level this is the end of the list. For the DELETE in WITH d AS (DELETE FROM t)
  // SELECT 1 it is the closing parenthesis, whose depth is already the outer one.
  const int depth = t[from].depth;
  size_t k = from + 1;
  while (k < t.size() && !(t[k].depth < depth)) ++k;
  return k;
}

bool HasWhere(const Tokens& t, size_t from, size_t end) {
  // Only a WHERE on the clause's own level counts. UPDATE t SET a = (SELECT b FROM u WHERE u.id =
  // 1) still changes every row of t.
  const int depth = t[from].depth;
  for (size_t k = from + 1; k < end; ++k)
    if (t[k].depth == depth && t[k].Is("WHERE")) return true;
  return false;
}

// Declared ahead because With and Clause call each other.
std::optional<std::string> Clause(const Tokens& t, size_t k);

// WITH ... : its data-modifying bodies and the statement after them.
std::optional<std::string> With(const Tokens& t, size_t k) {
  const int depth = t[k].depth;
  for (size_t j = k + 1; j < t.size() && !(t[j].depth < depth); ++j) {
    const SqlToken& tok = t[j];
    // A parenthesis after AS or MATERIALIZED opens a query's body; the column list in d(a, b) does
    // not follow either word and is passed over.
    if (tok.IsPunct("(") && tok.depth == depth + 1 && j >= 1 &&
        (t[j - 1].Is("AS") || t[j - 1].Is("MATERIALIZED")) && j + 1 < t.size()) {
      if (auto body = Clause(t, j + 1)) return body;
    }
    // A closing parenthesis followed by a comma or AS is still inside the list of queries. In WITH
    // a(x) AS (SELECT 1) DELETE FROM t the first one is followed by AS, the second by DELETE,
    // which is the main statement.
    if (tok.IsPunct(")") && tok.depth == depth && j + 1 < t.size() && !t[j + 1].IsPunct(",") &&
        !t[j + 1].Is("AS")) {
      return Clause(t, j + 1);
    }
  }
  return std::nullopt;
}

// ALTER [ONLINE | IGNORE] TABLE [IF EXISTS] [ONLY] name [*] action, ...
std::optional<std::string> AlterTable(const Tokens& t, size_t k) {
  size_t m = k + 1;
  while (m < t.size() && (t[m].Is("ONLINE") || t[m].Is("IGNORE"))) ++m;
  if (m >= t.size() || !t[m].Is("TABLE")) return std::nullopt;
  ++m;
  if (m + 1 < t.size() && t[m].Is("IF") && t[m + 1].Is("EXISTS")) m += 2;
  if (m < t.size() && t[m].Is("ONLY")) ++m;
  if (m >= t.size() || !IsName(t[m])) return std::nullopt;
  ++m;
  while (m + 1 < t.size() && t[m].IsPunct(".") && IsName(t[m + 1])) m += 2;
  if (m < t.size() && t[m].IsPunct("*")) ++m;
  const int depth = t[k].depth;
  bool action_start = true;
  for (; m < t.size() && !(t[m].depth < depth); ++m) {
    // Skips what is inside parentheses, so the comma in DECIMAL(10,2) does not start a new action.
    if (t[m].depth != depth) continue;
    // DROP counts only as the first word of an action. ADD a INT, DROP b is reported because the
    // comma sets action_start again; ALTER COLUMN c DROP DEFAULT is not.
    if (action_start && t[m].Is("DROP")) return "ALTER TABLE ... DROP";
    action_start = t[m].IsPunct(",");
  }
  return std::nullopt;
}

// Names what the statement starting at token k destroys, or answers nothing. k may lie past the
// end, which also gives nothing.
std::optional<std::string> Clause(const Tokens& t, size_t k) {
  if (k >= t.size()) return std::nullopt;
  const SqlToken& w = t[k];
  if (w.Is("WITH")) return With(t, k);
  if (w.Is("DELETE") || w.Is("UPDATE")) {
    if (HasWhere(t, k, ClauseEnd(t, k))) return std::nullopt;
    return Upper(w.text) + " without WHERE";
  }
  if (w.Is("TRUNCATE")) return "TRUNCATE";
  if (w.Is("DROP")) {
    size_t m = k + 1;
    // A temporary table lives only in this session.
    if (m < t.size() && t[m].Is("TEMPORARY")) return std::nullopt;
    if (m < t.size() && (t[m].Is("MATERIALIZED") || t[m].Is("FOREIGN"))) ++m;
    if (m >= t.size()) return std::nullopt;
    // Other objects, such as an index, are not reported.
    for (const char* object : {"DATABASE", "SCHEMA", "TABLE", "VIEW"}) {
      if (t[m].Is(object)) return "DROP " + std::string(object);
    }
    return std::nullopt;
  }
  if (w.Is("ALTER")) return AlterTable(t, k);
  return std::nullopt;
}

}  // namespace

std::optional<std::string> ReadOnlyRefusal(db::DriverKind kind, std::string_view statement) {
  switch (kind) {
    case db::DriverKind::kPostgres:
      return Postgres(LexStatement(kind, statement));
    case db::DriverKind::kMysql:
      return Mysql(LexStatement(kind, statement), 0);
    case db::DriverKind::kSqlite:
      return std::nullopt;
  }
  return std::nullopt;
}

std::optional<std::string> DestructiveReason(db::DriverKind kind, std::string_view statement) {
  const Tokens t = LexStatement(kind, statement);
  if (t.empty()) return std::nullopt;
  // Ends up at the first token of the statement that would run; it stays 0 when there is no prefix
  // to pass over.
  size_t k = 0;
  if (t[0].Is("EXPLAIN") || t[0].Is("DESCRIBE") || t[0].Is("DESC")) {
    // Only EXPLAIN ANALYZE runs the statement it explains.
    bool analyze = false;
    k = 1;
    for (; k < t.size(); ++k) {
      if (t[k].IsPunct("(")) {
        const size_t end = ClauseEnd(t, k);
        for (size_t j = k + 1; j < end; ++j) {
          if (!(t[j].Is("ANALYZE") || t[j].Is("ANALYSE"))) continue;
          // An option switched off does not count: EXPLAIN (ANALYZE false) DELETE FROM t runs
          // nothing.
          const bool off = j + 1 < end && (t[j + 1].Is("FALSE") || t[j + 1].Is("OFF") ||
                                           t[j + 1].value == "0");
          analyze = analyze || !off;
        }
        // The loop's ++k then lands on the closing parenthesis. In EXPLAIN (ANALYZE, VERBOSE)
        // DELETE FROM t that is token 5, which is skipped, and DELETE at 6 ends the loop.
        k = end - 1;
        continue;
      }
      if (t[k].IsPunct(")")) continue;
      if (t[k].Is("ANALYZE") || t[k].Is("ANALYSE")) {
        analyze = true;
        continue;
      }
      if (t[k].Is("VERBOSE") || t[k].Is("EXTENDED") || t[k].Is("PARTITIONS")) continue;
      if (t[k].Is("FORMAT") && k + 2 < t.size() && t[k + 1].IsPunct("=")) {
        // Together with the loop's ++k this passes all three tokens of FORMAT = JSON.
        k += 2;
        continue;
      }
      break;
    }
    if (!analyze) return std::nullopt;
  } else if (kind == db::DriverKind::kMysql && t[0].Is("ANALYZE") && t.size() > 1 &&
             (t[1].Is("DELETE") || t[1].Is("UPDATE"))) {
    k = 1;  // MariaDB's ANALYZE runs the statement
  }
  return Clause(t, k);
}

void to_json(nlohmann::ordered_json& j, const DestructiveStatement& s) {
  // An ordered object keeps its keys as they were added, text before reason.
  j = nlohmann::ordered_json::object();
  j["text"] = s.text;
  j["reason"] = s.reason;
}

// Splits the script and judges each piece by itself, so the answer keeps the script's order and a
// statement that appears twice is listed twice. The texts are copied and do not depend on `script`
// afterwards.
std::vector<DestructiveStatement> DestructiveStatements(db::DriverKind kind,
                                                        std::string_view script) {
  std::vector<DestructiveStatement> out;
  StatementSplitter splitter(kind);
  splitter.Feed(script);
  splitter.Finish();
  ScriptPiece piece;
  while (splitter.Next(piece)) {
    if (piece.kind != ScriptPiece::Kind::kStatement && piece.kind != ScriptPiece::Kind::kCopyIn)
      continue;
    // Shown from its first word: the comments before it are not its text.
    if (auto reason = DestructiveReason(kind, piece.text))
      out.push_back({std::string(piece.text.substr(piece.content)), std::move(*reason)});
  }
  return out;
}

}  // namespace morvane
