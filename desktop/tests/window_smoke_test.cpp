// Opens the real window with the real bridge under the display (Xvfb in the test command) and
// drives a test page served from the app scheme.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <map>
#include <mutex>
#include <thread>

#include "desktop/commands/command_table.hpp"
#include "desktop/config.hpp"
#include "desktop/window_app.hpp"

// Under the leak checker: fontconfig and JavaScriptCore keep process-lifetime caches that they
// never free, and where a session bus is reachable the accessibility bridge keeps a libdbus
// connection open until exit; those are not leaks of ours.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libfontconfig.so\n"
         "leak:libjavascriptcoregtk-4.1.so\n"
         "leak:libdbus-1.so\n"
         "leak:libatspi.so\n"
         "leak:libatk-bridge-2.0.so\n";
}

namespace qelmar::desktop {
namespace {

using nlohmann::json;

constexpr std::string_view test_html = R"(<!doctype html>
<html><head><meta charset="utf-8"><title>Qelmar管理器</title>
<script type="module" src="/test.js"></script>
<script>window.inlineRan = true;</script>
</head><body><div id="app"></div></body></html>)";

// Each step reports to the native side through the `test_report` command.
constexpr std::string_view test_js = R"(
const q = window.qelmar;
const report = (step, value) => q.invoke('test_report', { step, value });
async function main() {
  await report('health', await q.invoke('health'));
  await report('version', await q.app.getVersion());
  await report('update', await q.updater.check({ timeout: 1000 }));
  try { await q.invoke('Health'); await report('unknown', 'resolved'); }
  catch (error) { await report('unknown', error); }
  try { await q.invoke('open_external_url', { url: 'http://example.com' }); await report('refused', 'resolved'); }
  catch (error) { await report('refused', error); }
  await report('inline', window.inlineRan === true ? 'ran' : 'blocked');
  const page = await fetch('/index.html');
  await report('fetch', { status: page.status, csp: page.headers.get('content-security-policy'),
                          type: page.headers.get('content-type') });
  const missing = await fetch('/missing.js');
  await report('missing', missing.status);
  const unlisten = await q.listen('test-event', async (event) => {
    await report('event', event.payload);
    unlisten();
    await report('popup', window.open('https://example.com/popup') === null ? 'refused' : 'opened');
    location.href = 'https://example.com/elsewhere';
    setTimeout(() => report('after-navigation', location.href), 1500);
  });
  await report('listening', true);
}
main().catch((error) => report('page-error', String(error)));
)";

class WindowSmokeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* display = std::getenv("DISPLAY");
    if (display == nullptr || *display == '\0') {
      GTEST_SKIP() << "no DISPLAY: the window test runs under xvfb-run (scripts/test)";
    }
  }
};

TEST_F(WindowSmokeTest, BridgeRoundTripEventsFromAnotherThreadAndRefusedNavigation) {
  Dispatcher commands = make_command_dispatcher();
  std::map<std::string, json> steps;
  std::vector<std::string> refused;
  std::thread emitter_thread;
  WindowApp* app_ptr = nullptr;

  commands.add({
      .name = "test_report",
      .args = {{.name = "step", .type = ArgType::String, .required = true},
               {.name = "value", .type = ArgType::Any, .required = false}},
      .handler = [&](const json& args, const CommandContext& context) -> CommandResult {
        const auto step = args["step"].get<std::string>();
        steps[step] = args.value("value", json());
        if (step == "listening") {
          // Emitted from a thread that is not the UI thread.
          emitter_thread = std::thread([emitter = context.emitter()] {
            emitter->emit("test-event", json{{"n", 1}, {"text", "线程\u2028事件"}});
          });
        }
        if (step == "after-navigation" || step == "page-error") app_ptr->terminate();
        return json(nullptr);
      },
  });

  WindowAppOptions options;
  options.serve = [](std::string_view path) {
    AssetResponse response = serve_asset({}, path);  // 404 with the policy
    auto ok = [&](std::string_view body, std::string_view type) {
      response.status = 200;
      response.reason = "OK";
      response.content_type = std::string(type);
      response.body = std::string(body);
    };
    if (path == "/index.html") ok(test_html, "text/html; charset=utf-8");
    if (path == "/test.js") ok(test_js, "text/javascript; charset=utf-8");
    return response;
  };
  options.on_refused_navigation = [&](std::string_view uri) { refused.emplace_back(uri); };

  auto app = WindowApp::create(commands, std::move(options));
  ASSERT_TRUE(app) << app.error();
  app_ptr = app->get();
  EXPECT_EQ((*app)->view().title(), "Qelmar管理器");

  // A deferred answer, given from a worker thread, reaches the page's promise.
  std::thread reply_thread;
  (*app)->bridge().set_deferred_plugin_handler(
      "plugin:updater|check",
      [&reply_thread](const json& args, const CommandContext&, Reply reply) {
        reply_thread = std::thread([reply, args] {
          reply(json{{"version", "0.1.6"}, {"asked", args}});
        });
      });

  // Give up after a while rather than hang (the same on every backend).
  std::mutex watchdog_mutex;
  std::condition_variable watchdog_wakeup;
  bool finished = false;
  std::thread watchdog([&] {
    std::unique_lock lock(watchdog_mutex);
    if (!watchdog_wakeup.wait_for(lock, std::chrono::seconds(60), [&] { return finished; })) {
      webview::post_to_ui_thread([app_ptr] { app_ptr->terminate(); });
    }
  });
  (*app)->run();
  {
    std::lock_guard lock(watchdog_mutex);
    finished = true;
  }
  watchdog_wakeup.notify_all();
  watchdog.join();
  if (emitter_thread.joinable()) emitter_thread.join();
  if (reply_thread.joinable()) reply_thread.join();

  EXPECT_FALSE(steps.contains("page-error")) << steps["page-error"];
  EXPECT_EQ(steps["health"], "ok");
  EXPECT_EQ(steps["version"], "0.1.5");
  EXPECT_EQ(steps["update"], (json{{"version", "0.1.6"}, {"asked", {{"timeout", 1000}}}}));
  EXPECT_EQ(steps["unknown"], "command `Health` not found");
  EXPECT_EQ(steps["refused"], "只允许打开 HTTPS 外部链接");
  // The policy header forbids inline scripts, so the served header is in force.
  EXPECT_EQ(steps["inline"], "blocked");
  EXPECT_EQ(steps["fetch"]["status"], 200);
  EXPECT_EQ(steps["fetch"]["csp"], content_security_policy());
  EXPECT_EQ(steps["fetch"]["type"], "text/html; charset=utf-8");
  EXPECT_EQ(steps["missing"], 404);
  EXPECT_EQ(steps["event"], (json{{"n", 1}, {"text", "线程\u2028事件"}}));
  EXPECT_EQ(steps["after-navigation"], "qelmar://app/index.html");
  EXPECT_EQ((*app)->view().current_uri(), "qelmar://app/index.html");
  EXPECT_NE(std::find(refused.begin(), refused.end(), "https://example.com/elsewhere"),
            refused.end());
  EXPECT_EQ(steps["popup"], "refused");
}

}  // namespace
}  // namespace qelmar::desktop
