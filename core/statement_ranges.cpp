/*
 * Finds where each statement and placeholder of a script lies, in UTF-16 units rather than bytes.
 * The splitter is fed the whole text and finished, then its pieces are drained in order; each
 * statement, COPY or client command becomes a range, and the end of COPY data stretches the range
 * before it. One forward-only converter serves all offsets, so they must be asked for in text
 * order.
 */
#include "core/statement_ranges.hpp"

#include <algorithm>

#include "core/statement_splitter.hpp"
#include "dbal/driver_kind.hpp"

namespace morvane {
namespace {

// Turns byte offsets of a UTF-8 text into UTF-16 offsets, for offsets
// asked in increasing order; each falls between two code points.
class Utf16Offsets {
 public:
  explicit Utf16Offsets(std::string_view text) : text_(text) {}

  // Continues from where the last call stopped, so a whole script is walked once. A byte before
  // that point is not looked up again: the current count comes back. Offsets past the text are
  // clamped to its end.
  int64_t At(uint64_t byte) {
    const size_t target = std::min<size_t>(byte, text_.size());
    while (byte_ < target) {
      const size_t len = SequenceLength(byte_);
      // Four bytes are a surrogate pair; an invalid byte reads as one unit.
      units_ += len == 4 ? 2 : 1;
      byte_ += len;
    }
    return units_;
  }

 private:
  size_t SequenceLength(size_t i) const {
    const auto b = static_cast<unsigned char>(text_[i]);
    const size_t len = b < 0x80 ? 1 : (b & 0xE0) == 0xC0 ? 2 : (b & 0xF0) == 0xE0 ? 3 : (b & 0xF8) == 0xF0 ? 4 : 1;
    // A sequence cut off by the end, or with a wrong continuation byte, counts as one byte, so the
    // walk moves on and never reads past the text.
    if (i + len > text_.size()) return 1;
    for (size_t k = 1; k < len; ++k) {
      if ((static_cast<unsigned char>(text_[i + k]) & 0xC0) != 0x80) return 1;
    }
    return len;
  }

  std::string_view text_;
  size_t byte_ = 0;
  int64_t units_ = 0;
};

}  // namespace

void to_json(nlohmann::ordered_json& j, const PlaceholderRange& range) {
  j = nlohmann::ordered_json::object();
  j["from"] = range.from;
  j["to"] = range.to;
  j["name"] = range.name;
}

void to_json(nlohmann::ordered_json& j, const StatementRange& range) {
  j = nlohmann::ordered_json::object();
  j["from"] = range.from;
  j["to"] = range.to;
  // Set up front so that a statement without placeholders gives [] rather than null.
  j["placeholders"] = nlohmann::ordered_json::array();
  for (const auto& p : range.placeholders) j["placeholders"].push_back(p);
}

Result<std::vector<StatementRange>> StatementRanges(std::string_view driver,
                                                    std::string_view text) {
  const auto kind = db::DriverKindNamed(driver);
  if (!kind) return std::unexpected(Error{"unknown database kind: " + std::string(driver)});
  StatementSplitter splitter(*kind);
  splitter.CollectPlaceholders();
  splitter.Feed(text);
  splitter.Finish();
  Utf16Offsets units(text);
  std::vector<StatementRange> ranges;
  bool in_copy = false;
  ScriptPiece piece;
  while (splitter.Next(piece)) {
    switch (piece.kind) {
      case ScriptPiece::Kind::kStatement:
      case ScriptPiece::Kind::kCopyIn:
      case ScriptPiece::Kind::kClientCommand: {
        StatementRange range;
        // From, placeholders, then to: the converter cannot go back, so asking for the end first
        // would give every placeholder that end.
        range.from = units.At(piece.from);
        for (const Placeholder& p : piece.placeholders) {
          range.placeholders.push_back({units.At(p.from), units.At(p.to), std::string(p.name)});
        }
        range.to = units.At(piece.to);
        ranges.push_back(std::move(range));
        // Any later statement clears this, so a COPY end can extend only the COPY directly before
        // it.
        in_copy = piece.kind == ScriptPiece::Kind::kCopyIn;
        break;
      }
      case ScriptPiece::Kind::kCopyData:
        break;
      case ScriptPiece::Kind::kCopyEnd: {
        if (!in_copy || ranges.empty()) break;
        in_copy = false;
        // Through the data and its "\." line, not the line feed after it.
        uint64_t end = std::min<uint64_t>(piece.end, text.size());
        while (end > 0 && (text[end - 1] == '\n' || text[end - 1] == '\r')) --end;
        const int64_t to = units.At(end);
        // The end only ever moves forward, so the range never becomes shorter than the COPY
        // statement itself.
        if (to > ranges.back().to) ranges.back().to = to;
        break;
      }
    }
  }
  return ranges;
}

}  // namespace morvane
