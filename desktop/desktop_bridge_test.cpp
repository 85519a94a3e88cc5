// The desktop bridge end to end: the real GTK shell and web view, the
// injected bridge object and a real App over a temporary application-data
// folder. A page of the test's own runs the cases in the web view and sends
// what it saw back through the bridge; the checks run here. Needs a display
// (desktop/with_xvfb.sh gives it one).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>

#include "app/app.hpp"
#include "app/bridge.hpp"
#include "desktop/shell.hpp"
#include "testing/test_servers.hpp"

namespace morvane::desktop {
namespace {

using Json = nlohmann::json;

// Each case settles to {ok, value} or {ok: false, isError, message}.
constexpr std::string_view kPage = R"(<!doctype html><meta charset="utf-8"><title>t</title>
<script>
const settle = (promise) => Promise.resolve(promise).then(
    (value) => ({ok: true, value: value === undefined ? 'undefined' : value}),
    (e) => ({ok: false, isError: e instanceof Error, message: e && e.message}));
(async () => {
  const m = window.morvane;
  const r = {};
  try {
    r.settings = await settle(m.call('GetSettings', []));
    r.workspaces = await settle(m.call('GetWorkspaces', []));
    r.serviceError = await settle(m.call('DeleteWorkspace', ['default']));
    r.wrongCount = await settle(m.call('GetSettings', [1]));
    r.unknownMethod = await settle(m.call('NoSuchMethod', []));
    r.notAnArray = await settle(m.call('GetWorkspaces', 'x'));
    r.unencodable = await settle(m.call('GetSettings', [1n]));
    r.quotes = await settle(m.call('CreateWorkspace', ['a "b" \\ \u00e9 \u{1F600}']));
    r.environment = await settle(m.window.Environment());
    r.fullscreen = await settle(m.window.WindowIsFullscreen());
    const many = await Promise.all(Array.from({length: 20}, () => settle(m.call('GetWorkspaces', []))));
    r.overlapping = many.every((x) => x.ok && Array.isArray(x.value));
    r.frozen = Object.isFrozen(m) && Object.isFrozen(m.window);
    try { window.morvane = null; } catch (e) {}
    r.kept = window.morvane === m;
    r.missingFile = await fetch('/no-such-file.js').then((x) => x.status, (e) => 'failed: ' + e);
    r.ownFile = await fetch('/index.html').then((x) => x.status, (e) => 'failed: ' + e);
    location.href = 'https://example.invalid/';
    window.open('https://example.invalid/other');
    await new Promise((done) => setTimeout(done, 1000));
    r.stayed = location.href;
  } catch (e) {
    r.thrown = String(e);
  }
  await m.call('TestReport', [r]);
  m.window.Quit();
})();
</script>
)";

TEST(DesktopBridgeTest, PageCallsReachAppAndAnswersReachThePage) {
  testing::TempDir dir;
  auto app = BuildApp([&dir]() -> Result<std::filesystem::path> { return dir.path(); });
  ASSERT_TRUE(app.has_value()) << app.error().message;
  Bridge bridge(**app);

  std::mutex mu;
  std::optional<Json> report;
  std::atomic<Window*> window{nullptr};
  std::atomic<bool> shut_down{false};

  ShellOptions options;
  options.find_asset = [](std::string_view path) -> std::optional<ui::Asset> {
    if (path != "index.html") return std::nullopt;
    return ui::Asset{"index.html", "text/html; charset=utf-8", kPage};
  };
  options.call = [&](std::string_view method, std::string_view args) -> BridgeAnswer {
    if (method != "TestReport") return bridge.Call(method, args);
    std::lock_guard lock(mu);
    report = Json::parse(args, nullptr, false);
    return {BridgeAnswer::Status::kResult, "null"};
  };
  options.on_startup = [&](const ShellContext& ctx) {
    (*app)->startup(ctx);
    window = ctx.window;
  };
  options.on_shutdown = [&](const ShellContext& ctx) {
    (*app)->shutdown(ctx);
    shut_down = true;
  };

  // A page that never reports must not hang the test.
  std::atomic<bool> done{false};
  std::thread watchdog([&] {
    for (int i = 0; i < 600 && !done; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    if (!done && window != nullptr) window.load()->Quit();
  });
  std::unique_ptr<Shell> shell = NewPlatformShell();
  Status run = shell->Run(options);
  done = true;
  watchdog.join();
  ASSERT_TRUE(run.has_value()) << run.error().message;
  EXPECT_TRUE(shut_down);

  std::lock_guard lock(mu);
  ASSERT_TRUE(report.has_value()) << "the page did not report";
  ASSERT_TRUE(report->is_array() && report->size() == 1) << report->dump();
  const Json& r = (*report)[0];
  ASSERT_FALSE(r.contains("thrown")) << r["thrown"];

  // Results arrive as JSON values, not texts.
  EXPECT_TRUE(r["settings"]["ok"]) << r["settings"];
  EXPECT_TRUE(r["settings"]["value"]["editor"].is_object()) << r["settings"];
  EXPECT_TRUE(r["workspaces"]["ok"]) << r["workspaces"];

  // Rejections are Errors carrying the text unchanged.
  struct Rejected {
    const char* name;
    std::string message;  // "" when any text will do
  };
  for (const Rejected& c : {
           Rejected{"serviceError", "cannot delete the default workspace"},
           Rejected{"wrongCount", ""},
           Rejected{"unknownMethod", ""},
           Rejected{"notAnArray", ""},
           Rejected{"unencodable", ""},
       }) {
    SCOPED_TRACE(c.name);
    const Json& x = r[c.name];
    EXPECT_EQ(x["ok"], false) << x;
    EXPECT_EQ(x["isError"], true) << x;
    ASSERT_TRUE(x["message"].is_string()) << x;
    if (c.message.empty()) {
      EXPECT_FALSE(x["message"].get<std::string>().empty()) << x;
    } else {
      EXPECT_EQ(x["message"], c.message);
    }
  }
  // A wrong count never entered the method: GetSettings would have answered.
  EXPECT_NE(r["wrongCount"]["message"].get<std::string>().find("argument"), std::string::npos)
      << r["wrongCount"];

  // Text survives both ways: quotes, backslash, non-ASCII, astral plane.
  EXPECT_EQ(r["quotes"]["value"]["name"], "a \"b\" \\ \u00e9 \U0001F600") << r["quotes"];

  EXPECT_EQ(r["environment"]["value"]["buildType"], "production");
  EXPECT_EQ(r["environment"]["value"]["platform"], "linux");
  EXPECT_TRUE(r["environment"]["value"]["arch"].is_string());
  EXPECT_EQ(r["fullscreen"]["value"], false);

  EXPECT_EQ(r["overlapping"], true);
  EXPECT_EQ(r["frozen"], true);
  EXPECT_EQ(r["kept"], true);
  EXPECT_EQ(r["missingFile"], 404);
  EXPECT_EQ(r["ownFile"], 200);
  // Navigation elsewhere and new windows were refused: the page ran on.
  EXPECT_EQ(r["stayed"], "morvane://app/index.html");
}

}  // namespace
}  // namespace morvane::desktop
