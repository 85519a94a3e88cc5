#include "core/script_runner.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "core/engine.hpp"

namespace morvane {
namespace {

using SteadyClock = std::chrono::steady_clock;

SQLResult Failed(std::string message) {
  SQLResult r;
  r.error = std::move(message);
  return r;
}

// The row-returning path for a run that keeps no rows: every row is read
// and dropped, so a big SELECT in a script costs no memory.
Result<SQLResult> DiscardRows(const db::CancelToken& ctx, db::Conn& conn, std::string_view sql) {
  auto start = SteadyClock::now();
  auto rows = conn.Query(ctx, sql);
  if (!rows) return std::unexpected(rows.error());
  SQLResult result;
  result.columns = rows->Columns();
  while (rows->Next()) {
  }
  if (auto err = rows->Err()) return std::unexpected(*err);
  rows->Close();
  result.execution_time = std::chrono::duration_cast<std::chrono::microseconds>(
                              SteadyClock::now() - start)
                              .count();
  return result;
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

 private:
  StatementSplitter splitter_;
  ScriptReader& reader_;
  bool eof_ = false;
};

RanStatement Ran(const ScriptPiece& piece) {
  return RanStatement{piece.text, piece.line, piece.content, piece.end};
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
  std::string repaired;
  for (;;) {
    if (options.stop && options.stop->Cancelled()) return {};
    auto got = pieces.Next(piece);
    if (!got) return std::unexpected(got.error());
    if (!*got) return {};
    switch (piece.kind) {
      case ScriptPiece::Kind::kClientCommand:
        observer.Statement(Ran(piece), Failed(std::string(piece.error)));
        break;
      case ScriptPiece::Kind::kCopyIn:
      case ScriptPiece::Kind::kStatement: {
        RanStatement ran = Ran(piece);
        std::string_view sql = piece.text;
        if (!FindInvalidUtf8(sql).bytes.empty()) {
          if (options.strict_utf8) {
            observer.Statement(ran, Failed(Utf8Error(ran)));
            if (piece.kind == ScriptPiece::Kind::kCopyIn) {
              // Its data is not SQL: step over it.
              do {
                got = pieces.Next(piece);
                if (!got) return std::unexpected(got.error());
              } while (*got && piece.kind != ScriptPiece::Kind::kCopyEnd);
            }
            break;
          }
          repaired = ReplaceInvalidUtf8(sql);
          sql = repaired;
        }
        const db::CancelToken token = ctx();
        Result<SQLResult> result =
            !ReturnsRows(sql)    ? execCommand(token, conn, sql)
            : options.keep_rows ? queryCommand(token, conn, sql)
                                 : DiscardRows(token, conn, sql);
        if (piece.kind == ScriptPiece::Kind::kCopyIn) {
          std::string text(ran.text);
          ran.text = text;
          do {
            got = pieces.Next(piece);
            if (!got) return std::unexpected(got.error());
            if (*got) observer.Progress(piece.end);
          } while (*got && piece.kind != ScriptPiece::Kind::kCopyEnd);
          ran.bytes_done = *got ? piece.end : ran.bytes_done;
          observer.Statement(ran, result ? std::move(*result) : Failed(result.error().message));
          break;
        }
        observer.Statement(ran, result ? std::move(*result) : Failed(result.error().message));
        break;
      }
      case ScriptPiece::Kind::kCopyData:
      case ScriptPiece::Kind::kCopyEnd:
        break;  // only after a kCopyIn, where they are read
    }
  }
}

}  // namespace morvane
