/*
 * Turns a query result table, or a selected slice of it, into text: CSV, TSV, JSON as objects or
 * as bare row arrays, SQL INSERT statements and a Markdown table. A selection arrives as JSON, is
 * checked by Slice::Of against the size of the result, and the resulting Slice tells the writers
 * which rows and columns to visit. Each writer puts out its own heading or opening and then hands
 * a per-row callback to EachRow, which asks the sink after each row whether to go on. Cells reach
 * the output through shared helpers, so numbers, binary data and times are spelled alike in the
 * text formats, while JSON and SQL add their own quoting. Rows are written as they are visited and
 * not gathered first, so a run that stops early leaves the text without its closing part.
 */
#include "core/export/result_formats.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <map>
#include <optional>
#include <stdexcept>

#include "base/json_text.hpp"

namespace morvane::formats {
namespace {

using Json = nlohmann::ordered_json;
using Cell = RowSet::Cell;
using Kind = RowSet::Kind;

// Fetches a required integer field; a missing key and a number of another type, such as 1.5 or
// 1.0, throw the same error, which names the key.
int64_t ReadIndex(const Json& j, const char* key) {
  auto it = j.find(key);
  if (it == j.end() || !it->is_number_integer()) {
    throw std::invalid_argument(std::string(key) + ": expected an integer");
  }
  return it->get<int64_t>();
}

void WriteNumber(TextSink& out, const Cell& cell) {
  if (cell.kind == Kind::kInt) {
    // A 64-bit integer needs at most 20 characters, sign included. to_chars adds no terminating
    // NUL, so the length comes from the returned pointer.
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, cell.i);
    out.write(buf, static_cast<size_t>(r.ptr - buf));
  } else {
    out.write(NumberText(cell.d));
  }
}

// NaN and the infinities are left out because SQL has no bare spelling for them; WriteSqlInsert
// then sends them on as quoted text.
bool IsNumber(const Cell& cell) {
  return cell.kind == Kind::kInt || (cell.kind == Kind::kDouble && std::isfinite(cell.d));
}

// The bytes as "0x" and two upper-case hex digits a byte.
void WriteHex(TextSink& out, std::string_view bytes, std::string_view prefix = "0x") {
  static constexpr char kHex[] = "0123456789ABCDEF";
  out.write(prefix);
  // Digits are gathered and handed over in blocks. Each byte adds exactly two characters, so the
  // buffer size must stay even for the equality test below to catch the full buffer.
  char buf[512];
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
}

// "2006-02-15 04:34:33..." with its blank made a T; other texts unchanged.
void WriteTime(TextSink& out, std::string_view text, bool iso) {
  // The length is tested first so that reading positions 4, 7 and 10 stays inside the text. A bare
  // date of ten characters fails it and goes out unchanged.
  if (iso && text.size() > 10 && text[4] == '-' && text[7] == '-' && text[10] == ' ') {
    out.write(text.substr(0, 10));
    out.put('T');
    return out.write(text.substr(11));
  }
  out.write(text);
}

// The cell's text as the interface shows it; not for null.
void WriteValueText(TextSink& out, const Cell& cell, const Options& options) {
  switch (cell.kind) {
    case Kind::kNull: return;
    case Kind::kFalse: return out.write("false");
    case Kind::kTrue: return out.write("true");
    case Kind::kInt:
    case Kind::kDouble: return WriteNumber(out, cell);
    case Kind::kBinary: return WriteHex(out, cell.text);
    case Kind::kTime:
      return json_text::ValidUtf8Runs(
          cell.text, [&](std::string_view part) { WriteTime(out, part, options.iso_times); });
    case Kind::kText:
    case Kind::kNumber:
    case Kind::kBits:
      return json_text::ValidUtf8Runs(cell.text, [&](std::string_view part) { out.write(part); });
  }
}

// Text of a cell into a scratch string (for formats that must look at the
// whole text before writing it).
void ValueText(const Cell& cell, const Options& options, std::string& text) {
  // Lends the caller's string to the sink and takes it back afterwards, so a string reused from
  // cell to cell can keep its storage. A null cell writes nothing and therefore gives an empty
  // text; callers that must tell NULL from an empty text test the kind first.
  text.clear();
  TextSink sink;
  sink.text().swap(text);
  WriteValueText(sink, cell, options);
  text.swap(sink.text());
}

// A JSON string as the interface's JSON.stringify writes it: quote,
// backslash and control characters escaped, nothing else.
void WriteJsonString(TextSink& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.put('"');
  json_text::ValidUtf8Runs(s, [&](std::string_view part) {
    size_t run = 0;
    for (size_t i = 0; i < part.size(); ++i) {
      // Compared as unsigned, since with a signed char the bytes of multi-byte UTF-8 characters
      // would be negative and be taken for control characters.
      auto b = static_cast<unsigned char>(part[i]);
      if (b >= 0x20 && b != '"' && b != '\\') continue;
      // Everything from run up to here needed no escape and goes out in one piece; run then skips
      // the escaped byte. The tail after the last escape is written below the loop.
      out.write(part.data() + run, i - run);
      run = i + 1;
      switch (b) {
        case '"': out.write("\\\""); break;
        case '\\': out.write("\\\\"); break;
        case '\n': out.write("\\n"); break;
        case '\r': out.write("\\r"); break;
        case '\t': out.write("\\t"); break;
        case '\b': out.write("\\b"); break;
        case '\f': out.write("\\f"); break;
        default: {
          char esc[6] = {'\\', 'u', '0', '0', kHex[b >> 4], kHex[b & 15]};
          out.write(esc, 6);
        }
      }
    }
    out.write(part.data() + run, part.size() - run);
  });
  out.put('"');
}

void WriteJsonValue(TextSink& out, const Cell& cell, const Options& options) {
  switch (cell.kind) {
    case Kind::kNull: return out.write("null");
    case Kind::kFalse: return out.write("false");
    case Kind::kTrue: return out.write("true");
    case Kind::kInt:
      // A JSON reader holds numbers as doubles: a larger integer would be
      // read with its last digits changed.
      if (cell.i > kMaxSafeInteger || cell.i < -kMaxSafeInteger) {
        out.put('"');
        WriteNumber(out, cell);
        return out.put('"');
      }
      return WriteNumber(out, cell);
    case Kind::kDouble:
      // NaN and the infinities reach the interface as texts.
      if (!std::isfinite(cell.d)) return WriteJsonString(out, NumberText(cell.d));
      return WriteNumber(out, cell);
    case Kind::kBinary:
      // Hex digits and the prefix need no escaping, so the quotes are put directly around them.
      out.put('"');
      WriteHex(out, cell.text);
      return out.put('"');
    case Kind::kTime:
      if (options.iso_times) {
        // The T is put in by the plain text path, so the text is built in full first and then
        // escaped as a JSON string.
        std::string text;
        ValueText(cell, options, text);
        return WriteJsonString(out, text);
      }
      return WriteJsonString(out, cell.text);
    case Kind::kText:
    case Kind::kNumber:
    case Kind::kBits: return WriteJsonString(out, cell.text);
  }
}

// Calls f(column, cell) for the slice's columns of one row.
template <typename F>
void ForEachSliceCell(const Table& table, const Slice& slice, size_t row, F&& f) {
  // Cells are known only by their order in the row, so the count must also advance over columns
  // outside the slice. The row is a row of the table as shown, which Stored maps to its place in
  // the stored rows.
  size_t column = 0;
  table.rows.ForEachCell(table.Stored(row), [&](const Cell& cell) {
    if (column >= slice.col_begin() && column < slice.col_end()) f(column, cell);
    ++column;
  });
}

// Runs the writer for each row of the slice while the sink takes it.
template <typename F>
Status EachRow(const Slice& slice, TextSink& out, F&& f) {
  bool ok = true;
  size_t index = 0;
  slice.ForEachRow([&](size_t row) {
    // ForEachRow has no way to stop early, so once the sink has refused, the remaining rows are
    // passed over without being formatted. Finish is still called, and its status is what the
    // caller gets.
    if (!ok) return;
    f(row, index++);
    ok = out.RowDone();
  });
  return out.Finish();
}

// A field between double quotes, inner ones doubled.
void WriteQuotedField(TextSink& out, std::string_view text) {
  out.put('"');
  size_t run = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '"') continue;
    // The piece written includes the quote itself, and the put after it adds the second one: a"b
    // becomes "a""b".
    out.write(text.data() + run, i + 1 - run);
    out.put('"');
    run = i + 1;
  }
  out.write(text.data() + run, text.size() - run);
  out.put('"');
}

// A CSV field: quoted when it holds a comma, a line feed or a quote.
void WriteCsvField(TextSink& out, std::string_view text) {
  if (text.find_first_of(",\n\"") == std::string_view::npos) return out.write(text);
  WriteQuotedField(out, text);
}

// The kind's literal for a text: single quotes doubled; on MySQL, whose
// strings read backslash escapes, backslashes doubled and NUL written \0.
// Elsewhere a NUL cannot be inside a literal (a C client ends the text
// there): it is joined in as char(0) (chr(0) on PostgreSQL, which refuses
// it with its own error).
void WriteSqlText(TextSink& out, std::string_view text, db::DriverKind kind) {
  const bool mysql = kind == db::DriverKind::kMysql;
  out.put('\'');
  size_t run = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // A backslash is special only on MySQL. Elsewhere it stays in the run as an ordinary
    // character, so the backslash branch below is reached for MySQL alone.
    if (c != '\'' && c != '\0' && !(mysql && c == '\\')) continue;
    out.write(text.data() + run, i - run);
    run = i + 1;
    if (c == '\'') {
      out.write("''");
    } else if (c == '\\') {
      out.write("\\\\");
    } else if (mysql) {
      out.write("\\0");
    } else {
      // Closes the literal, joins the character in and opens a new literal: a, NUL, b becomes 'a'
      // || char(0) || 'b'. The closing quote after the loop then ends the last piece.
      out.write(kind == db::DriverKind::kPostgres ? "' || chr(0) || '" : "' || char(0) || '");
    }
  }
  out.write(text.data() + run, text.size() - run);
  out.put('\'');
}

// A number's text that SQL reads bare: digits, a fraction, an exponent.
bool IsPlainNumber(std::string_view t) {
  // Needs at least one digit before the point, after a point and after an exponent mark, and
  // nothing left over. "-12.5e3" passes; "", ".5", "5." and "NaN" do not.
  size_t i = 0;
  if (i < t.size() && (t[i] == '-' || t[i] == '+')) ++i;
  const size_t digits = i;
  while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i;
  if (i == digits) return false;
  if (i < t.size() && t[i] == '.') {
    ++i;
    const size_t fraction = i;
    while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i;
    if (i == fraction) return false;
  }
  if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
    ++i;
    if (i < t.size() && (t[i] == '-' || t[i] == '+')) ++i;
    const size_t exponent = i;
    while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i;
    if (i == exponent) return false;
  }
  return i == t.size();
}

// True for a key that orders as an array index: "0" or digits without a
// leading zero, at most 2^32 - 2.
bool IsIndexKey(std::string_view key, uint64_t& value) {
  // Ten digits are enough for the largest index, and the length limit keeps the sum below from
  // overflowing. "0" passes and "007" does not. On a false return the value may be unset or half
  // computed.
  if (key.empty() || key.size() > 10 || (key.size() > 1 && key[0] == '0')) return false;
  value = 0;
  for (char c : key) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<uint64_t>(c - '0');
  }
  return value <= 4294967294u;
}

// The keys of the JSON objects in their written order, each with the
// column whose value it takes.
std::vector<std::pair<std::string_view, size_t>> ObjectKeys(const Table& table,
                                                            const Slice& slice) {
  // Follows the order and the duplicate rule of a JavaScript object. Columns b, 10, a, 2, b give
  // the keys 2, 10, b, a, with b taking its value from the fifth column. The keys are views into
  // the table's column names, so the table must outlive them.
  std::vector<std::pair<std::string_view, size_t>> keys;  // first place, last column
  std::map<std::string_view, size_t> place;
  for (size_t c = slice.col_begin(); c < slice.col_end(); ++c) {
    std::string_view name = table.columns[c];
    auto [it, fresh] = place.emplace(name, keys.size());
    if (fresh) {
      keys.emplace_back(name, c);
    } else {
      keys[it->second].second = c;
    }
  }
  // Index keys move to the front, and the stable form keeps the other names in column order.
  std::stable_partition(keys.begin(), keys.end(), [](const auto& k) {
    uint64_t v;
    return IsIndexKey(k.first, v);
  });
  auto indices_end = std::find_if(keys.begin(), keys.end(), [](const auto& k) {
    uint64_t v;
    return !IsIndexKey(k.first, v);
  });
  // An unstable sort is enough: names are already unique and an index has just one spelling, so no
  // two keys compare equal.
  std::sort(keys.begin(), indices_end, [](const auto& a, const auto& b) {
    uint64_t x = 0, y = 0;
    IsIndexKey(a.first, x);
    IsIndexKey(b.first, y);
    return x < y;
  });
  return keys;
}

}  // namespace

// Reads a selection in one of three forms: null keeps the default selection, an object with "rows"
// lists rows, and any other object must carry all four range corners. Indices are checked for type
// only; Slice::Of checks them against the result. The target is reset first, so nothing of an
// earlier selection remains.
void from_json(const Json& j, RowSelection& selection) {
  selection = RowSelection();
  if (j.is_null()) return;
  if (!j.is_object()) throw std::invalid_argument("expected a selection object or null");
  // "rows" wins when both forms are present, and the corner fields are then not read. An empty
  // list is accepted and selects no rows.
  if (auto rows = j.find("rows"); rows != j.end()) {
    if (!rows->is_array()) throw std::invalid_argument("rows: expected a list of row indices");
    selection.kind = RowSelection::Kind::kRows;
    for (const Json& row : *rows) {
      if (!row.is_number_integer()) throw std::invalid_argument("rows: expected integers");
      selection.rows.push_back(row.get<int64_t>());
    }
    return;
  }
  selection.kind = RowSelection::Kind::kRange;
  selection.row_start = ReadIndex(j, "row_start");
  selection.row_end = ReadIndex(j, "row_end");
  selection.col_start = ReadIndex(j, "col_start");
  selection.col_end = ReadIndex(j, "col_end");
}

Slice Slice::All(size_t row_count, size_t column_count) {
  Slice s;
  s.row_end_ = row_count;
  s.col_end_ = column_count;
  return s;
}

// Checks a selection against the result's size and turns it into a slice, failing on the first
// index outside. Row lists keep all columns. Ranges come with both corners included and are stored
// with an end one past the last, so rows 5 and 2 become begin 2, end 6. In an empty result each
// range fails, since no corner can lie inside.
Result<Slice> Slice::Of(const RowSelection& selection, size_t row_count, size_t column_count) {
  auto outside = [](const char* what, int64_t index, size_t count) {
    return Fail(std::string(what) + " " + std::to_string(index) + " is outside the result (" +
                std::to_string(count) + (std::string_view(what) == "row" ? " rows)" : " columns)"));
  };
  Slice s = All(row_count, column_count);
  switch (selection.kind) {
    case RowSelection::Kind::kAll: return s;
    case RowSelection::Kind::kRows: {
      s.listed_ = true;
      for (int64_t row : selection.rows) {
        // The sign is tested before the cast, which would turn a negative index into a huge
        // unsigned one and spoil the number comparison.
        if (row < 0 || static_cast<uint64_t>(row) >= row_count) return outside("row", row, row_count);
        s.rows_.push_back(static_cast<size_t>(row));
      }
      // Rows are put out in table order and once each, whatever the order of the list: 4, 1, 4
      // becomes 1, 4. The sort must come first, as unique drops only neighbouring duplicates.
      std::sort(s.rows_.begin(), s.rows_.end());
      s.rows_.erase(std::unique(s.rows_.begin(), s.rows_.end()), s.rows_.end());
      return s;
    }
    case RowSelection::Kind::kRange: {
      for (int64_t row : {selection.row_start, selection.row_end}) {
        if (row < 0 || static_cast<uint64_t>(row) >= row_count) return outside("row", row, row_count);
      }
      for (int64_t col : {selection.col_start, selection.col_end}) {
        if (col < 0 || static_cast<uint64_t>(col) >= column_count) {
          return outside("column", col, column_count);
        }
      }
      // The corners may come in either order (the anchor can lie below or
      // right of the focused cell).
      s.row_begin_ = static_cast<size_t>(std::min(selection.row_start, selection.row_end));
      s.row_end_ = static_cast<size_t>(std::max(selection.row_start, selection.row_end)) + 1;
      s.col_begin_ = static_cast<size_t>(std::min(selection.col_start, selection.col_end));
      s.col_end_ = static_cast<size_t>(std::max(selection.col_start, selection.col_end)) + 1;
      return s;
    }
  }
  return s;
}

// The plain text of one cell, spelled as in the text exports. The old content of out is replaced,
// and a null cell leaves it empty.
void CellText(const Cell& cell, const Options& options, std::string& out) {
  ValueText(cell, options, out);
}

std::string NumberText(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "Infinity" : "-Infinity";
  if (v == 0) return "0";  // and -0
  std::string out;
  // The sign is written and removed here, so the scientific text below starts with a digit and
  // only the point has to be dropped from it.
  if (v < 0) {
    out += '-';
    v = -v;
  }
  // Shortest round-trip digits d1.d2d3...e±x, then laid out as the
  // language's Number::toString does.
  char buf[40];
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<size_t>(r.ptr - buf));
  const size_t e = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e)) {
    if (c != '.') digits += c;
  }
  int exponent = 0;
  // from_chars accepts a minus but not a plus, so a plus is stepped over together with the e,
  // while a minus stays to be read.
  std::from_chars(sci.data() + e + (sci[e + 1] == '+' ? 2 : 1), sci.data() + sci.size(), exponent);
  // k is the count of digits and n the count of those standing before the point. 1500 is 1.5e+03,
  // so the digits are 15, k is 2 and n is 4.
  const int k = static_cast<int>(digits.size());
  const int n = exponent + 1;  // the decimal point's place after the first digit
  // A whole number, filled up with zeros: digits 15 with n = 4 give 1500. From 1e21 on, n is 22
  // and the exponent form below is used.
  if (k <= n && n <= 21) {
    out += digits;
    out.append(static_cast<size_t>(n - k), '0');
  } else if (0 < n && n <= 21) {
    // The point falls among the digits: 125 with n = 2 gives 12.5.
    out.append(digits, 0, static_cast<size_t>(n));
    out += '.';
    out.append(digits, static_cast<size_t>(n));
  } else if (-6 < n && n <= 0) {
    // Small fractions get -n zeros after the point: 0.00015 has digits 15 and n = -3. 1.5e-7 has n
    // = -6 and goes to the exponent form.
    out += "0.";
    out.append(static_cast<size_t>(-n), '0');
    out += digits;
  } else {
    out += digits[0];
    if (k > 1) {
      out += '.';
      out.append(digits, 1);
    }
    out += 'e';
    out += n - 1 < 0 ? '-' : '+';
    out += std::to_string(std::abs(n - 1));
  }
  return out;
}

// Writes a header line and then the rows, with the line feed placed between rows, so the last row
// has none after it. NULL is written as the null text, empty by default, and a real value with
// that same text is quoted, so that a reader which minds quotes can tell the two apart.
Status WriteCsv(const Table& table, const Slice& slice, TextSink& out) {
  for (size_t c = slice.col_begin(); c < slice.col_end(); ++c) {
    if (c != slice.col_begin()) out.put(',');
    std::string name;
    json_text::ValidUtf8Runs(table.columns[c], [&](std::string_view part) { name += part; });
    WriteCsvField(out, name);
  }
  out.put('\n');
  std::string text;
  const std::string null_text = table.options.null_text.value_or("");
  return EachRow(slice, out, [&](size_t row, size_t index) {
    if (index) out.put('\n');
    ForEachSliceCell(table, slice, row, [&](size_t column, const Cell& cell) {
      if (column != slice.col_begin()) out.put(',');
      if (cell.kind == Kind::kNull) return WriteCsvField(out, null_text);
      ValueText(cell, table.options, text);
      // Quoted, an empty text is not NULL, and a row of one empty text is
      // not an empty line, which readers skip.
      if (text == null_text || text.empty()) return WriteQuotedField(out, text);
      WriteCsvField(out, text);
    });
  });
}

Status WriteJsonObjects(const Table& table, const Slice& slice, TextSink& out) {
  // Without rows the closing bracket would otherwise land on a line of its own; an empty list is
  // written as plain [].
  if (slice.row_count() == 0) {
    out.write("[]");
    return out.Finish();
  }
  const auto keys = ObjectKeys(table, slice);
  std::vector<Cell> cells(table.columns.size());
  out.put('[');
  Status done = EachRow(slice, out, [&](size_t row, size_t index) {
    out.write(index ? ",\n  " : "\n  ");
    if (keys.empty()) return out.write("{}");
    size_t column = 0;
    // The keys may be in another order than the columns, so the whole row is collected before
    // anything is written. A row must not have more cells than the table has columns, as the
    // vector is sized by the latter.
    table.rows.ForEachCell(table.Stored(row), [&](const Cell& cell) { cells[column++] = cell; });
    out.put('{');
    for (size_t k = 0; k < keys.size(); ++k) {
      out.write(k ? ",\n    " : "\n    ");
      WriteJsonString(out, keys[k].first);
      out.write(": ");
      WriteJsonValue(out, cells[keys[k].second], table.options);
    }
    out.write("\n  }");
  });
  // EachRow has already finished the sink once. The closing bracket is added only if that went
  // well, and Finish runs again to pass it on.
  if (!done) return done;
  out.write("\n]");
  return out.Finish();
}

// Writes multi-row INSERT statements of at most 100 rows, each with the full column list. The
// literals follow the driver the table came from. A slice without rows writes nothing at all.
Status WriteSqlInsert(const Table& table, const Slice& slice, std::string_view table_name,
                      TextSink& out) {
  const db::DriverKind kind = table.options.kind;
  const char quote = kind == db::DriverKind::kMysql ? '`' : '"';
  // The name is one identifier, with the quote character doubled inside it: on MySQL a`b becomes
  // `a``b`. A dot is not special, so a name with a schema in front is quoted as a single name.
  auto quoted_name = [&](std::string_view name) {
    std::string q(1, quote);
    json_text::ValidUtf8Runs(name, [&](std::string_view part) {
      for (char c : part) {
        if (c == quote) q += quote;
        q += c;
      }
    });
    q += quote;
    return q;
  };
  std::string head = "INSERT INTO " + quoted_name(table_name) + " (";
  for (size_t c = slice.col_begin(); c < slice.col_end(); ++c) {
    if (c != slice.col_begin()) head += ", ";
    head += quoted_name(table.columns[c]);
  }
  head += ") VALUES\n  ";
  const size_t total = slice.row_count();
  std::string text;
  return EachRow(slice, out, [&](size_t row, size_t index) {
    // The index counts rows written, not table rows, so statements break evenly for a list of
    // scattered rows too. With 250 rows, heads come at 0, 100 and 200 and the semicolons after 99,
    // 199 and 249.
    if (index % 100 == 0) {
      out.write(head);
    } else {
      out.write(",\n  ");
    }
    out.put('(');
    ForEachSliceCell(table, slice, row, [&](size_t column, const Cell& cell) {
      if (column != slice.col_begin()) out.write(", ");
      // Kinds with a literal of their own return from the switch. The rest fall out of it:
      // integers and finite doubles go bare, and everything else becomes a quoted string.
      switch (cell.kind) {
        case Kind::kNull: return out.write("NULL");
        case Kind::kFalse: return out.write("FALSE");
        case Kind::kTrue: return out.write("TRUE");
        case Kind::kBinary:
          if (kind == db::DriverKind::kPostgres) {
            // Only the opening differs by driver: bytes 0A FF become '\x0AFF'::bytea on PostgreSQL
            // and X'0AFF' elsewhere.
            WriteHex(out, cell.text, "'\\x");
            return out.write("'::bytea");
          }
          WriteHex(out, cell.text, "X'");
          return out.put('\'');
        case Kind::kBits: return out.write(cell.text);  // b'0101' is the literal
        case Kind::kNumber:
          // The text is written as it stands, never through a double, so a long decimal keeps all
          // its digits. Words such as NaN fail the test and end up quoted.
          if (IsPlainNumber(cell.text)) return out.write(cell.text);
          // SQLite has no word for its infinities, only a number too large.
          if (kind == db::DriverKind::kSqlite && (cell.text == "Inf" || cell.text == "-Inf")) {
            return out.write(cell.text == "Inf" ? "1e999" : "-1e999");
          }
          break;
        default: break;
      }
      if (IsNumber(cell)) return WriteNumber(out, cell);
      ValueText(cell, table.options, text);
      WriteSqlText(out, text, kind);
    });
    out.put(')');
    if (index % 100 == 99 || index + 1 == total) out.write(";\n\n");
  });
}

// Writes a header row, the --- row that makes it a table, and one line per row. NULL comes out as
// an empty cell, because ValueText gives no text for it.
Status WriteMarkdown(const Table& table, const Slice& slice, TextSink& out) {
  out.write("| ");
  for (size_t c = slice.col_begin(); c < slice.col_end(); ++c) {
    if (c != slice.col_begin()) out.write(" | ");
    json_text::ValidUtf8Runs(table.columns[c], [&](std::string_view part) { out.write(part); });
  }
  out.write(" |\n| ");
  for (size_t c = slice.col_begin(); c < slice.col_end(); ++c) {
    out.write(c != slice.col_begin() ? " | ---" : "---");
  }
  out.write(" |\n");
  std::string text;
  return EachRow(slice, out, [&](size_t row, size_t) {
    out.write("| ");
    ForEachSliceCell(table, slice, row, [&](size_t column, const Cell& cell) {
      if (column != slice.col_begin()) out.write(" | ");
      ValueText(cell, table.options, text);
      // A bare pipe would end the cell, so each is written with a backslash before it: a|b becomes
      // a\|b.
      size_t run = 0;
      for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '|') continue;
        out.write(text.data() + run, i - run);
        out.write("\\|");
        run = i + 1;
      }
      out.write(text.data() + run, text.size() - run);
    });
    out.write(" |\n");
  });
}

Status WriteTsv(const Table& table, const Slice& slice, TextSink& out) {
  // NULL shows as the word NULL unless the options say otherwise, and a real text equal to it is
  // quoted. An empty text goes unquoted, so with an empty null text it looks the same as NULL.
  // There is no header line.
  const std::string null_text = table.options.null_text.value_or("NULL");
  std::string text;
  return EachRow(slice, out, [&](size_t row, size_t index) {
    if (index) out.put('\n');
    ForEachSliceCell(table, slice, row, [&](size_t column, const Cell& cell) {
      if (column != slice.col_begin()) out.put('\t');
      if (cell.kind == Kind::kNull) return out.write(null_text);
      ValueText(cell, table.options, text);
      // Quoted as spreadsheets quote: a tab or a line break would split the
      // cell, and a leading quote would be read as quoting.
      if (text.find_first_of("\t\n\r\"") != std::string::npos || (text == null_text && !text.empty())) {
        return WriteQuotedField(out, text);
      }
      out.write(text);
    });
  });
}

// Writes compact arrays with values by position and no column names, so columns of the same name
// each keep their value, unlike in WriteJsonObjects. No rows give [].
Status WriteJsonRows(const Table& table, const Slice& slice, TextSink& out) {
  out.put('[');
  Status done = EachRow(slice, out, [&](size_t row, size_t index) {
    if (index) out.put(',');
    out.put('[');
    ForEachSliceCell(table, slice, row, [&](size_t column, const Cell& cell) {
      if (column != slice.col_begin()) out.put(',');
      WriteJsonValue(out, cell, table.options);
    });
    out.put(']');
  });
  if (!done) return done;
  out.put(']');
  return out.Finish();
}

}  // namespace morvane::formats
