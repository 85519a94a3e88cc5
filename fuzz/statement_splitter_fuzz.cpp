// The statement splitter on any bytes, with each kind's rules: it never
// crashes, and a script fed in chunks of any size splits exactly as when
// fed whole (COPY data into the same lines, however grouped). Input: a byte choosing the kind
// (and whether every COPY is answered as refused), a byte choosing the
// chunk size, then the script.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "core/statement_splitter.hpp"

namespace {

using morvane::ScriptPiece;
using morvane::StatementSplitter;

struct Piece {
  ScriptPiece::Kind kind;
  std::string text;
  uint64_t line;
  size_t content;
  uint64_t end;
  std::string error;
  bool complete;
  bool operator==(const Piece&) const = default;
};

std::vector<Piece> Split(morvane::db::DriverKind kind, std::string_view script, size_t chunk,
                         bool refused) {
  StatementSplitter splitter(kind);
  std::vector<Piece> out;
  uint64_t last_end = 0;
  auto take = [&] {
    ScriptPiece p;
    while (splitter.Next(p)) {
      // COPY data comes in whole lines, grouped by what has arrived: only
      // the lines themselves must match.
      if (p.kind == ScriptPiece::Kind::kCopyData && !out.empty() &&
          out.back().kind == ScriptPiece::Kind::kCopyData) {
        out.back().text += p.text;
        out.back().end = p.end;
      } else {
        out.push_back({p.kind, std::string(p.text), p.line, p.content, p.end,
                       std::string(p.error), p.complete});
      }
      // Offsets only grow and stay inside the script.
      if (p.end > script.size() || p.content > p.text.size() || p.end < last_end) std::abort();
      last_end = p.end;
      if (refused) splitter.CopyRefused();
    }
  };
  for (size_t at = 0; at < script.size(); at += chunk) {
    splitter.Feed(script.substr(at, chunk));
    take();
  }
  splitter.Finish();
  take();
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  constexpr morvane::db::DriverKind kKinds[] = {morvane::db::DriverKind::kMysql,
                                                morvane::db::DriverKind::kPostgres,
                                                morvane::db::DriverKind::kSqlite};
  const auto kind = kKinds[data[0] % 3];
  const bool refused = (data[0] / 3) % 2 == 1;
  const size_t chunk = 1 + data[1] % 64;
  const std::string_view script(reinterpret_cast<const char*>(data + 2), size - 2);
  const auto whole = Split(kind, script, script.empty() ? 1 : script.size(), refused);
  if (Split(kind, script, chunk, refused) != whole) std::abort();
  return 0;
}
