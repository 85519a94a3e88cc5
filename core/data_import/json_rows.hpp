// JSON data files read as rows: an array of objects, or objects one after
// the other (JSON Lines). The text is split into one object at a time,
// across chunks, so a file of any size needs one row in memory; each object
// is checked by nlohmann's parser and its members taken as texts: strings
// unescaped, numbers as written, true and false, null as NULL, and nested
// arrays and objects as their JSON text.
//
// One splitter reads one text from its start, on one thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.hpp"

namespace morvane::data_import {

class JsonRowSplitter {
 public:
  enum class Step { kRow, kMore, kEnd };
  // Reads text from pos on: kRow with the next object's text in `element`
  // and the line it starts on, kMore when the text ran out inside one (kept
  // for the next call), kEnd after the array's closing bracket. Fails on
  // text that is not an array of objects or objects in a row.
  Result<Step> Next(std::string_view text, size_t& pos, std::string& element, uint64_t& line);
  // At the end of the text: fails when an object or the array is still open.
  Status Finish() const;

 private:
  enum class Mode : uint8_t { kUnknown, kArray, kLines, kDone };
  Mode mode_ = Mode::kUnknown;
  bool in_element_ = false;
  bool in_string_ = false;
  bool escaped_ = false;
  bool need_comma_ = false;  // in the array, after an element
  int depth_ = 0;
  uint64_t line_ = 1;
  uint64_t element_line_ = 0;
};

struct JsonMember {
  std::string key;
  std::optional<std::string> value;  // nullopt for null
};

// The members of one object's text, in their order. Fails when the text is
// not valid JSON or not an object, naming the line it starts on.
// bool_as_number writes true and false as 1 and 0.
Status ReadJsonObject(std::string_view element, uint64_t line, bool bool_as_number,
                      std::vector<JsonMember>& members);

}  // namespace morvane::data_import
