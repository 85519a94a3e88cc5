#include "core/result_sort.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <system_error>
#include <thread>

#include "core/text_fold.hpp"

namespace morvane {
namespace {

using Kind = RowSet::Kind;

// The groups a column's values sort in, ascending; NULL is apart.
enum class Group : uint8_t { kNumber, kText, kBits, kBinary, kNull };
// How a number is known: exactly as an integer or a decimal text, as a
// floating-point value only, or NaN.
enum class Form : uint8_t { kInt, kDecimal, kDouble, kNaN };

// One cell reduced to what ordering needs. The text points into the held
// rows, which outlive the sort (or into the sort's own folded copy). For
// texts and bytes, `i` holds their first eight bytes, big-endian, so most
// comparisons decide without reaching the text.
struct Key {
  std::string_view text;
  double d = 0;
  int64_t i = 0;
  Group group = Group::kNull;
  Form form = Form::kInt;
};

int64_t Prefix(std::string_view text) {
  uint64_t p = 0;
  for (size_t k = 0; k < 8; ++k) {
    p = (p << 8) | (k < text.size() ? static_cast<unsigned char>(text[k]) : 0u);
  }
  return static_cast<int64_t>(p);
}

bool IsDecimalText(std::string_view s) {
  size_t p = 0;
  if (p < s.size() && (s[p] == '-' || s[p] == '+')) ++p;
  size_t digits = 0;
  while (p < s.size() && s[p] >= '0' && s[p] <= '9') ++p, ++digits;
  if (p < s.size() && s[p] == '.') {
    ++p;
    while (p < s.size() && s[p] >= '0' && s[p] <= '9') ++p, ++digits;
  }
  return digits > 0 && p == s.size();
}

Key NumberKey(std::string_view text) {
  Key k;
  k.group = Group::kNumber;
  k.text = text;
  if (text == "NaN") {
    k.form = Form::kNaN;
    return k;
  }
  if (text == "Infinity" || text == "-Infinity") {
    k.form = Form::kDouble;
    k.d = text[0] == '-' ? -std::numeric_limits<double>::infinity()
                         : std::numeric_limits<double>::infinity();
    return k;
  }
  std::string_view digits = text;
  // A number that turns out to be text orders by its bytes.
  k.i = Prefix(text);
  if (!digits.empty() && digits[0] == '+') digits.remove_prefix(1);
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), k.d);
  if (ec == std::errc::result_out_of_range) {
    // Digits past a double's range still order by their sign and size.
    k.d = (!digits.empty() && digits[0] == '-') ? -std::numeric_limits<double>::infinity()
                                                : std::numeric_limits<double>::infinity();
  } else if (ec != std::errc() || end != digits.data() + digits.size()) {
    // Not a number after all (a server's own notation): ordered as text.
    k.group = Group::kText;
    return k;
  }
  k.form = IsDecimalText(text) ? Form::kDecimal : Form::kDouble;
  return k;
}

Key KeyOf(const RowSet::Cell& cell) {
  Key k;
  switch (cell.kind) {
    case Kind::kNull: k.group = Group::kNull; break;
    case Kind::kFalse:
    case Kind::kTrue:
      k.group = Group::kNumber;
      k.i = cell.kind == Kind::kTrue;
      k.d = static_cast<double>(k.i);
      break;
    case Kind::kInt:
      k.group = Group::kNumber;
      k.i = cell.i;
      k.d = static_cast<double>(cell.i);
      break;
    case Kind::kDouble:
      k.group = Group::kNumber;
      k.form = std::isnan(cell.d) ? Form::kNaN : Form::kDouble;
      k.d = cell.d;
      break;
    case Kind::kNumber: k = NumberKey(cell.text); break;
    case Kind::kText:
    case Kind::kTime:
      k.group = Group::kText;
      k.text = cell.text;
      break;
    case Kind::kBits:
      k.group = Group::kBits;
      k.text = cell.text;
      break;
    case Kind::kBinary:
      k.group = Group::kBinary;
      k.text = cell.text;
      break;
  }
  if (k.group != Group::kNumber) k.i = Prefix(k.text);
  return k;
}

int Sign(int v) { return (v > 0) - (v < 0); }

constexpr size_t kMaxSortThreads = 4;
constexpr size_t kRowsPerSortThread = 100000;

// Runs f(0) .. f(count - 1), each on a thread of its own; a part that no
// thread can be had for runs here.
template <typename F>
void InParallel(size_t count, F&& f) {
  if (count <= 1) {
    if (count == 1) f(0);
    return;
  }
  std::vector<std::thread> threads;
  for (size_t i = 1; i < count; ++i) {
    try {
      threads.emplace_back([&f, i] { f(i); });
    } catch (const std::system_error&) {
      f(i);
    }
  }
  f(0);
  for (auto& t : threads) t.join();
}

template <typename T>
int Three(T a, T b) {
  return (a > b) - (a < b);
}

int CompareNumbers(const Key& a, const Key& b) {
  const bool an = a.form == Form::kNaN, bn = b.form == Form::kNaN;
  if (an || bn) return Three(an, bn);
  if (a.form == Form::kInt && b.form == Form::kInt) return Three(a.i, b.i);
  if (a.d != b.d) return a.d < b.d ? -1 : 1;
  // Equal as doubles: exact values tell apart what rounding joined.
  if (a.form == Form::kDouble || b.form == Form::kDouble) return 0;
  char ba[24], bb[24];
  std::string_view ta = a.text, tb = b.text;
  if (a.form == Form::kInt) ta = std::string_view(ba, std::to_chars(ba, ba + sizeof ba, a.i).ptr - ba);
  if (b.form == Form::kInt) tb = std::string_view(bb, std::to_chars(bb, bb + sizeof bb, b.i).ptr - bb);
  return CompareDecimalText(ta, tb).value_or(0);
}

int CompareBytes(std::string_view a, std::string_view b) {
  const size_t n = std::min(a.size(), b.size());
  if (n > 0) {
    if (int c = std::memcmp(a.data(), b.data(), n); c != 0) return Sign(c);
  }
  return Three(a.size(), b.size());
}

// NULLs last in either direction; otherwise the group, then the value.
// Texts by their bytes: UTF-8's byte order is its code points' order (and
// the folded copy's, when letter case is ignored).
int CompareKeys(const Key& a, const Key& b, bool descending) {
  const bool an = a.group == Group::kNull, bn = b.group == Group::kNull;
  if (an || bn) return Three(an, bn);
  int c = Three(static_cast<uint8_t>(a.group), static_cast<uint8_t>(b.group));
  if (c == 0) {
    if (a.group == Group::kNumber) {
      c = CompareNumbers(a, b);
    } else {
      c = Three(static_cast<uint64_t>(a.i), static_cast<uint64_t>(b.i));
      if (c == 0) c = CompareBytes(a.text, b.text);
    }
  }
  return descending ? -c : c;
}

}  // namespace

std::optional<int> CompareDecimalText(std::string_view a, std::string_view b) {
  if (!IsDecimalText(a) || !IsDecimalText(b)) return std::nullopt;
  struct Parts {
    bool negative = false;
    std::string_view whole, fraction;
  };
  auto split = [](std::string_view s) {
    Parts p;
    if (s[0] == '-' || s[0] == '+') {
      p.negative = s[0] == '-';
      s.remove_prefix(1);
    }
    const size_t dot = s.find('.');
    p.whole = s.substr(0, dot);
    p.fraction = dot == std::string_view::npos ? std::string_view() : s.substr(dot + 1);
    while (!p.whole.empty() && p.whole[0] == '0') p.whole.remove_prefix(1);
    while (!p.fraction.empty() && p.fraction.back() == '0') p.fraction.remove_suffix(1);
    if (p.whole.empty() && p.fraction.empty()) p.negative = false;  // -0 is 0
    return p;
  };
  const Parts x = split(a), y = split(b);
  if (x.negative != y.negative) return x.negative ? -1 : 1;
  int c = Three(x.whole.size(), y.whole.size());
  if (c == 0) c = Sign(x.whole.compare(y.whole));
  if (c == 0) c = Sign(x.fraction.compare(y.fraction));
  return x.negative ? -c : c;
}

Result<RowOrder> SortRows(const RowSet& rows, std::span<const SortKey> keys,
                          const SortOptions& options) {
  const size_t n = rows.size();
  if (n > std::numeric_limits<uint32_t>::max()) return Fail("too many rows to sort");
  for (const SortKey& key : keys) {
    if (key.column >= rows.width() && n > 0) {
      return Fail("no column " + std::to_string(key.column) + " to sort by");
    }
  }
  RowOrder order(n);
  for (size_t r = 0; r < n; ++r) order[r] = static_cast<uint32_t>(r);
  if (keys.empty() || n < 2) return order;

  // Each key column's cells reduced once, read by row. Ignoring case, the
  // texts are folded once into a copy the keys point into.
  std::vector<std::vector<Key>> columns(keys.size());
  for (auto& c : columns) c.resize(n);
  std::vector<std::string> folded(options.ignore_case ? keys.size() : 0);
  for (size_t r = 0; r < n; ++r) {
    size_t col = 0;
    rows.ForEachCell(r, [&](const RowSet::Cell& cell) {
      for (size_t k = 0; k < keys.size(); ++k) {
        if (keys[k].column != col) continue;
        Key key = KeyOf(cell);
        if (options.ignore_case && key.group == Group::kText) {
          // Offsets for now: the copy moves as it grows.
          const size_t at = folded[k].size();
          AppendFolded(folded[k], key.text);
          key.text = std::string_view(nullptr, 0);
          key.d = static_cast<double>(at);
          key.i = static_cast<int64_t>(folded[k].size() - at);
        }
        columns[k][r] = key;
      }
      ++col;
    });
  }
  if (options.ignore_case) {
    for (size_t k = 0; k < keys.size(); ++k) {
      for (Key& key : columns[k]) {
        if (key.group != Group::kText) continue;
        key.text = std::string_view(folded[k]).substr(static_cast<size_t>(key.d), static_cast<size_t>(key.i));
        key.d = 0;
        key.i = Prefix(key.text);
      }
    }
  }

  // The first key travels with the row number, so most comparisons read
  // neighbouring memory; later keys are looked up on a tie.
  struct Entry {
    Key key;
    uint32_t row;
  };
  std::vector<Entry> entries(n);
  for (size_t r = 0; r < n; ++r) entries[r] = {columns[0][r], static_cast<uint32_t>(r)};
  columns[0].clear();
  columns[0].shrink_to_fit();
  auto less = [&](const Entry& a, const Entry& b) {
    int c = CompareKeys(a.key, b.key, keys[0].descending);
    for (size_t k = 1; c == 0 && k < keys.size(); ++k) {
      c = CompareKeys(columns[k][a.row], columns[k][b.row], keys[k].descending);
    }
    return c != 0 ? c < 0 : a.row < b.row;
  };
  // Large results sort in runs on a few threads, merged after: the row
  // number breaks every tie, so the order is the same as one sort's.
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  size_t parts = 1;
  while (parts * 2 <= std::min<size_t>(cores, kMaxSortThreads) && n / (parts * 2) >= kRowsPerSortThread) parts *= 2;
  std::vector<size_t> bounds(parts + 1);
  for (size_t p = 0; p <= parts; ++p) bounds[p] = n * p / parts;
  InParallel(parts, [&](size_t p) {
    std::sort(entries.begin() + bounds[p], entries.begin() + bounds[p + 1], less);
  });
  for (size_t width = 1; width < parts; width *= 2) {
    InParallel(parts / (width * 2), [&](size_t m) {
      const size_t lo = m * width * 2;
      std::inplace_merge(entries.begin() + bounds[lo], entries.begin() + bounds[lo + width],
                         entries.begin() + bounds[lo + width * 2], less);
    });
  }
  for (size_t r = 0; r < n; ++r) order[r] = entries[r].row;
  return order;
}

}  // namespace morvane
