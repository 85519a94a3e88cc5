// Field readers and writers shared by the engine records' JSON conversions.
// Readers follow the records' rules: a missing key or null reads as empty,
// unknown keys are ignored, and a value of the wrong type throws a
// FieldError naming the key, which the Decode functions turn into an error
// value.
#pragma once

#include <exception>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.hpp"

namespace morvane::json_fields {

using Json = nlohmann::ordered_json;

// A value of the wrong type. Derived from the library's exception so that
// callers using get<T>() catch it like any other conversion failure.
class FieldError : public Json::exception {
 public:
  explicit FieldError(const std::string& message) : Json::exception(0, message.c_str()) {}
};

// The value under key, or nullptr when the key is missing or null.
inline const Json* Find(const Json& j, const char* key) {
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) return nullptr;
  return &*it;
}

// False for null (an empty record); throws unless j is an object.
inline bool IsRecord(const Json& j) {
  if (j.is_null()) return false;
  if (!j.is_object()) throw FieldError("expected an object");
  return true;
}

inline void Read(const Json& j, const char* key, std::string& out) {
  out.clear();
  const Json* v = Find(j, key);
  if (v == nullptr) return;
  if (!v->is_string()) throw FieldError(std::string(key) + ": expected a string");
  out = v->get_ref<const std::string&>();
}

inline void Read(const Json& j, const char* key, bool& out) {
  out = false;
  const Json* v = Find(j, key);
  if (v == nullptr) return;
  if (!v->is_boolean()) throw FieldError(std::string(key) + ": expected a boolean");
  out = v->get<bool>();
}

inline void Read(const Json& j, const char* key, std::optional<std::string>& out) {
  out.reset();
  const Json* v = Find(j, key);
  if (v == nullptr) return;
  if (!v->is_string()) throw FieldError(std::string(key) + ": expected a string");
  out = v->get_ref<const std::string&>();
}

// A list of texts or records; each record is read with its from_json, and a
// failure inside it is reported with the element's position.
template <typename T>
void Read(const Json& j, const char* key, std::vector<T>& out) {
  out.clear();
  const Json* v = Find(j, key);
  if (v == nullptr) return;
  if (!v->is_array()) throw FieldError(std::string(key) + ": expected a list");
  out.resize(v->size());
  for (size_t i = 0; i < v->size(); ++i) {
    const Json& item = (*v)[i];
    std::string where = std::string(key) + "[" + std::to_string(i) + "]";
    if constexpr (std::is_same_v<T, std::string>) {
      if (!item.is_string()) throw FieldError(where + ": expected a string");
      out[i] = item.get_ref<const std::string&>();
    } else {
      if (!item.is_object() && !item.is_null()) throw FieldError(where + ": expected an object");
      try {
        from_json(item, out[i]);
      } catch (const FieldError& e) {
        throw FieldError(where + "." + e.what());
      }
    }
  }
}

// A list that holds nothing is written as null, the form of a list that was
// never filled.
template <typename T>
void WriteList(Json& j, const char* key, const std::vector<T>& list) {
  if (list.empty()) {
    j[key] = nullptr;
    return;
  }
  Json array = Json::array();
  for (const T& item : list) array.push_back(item);
  j[key] = std::move(array);
}

// Appends the keys of an embedded record at the level of j, in its order.
inline void AppendKeys(Json& j, const Json& embedded) {
  for (const auto& [key, value] : embedded.items()) j[key] = value;
}

// Reads a record without letting any exception out. what names the record
// in the error text ("invalid column: nullable: expected a boolean").
template <typename T>
Result<T> Decode(const Json& j, const char* what) noexcept {
  try {
    T value;
    from_json(j, value);
    return value;
  } catch (const std::exception& e) {
    return Fail(std::string("invalid ") + what + ": " + e.what());
  }
}

}  // namespace morvane::json_fields
