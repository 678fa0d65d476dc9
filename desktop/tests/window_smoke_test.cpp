// Opens the real window with the real bridge under the display (Xvfb in the test command) and
// drives a test page served from the app scheme.

#include <gtest/gtest.h>
#if !defined(__APPLE__)
#include <gtk/gtk.h>  // closing the window as its user does, in the GTK backend's test
#endif

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <map>
#include <mutex>
#include <thread>

#include "core/state/state_store.hpp"
#include "desktop/build_settings.hpp"
#include "desktop/commands/command_table.hpp"
#include "desktop/commands/shell_commands.hpp"
#include "desktop/config.hpp"
#include "desktop/text_result.hpp"
#include "desktop/window_app.hpp"
#include "tests/support/https_test_server.hpp"
#include "tests/support/scoped_env.hpp"
#include "tests/support/temp_dir.hpp"

// Under the leak checker: fontconfig and JavaScriptCore keep process-lifetime caches that they
// never free, and where a session bus is reachable the accessibility bridge keeps a libdbus
// connection open until exit; those are not leaks of ours.
extern "C" const char* __lsan_default_suppressions() {
  // LeakSanitizer calls this hook and reads one pattern per line. A pattern that matches a
  // function, source file or module in a leak's allocation stack hides that leak; others are still
  // reported.
  return "leak:libfontconfig.so\n"
         "leak:libjavascriptcoregtk-4.1.so\n"
         "leak:libdbus-1.so\n"
         "leak:libatspi.so\n"
         "leak:libatk-bridge-2.0.so\n";
}

namespace qelmar::desktop {
namespace {

using nlohmann::json;

// The inline script is a probe for the content policy. Module scripts wait until the document is
// parsed, so by the time /test.js reads inlineRan the inline script has run, if the policy let it.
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

// Serves the test page with `script` as its /test.js; every other path answers 404 with the
// policy.
std::function<AssetResponse(std::string_view)> serve_test_page(std::string_view script) {
  // Captures a view, not a copy of the script. That holds because the scripts passed in are
  // constexpr literals with static storage, which outlive the returned callback; a temporary
  // string would leave it dangling.
  return [script](std::string_view path) {
    // Starts from the product's own answer with no assets, so the policy checked by the tests
    // comes from serve_asset. ok() then replaces just status, reason, type and body.
    AssetResponse response = serve_asset({}, path);
    auto ok = [&](std::string_view body, std::string_view type) {
      response.status = 200;
      response.reason = "OK";
      response.content_type = std::string(type);
      response.body = std::string(body);
    };
    if (path == "/index.html") ok(test_html, "text/html; charset=utf-8");
    if (path == "/test.js") ok(script, "text/javascript; charset=utf-8");
    return response;
  };
}

class WindowSmokeTest : public ::testing::Test {
 protected:
  // A skip in SetUp also keeps the test body from running. An empty DISPLAY counts as none.
  void SetUp() override {
    const char* display = std::getenv("DISPLAY");
    if (display == nullptr || *display == '\0') {
      GTEST_SKIP() << "no DISPLAY: the window test runs under xvfb-run (scripts/test)";
    }
  }
};

// The page drives the test. Its reports fill steps; "listening" starts the thread that emits
// test-event, whose listener reports the event, tries a popup and a navigation, and 1.5 seconds
// later sends "after-navigation", which ends run(). The expectations are checked only after that.
TEST_F(WindowSmokeTest, BridgeRoundTripEventsFromAnotherThreadAndRefusedNavigation) {
  Dispatcher commands = make_command_dispatcher();
  // Handlers capture these locals by reference, so they are declared before the app and outlive
  // it: locals are destroyed in reverse order.
  std::map<std::string, json> steps;
  std::vector<std::string> refused;
  std::thread emitter_thread;
  // Stays null until the window exists, because test_report is registered before it. It must be
  // set before run(), since the handler dereferences it to stop the app.
  WindowApp* app_ptr = nullptr;

  commands.add({
      .name = "test_report",
      .args = {{.name = "step", .type = ArgType::String, .required = true},
               {.name = "value", .type = ArgType::Any, .required = false}},
      .handler = [&](const json& args,
                     const CommandContext& context) -> TextResult<nlohmann::ordered_json> {
        const auto step = args["step"].get<std::string>();
        // A step reported without a value is stored as null.
        steps[step] = args.value("value", json());
        if (step == "listening") {
          // Emitted from a thread that is not the UI thread.
          emitter_thread = std::thread([emitter = context.emitter()] {
            // U+2028 is a line separator that older JavaScript did not allow inside string
            // literals, so it breaks a bridge that pastes JSON into a script unescaped. The
            // Chinese text checks that UTF-8 survives the way as well.
            emitter->emit("test-event", json{{"n", 1}, {"text", "线程\u2028事件"}});
          });
        }
        // A script error ends the run at once too, instead of waiting for the 60-second watchdog.
        if (step == "after-navigation" || step == "page-error") app_ptr->terminate();
        return json(nullptr);
      },
  });

  WindowAppOptions options;
  options.serve = serve_test_page(test_js);
  // Builds a std::string from the view, so the list does not depend on the callback's argument
  // staying alive.
  options.on_refused_navigation = [&](std::string_view uri) { refused.emplace_back(uri); };

  auto app = WindowApp::create(commands, std::move(options));
  ASSERT_TRUE(app) << app.error();
  app_ptr = app->get();
  EXPECT_EQ((*app)->view().title(), "Qelmar管理器");

  // A deferred answer, given from a worker thread, reaches the page's promise.
  std::thread reply_thread;
  (*app)->bridge().commands().add(
      {.name = "plugin:updater|check",
       .deferred = true,
       .later =
           [&reply_thread](const json& args, const CommandContext&, const Reply& reply) {
             // The thread may outlive this call, so it takes copies of reply and args. Echoing
             // args under "asked" lets a single comparison check both the arguments going in and
             // the answer coming back.
             reply_thread = std::thread([reply, args] {
               reply(json{{"version", "0.1.6"}, {"asked", args}});
             });
           },
       .framework = true});

  // Give up after a while rather than hang (the same on every backend).
  std::mutex watchdog_mutex;
  // The wait tests finished under the mutex, so a run that ends before the watchdog starts waiting
  // is noticed as well. wait_for gives false only if 60 seconds pass with finished still unset;
  // terminate() is then posted to the UI thread instead of being called from this one.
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
    // The lock must be released before the join: the watchdog has to take the mutex again to leave
    // its wait, and joining while holding it would deadlock.
    std::lock_guard lock(watchdog_mutex);
    finished = true;
  }
  watchdog_wakeup.notify_all();
  watchdog.join();
  // These threads exist only if the page got as far as starting them. Joining one that never
  // started would throw, and destroying one still joinable would end the whole process.
  if (emitter_thread.joinable()) emitter_thread.join();
  if (reply_thread.joinable()) reply_thread.join();

  // The streamed part is evaluated only on failure, so it does not insert the key in a passing
  // run. In the comparisons below, a step that never reported is inserted as null and fails its
  // check.
  EXPECT_FALSE(steps.contains("page-error")) << steps["page-error"];
  EXPECT_EQ(steps["health"], "ok");
  EXPECT_EQ(steps["version"], std::string(build_settings::app_version));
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
  // The report comes from a timer set in the test page before the 1.5-second wait, so it also
  // shows that the refused navigation left the page and its script running.
  EXPECT_EQ(steps["after-navigation"], "qelmar://app/index.html");
  EXPECT_EQ((*app)->view().current_uri(), "qelmar://app/index.html");
  // Searched for instead of compared with the whole list, so other refused addresses do not
  // matter.
  EXPECT_NE(std::find(refused.begin(), refused.end(), "https://example.com/elsewhere"),
            refused.end());
  EXPECT_EQ(steps["popup"], "refused");
}

#if !defined(__APPLE__)
// The page starts an install of a large package served slowly; once it downloads, the user
// closes the window. The task is cancelled, and run() returns only after its worker ended.
constexpr std::string_view install_js = R"(
const q = window.qelmar;
async function main() {
  await q.listen('install-task-updated', async (event) => {
    const task = event.payload;
    if (task.status === 'downloading' && task.downloaded_bytes > 0) {
      await q.invoke('test_report', { step: 'downloading', value: task.downloaded_bytes });
    }
  });
  const item = await q.invoke('test_item');
  await q.invoke('test_report', { step: 'started', value: await q.invoke('start_install', { item }) });
}
main().catch((error) => q.invoke('test_report', { step: 'page-error', value: String(error) }));
)";

// The first progress event with bytes closes the window from inside the test_report handler. That
// has to cancel the task, and the checks after run() look for the outcome in the task list, the
// database and on disk.
TEST_F(WindowSmokeTest, ClosingTheWindowDuringADownloadCancelsItAndWaitsForTheWorker) {
  qelmar::test::TempDir home;
  // Points HOME at the temporary folder, which is why the database and the download are looked for
  // under it at the end.
  qelmar::test::ScopedHome scoped_home(home.path().string());
  qelmar::test::HttpsTestServer server;
  // 16 shifted left by 20 is 16,777,216 bytes (16 MiB). With the pauses while serving, the
  // transfer lasts long enough to be interrupted.
  const std::uint64_t size = 16u << 20;
  server.serve_bytes("/big.zip", std::string(size, 'x'), {.pause = std::chrono::milliseconds(5)});
  const json item{{"id", "big"},
                  {"name", "big"},
                  {"kind", "asset"},
                  {"format", "zip_asset"},
                  {"version", "1.0.0"},
                  {"download_url", server.url("/big.zip")},
                  {"sha256", std::string(64, '0')},
                  {"size_bytes", size},
                  {"install_name", "big"}};

  Dispatcher commands;
  // Registered by hand on an empty dispatcher so that host, port and CA file can be those of the
  // local test server.
  register_shell_commands(commands, {.host = "127.0.0.1:" + std::to_string(server.port()),
                                     .extra_ca_file = server.ca_file(),
                                     .demo_domain = "demo.qelmar.invalid",
                                     .catalog_keys = {}});
  std::map<std::string, json> steps;
  commands.add(
      {.name = "test_item",
       .args = {},
       .handler = [&](const json&, const CommandContext&) -> TextResult<nlohmann::ordered_json> {
         // item is a plain json while the handler answers with ordered_json; going through text
         // converts one into the other.
         return nlohmann::ordered_json::parse(item.dump());
       }});
  commands.add({
      .name = "test_report",
      .args = {{.name = "step", .type = ArgType::String, .required = true},
               {.name = "value", .type = ArgType::Any, .required = false}},
      .handler = [&](const json& args,
                     const CommandContext&) -> TextResult<nlohmann::ordered_json> {
        const auto step = args["step"].get<std::string>();
        // Progress events repeat, so "downloading" can be reported many times. Only the first
        // report is kept, and the window is asked to close once.
        if (steps.contains(step)) return json(nullptr);
        steps[step] = args.value("value", json());
        if (step == "downloading" || step == "page-error") {
          // The user closes the window.
          GList* toplevels = gtk_window_list_toplevels();
          for (GList* it = toplevels; it != nullptr; it = it->next) {
            // Acts like the window's close button: GTK delivers the delete event later from the
            // main loop, so the list is not changed during this walk and the handler can still
            // return its answer.
            gtk_window_close(GTK_WINDOW(it->data));
          }
          // Frees the list only; the windows in it belong to GTK.
          g_list_free(toplevels);
        }
        return json(nullptr);
      },
  });

  WindowAppOptions options;
  options.serve = serve_test_page(install_js);
  auto app = WindowApp::create(commands, std::move(options));
  ASSERT_TRUE(app) << app.error();
  // GLib takes a plain C function, so the lambda captures nothing and gets the app through the
  // data pointer. It runs on the main loop's own thread and can call terminate() directly, unlike
  // the watchdog thread in the test above.
  guint timeout = g_timeout_add_seconds(
      60,
      [](gpointer data) -> gboolean {
        static_cast<WindowApp*>(data)->terminate();
        return G_SOURCE_REMOVE;
      },
      app->get());
  (*app)->run();
  g_source_remove(timeout);

  EXPECT_FALSE(steps.contains("page-error")) << steps["page-error"];
  // The task key joins id and version with an @; running() is asked with the same key below.
  EXPECT_EQ(steps["started"], "big@1.0.0");
  ASSERT_TRUE(steps.contains("downloading"));
  // run() came back after the worker ended: the task is over and recorded as cancelled, with
  // its partial download kept.
  EXPECT_FALSE((*app)->tasks().running("big@1.0.0"));
  const auto app_data = home / ".local/share/com.varnel";
  // Opens the database file afresh, so the checks see what was really written to disk and not the
  // app's memory.
  auto store = StateStore::open(app_data / "state.sqlite");
  ASSERT_TRUE(store) << store.error();
  auto rows = store->list_download_tasks();
  // The first half guards the second: rows is dereferenced only if the listing succeeded. One
  // install must leave exactly one row.
  ASSERT_TRUE(rows && rows->size() == 1u);
  EXPECT_EQ(rows->front().status, "cancelled");
  EXPECT_EQ(rows->front().error, std::optional<std::string>("安装已取消"));
  const auto partial = app_data / "downloads" / "big-1.0.0.zip.part";
  // Has to come before the size check, because file_size throws for a missing file.
  ASSERT_TRUE(std::filesystem::exists(partial));
  // Fewer than 16,777,216 bytes shows that the transfer was cut short and did not finish before
  // the cancellation.
  EXPECT_LT(std::filesystem::file_size(partial), size);
}

#endif  // !defined(__APPLE__)
}  // namespace

}  // namespace qelmar::desktop
