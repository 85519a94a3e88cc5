#include "core/script_runner.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <optional>
#include <set>

#include "core/engine.hpp"
#include "core/statement_checks.hpp"

namespace morvane {
namespace {

using SteadyClock = std::chrono::steady_clock;

SQLResult Failed(std::string message) {
  SQLResult r;
  r.error = std::move(message);
  return r;
}

// The pieces of a script, read from its reader as the splitter needs them.
class Pieces {
 public:
  Pieces(db::DriverKind kind, ScriptReader& reader) : splitter_(kind), reader_(reader) {}

  // The next piece, false at the end of the script, or the reader's error.
  Result<bool> Next(ScriptPiece& piece) {
    while (!splitter_.Next(piece)) {
      if (eof_) return false;
      auto chunk = reader_.Read();
      if (!chunk) return std::unexpected(chunk.error());
      if (chunk->empty()) {
        eof_ = true;
        splitter_.Finish();
      } else {
        splitter_.Feed(*chunk);
      }
    }
    return true;
  }

  // The COPY just taken did not run: its data pieces, if any, and its
  // kCopyEnd follow, to be stepped over.
  void CopyRefused() { splitter_.CopyRefused(); }

 private:
  StatementSplitter splitter_;
  ScriptReader& reader_;
  bool eof_ = false;
};

constexpr const char* kPsqlVariables = "psql variables are not supported";

bool IsNameByte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         static_cast<unsigned char>(c) >= 0x80;
}

// The variable a psql line "\set name value" sets, or "".
std::string SetVariable(std::string_view line) {
  if (!line.starts_with("\\set")) return "";
  size_t i = 4;
  if (i >= line.size() || (line[i] != ' ' && line[i] != '\t')) return "";
  while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
  size_t end = i;
  while (end < line.size() && IsNameByte(line[end])) ++end;
  return std::string(line.substr(i, end - i));
}

// Whether a PostgreSQL statement reads one of the psql variables set
// earlier in the script (:name, :'name', :"name") outside quotes, comments
// and dollar quotes, which psql would have replaced and a server cannot.
bool UsesVariable(std::string_view sql, const std::set<std::string, std::less<>>& names) {
  size_t i = 0;
  const size_t n = sql.size();
  while (i < n) {
    const char c = sql[i];
    if (c == '\'' || c == '"') {
      const size_t end = sql.find(c, i + 1);
      i = end == std::string_view::npos ? n : end + 1;
    } else if (c == '-' && i + 1 < n && sql[i + 1] == '-') {
      const size_t end = sql.find('\n', i);
      i = end == std::string_view::npos ? n : end + 1;
    } else if (c == '/' && i + 1 < n && sql[i + 1] == '*') {
      const size_t end = sql.find("*/", i + 2);
      i = end == std::string_view::npos ? n : end + 2;
    } else if (c == '$') {
      size_t tag_end = i + 1;
      while (tag_end < n && IsNameByte(sql[tag_end]) && !(sql[tag_end] >= '0' && sql[tag_end] <= '9' && tag_end == i + 1)) ++tag_end;
      if (tag_end < n && sql[tag_end] == '$') {
        const std::string_view tag = sql.substr(i, tag_end - i + 1);
        const size_t end = sql.find(tag, tag_end + 1);
        i = end == std::string_view::npos ? n : end + tag.size();
      } else {
        i = tag_end;
      }
    } else if (c == ':' && i + 1 < n && sql[i + 1] == ':') {
      i += 2;  // a cast
    } else if (c == ':') {
      size_t at = i + 1;
      if (at < n && (sql[at] == '\'' || sql[at] == '"')) {
        const size_t close = sql.find(sql[at], at + 1);
        if (close != std::string_view::npos && names.count(sql.substr(at + 1, close - at - 1))) return true;
      } else {
        size_t end = at;
        while (end < n && IsNameByte(sql[end])) ++end;
        if (end > at && names.count(sql.substr(at, end - at))) return true;
      }
      i = at;
    } else {
      ++i;
    }
  }
  return false;
}

RanStatement Ran(const ScriptPiece& piece) {
  return RanStatement{piece.text, piece.line, piece.content, piece.end, piece.from, piece.to};
}

}  // namespace

std::string Utf8Error(const RanStatement& statement) {
  InvalidUtf8 bad = FindInvalidUtf8(statement.text);
  if (bad.bytes.empty()) return "";
  // Lines are counted from the statement's content line.
  std::string_view text = statement.text;
  auto feeds = [&](size_t from, size_t to) {
    return static_cast<uint64_t>(std::count(text.begin() + from, text.begin() + to, '\n'));
  };
  const uint64_t line = statement.line - feeds(0, statement.content) + feeds(0, bad.offset);
  const size_t last_feed = text.rfind('\n', bad.offset == 0 ? 0 : bad.offset - 1);
  const size_t line_start =
      last_feed == std::string_view::npos || last_feed >= bad.offset ? 0 : last_feed + 1;
  std::string bytes;
  for (unsigned char c : bad.bytes) {
    char hex[8];
    std::snprintf(hex, sizeof hex, "%s0x%02X", bytes.empty() ? "" : " ", c);
    bytes += hex;
  }
  return "the script is not UTF-8: the bytes " + bytes + " at line " + std::to_string(line) +
         ", column " + std::to_string(bad.offset - line_start + 1) + " do not decode";
}

Status RunScript(db::Conn& conn, db::DriverKind kind, ScriptReader& reader,
                 const std::function<db::CancelToken()>& ctx, const ScriptOptions& options,
                 ScriptObserver& observer) {
  Pieces pieces(kind, reader);
  ScriptPiece piece;
  std::string copy_text;  // a COPY's text outlives the data pieces read after it
  std::string repaired;
  std::set<std::string, std::less<>> variables;  // set by psql's \set lines
  auto stopped = [&] { return options.stop && options.stop->Cancelled(); };
  for (;;) {
    if (stopped()) return {};
    auto got = pieces.Next(piece);
    if (!got) return std::unexpected(got.error());
    if (!*got) return {};
    if (piece.kind == ScriptPiece::Kind::kClientCommand) {
      if (kind == db::DriverKind::kPostgres) {
        if (std::string name = SetVariable(TrimSpace(piece.text)); !name.empty()) {
          variables.insert(std::move(name));
        }
      }
      observer.Statement(Ran(piece), Failed(std::string(piece.error)));
      continue;
    }
    if (piece.kind != ScriptPiece::Kind::kStatement && piece.kind != ScriptPiece::Kind::kCopyIn) {
      continue;  // COPY data is read right after its COPY
    }
    const bool copy = piece.kind == ScriptPiece::Kind::kCopyIn;
    RanStatement ran = Ran(piece);
    if (piece.copy) {
      copy_text.assign(piece.text);
      ran.text = copy_text;
    }
    // A COPY that did not run ends at its own data block, or at its own
    // line when it has none, so that neither its data nor the statements
    // after it are lost: the data is never sent as SQL.
    auto step_over_data = [&]() -> Status {
      pieces.CopyRefused();
      for (;;) {
        auto next = pieces.Next(piece);
        if (!next) return std::unexpected(next.error());
        if (!*next) return {};
        if (piece.kind == ScriptPiece::Kind::kCopyEnd) {
          ran.bytes_done = std::max(ran.bytes_done, piece.end);
          return {};
        }
        observer.Progress(piece.end);
        if (stopped()) return {};
      }
    };
    std::string_view sql = ran.text;
    std::string bad_text;
    if (!FindInvalidUtf8(sql).bytes.empty()) {
      if (options.strict_utf8) {
        bad_text = Utf8Error(ran);
      } else {
        repaired = ReplaceInvalidUtf8(sql);
        sql = repaired;
      }
    }
    const db::CancelToken token = ctx();
    if (bad_text.empty() && !variables.empty() && UsesVariable(sql, variables)) {
      bad_text = kPsqlVariables;
    }
    if (bad_text.empty() && options.read_only) {
      if (auto refusal = ReadOnlyRefusal(kind, sql)) bad_text = std::move(*refusal);
    }
    if (!copy && piece.copy) {
      // A COPY of another form (TO STDOUT, from a file): whether its data
      // block is stepped over depends on the server's answer.
      std::vector<SQLResult> answers;
      if (!bad_text.empty()) {
        answers.push_back(Failed(bad_text));
      } else {
        RowKeeping keeping{.drop = !options.keep_rows, .reserve = options.reserve,
                           .hold = options.hold};
        RunCommand(token, conn, sql, keeping,
                   [&](SQLResult&& result) { answers.push_back(std::move(result)); });
      }
      const bool refused = std::any_of(answers.begin(), answers.end(),
                                       [](const SQLResult& r) { return !r.error.empty(); });
      Status stepped = refused ? step_over_data() : Status{};
      if (!options.keep_rows && answers.size() > 1) {
        // One report per statement: its first failure, or its last answer.
        auto first_failure = std::find_if(answers.begin(), answers.end(),
                                          [](const SQLResult& r) { return !r.error.empty(); });
        SQLResult told = std::move(first_failure != answers.end() ? *first_failure : answers.back());
        answers.clear();
        answers.push_back(std::move(told));
      }
      for (SQLResult& answer : answers) observer.Statement(ran, std::move(answer));
      if (!stepped) return stepped;
      continue;
    }
    if (!copy) {
      if (!bad_text.empty()) {
        observer.Statement(ran, Failed(bad_text));
        continue;
      }
      if (options.keep_rows) {
        RowKeeping keeping{.drop = false, .reserve = options.reserve, .hold = options.hold};
        RunCommand(token, conn, sql, keeping,
                   [&](SQLResult&& result) { observer.Statement(ran, std::move(result)); });
        continue;
      }
      // One report per statement: its first failure, or its last answer.
      std::optional<SQLResult> told;
      RunCommand(token, conn, sql, RowKeeping{.drop = true}, [&](SQLResult&& result) {
        if (!told || told->error.empty()) told = std::move(result);
      });
      if (told) observer.Statement(ran, std::move(*told));
      continue;
    }

    // COPY ... FROM STDIN: the data pieces up to the end of the data go to
    // the server while the COPY runs; when it could not start they are
    // stepped over.
    const auto start = SteadyClock::now();
    std::optional<db::CopyIn> copy_in;
    std::optional<Error> failure;
    if (!bad_text.empty()) {
      failure = Error{bad_text};
    } else if (auto started = conn.CopyFrom(token, sql)) {
      copy_in = std::move(*started);
    } else {
      failure = started.error();
    }
    if (!copy_in) {
      Status stepped = step_over_data();
      observer.Statement(ran, Failed(failure->message));
      if (!stepped) return stepped;
      continue;
    }
    bool complete = false;
    for (;;) {
      got = pieces.Next(piece);
      if (!got) {
        if (copy_in) (void)copy_in->End("reading the script failed");
        return std::unexpected(got.error());
      }
      if (!*got) break;
      if (piece.kind == ScriptPiece::Kind::kCopyEnd) {
        complete = piece.complete;
        ran.bytes_done = piece.end;
        break;
      }
      if (copy_in && !token.Cancelled()) {
        if (auto put = copy_in->Put(piece.text); !put) {
          failure = put.error();
          copy_in.reset();
        }
      }
      observer.Progress(piece.end);
      if (stopped()) break;
    }
    SQLResult result;
    if (copy_in) {
      auto done = copy_in->End(stopped()    ? db::kCancelledMessage
                               : complete ? ""
                                          : "the script ended before the line \\. that ends "
                                            "the COPY data");
      if (done) {
        result.affected_rows = done->affected_rows.value_or(0);
        result.execution_time = std::chrono::duration_cast<std::chrono::microseconds>(
                                    SteadyClock::now() - start)
                                    .count();
      } else {
        failure = done.error();
      }
    }
    observer.Statement(ran, failure ? Failed(failure->message) : std::move(result));
  }
}

}  // namespace morvane
