// The bridge's decoding of calls, without entering any method: argument
// counts with optional trailing arguments, and arguments too large to build.
#include "app/bridge.hpp"

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

namespace morvane {
namespace {

using Status = BridgeAnswer::Status;

TEST(Bridge, OptionalTrailingArgumentsMayBeLeftOut) {
  struct Case {
    const char* method;
    const char* args;
    Status status;
    const char* body;  // "" when only the status matters
  } cases[] = {
      // The fourth argument (text or null) may be left out, given, or null.
      {"UpdateSavedQueryContent", R"(["ws", "a.sql", "SELECT 1"])", Status::kResult, "null"},
      {"UpdateSavedQueryContent", R"(["ws", "a.sql", "SELECT 1", null])", Status::kResult, "null"},
      {"UpdateSavedQueryContent", R"(["ws", "a.sql", "SELECT 1", "2026-01-01T00:00:00Z"])",
       Status::kResult, "null"},
      {"UpdateSavedQueryContent", R"(["ws", "a.sql"])", Status::kBadRequest,
       "UpdateSavedQueryContent takes 3 to 4 arguments, got 2"},
      {"UpdateSavedQueryContent", R"(["ws", "a.sql", "x", null, 5])", Status::kBadRequest,
       "UpdateSavedQueryContent takes 3 to 4 arguments, got 5"},
      {"UpdateSavedQueryContent", R"(["ws", "a.sql", "x", 5])", Status::kBadRequest,
       "UpdateSavedQueryContent: argument 4: expected text or null, got number"},
      // An optional argument before a required one is not trailing.
      {"CreateSavedQuery", R"(["ws", null, "n", "query"])", Status::kBadRequest,
       "CreateSavedQuery takes 5 arguments, got 4"},
      {"CreateSavedQuery", R"(["ws", null, "n", "query", ""])", Status::kResult, "null"},
      {"RunQuery", R"(["s"])", Status::kBadRequest, "RunQuery takes 2 to 3 arguments, got 1"},
      // Bound values: each with its type; a wrong one is named.
      {"RunQuery", R"(["s", "SELECT ?", [{"type": "bytes", "value": "0x00ff"}]])", Status::kResult,
       "null"},
      {"RunQuery", R"(["s", "SELECT ?", [{"type": "integer", "value": "12x"}]])",
       Status::kBadRequest,
       "RunQuery: argument 3: item 0: value: expected the digits of an integer, got \"12x\""},
      {"RunQuery", R"(["s", "SELECT ?", [{"type": "bytes", "value": "0xf"}]])", Status::kBadRequest,
       "RunQuery: argument 3: item 0: value: an odd number of hex digits"},
      {"RunTransaction", R"(["s", [{"sql": "x", "params": [{"type": "date", "value": 1}]}]])",
       Status::kBadRequest,
       "RunTransaction: argument 2: item 0: params: parameter 1: type: unknown parameter type \"date\""},
  };
  for (const Case& c : cases) {
    BridgeAnswer a = Bridge::CheckArguments(c.method, c.args);
    EXPECT_EQ(a.status, c.status) << c.method << " " << c.args << ": " << a.body;
    if (*c.body) {
      EXPECT_EQ(a.body, c.body) << c.method << " " << c.args;
    }
  }
}

// The answer to args and the most memory the decoding took, in a child
// process of its own so that the figure is this call's alone.
std::pair<BridgeAnswer, long> DecodeInChild(const std::string& method, const std::string& args) {
  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) return {{Status::kError, "pipe"}, 0};
  pid_t child = fork();
  if (child == 0) {
    close(pipe_fds[0]);
    BridgeAnswer a = Bridge::CheckArguments(method, args);
    std::string out = std::to_string(static_cast<int>(a.status)) + "\n" + a.body;
    (void)!write(pipe_fds[1], out.data(), out.size());
    _exit(0);
  }
  close(pipe_fds[1]);
  std::string out;
  char buf[4096];
  for (ssize_t n; (n = read(pipe_fds[0], buf, sizeof buf)) > 0;) out.append(buf, n);
  close(pipe_fds[0]);
  int status = 0;
  rusage usage{};
  wait4(child, &status, 0, &usage);
  size_t nl = out.find('\n');
  if (nl == std::string::npos) return {{Status::kError, "child died"}, usage.ru_maxrss};
  return {{static_cast<Status>(std::stoi(out.substr(0, nl))), out.substr(nl + 1)}, usage.ru_maxrss};
}

TEST(Bridge, ArgumentsTooLargeToBuildAreRefusedBeforeTheyAre) {
  // 40 MB of text that would decode to twenty million values (gigabytes).
  std::string bomb = "[\"s\", [";
  for (int i = 0; i < 20'000'000; ++i) bomb += i ? ",{}" : "{}";
  bomb += "]]";
  std::string deep = "[\"s\", " + std::string(100, '[') + std::string(100, ']') + "]";
  // Within the bounds: a long list of values is decoded (and refused for
  // its count, as usual), and a text of any length is one value.
  std::string wide = "[\"s\", \"" + std::string(50'000'000, 'x') + "\"]";

  struct Case {
    const char* what;
    const std::string* args;
    Status status;
    const char* body;
  } cases[] = {
      {"many values", &bomb, Status::kBadRequest, kRequestTooLarge},
      {"deep nesting", &deep, Status::kBadRequest, kRequestTooLarge},
      {"one long text", &wide, Status::kResult, "null"},
  };
  const long before_kb = [] {
    rusage self{};
    getrusage(RUSAGE_SELF, &self);
    return self.ru_maxrss;
  }();
  for (const Case& c : cases) {
    auto [answer, peak_kb] = DecodeInChild("RunQuery", *c.args);
    EXPECT_EQ(answer.status, c.status) << c.what << ": " << answer.body.substr(0, 200);
    EXPECT_EQ(answer.body, c.body) << c.what;
    // The child starts with the parent's pages; the decoding adds little.
    EXPECT_LT(peak_kb - before_kb, 400 * 1024) << c.what << ": decoding took " << peak_kb / 1024
                                               << " MiB";
  }
}

}  // namespace
}  // namespace morvane
