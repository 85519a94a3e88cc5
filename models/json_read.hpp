// Reading the application's records from JSON by the records' rules: a
// missing key or null leaves the field empty, zero or false; unknown keys
// are ignored; a value of the wrong type is an error naming the key.
// from_json functions throw DecodeError; Decode and DecodeText turn every
// exception into an error value, so nothing escapes to callers.
#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.hpp"
#include "models/timestamp.hpp"

namespace morvane::models {

using Json = nlohmann::ordered_json;

class DecodeError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

namespace json_read {

// The value under key, or nullptr when missing or null.
inline const Json* Find(const Json& j, const char* key) {
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) return nullptr;
  return &*it;
}

[[noreturn]] inline void WrongType(const char* key, const Json& v, const char* want) {
  throw DecodeError(std::string("cannot read ") + v.type_name() + " into field " + key +
                    " of type " + want);
}

// False for null (a record left empty); throws unless j is an object.
inline bool IsRecord(const Json& j, const char* what) {
  if (j.is_null()) return false;
  if (!j.is_object()) {
    throw DecodeError(std::string("cannot read ") + j.type_name() + " into " + what);
  }
  return true;
}

inline void Read(const Json& j, const char* key, std::string& out) {
  const Json* v = Find(j, key);
  if (v == nullptr) return;
  if (!v->is_string()) WrongType(key, *v, "string");
  out = v->get_ref<const std::string&>();
}

inline void Read(const Json& j, const char* key, std::optional<std::string>& out) {
  const Json* v = Find(j, key);
  if (v == nullptr) return;
  if (!v->is_string()) WrongType(key, *v, "string");
  out = v->get_ref<const std::string&>();
}

inline void Read(const Json& j, const char* key, bool& out) {
  const Json* v = Find(j, key);
  if (v == nullptr) return;
  if (!v->is_boolean()) WrongType(key, *v, "boolean");
  out = v->get<bool>();
}

// Whole numbers only: 12.5 or "12" is an error, as is a value out of range.
template <typename I>
  requires std::is_integral_v<I> && (!std::is_same_v<I, bool>)
void Read(const Json& j, const char* key, I& out) {
  const Json* v = Find(j, key);
  if (v == nullptr) return;
  if (v->is_number_unsigned()) {
    auto u = v->get<uint64_t>();
    if (u > static_cast<uint64_t>(std::numeric_limits<I>::max())) WrongType(key, *v, "integer");
    out = static_cast<I>(u);
  } else if (v->is_number_integer()) {
    auto i = v->get<int64_t>();
    if (i < static_cast<int64_t>(std::numeric_limits<I>::min()) ||
        i > static_cast<int64_t>(std::numeric_limits<I>::max())) {
      WrongType(key, *v, "integer");
    }
    out = static_cast<I>(i);
  } else {
    WrongType(key, *v, "integer");
  }
}

inline void Read(const Json& j, const char* key, Timestamp& out) {
  const Json* v = Find(j, key);
  if (v == nullptr) return;
  if (!v->is_string()) WrongType(key, *v, "time");
  auto t = ParseRfc3339(v->get_ref<const std::string&>());
  if (!t) throw DecodeError(std::string("field ") + key + ": not an RFC 3339 time");
  out = *t;
}

}  // namespace json_read

// A record from a JSON value, without letting any exception out.
template <typename T>
Result<T> Decode(const Json& j) noexcept {
  try {
    T value{};
    from_json(j, value);
    return value;
  } catch (const std::exception& e) {
    return Fail(e.what());
  }
}

// A list of records; null reads as an empty list.
template <typename T>
Result<std::vector<T>> DecodeList(const Json& j) noexcept {
  try {
    std::vector<T> list;
    if (j.is_null()) return list;
    if (!j.is_array()) throw DecodeError(std::string("cannot read ") + j.type_name() + " into list");
    list.resize(j.size());
    for (size_t i = 0; i < j.size(); ++i) from_json(j[i], list[i]);
    return list;
  } catch (const std::exception& e) {
    return Fail(e.what());
  }
}

// Parses JSON text (the parser's message on failure) and decodes it.
template <typename T>
Result<T> DecodeText(std::string_view text) noexcept {
  Json j;
  try {
    j = Json::parse(text);
  } catch (const std::exception& e) {
    return Fail(e.what());
  }
  return Decode<T>(j);
}

// A list written as an array; with null_when_empty an empty list is written
// as null, the form of a list that was never filled.
template <typename T>
Json EncodeList(const std::vector<T>& list, bool null_when_empty) {
  if (list.empty() && null_when_empty) return nullptr;
  Json array = Json::array();
  for (const T& item : list) {
    Json j;
    to_json(j, item);
    array.push_back(std::move(j));
  }
  return array;
}

}  // namespace morvane::models
