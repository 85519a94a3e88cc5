#include "core/model/sql_result.hpp"

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>

#if defined(__linux__)
#include <sys/mman.h>
#endif

#include "base/json_text.hpp"

namespace morvane {
namespace {

// Allocations at least this large are mappings of their own with the C
// library's allocator (its largest threshold for serving from the heap), so
// advice given on them touches nothing else and ends when they are freed.
constexpr size_t kOwnMappingSize = size_t{32} << 20;
constexpr size_t kLargestBlock = size_t{64} << 20;

// Asks the kernel to back a large, freshly allocated buffer with huge pages.
// A million-row result fills some 200 MB of new memory; taken 4 KiB page by
// page, the page faults alone cost about a third of the fetch. Only whole
// pages inside the buffer are advised; where huge pages are off it does
// nothing.
void AdviseHugePages(char* p, size_t n) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  if (n < kOwnMappingSize) return;
  static const uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
  uintptr_t begin = (reinterpret_cast<uintptr_t>(p) + page - 1) & ~(page - 1);
  uintptr_t end = (reinterpret_cast<uintptr_t>(p) + n) & ~(page - 1);
  if (end > begin) (void)madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#else
  (void)p;
  (void)n;
#endif
}

}  // namespace

char* RowSet::Reserve(size_t n) {
  if (n > left_) {
    // Start a new block and carry the partial row over, so a row never
    // spans two blocks. Blocks double in size, so a large result ends up in
    // a few large blocks; pages of a block that are never written are never
    // taken from the system.
    size_t partial = row_start_ ? static_cast<size_t>(cursor_ - row_start_) : 0;
    size_t grown = std::min(kLargestBlock, kBlockSize << std::min<size_t>(blocks_.size(), 16));
    size_t size = std::max(grown, 2 * (partial + n));
    // Left uninitialised: every byte is written before it is read, and
    // zeroing a million rows' worth of blocks costs as much as filling them.
    auto block = std::make_unique_for_overwrite<char[]>(size);
    AdviseHugePages(block.get(), size);
    if (partial) std::memcpy(block.get(), row_start_, partial);
    data_bytes_ += partial;
    char* start = block.get();
    blocks_.push_back(std::move(block));
    if (row_start_) {
      rows_.back() = start;
      row_start_ = start;
    }
    cursor_ = start + partial;
    left_ = size - partial;
  }
  char* p = cursor_;
  cursor_ += n;
  left_ -= n;
  data_bytes_ += n;
  return p;
}

void RowSet::StartRow(size_t width) {
  width_ = width;
  if (left_ == 0) {  // make sure the row starts inside a block
    row_start_ = nullptr;
    Reserve(1);
    --cursor_;
    ++left_;
    --data_bytes_;
  }
  row_start_ = cursor_;
  rows_.push_back(cursor_);
}

void RowSet::AddInt(int64_t v) {
  char* p = Reserve(1 + sizeof v);
  *p = static_cast<char>(Kind::kInt);
  std::memcpy(p + 1, &v, sizeof v);
}

void RowSet::AddDouble(double v) {
  char* p = Reserve(1 + sizeof v);
  *p = static_cast<char>(Kind::kDouble);
  std::memcpy(p + 1, &v, sizeof v);
}

void RowSet::AddTagged(Kind kind, std::string_view s) {
  // Tag, length as a base-128 varint, bytes.
  char* p = Reserve(1 + 10 + s.size());
  *p++ = static_cast<char>(kind);
  uint64_t n = s.size();
  while (n >= 0x80) {
    *p++ = static_cast<char>((n & 0x7F) | 0x80);
    n >>= 7;
  }
  *p++ = static_cast<char>(n);
  std::memcpy(p, s.data(), s.size());
  // Give back the varint bytes that were not needed.
  char* end = p + s.size();
  const size_t unused = static_cast<size_t>(cursor_ - end);
  left_ += unused;
  data_bytes_ -= unused;
  cursor_ = end;
}

void RowSet::PopRow() {
  // A row never spans two blocks, so the last one ends at the cursor.
  char* start = const_cast<char*>(rows_.back());
  const size_t n = static_cast<size_t>(cursor_ - start);
  cursor_ = start;
  left_ += n;
  data_bytes_ -= n;
  rows_.pop_back();
  row_start_ = nullptr;
}

void RowSet::AppendRows(const RowSet& from, size_t begin, size_t end) {
  end = std::min(end, from.size());
  for (size_t row = begin; row < end; ++row) {
    StartRow(from.width());
    from.ForEachCell(row, [&](const Cell& cell) {
      switch (cell.kind) {
        case Kind::kNull: return AddNull();
        case Kind::kFalse: return AddBool(false);
        case Kind::kTrue: return AddBool(true);
        case Kind::kInt: return AddInt(cell.i);
        case Kind::kDouble: return AddDouble(cell.d);
        case Kind::kText:
        case Kind::kBinary:
        case Kind::kNumber:
        case Kind::kTime:
        case Kind::kBits: return AddTagged(cell.kind, cell.text);
      }
    });
  }
}

const char* RowSet::Decode(const char* p, Cell& cell) {
  cell.kind = static_cast<Kind>(*p++);
  switch (cell.kind) {
    case Kind::kInt:
      std::memcpy(&cell.i, p, sizeof cell.i);
      return p + sizeof cell.i;
    case Kind::kDouble:
      std::memcpy(&cell.d, p, sizeof cell.d);
      return p + sizeof cell.d;
    case Kind::kText:
    case Kind::kBinary:
    case Kind::kNumber:
    case Kind::kTime:
    case Kind::kBits: {
      uint64_t n = 0;
      int shift = 0;
      unsigned char b;
      do {
        b = static_cast<unsigned char>(*p++);
        n |= static_cast<uint64_t>(b & 0x7F) << shift;
        shift += 7;
      } while (b & 0x80);
      cell.text = std::string_view(p, n);
      return p + n;
    }
    default:
      return p;
  }
}

RowSet::Cell RowSet::At(size_t row, size_t column) const {
  Cell cell;
  const char* p = rows_[row];
  for (size_t c = 0; c <= column; ++c) p = Decode(p, cell);
  return cell;
}

namespace {

using namespace json_text;

// Writes into a buffer already sized exactly by a CountingOut pass, without
// the capacity check of every push_back.
struct BufferOut {
  char* p;
  void put(char c) { *p++ = c; }
  void write(const char* s, size_t n) {
    std::memcpy(p, s, n);
    p += n;
  }
};

// Binary bytes as the text "0x" and two upper-case hex digits a byte.
template <typename Out>
void WriteHexString(Out& out, std::string_view bytes) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  out.write("\"0x", 3);
  char buf[256];
  size_t n = 0;
  for (unsigned char b : bytes) {
    buf[n++] = kHex[b >> 4];
    buf[n++] = kHex[b & 15];
    if (n == sizeof buf) {
      out.write(buf, n);
      n = 0;
    }
  }
  out.write(buf, n);
  out.put('"');
}

template <typename Out>
void WriteCell(Out& out, const RowSet::Cell& cell) {
  switch (cell.kind) {
    case RowSet::Kind::kNull: return WriteNull(out);
    case RowSet::Kind::kFalse: return WriteBool(out, false);
    case RowSet::Kind::kTrue: return WriteBool(out, true);
    case RowSet::Kind::kInt:
      // The page's numbers are doubles: a larger integer would arrive with
      // its last digits changed, and an edit would write them back so.
      if (cell.i > kMaxSafeInteger || cell.i < -kMaxSafeInteger) {
        out.put('"');
        WriteInt(out, cell.i);
        return out.put('"');
      }
      return WriteInt(out, cell.i);
    case RowSet::Kind::kDouble: return WriteDouble(out, cell.d);
    case RowSet::Kind::kText:
    case RowSet::Kind::kNumber:
    case RowSet::Kind::kTime:
    case RowSet::Kind::kBits: return WriteString(out, cell.text);
    case RowSet::Kind::kBinary: return WriteHexString(out, cell.text);
  }
}

// Rows [begin, end) as shown: shown row i is stored row order[i], or i
// itself past the order's end.
template <typename Out>
void WriteRows(Out& out, const RowSet& rows, size_t begin, size_t end,
               std::span<const uint32_t> order = {}) {
  out.put('[');
  for (size_t row = begin; row < end; ++row) {
    if (row != begin) out.put(',');
    out.put('[');
    bool first = true;
    rows.ForEachCell(row < order.size() ? order[row] : row, [&](const RowSet::Cell& cell) {
      if (!first) out.put(',');
      first = false;
      WriteCell(out, cell);
    });
    out.put(']');
  }
  out.put(']');
}

template <typename Out>
void WriteResult(Out& out, const SQLResult& r) {
  WriteRaw(out, "{\"columns\":");
  if (r.columns) {
    out.put('[');
    for (size_t i = 0; i < r.columns->size(); ++i) {
      if (i) out.put(',');
      WriteString(out, (*r.columns)[i]);
    }
    out.put(']');
  } else {
    WriteNull(out);
  }
  WriteRaw(out, ",\"rows\":");
  if (r.rows.empty()) {
    WriteNull(out);
  } else {
    WriteRows(out, r.rows, 0, r.rows.size());
  }
  WriteRaw(out, ",\"affected_rows\":");
  WriteInt(out, r.affected_rows);
  WriteRaw(out, ",\"last_insert_id\":");
  WriteInt(out, r.last_insert_id);
  WriteRaw(out, ",\"execution_time\":");
  WriteInt(out, r.execution_time);
  WriteRaw(out, ",\"error\":");
  WriteString(out, r.error);
  if (!r.handle.empty()) {
    WriteRaw(out, ",\"row_count\":");
    WriteInt(out, r.row_count);
    WriteRaw(out, ",\"handle\":");
    WriteString(out, r.handle);
  }
  if (!r.notice.empty()) {
    WriteRaw(out, ",\"notice\":");
    WriteString(out, r.notice);
  }
  if (r.partial == Partial::kCancelled) WriteRaw(out, ",\"partial\":\"cancelled\"");
  if (r.partial == Partial::kMemoryLimit) WriteRaw(out, ",\"partial\":\"memory_limit\"");
  if (!r.handle.empty() && !r.column_kinds.empty()) {
    WriteRaw(out, ",\"column_kinds\":[");
    for (size_t i = 0; i < r.column_kinds.size(); ++i) {
      if (i) out.put(',');
      WriteString(out, ColumnKindName(r.column_kinds[i]));
    }
    out.put(']');
  }
  if (r.statement_start >= 0) {
    WriteRaw(out, ",\"statement_start\":");
    WriteInt(out, r.statement_start);
    WriteRaw(out, ",\"statement_end\":");
    WriteInt(out, r.statement_end);
  }
  if (!r.error_code.empty()) {
    WriteRaw(out, ",\"error_code\":");
    WriteString(out, r.error_code);
  }
  if (!r.error_sqlstate.empty()) {
    WriteRaw(out, ",\"error_sqlstate\":");
    WriteString(out, r.error_sqlstate);
  }
  if (r.error_offset >= 0) {
    WriteRaw(out, ",\"error_offset\":");
    WriteInt(out, r.error_offset);
  }
  out.put('}');
}

template <typename Out>
void WriteResults(Out& out, const std::vector<SQLResult>& results) {
  if (results.empty()) return WriteNull(out);
  out.put('[');
  for (size_t i = 0; i < results.size(); ++i) {
    if (i) out.put(',');
    WriteResult(out, results[i]);
  }
  out.put(']');
}

}  // namespace

std::string ToJson(const SQLResult& result) {
  CountingOut count;
  WriteResult(count, result);
  std::string s;
  s.resize_and_overwrite(count.size, [&](char* buf, size_t n) {
    AdviseHugePages(buf, n);
    BufferOut out{buf};
    WriteResult(out, result);
    return n;
  });
  return s;
}

void AppendJson(std::string& s, const std::vector<SQLResult>& results) {
  CountingOut count;
  WriteResults(count, results);
  const size_t old = s.size();
  // Both passes run the same writers over the same results, so the second
  // fills exactly the bytes the first counted.
  s.resize_and_overwrite(old + count.size, [&](char* buf, size_t n) {
    AdviseHugePages(buf + old, n - old);
    BufferOut out{buf + old};
    WriteResults(out, results);
    return n;
  });
}

size_t PageEnd(const RowSet& rows, size_t begin, size_t max_rows, size_t max_json_bytes,
               std::span<const uint32_t> order) {
  if (begin >= rows.size()) return rows.size();
  const size_t last = begin + std::min(max_rows, rows.size() - begin);
  size_t end = begin;
  CountingOut count;
  while (end < last) {
    WriteRows(count, rows, end, end + 1, order);
    if (end > begin && count.size > max_json_bytes) break;
    ++end;
  }
  return end;
}

void AppendRowsJson(std::string& s, const RowSet& rows, size_t begin, size_t end,
                    std::span<const uint32_t> order) {
  end = std::min(end, rows.size());
  begin = std::min(begin, end);
  CountingOut count;
  WriteRows(count, rows, begin, end, order);
  const size_t old = s.size();
  s.resize_and_overwrite(old + count.size, [&](char* buf, size_t n) {
    BufferOut out{buf + old};
    WriteRows(out, rows, begin, end, order);
    return n;
  });
}

std::string_view ColumnKindName(ColumnKind kind) {
  switch (kind) {
    case ColumnKind::kUnknown: return "";
    case ColumnKind::kText: return "text";
    case ColumnKind::kNumber: return "number";
    case ColumnKind::kBool: return "bool";
    case ColumnKind::kBinary: return "binary";
    case ColumnKind::kBits: return "bits";
    case ColumnKind::kTime: return "time";
  }
  return "";
}

std::vector<ColumnKind> ColumnKindsOf(const RowSet& rows, size_t width, size_t begin, size_t end) {
  std::vector<ColumnKind> kinds(width, ColumnKind::kUnknown);
  std::vector<bool> mixed(width, false);
  end = std::min(end, rows.size());
  for (size_t row = begin; row < end; ++row) {
    size_t c = 0;
    rows.ForEachCell(row, [&](const RowSet::Cell& cell) {
      ColumnKind k = ColumnKind::kUnknown;
      switch (cell.kind) {
        case RowSet::Kind::kNull: break;
        case RowSet::Kind::kFalse:
        case RowSet::Kind::kTrue: k = ColumnKind::kBool; break;
        case RowSet::Kind::kInt:
        case RowSet::Kind::kDouble:
        case RowSet::Kind::kNumber: k = ColumnKind::kNumber; break;
        case RowSet::Kind::kText: k = ColumnKind::kText; break;
        case RowSet::Kind::kBinary: k = ColumnKind::kBinary; break;
        case RowSet::Kind::kBits: k = ColumnKind::kBits; break;
        case RowSet::Kind::kTime: k = ColumnKind::kTime; break;
      }
      if (k != ColumnKind::kUnknown && !mixed[c]) {
        if (kinds[c] == ColumnKind::kUnknown) {
          kinds[c] = k;
        } else if (kinds[c] != k) {
          kinds[c] = ColumnKind::kUnknown;
          mixed[c] = true;
        }
      }
      ++c;
    });
  }
  return kinds;
}

std::string ToJson(const std::vector<SQLResult>& results) {
  std::string s;
  AppendJson(s, results);
  return s;
}

}  // namespace morvane
