/*
 * Reads single cells of a catalogue query's current row as text, integer or flag, accepting
 * several value kinds for each. The column index is checked before the cell is read, and a cell
 * that doesn't fit becomes an Error naming its column. Text builds on OptionalText and Flag falls
 * back on Int, so a change to either base reader also changes the reader above it.
 */
#include "core/metadata/catalog_cells.hpp"

#include <charconv>

namespace morvane::catalog {
namespace {

// "column 2 (COLUMN_NAME)": which cell a read failure is about.
std::string Where(const db::Rows& rows, size_t column) {
  // The index counts from zero. The name is added only when the index is in range, because this
  // also describes the "no such column" failure: index 7 of 3 columns gives just "column 7".
  std::string out = "column " + std::to_string(column);
  const auto& names = rows.Columns();
  if (column < names.size()) out += " (" + names[column] + ")";
  return out;
}

std::unexpected<Error> Unreadable(const db::Rows& rows, size_t column, std::string_view what) {
  return Fail("cannot read " + Where(rows, column) + ": " + std::string(what));
}

}  // namespace

Result<std::optional<std::string>> OptionalText(const db::Rows& rows, size_t column) {
  if (column >= rows.Columns().size()) return Unreadable(rows, column, "no such column");
  db::Value v = rows.Get(column);
  switch (v.kind()) {
    case db::Value::Kind::kNull:
      // NULL is a success here, an empty optional inside the Result; Text is what turns it into an
      // error.
      return std::optional<std::string>();
    case db::Value::Kind::kBytes:
      return std::optional<std::string>(std::string(v.AsBytes()));
    case db::Value::Kind::kInt:
      return std::optional<std::string>(std::to_string(v.AsInt()));
    case db::Value::Kind::kBool:
      return std::optional<std::string>(v.AsBool() ? "true" : "false");
    case db::Value::Kind::kDouble: {
      char buf[64];
      // Without a precision, to_chars writes the shortest text that reads back as the same double,
      // whatever the locale: 0.5 gives "0.5".
      auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v.AsDouble());
      if (ec != std::errc()) return Unreadable(rows, column, "number out of range");
      return std::optional<std::string>(std::string(buf, end));
    }
    case db::Value::Kind::kTime:
      break;
  }
  return Unreadable(rows, column, "a point in time where a text is expected");
}

Result<std::string> Text(const db::Rows& rows, size_t column) {
  auto text = OptionalText(rows, column);
  if (!text) return std::unexpected(text.error());
  if (!*text) return Unreadable(rows, column, "NULL where a text is expected");
  return std::move(**text);
}

Result<int64_t> Int(const db::Rows& rows, size_t column) {
  if (column >= rows.Columns().size()) return Unreadable(rows, column, "no such column");
  db::Value v = rows.Get(column);
  switch (v.kind()) {
    case db::Value::Kind::kInt:
      return v.AsInt();
    case db::Value::Kind::kBool:
      return v.AsBool() ? 1 : 0;
    case db::Value::Kind::kBytes: {
      std::string_view s = v.AsBytes();
      int64_t out = 0;
      auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
      // The whole text must be a number: "12a" stops at the a, and a value beyond int64_t sets ec,
      // so both are refused.
      if (ec == std::errc() && end == s.data() + s.size() && !s.empty()) return out;
      std::string what = "\"";
      what.append(s);
      what += "\" where an integer is expected";
      return Unreadable(rows, column, what);
    }
    case db::Value::Kind::kNull:
      return Unreadable(rows, column, "NULL where an integer is expected");
    case db::Value::Kind::kDouble:
    case db::Value::Kind::kTime:
      break;
  }
  return Unreadable(rows, column, "not an integer");
}

Result<bool> Flag(const db::Rows& rows, size_t column) {
  if (column >= rows.Columns().size()) return Unreadable(rows, column, "no such column");
  db::Value v = rows.Get(column);
  if (v.kind() == db::Value::Kind::kBool) return v.AsBool();
  if (v.kind() == db::Value::Kind::kBytes) {
    std::string_view s = v.AsBytes();
    if (s == "t" || s == "true" || s == "TRUE") return true;
    if (s == "f" || s == "false" || s == "FALSE") return false;
  }
  // Anything else is judged as an integer: 1 or "1" is true, 0 is false. NULL fails, and Int's
  // message gives way to "not a flag".
  auto n = Int(rows, column);
  if (!n) return Unreadable(rows, column, "not a flag");
  return *n != 0;
}

Status Finished(const db::Rows& rows) {
  // Turns an error recorded on the rows into a failed Status, so that a listing cut short is not
  // taken for a complete one.
  if (auto err = rows.Err()) return std::unexpected(*err);
  return {};
}

}  // namespace morvane::catalog
