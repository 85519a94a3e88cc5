/*
 * Cuts JSON text into single objects by tracking strings and bracket depth, then reads one
 * object's members as text. The splitter keeps its state between calls, so a slice may end
 * anywhere, even between a backslash and the character it escapes. Call Next on a slice until it
 * stops giving kRow, go on with the next slice at pos 0, and call Finish when the text is over.
 * Each object found goes to ReadJsonObject, which checks its syntax, so a malformed but balanced
 * object can fail alone while the splitter carries on behind it.
 */
#include "core/data_import/json_rows.hpp"

#include <nlohmann/json.hpp>

namespace morvane::data_import {
namespace {

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

std::unexpected<Error> LineError(uint64_t line, const std::string& what) {
  return Fail("line " + std::to_string(line) + ": " + what);
}

// The end of the JSON value that starts at text[i] (the text is valid).
size_t ValueEnd(std::string_view text, size_t i) {
  // Gives the position just past the value: after a string's closing quote, after the matching
  // bracket of an array or object, and for a number or word at the next comma, closing bracket or
  // blank.
  const char c = text[i];
  if (c == '"') {
    for (size_t k = i + 1; k < text.size(); ++k) {
      if (text[k] == '\\') {
        // Steps over the escaped character, so \" does not end the string.
        ++k;
      } else if (text[k] == '"') {
        return k + 1;
      }
    }
    return text.size();
  }
  if (c == '{' || c == '[') {
    int depth = 0;
    bool in_string = false;
    for (size_t k = i; k < text.size(); ++k) {
      const char d = text[k];
      if (in_string) {
        if (d == '\\') {
          ++k;
        } else if (d == '"') {
          in_string = false;
        }
      } else if (d == '"') {
        in_string = true;
      } else if (d == '{' || d == '[') {
        ++depth;
      } else if (d == '}' || d == ']') {
        if (--depth == 0) return k + 1;
      }
    }
    return text.size();
  }
  size_t k = i;
  while (k < text.size() && text[k] != ',' && text[k] != '}' && text[k] != ']' && !IsSpace(text[k])) ++k;
  return k;
}

// Takes the string with its quotes: "ab" is 4 characters, of which the middle 2 are kept.
std::string StringValue(std::string_view raw) {
  // Only escapes need the parser.
  if (raw.find('\\') == std::string_view::npos) return std::string(raw.substr(1, raw.size() - 2));
  return nlohmann::json::parse(raw).get<std::string>();
}

}  // namespace

Result<JsonRowSplitter::Step> JsonRowSplitter::Next(std::string_view text, size_t& pos,
                                                    std::string& element, uint64_t& line) {
  const size_t n = text.size();
  while (pos < n) {
    if (in_element_) {
      // Copies up to the object's end.
      size_t k = pos;
      // Both kinds of bracket share one depth, and brackets inside strings do not count. Line
      // feeds are counted in strings too, so line_ keeps pace with the text.
      for (; k < n; ++k) {
        const char c = text[k];
        if (c == '\n') ++line_;
        if (in_string_) {
          if (escaped_) {
            escaped_ = false;
          } else if (c == '\\') {
            escaped_ = true;
          } else if (c == '"') {
            in_string_ = false;
          }
        } else if (c == '"') {
          in_string_ = true;
        } else if (c == '{' || c == '[') {
          ++depth_;
        } else if (c == '}' || c == ']') {
          if (--depth_ == 0) {
            ++k;
            break;
          }
        }
      }
      element.append(text.substr(pos, k - pos));
      pos = k;
      // The slice ended inside the object. Its part is already appended, so the caller must pass
      // the same element again, untouched.
      if (depth_ != 0) return Step::kMore;
      in_element_ = false;
      need_comma_ = mode_ == Mode::kArray;
      line = element_line_;
      return Step::kRow;
    }
    const char c = text[pos];
    if (IsSpace(c)) {
      if (c == '\n') ++line_;
      ++pos;
      continue;
    }
    switch (mode_) {
      case Mode::kUnknown:
        if (c == '[') {
          mode_ = Mode::kArray;
          ++pos;
          continue;
        }
        // The brace is not consumed: the next turn of the loop meets it again in kLines and starts
        // the object there.
        if (c == '{') {
          mode_ = Mode::kLines;
          continue;
        }
        return LineError(line_, "a JSON data file holds an array of objects or one object a line");
      case Mode::kDone:
        return LineError(line_, "text after the end of the array");
      case Mode::kArray:
        if (c == ']') {
          mode_ = Mode::kDone;
          ++pos;
          continue;
        }
        if (need_comma_) {
          if (c != ',') return LineError(line_, "expected , or ] after an object");
          need_comma_ = false;
          ++pos;
          continue;
        }
        break;
      case Mode::kLines: break;
    }
    if (c != '{') return LineError(line_, "each row must be a JSON object");
    element.clear();
    element_line_ = line_;
    // pos stays on the opening brace, so the copying branch takes it into element and raises the
    // depth from 0 to 1.
    in_element_ = true;
    in_string_ = escaped_ = false;
    depth_ = 0;
  }
  return mode_ == Mode::kDone ? Step::kEnd : Step::kMore;
}

Status JsonRowSplitter::Finish() const {
  // An open object is reported at the line it began on, ahead of the array that may hold it.
  if (in_element_) return LineError(element_line_, "the object is not closed before the end of the file");
  if (mode_ == Mode::kArray) return LineError(line_, "the array is not closed before the end of the file");
  return {};
}

Status ReadJsonObject(std::string_view element, uint64_t line, bool bool_as_number,
                      std::vector<JsonMember>& members) {
  members.clear();
  // The member loop below indexes element without checking its length, which relies on the whole
  // text having been accepted as JSON first.
  if (!nlohmann::json::accept(element)) {
    // The parser's own message says where and what.
    try {
      const auto ignored = nlohmann::json::parse(element);
      (void)ignored;
    } catch (const nlohmann::json::parse_error& e) {
      return LineError(line, std::string("invalid JSON: ") + e.what());
    }
    return LineError(line, "invalid JSON");
  }
  size_t i = 0;
  auto skip = [&] {
    while (i < element.size() && IsSpace(element[i])) ++i;
  };
  skip();
  if (i >= element.size() || element[i] != '{') return LineError(line, "each row must be a JSON object");
  ++i;
  try {
    while (true) {
      skip();
      if (element[i] == '}') break;
      if (element[i] == ',') {
        ++i;
        skip();
      }
      const size_t key_end = ValueEnd(element, i);
      JsonMember m;
      m.key = StringValue(element.substr(i, key_end - i));
      i = key_end;
      skip();
      ++i;  // the colon
      skip();
      const size_t end = ValueEnd(element, i);
      std::string_view raw = element.substr(i, end - i);
      switch (raw[0]) {
        case '"': m.value = StringValue(raw); break;
        case 'n': break;
        case 't': m.value = bool_as_number ? "1" : "true"; break;
        case 'f': m.value = bool_as_number ? "0" : "false"; break;
        // Numbers and nested values keep their spelling, so 2.50 stays 2.50.
        default: m.value = std::string(raw); break;
      }
      // A key that occurs twice gives two members, in the order written.
      members.push_back(std::move(m));
      i = end;
    }
  } catch (const std::exception& e) {
    return LineError(line, std::string("invalid JSON: ") + e.what());
  }
  return {};
}

}  // namespace morvane::data_import
