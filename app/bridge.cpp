/*
 * Turns a method name and a JSON array of arguments into a call on App, and the outcome into a
 * BridgeAnswer. Dispatch finds the handler by name, measures the argument text before any tree is
 * built from it, parses it and hands the array to the Invoke instance for that method. Invoke
 * checks the argument count, decodes through ReadArg, calls App and encodes through AppendResult.
 * With a null App the same path ends after decoding, so arguments can be checked without running
 * anything. Refused arguments, failed calls and exceptions differ only in status and text.
 */
#include "app/bridge.hpp"

#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <tuple>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/app.hpp"
#include "base/json_text.hpp"
#include "base/log.hpp"
#include "core/model/bound_value.hpp"
#include "core/model/sql_result.hpp"

namespace morvane {

// The records of sorting and searching held results, as the interface
// sends and reads them.
void from_json(const nlohmann::ordered_json& j, SortKey& key) {
  const auto& column = j.at("column");
  // A fraction such as 1.0 is not an integer here and is refused. An unsigned number above
  // INT64_MAX turns negative in the conversion, so the same test refuses it.
  if (!column.is_number_integer() || column.get<int64_t>() < 0) {
    throw std::invalid_argument("column: expected a column index");
  }
  key.column = column.get<size_t>();
  // The default covers only an absent key; a key that is present with something other than a
  // boolean throws.
  key.descending = j.value("descending", false);
}

void from_json(const nlohmann::ordered_json& j, SortOptions& options) {
  options.ignore_case = j.value("ignore_case", false);
}

void from_json(const nlohmann::ordered_json& j, FindOptions& options) {
  options.match_case = j.value("match_case", false);
  options.whole_value = j.value("whole_value", false);
}

// The library finds this by argument-dependent lookup, which does not look into the unnamed
// namespace below, so it has to stay outside it.
void to_json(nlohmann::ordered_json& j, const FoundSummary& found) {
  j = {{"count", found.count}, {"kept", found.kept}};
}

void to_json(nlohmann::ordered_json& j, const CellMatch& match) {
  // A bare pair without key names: row 12, column 3 goes out as [12,3].
  j = nlohmann::ordered_json::array({match.row, match.column});
}

namespace {

using Json = nlohmann::ordered_json;

// ---- Arguments: one decoder per parameter type.

template <typename T>
struct IsVector : std::false_type {};
template <typename T>
struct IsVector<std::vector<T>> : std::true_type {};
template <typename T>
struct IsOptional : std::false_type {};
template <typename T>
struct IsOptional<std::optional<T>> : std::true_type {};

// The arguments a call must give: all but the optional ones at the end,
// which a caller may leave out (they read as null).
template <typename Params>
constexpr size_t RequiredCount() {
  return []<size_t... I>(std::index_sequence<I...>) {
    // Ends as one past the last parameter that is not optional. Text followed by an optional gives
    // 1; text, an optional, then an integer gives 3, because an optional in the middle cannot be
    // left out.
    size_t required = 0;
    ((required = IsOptional<std::tuple_element_t<I, Params>>::value ? required : I + 1), ...);
    return required;
  }(std::make_index_sequence<std::tuple_size_v<Params>>{});
}

// Reads one argument into T. Null stands for an absent value: empty text,
// zero, an empty list or record, or no optional. A value of another type
// throws, with a text naming what was expected.
template <typename T>
void ReadArg(const Json& j, T& out);

// Callers rely on this not returning: the typed read that follows each check is reached only when
// the type fits. A number where text belongs reads "expected text, got number".
[[noreturn]] void Expected(const char* what, const Json& j) {
  throw std::invalid_argument(std::string("expected ") + what + ", got " + j.type_name());
}

// The explicit specializations must stand before the first use that would instantiate the general
// template for the same type; the language does not allow them later.
template <>
void ReadArg(const Json& j, std::string& out) {
  if (j.is_null()) return;
  if (!j.is_string()) Expected("text", j);
  out = j.get_ref<const std::string&>();
}

// The general optional branch would accept the same values, but its refusal would say only "text",
// not "text or null".
template <>
void ReadArg(const Json& j, std::optional<std::string>& out) {
  if (j.is_null()) return;
  if (!j.is_string()) Expected("text or null", j);
  out = j.get_ref<const std::string&>();
}

// For a trailing "boolean or null" argument; no method takes one yet.
template <>
[[maybe_unused]] void ReadArg(const Json& j, std::optional<bool>& out) {
  if (j.is_null()) return;
  if (!j.is_boolean()) Expected("a boolean or null", j);
  out = j.get<bool>();
}

// The parser stores non-negative integers as unsigned and negative ones as signed, and
// is_number_integer holds for both, so the two cases are split here. 9223372036854775807 is
// accepted; one more is refused, as is 1.0.
template <>
void ReadArg(const Json& j, int64_t& out) {
  if (j.is_null()) return;
  if (j.is_number_integer() && !j.is_number_unsigned()) {
    out = j.get<int64_t>();
  } else if (j.is_number_unsigned() && j.get<uint64_t>() <= INT64_MAX) {
    out = static_cast<int64_t>(j.get<uint64_t>());
  } else {
    Expected("an integer", j);
  }
}

// The remaining types are told apart at compile time. A new scalar parameter type, such as bool,
// needs its own specialization above: here it would reach the record branch, which lets through
// only an object or null.
template <typename T>
void ReadArg(const Json& j, T& out) {
  if constexpr (IsOptional<T>::value) {
    // Null or left out: no value.
    if (j.is_null()) return;
    // The value is created first and then filled in place. If the inner read throws, the
    // half-filled optional is of no consequence, since Invoke drops all the parameters and refuses
    // the call.
    out.emplace();
    ReadArg(j, *out);
  } else if constexpr (std::is_same_v<T, db::Param>) {
    // Unlike the list and optional branches, null is not skipped here but handed on to
    // ReadBoundValue.
    out = ReadBoundValue(j);
  } else if constexpr (IsVector<T>::value) {
    if (j.is_null()) return;
    if (!j.is_array()) Expected("a list", j);
    // The new items start out empty, so a null inside a list of texts or integers leaves "" or 0
    // at its place and later items keep their index.
    out.resize(j.size());
    for (size_t i = 0; i < j.size(); ++i) {
      try {
        ReadArg(j[i], out[i]);
      } catch (const std::exception& e) {
        // Each level of nesting adds its own prefix. Items count from 0, so ["a", 5] read as a
        // list of texts fails with "item 1: expected text, got number".
        throw std::invalid_argument("item " + std::to_string(i) + ": " + e.what());
      }
    }
  } else {
    // A record, by its own from_json: keys by name, unknown keys ignored,
    // missing keys left empty; null is the empty record.
    if (!j.is_null() && !j.is_object()) Expected("an object", j);
    from_json(j, out);
  }
}

// ---- Results: the JSON text of each result type.

enum class EmptyList {
  kNull,  // a list that no row filled is null
  kList,  // always a list
};

void AppendRecordJson(std::string& out, const Json& j) {
  // Replacement instead of an exception for text that is not UTF-8.
  out += j.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// The branches for particular vector types must come before the general list branch, which would
// otherwise take them and build a Json tree. Shape matters only for saved queries and the general
// lists, and there only when the list is empty.
template <EmptyList Shape, typename T>
void AppendResult(std::string& out, const T& value) {
  if constexpr (std::is_same_v<T, std::string>) {
    json_text::StringOut sink{out};
    json_text::WriteString(sink, value);
  } else if constexpr (std::is_same_v<T, std::vector<SQLResult>>) {
    // The hot path: result rows are written straight into the answer.
    AppendJson(out, value);
  } else if constexpr (std::is_same_v<T, RowPage>) {
    // The page refers to rows held in a result and gives the range to write. When it has no order,
    // an empty span is passed in its place.
    AppendRowsJson(out, value.result->rows, value.begin, value.end,
                   value.order ? std::span<const uint32_t>(*value.order) : std::span<const uint32_t>());
  } else if constexpr (std::is_same_v<T, std::vector<models::SavedQuery>>) {
    // A folder's listing can hold thousands of items.
    if (value.empty()) {
      out += Shape == EmptyList::kNull ? "null" : "[]";
      return;
    }
    out += '[';
    for (size_t i = 0; i < value.size(); ++i) {
      if (i > 0) out += ',';
      models::AppendJson(out, value[i]);
    }
    out += ']';
  } else if constexpr (IsVector<T>::value) {
    if (value.empty()) {
      out += Shape == EmptyList::kNull ? "null" : "[]";
      return;
    }
    // The whole list becomes a tree before any text is written, so a result type with very many
    // items is better served by a branch of its own above.
    Json array = Json::array();
    for (const auto& item : value) array.push_back(item);
    AppendRecordJson(out, array);
  } else {
    AppendRecordJson(out, Json(value));
  }
}

// ---- Methods: decode, call, encode.

template <typename M>
struct MethodTraits;
// Matches only member functions that are neither const nor noexcept; registering another kind
// fails to compile. References are stripped so that the tuple owns its values: a const
// std::string& parameter is stored as a std::string.
template <typename R, typename... P>
struct MethodTraits<R (App::*)(P...)> {
  using Answer = R;
  using Params = std::tuple<std::remove_cvref_t<P>...>;
};

BridgeAnswer BadRequest(std::string message) {
  return {BridgeAnswer::Status::kBadRequest, std::move(message)};
}

// The App method is a template argument, so every instance has the same plain signature and fits
// the handler table. All arguments are decoded before the call, so one bad argument means that App
// is not called at all.
template <auto Method, EmptyList Shape = EmptyList::kNull>
// With no app, only decodes: the answer is the refusal, or "null".
BridgeAnswer Invoke(App* app, std::string_view name, const Json& args) {
  using Traits = MethodTraits<decltype(Method)>;
  using Params = typename Traits::Params;
  constexpr size_t kCount = std::tuple_size_v<Params>;
  constexpr size_t kRequired = RequiredCount<Params>();
  // Dispatch has already made sure that args is an array; for an object, size() would count its
  // members instead.
  if (args.size() < kRequired || args.size() > kCount) {
    // With one required and one optional parameter, three arguments give "takes 1 to 2 arguments,
    // got 3".
    std::string takes = kRequired == kCount
                            ? std::to_string(kCount)
                            : std::to_string(kRequired) + " to " + std::to_string(kCount);
    return BadRequest(std::string(name) + " takes " + takes +
                      (kCount == 1 ? " argument" : " arguments") + ", got " +
                      std::to_string(args.size()));
  }
  // The braces value-initialize each parameter. ReadArg returns without writing on null for text
  // and integers, and arguments left out are not read at all, so both depend on this starting
  // state.
  Params params{};
  std::string problem;
  [&]<size_t... I>(std::index_sequence<I...>) {
    // Stops at the first argument that cannot be read; one left out stays
    // empty, as null would leave it.
    static_cast<void>((([&] {
       // Only trailing optional parameters can be missing here, since the count check has refused
       // anything shorter.
       if (I >= args.size()) return true;
       try {
         ReadArg(args[I], std::get<I>(params));
         return true;
       } catch (const std::exception& e) {
         // Catching here makes a decoding failure a bad request. Exceptions from the App call
         // itself are not caught in Invoke and reach Dispatch, which answers with an internal
         // error. Arguments are numbered from 1 in the text.
         problem = std::string(name) + ": argument " + std::to_string(I + 1) + ": " + e.what();
         return false;
       }
     }()) &&
     ...));
  }(std::make_index_sequence<kCount>{});
  if (!problem.empty()) return BadRequest(std::move(problem));
  if (app == nullptr) return {BridgeAnswer::Status::kResult, "null"};

  // The parameters are passed as lvalues from the local tuple. A method that takes a reference
  // sees storage that ends with this call, so it must not keep that reference after returning.
  auto answer = std::apply([&](auto&... p) { return (app->*Method)(p...); }, params);
  if (!answer) return {BridgeAnswer::Status::kError, std::move(answer.error().message)};
  BridgeAnswer ok{BridgeAnswer::Status::kResult, {}};
  // A void result has no value to encode, so success is reported as "null", the same body a check
  // without an app gives.
  if constexpr (std::is_void_v<typename Traits::Answer::value_type>) {
    ok.body = "null";
  } else {
    AppendResult<Shape>(ok.body, *answer);
  }
  return ok;
}

using Handler = BridgeAnswer (*)(App*, std::string_view, const Json&);

// Counts what a JSON text would decode to, building nothing, and stops as
// soon as it passes the bounds: a small text can stand for a huge tree.
class BoundScan : public nlohmann::json_sax<Json> {
 public:
  // The scan also stops on malformed text, so this flag is what tells a text over the bounds from
  // one that is not JSON.
  bool too_large = false;

  // A false return from a callback makes the parser stop at once.
  bool null() override { return Value(); }
  bool boolean(bool) override { return Value(); }
  bool number_integer(number_integer_t) override { return Value(); }
  bool number_unsigned(number_unsigned_t) override { return Value(); }
  bool number_float(number_float_t, const string_t&) override { return Value(); }
  bool string(string_t&) override { return Value(); }
  bool binary(binary_t&) override { return Value(); }
  bool start_object(std::size_t) override { return Open(); }
  // Keys are not counted; the value that follows each one is.
  bool key(string_t&) override { return true; }
  bool end_object() override { return Close(); }
  bool start_array(std::size_t) override { return Open(); }
  bool end_array() override { return Close(); }
  // Stops without setting too_large, so WithinBounds lets the text pass and the parse in Dispatch
  // reports the bad JSON.
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    return false;
  }

 private:
  bool Value() {
    // Exactly kMaxArgumentValues values are still accepted; the next one ends the scan.
    if (++values_ <= kMaxArgumentValues) return true;
    too_large = true;
    return false;
  }
  // A container counts as a value as well as a level, so empty ones use up the bound too.
  // [[1,2],[]] comes to five values and a depth of two.
  bool Open() {
    if (++depth_ > kMaxArgumentDepth) {
      too_large = true;
      return false;
    }
    return Value();
  }
  bool Close() {
    --depth_;
    return true;
  }
  size_t values_ = 0;
  size_t depth_ = 0;
};

// True when the text is JSON that stays within the bounds once decoded, or
// is not JSON at all (the parse then says so).
bool WithinBounds(std::string_view text) {
  BoundScan scan;
  (void)Json::sax_parse(text, &scan, Json::input_format_t::json, /*strict=*/true);
  return !scan.too_large;
}

// Every method the interface can call, by name.
const std::unordered_map<std::string_view, Handler>& Methods() {
  // Built once, on the first call. The keys are views of string literals, which live as long as
  // the program; a key made from a temporary string would dangle. A method absent from this table
  // cannot be called through the bridge, and one whose empty list must arrive as [] needs
  // EmptyList::kList.
  static const std::unordered_map<std::string_view, Handler> kMethods = {
      {"ApplyTableChanges", &Invoke<&App::ApplyTableChanges>},
      {"ApplyTableScript", &Invoke<&App::ApplyTableScript>},
      {"CancelQuery", &Invoke<&App::CancelQuery>},
      {"CancelServerQuery", &Invoke<&App::CancelServerQuery>},
      {"ClearQueryHistory", &Invoke<&App::ClearQueryHistory>},
      {"CloseSession", &Invoke<&App::CloseSession>},
      {"CommitTransaction", &Invoke<&App::CommitTransaction>},
      {"Connect", &Invoke<&App::Connect>},
      {"ConnectByID", &Invoke<&App::ConnectByID>},
      {"CopyResult", &Invoke<&App::CopyResult>},
      {"CreateDatabase", &Invoke<&App::CreateDatabase>},
      {"CreateSavedQuery", &Invoke<&App::CreateSavedQuery>},
      {"CreateWorkspace", &Invoke<&App::CreateWorkspace>},
      {"DeleteConnection", &Invoke<&App::DeleteConnection>},
      {"DeleteQueryHistoryItem", &Invoke<&App::DeleteQueryHistoryItem>},
      {"DeleteSavedQuery", &Invoke<&App::DeleteSavedQuery>},
      {"DeleteSavedTab", &Invoke<&App::DeleteSavedTab>},
      {"DeleteWorkspace", &Invoke<&App::DeleteWorkspace>},
      {"DestructiveStatements", &Invoke<&App::DestructiveStatements, EmptyList::kList>},
      {"DropDatabase", &Invoke<&App::DropDatabase>},
      {"DropTable", &Invoke<&App::DropTable>},
      {"EditDatabase", &Invoke<&App::EditDatabase>},
      {"ExportConnections", &Invoke<&App::ExportConnections>},
      {"ExportResult", &Invoke<&App::ExportResult>},
      {"FetchRows", &Invoke<&App::FetchRows>},
      {"FindInResult", &Invoke<&App::FindInResult>},
      {"GetConnection", &Invoke<&App::GetConnection>},
      {"GetConnections", &Invoke<&App::GetConnections>},
      {"GetFoundCells", &Invoke<&App::GetFoundCells>},
      {"GetImportRun", &Invoke<&App::GetImportRun>},
      {"GetQueryHistory", &Invoke<&App::GetQueryHistory>},
      {"GetSavedQueries", &Invoke<&App::GetSavedQueries, EmptyList::kList>},
      {"GetSavedTabs", &Invoke<&App::GetSavedTabs>},
      {"GetServerActivity", &Invoke<&App::GetServerActivity>},
      {"GetSessionState", &Invoke<&App::GetSessionState>},
      {"GetSettings", &Invoke<&App::GetSettings>},
      {"GetSqlFileRun", &Invoke<&App::GetSqlFileRun>},
      {"GetTableDDL", &Invoke<&App::GetTableDDL>},
      {"GetWorkspaces", &Invoke<&App::GetWorkspaces>},
      {"ImportConnections", &Invoke<&App::ImportConnections>},
      {"IsTableTransactional", &Invoke<&App::IsTableTransactional>},
      {"ListCollations", &Invoke<&App::ListCollations>},
      {"ListColumns", &Invoke<&App::ListColumns>},
      {"ListForeignKeys", &Invoke<&App::ListForeignKeys>},
      {"ListIndexes", &Invoke<&App::ListIndexes>},
      {"ListSavedQueries", &Invoke<&App::ListSavedQueries, EmptyList::kList>},
      {"ListTables", &Invoke<&App::ListTables>},
      {"NewQueryTab", &Invoke<&App::NewQueryTab>},
      {"NewTab", &Invoke<&App::NewTab>},
      {"OpenCertificateFileDialog", &Invoke<&App::OpenCertificateFileDialog>},
      {"OpenDataFileDialog", &Invoke<&App::OpenDataFileDialog>},
      {"OpenFileDialog", &Invoke<&App::OpenFileDialog>},
      {"OpenDatabaseFile", &Invoke<&App::OpenDatabaseFile>},
      {"OpenLogFolder", &Invoke<&App::OpenLogFolder>},
      {"OpenImportFileDialog", &Invoke<&App::OpenImportFileDialog>},
      {"OpenSqlFileDialog", &Invoke<&App::OpenSqlFileDialog>},
      {"OpenSshKeyDialog", &Invoke<&App::OpenSshKeyDialog>},
      {"PreviewCreateTable", &Invoke<&App::PreviewCreateTable>},
      {"PreviewDataFile", &Invoke<&App::PreviewDataFile>},
      {"PreviewSqlFile", &Invoke<&App::PreviewSqlFile>},
      {"PreviewTableChanges", &Invoke<&App::PreviewTableChanges>},
      {"ReadSavedQuery", &Invoke<&App::ReadSavedQuery>},
      {"RenameTable", &Invoke<&App::RenameTable>},
      {"RenameWorkspace", &Invoke<&App::RenameWorkspace>},
      {"RollbackTransaction", &Invoke<&App::RollbackTransaction>},
      {"RunQuery", &Invoke<&App::RunQuery>},
      {"RunSqlFile", &Invoke<&App::RunSqlFile>},
      {"RunTransaction", &Invoke<&App::RunTransaction>},
      {"SaveExportedFile", &Invoke<&App::SaveExportedFile>},
      {"SaveImportRejects", &Invoke<&App::SaveImportRejects>},
      {"SaveQueryHistory", &Invoke<&App::SaveQueryHistory>},
      {"SaveSettings", &Invoke<&App::SaveSettings>},
      {"SaveTabs", &Invoke<&App::SaveTabs>},
      {"ScanImportFile", &Invoke<&App::ScanImportFile>},
      {"SelectSavedQueriesFolder", &Invoke<&App::SelectSavedQueriesFolder>},
      {"SetActiveDatabase", &Invoke<&App::SetActiveDatabase>},
      {"SortResult", &Invoke<&App::SortResult>},
      {"StartImport", &Invoke<&App::StartImport>},
      {"StatementRanges", &Invoke<&App::StatementRanges, EmptyList::kList>},
      {"StopSqlFile", &Invoke<&App::StopSqlFile>},
      {"StopImport", &Invoke<&App::StopImport>},
      {"TakeOpenFiles", &Invoke<&App::TakeOpenFiles, EmptyList::kList>},
      {"TerminateServerSession", &Invoke<&App::TerminateServerSession>},
      {"TestConnect", &Invoke<&App::TestConnect>},
      {"TrustSshHostKey", &Invoke<&App::TrustSshHostKey>},
      {"UpdateConnection", &Invoke<&App::UpdateConnection>},
      {"UpdateConnectionOrders", &Invoke<&App::UpdateConnectionOrders>},
      {"UpdateSavedQuery", &Invoke<&App::UpdateSavedQuery>},
      {"UpdateSavedQueryContent", &Invoke<&App::UpdateSavedQueryContent>},
  };
  return kMethods;
}

}  // namespace

Bridge::Bridge(App& app) : app_(app) {}

BridgeAnswer Bridge::Call(std::string_view method, std::string_view args_json) {
  return Dispatch(&app_, method, args_json);
}

// Accepted arguments answer kResult with "null". An unknown name, a wrong count or an undecodable
// value is refused just as in Call, but checks made inside App's methods do not run.
BridgeAnswer Bridge::CheckArguments(std::string_view method, std::string_view args_json) {
  return Dispatch(nullptr, method, args_json);
}

BridgeAnswer Bridge::Dispatch(App* app, std::string_view method, std::string_view args_json) {
  // The one boundary where anything thrown below becomes an answer.
  try {
    const auto& methods = Methods();
    auto it = methods.find(method);
    if (it == methods.end()) {
      return {BridgeAnswer::Status::kUnknownMethod, "unknown method: " + std::string(method)};
    }
    // Must come before the parse, which builds the full tree in memory. The price is that accepted
    // text is read twice.
    if (!WithinBounds(args_json)) return BadRequest(kRequestTooLarge);
    // With exceptions off, malformed text yields a discarded value. Otherwise the throw would land
    // in the handler below and be logged as an internal error rather than refused as a bad
    // request.
    Json args = Json::parse(args_json, nullptr, /*allow_exceptions=*/false);
    if (args.is_discarded()) return BadRequest("arguments are not valid JSON");
    if (!args.is_array()) return BadRequest("arguments must be a JSON array");
    // Decoding errors are answered inside the handler, so an exception that leaves it comes from
    // elsewhere, such as the App call or the encoding of its result.
    return it->second(app, method, args);
  } catch (const std::exception& e) {
    // A fault of ours, not of the call: kept for the report a user sends.
    log::Error("unexpected failure in a bridge call", {{"method", method}, {"error", e.what()}});
    return {BridgeAnswer::Status::kError, std::string("internal error: ") + e.what()};
  } catch (...) {
    // Something thrown that is not a std::exception carries no text to pass on, so both the log
    // and the answer use fixed wording.
    log::Error("unexpected failure in a bridge call", {{"method", method}, {"error", "unknown exception"}});
    return {BridgeAnswer::Status::kError, "internal error"};
  }
}

}  // namespace morvane
