/*
 * Reads a file's rows in batches and puts them into a table through one of three senders, chosen
 * by the kind of database. LoadRows builds a Loader, whose Run fills the first batch before it
 * touches the database, then calls the sender's Begin, Send for the batches and Commit, or
 * Rollback when the load fails or is stopped. A sender reports a bad row as an index within the
 * range it was given; the loader turns that into a file line or, when skipping, rejects the row
 * and sends the rest. skip_bad_rows decides in both halves whether a transaction spans the load or
 * one Send.
 */
#include "core/data_import/table_loader.hpp"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstring>
#include <memory>
#include <optional>

#include "core/sql_quote.hpp"

namespace morvane::data_import {
namespace {

using Clock = std::chrono::steady_clock;

// Rows per batch, and the bytes of cell text after which a batch is sent
// sooner: what a server's error can be traced back to, and what a load
// holds in memory.
constexpr size_t kBatchRows = 20000;
// 16 MiB of cell text. Fill tests the limit before it reads a row, so the row that crosses it
// still joins the batch.
constexpr size_t kBatchBytes = size_t{16} << 20;
// Rows of one multi-row INSERT, within the 65,535 placeholders a
// statement may have.
constexpr size_t kInsertRows = 500;

// How a cell's text changes on its way to the column: kText goes as it stands, kBinary as bytes or
// their hex digits, kBoolean with true and false turned into 1 and 0.
enum class Cast { kText, kBinary, kBoolean };

std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// PostgreSQL's booleans fall through to kText, since that server reads the words true and false
// itself.
Cast CastOf(db::DriverKind kind, std::string_view data_type) {
  if (IsBinaryType(kind, data_type)) return Cast::kBinary;
  const std::string t = Lower(data_type);
  // MariaDB's and SQLite's booleans are numbers: true and false become 1 and 0.
  if (kind == db::DriverKind::kMysql && (t == "boolean" || t == "bool" || t.starts_with("tinyint(1)"))) {
    return Cast::kBoolean;
  }
  if (kind == db::DriverKind::kSqlite && (t == "boolean" || t == "bool")) return Cast::kBoolean;
  return Cast::kText;
}

// The digit's value, 0 to 15, or -1 for another character. HexText uses the -1 as its test, so
// BytesOf can calculate with the results without checking again.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "0x" and an even number of hex digits: the digits.
bool HexText(std::string_view text, std::string_view& digits) {
  // The prefix is two characters, so an even total length means an even number of digits: "0x4142"
  // passes, "0x414" does not. "0x" alone passes too and stands for no bytes.
  if (text.size() < 2 || text[0] != '0' || (text[1] != 'x' && text[1] != 'X') || text.size() % 2) {
    return false;
  }
  // Set before the digits are tested, so callers may use it only when the result is true.
  digits = text.substr(2);
  return std::all_of(digits.begin(), digits.end(), [](char c) { return HexDigit(c) >= 0; });
}

// A binary cell's bytes as hex digits: the digits of 0x text, otherwise
// the text's own bytes.
void AppendHex(std::string& out, std::string_view text) {
  std::string_view digits;
  if (HexText(text, digits)) {
    out.append(digits);
    return;
  }
  static const char* kDigits = "0123456789abcdef";
  // Two digits a byte, high half first: "AB" becomes 4142. With a signed char, a byte above 0x7F
  // would give a negative index.
  for (unsigned char c : text) {
    out += kDigits[c >> 4];
    out += kDigits[c & 15];
  }
}

// Reads a binary cell as AppendHex does, but gives raw bytes for a bound parameter: "0x4142" gives
// the two bytes "AB", "hello" its own five.
std::string BytesOf(std::string_view text) {
  std::string_view digits;
  if (!HexText(text, digits)) return std::string(text);
  std::string out(digits.size() / 2, '\0');
  for (size_t i = 0; i < out.size(); ++i) {
    out[i] = static_cast<char>(HexDigit(digits[2 * i]) * 16 + HexDigit(digits[2 * i + 1]));
  }
  return out;
}

// Returns a view of a literal or of the caller's text, not of the lowered copy, so it must not
// outlive that text. Other words, such as "yes", pass unchanged for the server to judge.
std::string_view BooleanText(std::string_view text) {
  const std::string t = Lower(text);
  if (t == "true") return "1";
  if (t == "false") return "0";
  return text;
}

// Appends text with the backslash escapes of COPY's and LOAD DATA's text
// formats (tab-separated, one row a line).
void AppendEscaped(std::string& out, std::string_view text) {
  // The first byte not yet copied: plain runs are appended whole, and only special bytes are
  // replaced.
  size_t start = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    const char* esc = nullptr;
    switch (c) {
      // Keeps a cell whose text is \N from being read as null: it goes out as \\N.
      case '\\': esc = "\\\\"; break;
      case '\t': esc = "\\t"; break;
      case '\n': esc = "\\n"; break;
      case '\r': esc = "\\r"; break;
      case '\0': esc = "\\0"; break;
      // Goes on with the for loop, so the code after the switch runs for special characters only.
      default: continue;
    }
    out.append(text.substr(start, i - start));
    out.append(esc);
    start = i + 1;
  }
  out.append(text.substr(start));
}

// The first line of a server's message, without PostgreSQL's "ERROR:  ".
std::string FirstLine(std::string_view message) {
  std::string_view line = message.substr(0, message.find('\n'));
  if (line.starts_with("ERROR:  ")) line.remove_prefix(8);
  return std::string(line);
}

// The number after `marker` in text ("line 5" of a COPY's CONTEXT, "at row
// 3" of MariaDB), or none.
std::optional<uint64_t> NumberAfter(std::string_view text, std::string_view marker) {
  // Looks at the first occurrence of the marker only, and digits must follow it at once. Callers
  // compare the number with the rows they sent before they use it as an index.
  size_t at = text.find(marker);
  if (at == std::string_view::npos) return std::nullopt;
  at += marker.size();
  uint64_t n = 0;
  size_t digits = 0;
  while (at < text.size() && std::isdigit(static_cast<unsigned char>(text[at]))) {
    n = n * 10 + static_cast<uint64_t>(text[at++] - '0');
    ++digits;
  }
  if (digits == 0) return std::nullopt;
  return n;
}

struct Batch {
  std::vector<FileRow> rows;  // slots, reused; the first `count` hold rows
  size_t count = 0;
  size_t bytes = 0;
};

// Why rows did not go in. `row` is the failing row's index in the range
// sent, when the server named it; a fatal failure ends the load whatever
// the mode (a table gone, a lost connection).
struct Failure {
  std::string message;
  // Counted from 0 at the start of the range: in a Send that began at slot 100, row 4 is slot 104.
  std::optional<size_t> row;
  std::string column;
  bool fatal = false;
};

// One kind's way in. Send puts rows [from, to) of the batch in, as one
// unit: on failure none of them stays.
class Sender {
 public:
  // The connection, plan and stop token are held by reference and must outlive the sender.
  Sender(db::Conn& conn, const LoadPlan& plan, const db::CancelToken& stop)
      : conn_(conn), plan_(plan), stop_(stop) {
    // casts_ runs parallel to plan.columns, so both are indexed with the same column number.
    for (const TargetColumn& c : plan.columns) casts_.push_back(CastOf(plan.kind, c.data_type));
    table_ = plan.schema.empty() ? QuoteIdentifier(plan.kind, plan.table)
                                 : QuoteIdentifier(plan.kind, plan.schema) + "." +
                                       QuoteIdentifier(plan.kind, plan.table);
  }
  virtual ~Sender() = default;
  // Before the first row: the transaction of an all-or-nothing load, the
  // new table.
  virtual Status Begin() = 0;
  // In skip mode a Send that succeeds has also been committed by the time it returns. A failure
  // without a row leaves the search for the bad one to the caller.
  virtual std::optional<Failure> Send(Batch& batch, size_t from, size_t to) = 0;
  virtual Status Commit() = 0;
  virtual void Rollback() = 0;
  // Can change during a load: MariaDB's sender may switch to INSERT, so the loader asks again
  // after the rows are sent.
  virtual std::string method() const = 0;

 protected:
  Status Run(std::string_view sql) {
    auto r = conn_.Exec(stop_, sql);
    if (!r) return std::unexpected(r.error());
    return {};
  }
  // Cleanup runs even after a stop.
  void RunQuietly(std::string_view sql) { (void)conn_.Exec(db::CancelToken(), sql); }
  // Follows the plan's order, in which the senders also write a row's values; the two must match.
  std::string ColumnList() const {
    std::string out;
    for (size_t i = 0; i < plan_.columns.size(); ++i) {
      if (i) out += ", ";
      out += QuoteIdentifier(plan_.kind, plan_.columns[i].name);
    }
    return out;
  }
  // The plan may take file columns in another order or leave some out. file_column must lie within
  // the row's cells.
  const FileCell& CellOf(const FileRow& row, size_t column) const {
    return row.cells[plan_.columns[column].file_column];
  }

  db::Conn& conn_;
  const LoadPlan& plan_;
  const db::CancelToken& stop_;
  std::vector<Cast> casts_;
  std::string table_;
};

// ---- PostgreSQL: COPY ... FROM STDIN, text format.

class CopySender : public Sender {
 public:
  using Sender::Sender;
  std::string method() const override { return "COPY FROM STDIN"; }

  // PostgreSQL's DDL is transactional, so in an all-or-nothing load a table created here goes with
  // the rollback. When skipping, no transaction is opened, and the CREATE TABLE and each COPY
  // commit by themselves.
  Status Begin() override {
    if (!plan_.skip_bad_rows) {
      if (auto s = Run("BEGIN"); !s) return s;
    }
    if (!plan_.create_sql.empty()) return Run(plan_.create_sql);
    return {};
  }
  Status Commit() override { return plan_.skip_bad_rows ? Status{} : Run("COMMIT"); }
  void Rollback() override {
    if (!plan_.skip_bad_rows) RunQuietly("ROLLBACK");
  }

  // Writes the rows as tab-separated lines and streams them through one COPY. PostgreSQL takes or
  // refuses a COPY as a whole, which keeps Send's promise without a savepoint.
  std::optional<Failure> Send(Batch& batch, size_t from, size_t to) override {
    auto copy = conn_.CopyFrom(stop_, "COPY " + table_ + " (" + ColumnList() + ") FROM STDIN");
    // A COPY that cannot start, for want of the table for example, would fail for other rows too,
    // hence fatal.
    if (!copy) return Failure{FirstLine(copy.error().message), std::nullopt, "", true};
    buf_.clear();
    for (size_t r = from; r < to; ++r) {
      const FileRow& row = batch.rows[r];
      for (size_t c = 0; c < plan_.columns.size(); ++c) {
        if (c) buf_ += '\t';
        const FileCell& cell = CellOf(row, c);
        if (cell.null) {
          buf_ += "\\N";
        } else if (casts_[c] == Cast::kBinary) {
          // Two backslashes and an x: COPY's unescaping leaves one backslash, and bytea's input
          // then sees \x and the hex digits.
          buf_ += "\\\\x";
          AppendHex(buf_, cell.text);
        } else {
          AppendEscaped(buf_, cell.text);
        }
      }
      buf_ += '\n';
      // Sends at about 1 MiB, so the buffer stays near that size plus one row, however large the
      // batch.
      if (buf_.size() >= (1 << 20)) {
        if (auto put = copy->Put(buf_); !put) break;  // End says why
        buf_.clear();
      }
      if (stop_.Cancelled()) break;
    }
    if (!buf_.empty() && !stop_.Cancelled()) (void)copy->Put(buf_);
    auto end = copy->End(stop_.Cancelled() ? "import stopped" : "");
    if (end) return std::nullopt;
    const std::string& m = end.error().message;
    // Not fatal, so that skip mode goes on to single out the bad row.
    Failure f{FirstLine(m), std::nullopt, "", false};
    // "CONTEXT:  COPY t, line 5, column a: ..." names the row and column.
    if (size_t ctx = m.find("CONTEXT:  COPY "); ctx != std::string::npos) {
      std::string_view context = std::string_view(m).substr(ctx);
      if (auto line = NumberAfter(context, ", line "); line && *line >= 1 && *line <= to - from) {
        f.row = *line - 1;
      }
      // Searched in the context alone, as the message before it may hold the same words. The
      // marker's 9 characters are skipped, and the name runs up to the colon.
      if (size_t col = context.find(", column "); col != std::string_view::npos) {
        std::string_view rest = context.substr(col + 9);
        f.column = std::string(rest.substr(0, rest.find(':')));
      }
    }
    return f;
  }

 private:
  std::string buf_;
};

// ---- MariaDB: LOAD DATA LOCAL INFILE fed from the batch, or INSERTs.

class LoadDataSender : public Sender {
 public:
  using Sender::Sender;
  std::string method() const override { return use_insert_ ? "INSERT" : "LOAD DATA LOCAL INFILE"; }

  Status Begin() override {
    // DDL commits on MariaDB: the table is made first, and dropped again
    // should an all-or-nothing load fail.
    if (!plan_.create_sql.empty()) {
      if (auto s = Run(plan_.create_sql); !s) return s;
      // Set only after the CREATE has succeeded: if it failed because the table was already there,
      // Rollback must not drop that table.
      created_ = true;
    }
    if (!plan_.skip_bad_rows) return Run("START TRANSACTION");
    return {};
  }
  Status Commit() override { return plan_.skip_bad_rows ? Status{} : Run("COMMIT"); }
  void Rollback() override {
    // In skip mode Send has ended its own transactions, so nothing is open here. Rows already
    // committed stay, and so does a new table.
    if (plan_.skip_bad_rows) return;
    RunQuietly("ROLLBACK");
    if (created_) RunQuietly("DROP TABLE " + table_);
  }

  // When skipping, each call opens and ends its own transaction. Otherwise it works inside the one
  // from Begin, with a savepoint SendLoad can go back to.
  std::optional<Failure> Send(Batch& batch, size_t from, size_t to) override {
    if (plan_.skip_bad_rows) {
      if (auto s = Run("START TRANSACTION"); !s) return Failure{s.error().message, std::nullopt, "", true};
    }
    // A single row needs no savepoint, as there is no search to make. Using the name again
    // replaces the previous batch's savepoint.
    if (!plan_.skip_bad_rows && !use_insert_ && to - from > 1) {
      if (auto s = Run("SAVEPOINT mv_batch"); !s) return Failure{s.error().message, std::nullopt, "", true};
    }
    std::optional<Failure> f = use_insert_ ? SendInserts(batch, from, to) : SendLoad(batch, from, to);
    if (f && !use_insert_ && f->fatal && local_refused_) {
      // The server has local infile off: the same rows as INSERTs.
      use_insert_ = true;
      f = SendInserts(batch, from, to);
    }
    if (plan_.skip_bad_rows) {
      if (f) {
        // LOAD DATA may have kept the good rows of a range that counts as failed, so they have to
        // be undone before the loader sends them again.
        RunQuietly("ROLLBACK");
      } else if (auto s = Run("COMMIT"); !s) {
        return Failure{s.error().message, std::nullopt, "", true};
      }
    }
    return f;
  }

 private:
  // The batch's rows in LOAD DATA's default text format.
  class BatchData : public db::LocalData {
   public:
    BatchData(LoadDataSender& s, Batch& b, size_t from, size_t to) : s_(s), b_(b), next_(from), to_(to) {}
    // Encodes rows as they are needed and returns 0 once they are used up. Rows are cut wherever
    // cap falls: with cap 10 and two rows of 6 bytes, the first call encodes both and gives 10
    // bytes, the second gives the last 2.
    Result<size_t> Read(char* out, size_t cap) override {
      while (pending_.size() - sent_ < cap && next_ < to_) {
        if (s_.stop_.Cancelled()) return Fail("import stopped");
        // Drops the bytes already handed over before more are added, so pending_ does not grow to
        // the size of the batch.
        if (sent_ > 0) {
          pending_.erase(0, sent_);
          sent_ = 0;
        }
        s_.EncodeRow(b_.rows[next_++], pending_);
      }
      const size_t n = std::min(cap, pending_.size() - sent_);
      std::memcpy(out, pending_.data() + sent_, n);
      sent_ += n;
      return n;
    }

   private:
    LoadDataSender& s_;
    Batch& b_;
    size_t next_, to_;
    std::string pending_;
    size_t sent_ = 0;
  };

  // Values must come in the order of LoadSql's target list. A null is \N in binary columns too:
  // the variable becomes NULL, and UNHEX of NULL is NULL.
  void EncodeRow(const FileRow& row, std::string& out) {
    for (size_t c = 0; c < plan_.columns.size(); ++c) {
      if (c) out += '\t';
      const FileCell& cell = CellOf(row, c);
      if (cell.null) {
        out += "\\N";
      } else if (casts_[c] == Cast::kBinary) {
        AppendHex(out, cell.text);
      } else if (casts_[c] == Cast::kBoolean) {
        AppendEscaped(out, BooleanText(cell.text));
      } else {
        AppendEscaped(out, cell.text);
      }
    }
    out += '\n';
  }

  // For a text column id and a binary column pic, the targets are id and @mv_1, followed by SET
  // pic = UNHEX(@mv_1). The column's index keeps the variable names distinct.
  std::string LoadSql() const {
    std::string targets, sets;
    for (size_t c = 0; c < plan_.columns.size(); ++c) {
      if (c) targets += ", ";
      const std::string name = QuoteIdentifier(plan_.kind, plan_.columns[c].name);
      if (casts_[c] == Cast::kBinary) {
        // Binary values travel as hex, which no character set changes.
        const std::string var = "@mv_" + std::to_string(c);
        targets += var;
        sets += (sets.empty() ? " SET " : ", ") + name + " = UNHEX(" + var + ")";
      } else {
        targets += name;
      }
    }
    // The file name is a placeholder: the handler sends these rows whatever
    // the name.
    return "LOAD DATA LOCAL INFILE 'morvane-import' INTO TABLE " + table_ +
           " CHARACTER SET utf8mb4 FIELDS TERMINATED BY '\\t' ESCAPED BY '\\\\' LINES "
           "TERMINATED BY '\\n' (" + targets + ")" + sets;
  }

  // Runs one LOAD DATA and judges it by its warnings, because the statement can succeed with
  // values altered or rows left out. An error of the statement itself is fatal; a warning counts
  // as a bad row.
  std::optional<Failure> SendLoad(Batch& batch, size_t from, size_t to) {
    BatchData data(*this, batch, from, to);
    auto r = conn_.LoadLocal(stop_, LoadSql(), data);
    if (!r) {
      const std::string& m = r.error().message;
      // What the statement kept of a cut load goes with the transaction.
      local_refused_ = m.find("The used command is not allowed") != std::string::npos;
      return Failure{m, std::nullopt, "", true};
    }
    // LOCAL loads turn bad values and duplicate keys into warnings.
    auto warnings = conn_.Query(db::CancelToken(), "SHOW WARNINGS");
    if (!warnings) return Failure{warnings.error().message, std::nullopt, "", true};
    std::optional<Failure> first;
    while (warnings->Next()) {
      // SHOW WARNINGS gives level, code and message. Other levels, such as Note, do not fail the
      // batch.
      const std::string level(warnings->Get(0).AsBytes());
      if (level != "Warning" && level != "Error") continue;
      const std::string message(warnings->Get(2).AsBytes());
      Failure f{message, std::nullopt, ColumnOf(message), false};
      if (auto row = NumberAfter(message, " at row "); row && *row >= 1 && *row <= to - from) {
        f.row = *row - 1;
      }
      // Keeps the failure with the lowest row, and prefers one that names a row: of no row, row 7
      // and row 3, row 3 stays.
      if (!first || (f.row && (!first->row || *f.row < *first->row))) first = f;
    }
    // In skip mode this search is left to the loader, which sends the rows one at a time itself.
    if (first && !first->row && !plan_.skip_bad_rows && to - from > 1) {
      // A duplicate key names no row: the batch again, one row at a time,
      // finds it (the whole load is rolled back after).
      if (auto back = Run("ROLLBACK TO SAVEPOINT mv_batch"); !back) return first;
      for (size_t r = from; r < to; ++r) {
        // A range of one row cannot enter this branch again. The index it returns is relative to
        // r, hence the new value below. If each row passes alone, the batch's own failure is
        // returned without a row.
        auto one = SendLoad(batch, r, r + 1);
        if (one) {
          one->row = r - from;
          return one;
        }
      }
    }
    return first;
  }

  // A range may take several INSERTs, so it is the transaction around them, not the statement,
  // that makes it one unit.
  std::optional<Failure> SendInserts(Batch& batch, size_t from, size_t to) {
    // Up to 120 columns get the full 500 rows; 200 columns get 60000 / 200 = 300. The inner max
    // prevents a division by zero, the outer one a step of zero rows.
    const size_t per = std::max<size_t>(1, std::min(kInsertRows, 60000 / std::max<size_t>(1, plan_.columns.size())));
    std::string placeholders = "(";
    for (size_t c = 0; c < plan_.columns.size(); ++c) {
      placeholders += c ? ", " : "";
      placeholders += casts_[c] == Cast::kBinary ? "?" : "?";
    }
    placeholders += ")";
    std::vector<db::Param> params;
    for (size_t at = from; at < to; at += per) {
      const size_t end = std::min(to, at + per);
      std::string sql = "INSERT INTO " + table_ + " (" + ColumnList() + ") VALUES ";
      params.clear();
      for (size_t r = at; r < end; ++r) {
        sql += r == at ? placeholders : ", " + placeholders;
        for (size_t c = 0; c < plan_.columns.size(); ++c) {
          const FileCell& cell = CellOf(batch.rows[r], c);
          if (cell.null) {
            params.emplace_back(nullptr);
          } else if (casts_[c] == Cast::kBinary) {
            params.emplace_back(db::Bytes{BytesOf(cell.text)});
          } else if (casts_[c] == Cast::kBoolean) {
            params.emplace_back(std::string(BooleanText(cell.text)));
          } else {
            params.emplace_back(cell.text);
          }
        }
      }
      auto r = conn_.Exec(stop_, sql, params);
      if (!r) {
        const std::string& m = r.error().message;
        Failure f{m, std::nullopt, ColumnOf(m), IsFatal(m)};
        // The server counts from 1 within this statement. With from 0, at 500 and "at row 3", the
        // index is 500 - 0 + 3 - 1 = 502.
        if (auto row = NumberAfter(m, " at row "); row && *row >= 1 && *row <= end - at) {
          f.row = at - from + *row - 1;
        }
        // Undoes the earlier statements of the load as well; in skip mode Send does the rollback.
        if (!plan_.skip_bad_rows) RunQuietly("ROLLBACK");
        return f;
      }
    }
    return std::nullopt;
  }

  // "... for column `db`.`t`.`a` at row 2", "... column 'b' at row 3".
  static std::string ColumnOf(const std::string& m) {
    // Starts from the last "column " in the message, cuts the text at " at row", keeps what
    // follows the last dot between backticks, and takes the quotes off. Without the word the
    // result is empty.
    size_t at = m.rfind("column ");
    if (at == std::string::npos) return "";
    std::string name = m.substr(at + 7);
    name = name.substr(0, name.find(" at row"));
    if (size_t dot = name.rfind("`.`"); dot != std::string::npos) name = name.substr(dot + 2);
    if (name.size() >= 2 && (name.front() == '`' || name.front() == '\'')) name = name.substr(1, name.size() - 2);
    return name;
  }
  // Judged by the server's wording. These errors would meet the remaining rows too; others are put
  // down to a row, which skip mode then looks for.
  static bool IsFatal(const std::string& m) {
    for (const char* s : {"doesn't exist", "Lost connection", "gone away", "Unknown column", "query cancelled"}) {
      if (m.find(s) != std::string::npos) return true;
    }
    return false;
  }

  bool created_ = false;
  bool use_insert_ = false;
  bool local_refused_ = false;
};

// ---- SQLite: one prepared INSERT.

class InsertSender : public Sender {
 public:
  using Sender::Sender;
  std::string method() const override { return "prepared INSERT"; }

  Status Begin() override {
    if (!plan_.skip_bad_rows) {
      if (auto s = Run("BEGIN"); !s) return s;
    }
    if (!plan_.create_sql.empty()) {
      if (auto s = Run(plan_.create_sql); !s) return s;
    }
    // Only the text is built here. The first Send prepares it, after the table it names has been
    // created.
    std::string sql = "INSERT INTO " + table_ + " (" + ColumnList() + ") VALUES (";
    for (size_t c = 0; c < plan_.columns.size(); ++c) sql += c ? ", ?" : "?";
    sql += ")";
    sql_ = sql;
    return {};
  }
  Status Commit() override { return plan_.skip_bad_rows ? Status{} : Run("COMMIT"); }
  void Rollback() override {
    statement_.reset();
    if (!plan_.skip_bad_rows) RunQuietly("ROLLBACK");
  }

  std::optional<Failure> Send(Batch& batch, size_t from, size_t to) override {
    if (plan_.skip_bad_rows) {
      if (auto s = Run("BEGIN"); !s) return Failure{s.error().message, std::nullopt, "", true};
    }
    // Failures after the BEGIN end here: the statement is released first, then skip mode undoes
    // this call's rows. An all-or-nothing load leaves the rollback to the loader.
    auto fail = [&](Failure f) {
      statement_.reset();
      if (plan_.skip_bad_rows) RunQuietly("ROLLBACK");
      return f;
    };
    // Prepared anew for each call in skip mode, which releases it before the commit; otherwise one
    // statement serves batch after batch.
    if (!statement_) {
      auto prepared = conn_.Prepare(stop_, sql_);
      if (!prepared) return fail(Failure{prepared.error().message, std::nullopt, "", true});
      statement_.emplace(std::move(*prepared));
    }
    params_.resize(plan_.columns.size());
    for (size_t r = from; r < to; ++r) {
      if (stop_.Cancelled()) return fail(Failure{"import stopped", std::nullopt, "", true});
      for (size_t c = 0; c < plan_.columns.size(); ++c) {
        const FileCell& cell = CellOf(batch.rows[r], c);
        if (cell.null) {
          params_[c] = nullptr;
        } else if (casts_[c] == Cast::kBinary) {
          std::string_view digits;
          // Hex texts in a BLOB column are bytes; other texts stay texts.
          params_[c] = HexText(cell.text, digits) ? db::Param(db::Bytes{BytesOf(cell.text)})
                                                  : db::Param(cell.text);
        } else if (casts_[c] == Cast::kBoolean) {
          params_[c] = std::string(BooleanText(cell.text));
        } else {
          params_[c] = cell.text;
        }
      }
      auto done = statement_->Exec(stop_, params_);
      if (!done) {
        const std::string& m = done.error().message;
        // Rows go in one at a time, so the index is known whatever the message says. Only these
        // three kinds of error are blamed on the row; others, such as a full disk, are fatal.
        const bool row_fault = m.find("constraint failed") != std::string::npos ||
                               m.find("datatype mismatch") != std::string::npos ||
                               m.find("cannot store") != std::string::npos;
        return fail(Failure{m, r - from, "", !row_fault});
      }
    }
    if (plan_.skip_bad_rows) {
      statement_.reset();  // a statement still open would hold the commit back
      if (auto s = Run("COMMIT"); !s) return Failure{s.error().message, std::nullopt, "", true};
    }
    return std::nullopt;
  }

 private:
  std::string sql_;
  std::optional<db::Statement> statement_;
  std::vector<db::Param> params_;
};

std::unique_ptr<Sender> MakeSender(db::Conn& conn, const LoadPlan& plan, const db::CancelToken& stop) {
  switch (plan.kind) {
    case db::DriverKind::kPostgres: return std::make_unique<CopySender>(conn, plan, stop);
    case db::DriverKind::kMysql: return std::make_unique<LoadDataSender>(conn, plan, stop);
    case db::DriverKind::kSqlite: return std::make_unique<InsertSender>(conn, plan, stop);
  }
  return nullptr;
}

// The load's loop: reads rows into batches and sends them.
class Loader {
 public:
  Loader(db::Conn& conn, FileRows& rows, const LoadPlan& plan, const db::CancelToken& stop,
         LoadObserver& observer)
      : rows_(rows), plan_(plan), stop_(stop), observer_(observer),
        sender_(MakeSender(conn, plan, stop)) {
    counts_.bytes_total = rows.bytes_total();
  }

  LoadOutcome Run() {
    LoadOutcome out;
    out.method = sender_->method();
    // Rolls back first, then reports what is left in the table: no rows for an all-or-nothing
    // load, the committed ones when skipping.
    auto failed = [&](std::string error) {
      sender_->Rollback();
      out.state = LoadOutcome::State::kFailed;
      out.error = std::move(error);
      if (!plan_.skip_bad_rows) counts_.rows_inserted = 0;
      out.counts = counts_;
      out.method = sender_->method();
      observer_.Progress(counts_);
      return out;
    };
    auto stopped = [&] {
      sender_->Rollback();
      out.state = LoadOutcome::State::kStopped;
      if (!plan_.skip_bad_rows) counts_.rows_inserted = 0;
      out.counts = counts_;
      observer_.Progress(counts_);
      return out;
    };

    batch_.rows.resize(kBatchRows);
    // The first row before anything is changed: a file of no rows changes
    // nothing.
    auto first = Fill();
    if (!first) {
      out.state = LoadOutcome::State::kFailed;
      out.error = first.error().message;
      out.counts = counts_;
      return out;
    }
    // A first batch of nothing but rejected rows does not count as an empty file: the load goes
    // on, and a new table is still created.
    if (batch_.count == 0 && counts_.rows_rejected == 0) {
      if (stop_.Cancelled()) return stopped();
      out.state = LoadOutcome::State::kFailed;
      out.error = "the file has no rows to import";
      out.counts = counts_;
      return out;
    }
    // Begin can fail with its transaction already open, as when CREATE TABLE fails after BEGIN, so
    // this takes the rollback path too.
    if (auto begun = sender_->Begin(); !begun) return failed(begun.error().message);
    bool more = *first;
    while (true) {
      // Fill answers a stop with false, as it does the file's end, so a partly filled batch is
      // checked here before it is sent.
      if (stop_.Cancelled()) return stopped();
      if (batch_.count > 0) {
        if (auto f = SendBatch()) {
          // A stop can surface as a failed send. Asking the token first reports it as stopped
          // rather than failed.
          if (stop_.Cancelled()) return stopped();
          return failed(*f);
        }
        if (stop_.Cancelled()) return stopped();
        Report(true);
      }
      // Tells whether the Fill behind the batch just sent reached the end, so the last batch is
      // sent before the loop is left.
      if (!more) break;
      auto filled = Fill();
      if (!filled) return failed(filled.error().message);
      more = *filled;
      if (!more && batch_.count == 0) break;
    }
    if (auto committed = sender_->Commit(); !committed) return failed(committed.error().message);
    out.counts = counts_;
    out.method = sender_->method();
    observer_.Progress(counts_);
    return out;
  }

 private:
  // Reads rows into the batch until it is full; false when the file ended.
  // A row the reader cannot read fails an all-or-nothing load.
  Result<bool> Fill() {
    batch_.count = 0;
    batch_.bytes = 0;
    // The row limit is also the size of batch_.rows, which keeps the slot index in range.
    while (batch_.count < kBatchRows && batch_.bytes < kBatchBytes) {
      if (stop_.Cancelled()) return false;
      FileRow& slot = batch_.rows[batch_.count];
      auto more = rows_.Next(slot);
      if (!more) return std::unexpected(more.error());
      if (!*more) return false;
      if (!slot.error.empty()) {
        if (!plan_.skip_bad_rows) {
          return Fail(slot.error.starts_with("line ") ? slot.error
                                                      : "line " + std::to_string(slot.line) + ": " + slot.error);
        }
        // The count is not raised, so the next row is read into the same slot.
        Reject(slot, slot.error);
        continue;
      }
      for (const FileCell& c : slot.cells) batch_.bytes += c.text.size();
      ++batch_.count;
      if ((batch_.count & 1023) == 0) Report(false);
    }
    return true;
  }

  // The cells are copied, because the row sits in a batch slot that is read into again.
  void Reject(FileRow& row, std::string reason) {
    ++counts_.rows_rejected;
    RejectedRow rejected{row.line, std::move(reason), {}};
    rejected.cells = row.cells;
    observer_.Rejected(std::move(rejected));
  }

  std::string Describe(const Failure& f, size_t from, size_t to) {
    if (f.row) {
      std::string where = "line " + std::to_string(batch_.rows[from + *f.row].line);
      if (!f.column.empty()) where += ", column " + f.column;
      return where + ": " + f.message;
    }
    return "lines " + std::to_string(batch_.rows[from].line) + "-" +
           std::to_string(batch_.rows[to - 1].line) + ": " + f.message;
  }

  // Sends the batch; the error that ends the load, if any.
  std::optional<std::string> SendBatch() {
    if (!plan_.skip_bad_rows) {
      auto f = sender_->Send(batch_, 0, batch_.count);
      if (!f) {
        // Counted before the commit, for the progress shown; Run sets it back to 0 if the load
        // fails or is stopped.
        counts_.rows_inserted += batch_.count;
        return std::nullopt;
      }
      return f->fatal && !f->row ? f->message : Describe(*f, 0, batch_.count);
    }
    return SendSkipping(0, batch_.count);
  }

  // Skip mode: rows [from, to), each bad row rejected.
  std::optional<std::string> SendSkipping(size_t from, size_t to) {
    // Each pass sends the whole rest or takes out one bad row. With rows 0 to 9 and row 4 bad, the
    // first Send keeps nothing, 0 to 3 are sent again, 4 is rejected, and the loop goes on with 5
    // to 9.
    while (from < to) {
      if (stop_.Cancelled()) return "import stopped";
      auto f = sender_->Send(batch_, from, to);
      if (!f) {
        counts_.rows_inserted += to - from;
        Report(false);
        return std::nullopt;
      }
      if (f->fatal) return f->message;
      if (f->row) {
        const size_t bad = from + *f->row;
        if (bad > from) {
          // These rows were undone together with the bad one. They may hold another bad row, which
          // the same steps handle on a shorter range.
          if (auto g = SendSkipping(from, bad)) return g;
        }
        std::string reason = f->column.empty() ? f->message : "column " + f->column + ": " + f->message;
        Reject(batch_.rows[bad], std::move(reason));
        from = bad + 1;
        continue;
      }
      // The server did not say which row: one at a time.
      if (to - from == 1) {
        // In a range of one, that row is the bad one whether or not the server named it.
        Reject(batch_.rows[from], f->message);
        return std::nullopt;
      }
      for (size_t r = from; r < to; ++r) {
        if (auto g = SendSkipping(r, r + 1)) return g;
      }
      return std::nullopt;
    }
    return std::nullopt;
  }

  void Report(bool force) {
    const auto now = Clock::now();
    // Updated even when no report is due, so a later Progress call made without Report still
    // carries a recent value.
    counts_.bytes_done = rows_.bytes_read();
    if (!force && now - last_report_ < kProgressEvery) return;
    last_report_ = now;
    observer_.Progress(counts_);
  }

  FileRows& rows_;
  const LoadPlan& plan_;
  const db::CancelToken& stop_;
  LoadObserver& observer_;
  std::unique_ptr<Sender> sender_;
  Batch batch_;
  LoadCounts counts_;
  Clock::time_point last_report_ = Clock::now();
};

}  // namespace

// Ignores case. MariaDB's test takes in binary(16), varbinary(255) and the blob types from
// tinyblob to longblob.
bool IsBinaryType(db::DriverKind kind, std::string_view data_type) {
  const std::string t = Lower(data_type);
  switch (kind) {
    case db::DriverKind::kPostgres: return t == "bytea";
    case db::DriverKind::kMysql:
      return t.starts_with("binary") || t.starts_with("varbinary") || t.ends_with("blob");
    case db::DriverKind::kSqlite:
      // BLOB affinity: a type naming BLOB, or none.
      return t.empty() || t.find("blob") != std::string::npos;
  }
  return false;
}

LoadOutcome LoadRows(db::Conn& conn, FileRows& rows, const LoadPlan& plan,
                     const db::CancelToken& stop, LoadObserver& observer) {
  Loader loader(conn, rows, plan, stop, observer);
  return loader.Run();
}

}  // namespace morvane::data_import
