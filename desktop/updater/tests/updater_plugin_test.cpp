/*
 * Drives the updater plugin through JSON messages against a local HTTPS server, then compares the
 * answer scripts, the emitted events and the files left in a temporary application folder. The
 * fixture fills the plugin options, and the bridge is built from them at the first message, so a
 * test changes limits before that or drops the bridge and starts again. A check yields a handle,
 * which later calls pass back to install or close. Answers may come at once or from a worker
 * thread, so the emitter, the answer queue and the step list each have a mutex. The last test
 * exercises the relaunch helpers without the fixture.
 */
#include "desktop/updater/updater_plugin.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "core/update/tests/update_fixtures.hpp"
#include "desktop/commands/command_table.hpp"
#include "desktop/text_result.hpp"
#include "desktop/updater/relaunch.hpp"
#include "tests/support/https_test_server.hpp"
#include "tests/support/scoped_env.hpp"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QELMAR_HAS_ASAN 1
#endif
#endif
#ifndef QELMAR_HAS_ASAN
#define QELMAR_HAS_ASAN 0
#endif

namespace qelmar::desktop::updater {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using nlohmann::ordered_json;
using test::TarEntry;

// Records emitted events; throws from the first Progress event when asked to.
class RecordingEmitter final : public EventEmitter {
 public:
  // The throw comes before the event is stored, so a failed Progress leaves no entry in `events`.
  // The default given to value() covers a payload without an `event` key; one that is no object
  // would throw.
  void emit(std::string_view event, const ordered_json& payload) override {
    std::lock_guard lock(mutex);
    if (throw_on_progress && payload.value("event", std::string()) == "Progress")
      throw std::bad_alloc();
    events.emplace_back(std::string(event), payload);
  }
  // Polled by start_download() while a download may be emitting, so it takes the same lock as
  // emit().
  bool saw_progress() {
    std::lock_guard lock(mutex);
    for (const auto& [name, payload] : events) {
      if (payload.value("event", std::string()) == "Progress") return true;
    }
    return false;
  }
  std::mutex mutex;
  std::vector<std::pair<std::string, ordered_json>> events;
  // Read under the mutex but set by tests without it, so change it only while no download is
  // running.
  bool throw_on_progress = false;
};

// Collects the answer scripts of deferred calls.
class Answers {
 public:
  // The returned sink keeps `this`: the Answers object has to outlive every call that may still
  // answer.
  AnswerSink sink() {
    return [this](std::string script) {
      std::lock_guard lock(mutex_);
      scripts_.push_back(std::move(script));
      changed_.notify_all();
    };
  }
  // The next answer, waiting up to 30 seconds.
  std::string next() {
    std::unique_lock lock(mutex_);
    // The predicate is tested before waiting, so an answer that came earlier is returned at once.
    // After a timeout the text "no answer" fails the caller's comparison instead of hanging the
    // test.
    changed_.wait_for(lock, std::chrono::seconds(30), [&] { return taken_ < scripts_.size(); });
    return taken_ < scripts_.size() ? scripts_[taken_++] : "no answer";
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> scripts_;
  // Index of the next script to hand out. Scripts stay in the vector, so each is returned once, in
  // order of arrival.
  std::size_t taken_ = 0;
};

// Built once, so the bytes served, the bytes signed and the length expected in the progress events
// agree.
const std::string new_bundle = test::make_tar_gz(test::app_entries("Qelmar.app", "0.1.6", "0.1.6"));

// Files and folders in `folder`, names only.
std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  // directory_iterator gives no fixed order, so the names are sorted before tests compare them. It
  // does list names that begin with a dot, so a forgotten staging folder shows up.
  std::sort(names.begin(), names.end());
  return names;
}

// A body that never ends: `piece` every `pause`, until the client goes away.
httplib::ContentProviderWithoutLength endless(std::string piece,
                                              std::chrono::milliseconds pause = {}) {
  // The lambda owns its copy of `piece`, because the server calls it after endless() has returned.
  // The false of a failed write is what ends the response.
  return [piece = std::move(piece), pause](size_t, httplib::DataSink& sink) {
    if (pause.count() > 0) std::this_thread::sleep_for(pause);
    return sink.write(piece.data(), piece.size());
  };
}

// Puts a fake 0.1.5 app into a temporary folder and points the updater at it. The text of its
// executable is the version, so reading that one file tells which version is in place.
class UpdaterPluginTest : public ::testing::Test {
 protected:
  UpdaterPluginTest() {
    folder.write("Applications/Qelmar.app/Contents/MacOS/qelmar", "0.1.5");
    options.settings.endpoints = {server.url("/download/varnel/updates/latest.json")};
    options.settings.current_version = "0.1.5";
    options.settings.extra_ca_file = server.ca_file();
    options.settings.public_key = signer().public_key();
    options.bundle = folder / "Applications/Qelmar.app";
    // Collects the installer's step names in order. The lock covers calls from a worker thread;
    // tests read the list once the answer has arrived.
    options.install_hooks.after_step = [this](std::string_view step, const fs::path&) {
      std::lock_guard lock(steps_mutex);
      steps.emplace_back(step);
    };
    // This hook and the next only record the calls, so a relaunch in a test neither ends a loop
    // nor starts a program.
    options.end_event_loop = [this] { ++loop_ended; };
    options.start_program = [this](const fs::path& bundle) -> TextResult<void> {
      started.push_back(bundle);
      return {};
    };
  }

  // One key for all tests, made on first use. Its public half goes into the options, so a
  // signature from any other MinisignKey does not match.
  static const test::MinisignKey& signer() {
    static const test::MinisignKey key;
    return key;
  }

  // The signature is a separate argument so that a test can pair an archive with a signature from
  // another key.
  void publish(const std::string& archive, const std::string& signature) {
    server.serve_bytes("/v0.1.6/Qelmar.app.tar.gz", archive);
    publish_manifest(signature);
  }
  // Announces 0.1.6 whatever the archive holds, which the test with the old release relies on.
  // ordered_json keeps the keys in the order written here, so the text can later be compared byte
  // for byte.
  void publish_manifest(const std::string& signature) {
    ordered_json manifest = {
        {"version", "v0.1.6"},
        {"notes", "修复"},
        {"pub_date", "2026-12-01T08:00:00Z"},
        {"platforms",
         {{"darwin-aarch64",
           {{"url", server.url("/v0.1.6/Qelmar.app.tar.gz")}, {"signature", signature}}}}}};
    server_manifest = manifest.dump();
    server.serve_bytes("/download/varnel/updates/latest.json", server_manifest);
  }

  // Creates the bridge on first use and registers the plugins with the options as they are then.
  // Files that should already exist when the plugin starts must be written before the first call.
  Bridge& bridge() {
    if (!bridge_) {
      bridge_ = std::make_unique<Bridge>(
          commands, CommandContext(emitter, [] { return std::optional<fs::path>(); }));
      register_updater_plugins(*bridge_, options);
    }
    return *bridge_;
  }

  // The archive trickles in at 20 bytes per second, for ever.
  void serve_trickle() {
    server.handle("/v0.1.6/Qelmar.app.tar.gz",
                  [](const httplib::Request&, httplib::Response& response) {
                    response.set_chunked_content_provider(
                        "application/octet-stream", endless("ab", std::chrono::milliseconds(100)));
                  });
    publish_manifest(signer().sign(new_bundle));
  }

  // One piece of the archive, then silence: the connection stays open and nothing more comes.
  void serve_stalled() {
    server.handle("/v0.1.6/Qelmar.app.tar.gz",
                  [](const httplib::Request&, httplib::Response& response) {
                    response.set_chunked_content_provider(
                        "application/octet-stream", [](size_t offset, httplib::DataSink& sink) {
                          // `offset` counts the bytes sent so far: it is 0 on the first call and 2
                          // on every later one, so the piece goes out once.
                          if (offset == 0) return sink.write("ab", 2);
                          std::this_thread::sleep_for(std::chrono::milliseconds(50));
                          // Reporting success without writing keeps the connection open; once the
                          // client has gone, is_writable() turns false and the handler ends. The
                          // sleep above keeps this from spinning.
                          return sink.is_writable();
                        });
                  });
    publish_manifest(signer().sign(new_bundle));
  }

  // Starts a download that answers later and waits for its first progress notice.
  bool start_download(int id, const json& handle) {
    // The final answer goes to `answers`, where the test fetches it with next() after ending the
    // download.
    auto sink = answers.sink();
    // A value returned here is an immediate answer, which means that no download is under way.
    if (bridge().handle_message(json({{"id", id},
                                      {"command", "plugin:updater|download_and_install"},
                                      {"args", {{"handle", handle}}}})
                                    .dump(),
                                sink)) {
      return false;
    }
    // Waits at most 400 times 25 ms, which is 10 seconds. Progress left over from an earlier
    // download would end the wait at once, so a test with two downloads clears the events in
    // between.
    for (int i = 0; i < 400 && !emitter->saw_progress(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    return emitter->saw_progress();
  }

  // Stops the plugin as the window's end does.
  void drop_bridge() { bridge_.reset(); }

  // Sends a call and returns its answer script, whether immediate or deferred.
  std::string call(int id, const std::string& command, const json& args) {
    // next() returns the oldest untaken answer whatever its id. While a download is pending, use
    // call() only for commands that answer immediately, or the two answers may be mixed up.
    auto sink = answers.sink();
    auto now = bridge().handle_message(
        json({{"id", id}, {"command", command}, {"args", args}}).dump(), sink);
    return now ? *now : answers.next();
  }

  // Expected scripts come from the same answer_script() the program offers, so the tests state
  // values and not the script's layout.
  static std::string resolved(int id, bool ok, const ordered_json& value) {
    return answer_script(id, ok, value);
  }

  // The handle in a successful check answer.
  static json handle_of(const std::string& script) {
    // In `resolve(1,true,{"rid":7});` the marker is at 9 and the value starts at 15; the last `);`
    // is at 24, which leaves 24 - 9 - 6 = 9 characters. A failed answer lacks the marker and gives
    // null, which the callers' is_object() check catches.
    const auto begin = script.find(",true,");
    if (begin == std::string::npos) return nullptr;
    // Searches from the end, so a `);` inside a string of the value does not cut it short.
    const auto end = script.rfind(");");
    return json::parse(script.substr(begin + 6, end - begin - 6));
  }

  qelmar::test::HttpsTestServer server;
  qelmar::test::TempDir folder;
  UpdaterPluginOptions options;
  Dispatcher commands = make_command_dispatcher();
  std::shared_ptr<RecordingEmitter> emitter = std::make_shared<RecordingEmitter>();
  Answers answers;
  std::mutex steps_mutex;
  std::vector<std::string> steps;
  int loop_ended = 0;
  std::vector<fs::path> started;
  std::string server_manifest;

 private:
  // Declared last and so destroyed first: a worker that is still running can use the server, the
  // emitter, the answers and the steps until the bridge is gone.
  std::unique_ptr<Bridge> bridge_;
};

TEST_F(UpdaterPluginTest, ChecksDownloadsInstallsAndRelaunches) {
  publish(new_bundle, signer().sign(new_bundle));

  const auto check = call(1, "plugin:updater|check", {{"timeout", 8000}});
  const json handle = handle_of(check);
  ASSERT_TRUE(handle.is_object()) << check;
  // The parser gives this type only to whole numbers without a minus sign, so a string or a
  // fraction fails here.
  EXPECT_EQ(handle["rid"].type(), json::value_t::number_unsigned);
  // The manifest says `v0.1.6`; the handle drops the `v`, while its rawJson keeps it.
  EXPECT_EQ(handle["version"], "0.1.6");
  EXPECT_EQ(handle["currentVersion"], "0.1.5");
  EXPECT_EQ(handle["date"], "2026-12-01T08:00:00Z");
  EXPECT_EQ(handle["body"], "修复");
  EXPECT_EQ(handle["rawJson"]["version"], "v0.1.6");
  // The page's own key order.
  const auto begin = check.find(",true,") + 6;
  // Parsed a second time because plain json sorts keys by name and would hide their order.
  const auto ordered = ordered_json::parse(check.substr(begin, check.rfind(");") - begin));
  std::vector<std::string> keys;
  for (const auto& [key, value] : ordered.items()) keys.push_back(key);
  // The manifest as received, in its own key order.
  EXPECT_EQ(ordered["rawJson"].dump(), server_manifest);
  EXPECT_EQ(keys, (std::vector<std::string>{"rid", "version", "currentVersion", "date", "body",
                                            "rawJson"}));

  EXPECT_EQ(call(2, "plugin:updater|download_and_install", {{"handle", handle}}),
            resolved(2, true, nullptr));
  EXPECT_EQ(qelmar::test::read_file(folder / "Applications/Qelmar.app/Contents/MacOS/qelmar"),
            "0.1.6");
  // The exact list fixes the order too: the new app is unpacked and flushed before the old one is
  // moved out of the way.
  EXPECT_EQ(steps, (std::vector<std::string>{"space-checked", "unpacked", "flushed", "parked",
                                             "swapped"}));
  // Neither the staging folder nor the replaced bundle may stay beside the app.
  EXPECT_EQ(names_in(folder / "Applications"), std::vector<std::string>{"Qelmar.app"});

  // Progress: Started with the length, a Progress per chunk adding up to it, Finished.
  std::lock_guard lock(emitter->mutex);
  const auto& events = emitter->events;
  // Started, at least one Progress, and Finished.
  ASSERT_GE(events.size(), 3U);
  for (const auto& [name, payload] : events) EXPECT_EQ(name, progress_event);
  EXPECT_EQ(events.front().second.dump(), R"({"event":"Started","data":{"contentLength":)" +
                                              std::to_string(new_bundle.size()) + "}}");
  EXPECT_EQ(events.back().second.dump(), R"({"event":"Finished"})");
  std::size_t total = 0;
  // Skips the first and last events: with five events, i runs over 1, 2 and 3.
  for (std::size_t i = 1; i + 1 < events.size(); ++i) {
    EXPECT_EQ(events[i].second["event"], "Progress");
    total += events[i].second["data"]["chunkLength"].get<std::size_t>();
  }
  EXPECT_EQ(total, new_bundle.size());

  // The emitter's mutex is still held here, so this works only as long as relaunching emits no
  // event.
  EXPECT_EQ(call(3, "plugin:process|relaunch", json::object()), resolved(3, true, nullptr));
  EXPECT_EQ(started, std::vector<fs::path>{folder / "Applications/Qelmar.app"});
  EXPECT_EQ(loop_ended, 1);
}

TEST_F(UpdaterPluginTest, ArchiveSignedWithAnotherKeyIsNeverUnpacked) {
  const test::MinisignKey stranger;
  publish(new_bundle, stranger.sign(new_bundle));
  const json handle = handle_of(call(1, "plugin:updater|check", {{"timeout", 8000}}));
  ASSERT_TRUE(handle.is_object());

  const auto answer = call(2, "plugin:updater|download_and_install", {{"handle", handle}});
  // Only the start of the message is compared, as more text follows these words.
  EXPECT_NE(answer.find("resolve(2,false,\"the update was signed with another key"),
            std::string::npos)
      << answer;
  // Not even the first step, "space-checked", was reached: the signature is refused before the
  // installer begins.
  EXPECT_TRUE(steps.empty());
  EXPECT_EQ(qelmar::test::read_file(folder / "Applications/Qelmar.app/Contents/MacOS/qelmar"),
            "0.1.5");
  EXPECT_EQ(names_in(folder / "Applications"), std::vector<std::string>{"Qelmar.app"});
}

TEST_F(UpdaterPluginTest, OldSignedReleaseUnderANewerVersionIsNotInstalled) {
  // A real release of 0.1.4, signed with the right key, offered as 0.1.6.
  const std::string old_release =
      test::make_tar_gz(test::app_entries("Qelmar.app", "0.1.4", "0.1.4"));
  // The signature fits these bytes, so the refusal has to come from the version found inside the
  // archive.
  publish(old_release, signer().sign(old_release));
  const json handle = handle_of(call(1, "plugin:updater|check", {{"timeout", 8000}}));
  ASSERT_TRUE(handle.is_object());
  EXPECT_EQ(call(2, "plugin:updater|download_and_install", {{"handle", handle}}),
            resolved(2, false, "the new app's version 0.1.4 is not the announced version 0.1.6"));
  EXPECT_EQ(qelmar::test::read_file(folder / "Applications/Qelmar.app/Contents/MacOS/qelmar"),
            "0.1.5");
  EXPECT_EQ(names_in(folder / "Applications"), std::vector<std::string>{"Qelmar.app"});
}

TEST_F(UpdaterPluginTest, EndlessBodiesEndAtTheirBoundsInBoundedMemory) {
  // 64 << 20 is 67108864, the number in the message expected below.
  options.limits.download.max_bytes = 64 << 20;
  server.handle("/download/varnel/updates/latest.json", [](const httplib::Request&,
                                                           httplib::Response& response) {
    // Blanks are legal before a JSON value, so no syntax error ends the read early. The limit of
    // 65536 bytes is reached after 16 pieces.
    response.set_chunked_content_provider("application/json", endless(std::string(4096, ' ')));
  });
  EXPECT_EQ(call(1, "plugin:updater|check", {{"timeout", 8000}}),
            resolved(1, false, "the update manifest is larger than 65536 bytes"));

  server.handle("/v0.1.6/Qelmar.app.tar.gz",
                [](const httplib::Request&, httplib::Response& response) {
                  response.set_chunked_content_provider("application/octet-stream",
                                                        endless(std::string(65536, 'u')));
                });
  // Replaces only the endless manifest. publish() would replace the endless archive as well.
  publish_manifest(signer().sign(new_bundle));
  const json handle = handle_of(call(2, "plugin:updater|check", {{"timeout", 8000}}));
  ASSERT_TRUE(handle.is_object());
  // ru_maxrss is a peak that never falls, so even a short-lived buffer of the whole body would
  // count. It is read after the check so that the check's own memory is left out. The test server
  // runs in this process and is included.
  struct rusage before {};
  ::getrusage(RUSAGE_SELF, &before);
  EXPECT_EQ(call(3, "plugin:updater|download_and_install", {{"handle", handle}}),
            resolved(3, false, "the update is larger than 67108864 bytes"));
  struct rusage after {};
  ::getrusage(RUSAGE_SELF, &after);
  // ru_maxrss is in KiB: far less than the 64 MiB received stayed in memory. (AddressSanitizer
  // keeps freed blocks in quarantine, so there the figure says nothing.)
#if !defined(__SANITIZE_ADDRESS__) && !QELMAR_HAS_ASAN
  EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 24 * 1024);
#endif
  EXPECT_EQ(names_in(folder / "Applications"), std::vector<std::string>{"Qelmar.app"});
}

TEST_F(UpdaterPluginTest, ATricklingDownloadFailsAndADownloadCanBeCancelled) {
  // At 20 bytes per second about 20 arrive in this window, far below the 1024 that are required.
  options.limits.download.rate_window = std::chrono::seconds(1);
  serve_trickle();
  const json slow = handle_of(call(1, "plugin:updater|check", {{"timeout", 8000}}));
  ASSERT_TRUE(slow.is_object());
  EXPECT_EQ(
      call(2, "plugin:updater|download_and_install", {{"handle", slow}}),
      resolved(2, false, "the update download is too slow: under 1024 bytes per second for 1 s"));

  // Releasing the handle cancels its download (with the usual rate window).
  drop_bridge();
  // With the one-second window the trickle would fail as too slow before the close could cancel
  // it. The bridge is dropped first so that the new one is registered with this value.
  options.limits.download.rate_window = UpdateDownloadLimits{}.rate_window;
  const json handle = handle_of(call(3, "plugin:updater|check", {{"timeout", 8000}}));
  ASSERT_TRUE(handle.is_object());
  {
    std::lock_guard lock(emitter->mutex);
    // start_download() looks for any Progress event, and those of the first download would satisfy
    // it at once.
    emitter->events.clear();
  }
  ASSERT_TRUE(start_download(4, handle));
  EXPECT_EQ(call(5, "plugin:updater|close", {{"handle", handle}}), resolved(5, true, nullptr));
  // Id 4 is the download's own answer, queued when the close ended it; the close itself was
  // answered under id 5.
  EXPECT_EQ(answers.next(), resolved(4, false, "the update download was cancelled"));
  EXPECT_EQ(names_in(folder / "Applications"), std::vector<std::string>{"Qelmar.app"});
}

TEST_F(UpdaterPluginTest, ClosingTheHandleEndsAStalledDownloadAtOnce) {
  serve_stalled();
  const json handle = handle_of(call(1, "plugin:updater|check", {{"timeout", 8000}}));
  ASSERT_TRUE(handle.is_object());
  ASSERT_TRUE(start_download(2, handle));
  // Nothing arrives after the first piece; the cancel must not wait for the 30 s rate window.
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(call(3, "plugin:updater|close", {{"handle", handle}}), resolved(3, true, nullptr));
  EXPECT_EQ(answers.next(), resolved(2, false, "the update download was cancelled"));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  EXPECT_EQ(names_in(folder / "Applications"), std::vector<std::string>{"Qelmar.app"});
}

TEST_F(UpdaterPluginTest, ShuttingDownStopsAndJoinsTheDownload) {
  // The default rate window applies here, so the trickle is still running when the bridge is
  // dropped.
  serve_trickle();
  const json handle = handle_of(call(1, "plugin:updater|check", {{"timeout", 8000}}));
  ASSERT_TRUE(handle.is_object());
  ASSERT_TRUE(start_download(2, handle));
  const auto start = std::chrono::steady_clock::now();
  drop_bridge();
  // The worker was joined: its answer is already there, and the staging folder is gone.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  // The answer queue belongs to the fixture, so it can be read after the bridge is gone.
  EXPECT_EQ(answers.next(), resolved(2, false, "the update download was cancelled"));
  EXPECT_EQ(names_in(folder / "Applications"), std::vector<std::string>{"Qelmar.app"});
}

TEST_F(UpdaterPluginTest, AnExceptionInTheWorkerBecomesAnErrorAnswer) {
  publish(new_bundle, signer().sign(new_bundle));
  const json handle = handle_of(call(1, "plugin:updater|check", {{"timeout", 8000}}));
  ASSERT_TRUE(handle.is_object());
  // The bad_alloc is raised inside emit(), on the plugin's side. If it left a thread's function
  // uncaught, std::terminate would end the whole test program.
  emitter->throw_on_progress = true;
  EXPECT_EQ(call(2, "plugin:updater|download_and_install", {{"handle", handle}}),
            resolved(2, false, "the updater ran out of memory"));
  // Changed only after the answer has arrived. The next call uses the same handle, so a failed
  // download must not use it up.
  emitter->throw_on_progress = false;
  // The plugin goes on working.
  EXPECT_EQ(call(3, "plugin:updater|download_and_install", {{"handle", handle}}),
            resolved(3, true, nullptr));
}

TEST_F(UpdaterPluginTest, LeftoversOfAnInterruptedUpdateAreSweptAtStart) {
  folder.write("Applications/.varnel-update-new-1765000000000000001/update.tar.gz", "part");
  folder.write("Applications/.varnel-update-swap-1765000000000000002/Contents/x", "old");
  // No message is sent: registering the plugins does the sweep, and it has to be finished when
  // this returns. The installed app must survive it.
  bridge();
  EXPECT_EQ(names_in(folder / "Applications"), std::vector<std::string>{"Qelmar.app"});
}

TEST_F(UpdaterPluginTest, AnswersNullWithoutUpdateAndForgetsClosedHandles) {
  server.serve_status("/download/varnel/updates/latest.json", 204);
  // The empty arguments also show that `timeout` may be left out.
  EXPECT_EQ(call(1, "plugin:updater|check", json::object()), resolved(1, true, nullptr));

  publish(new_bundle, signer().sign(new_bundle));
  const json handle = handle_of(call(2, "plugin:updater|check", {{"timeout", 8000}}));
  ASSERT_TRUE(handle.is_object());
  EXPECT_EQ(call(3, "plugin:updater|close", {{"handle", handle}}), resolved(3, true, nullptr));
  EXPECT_EQ(call(4, "plugin:updater|download_and_install", {{"handle", handle}}),
            resolved(4, false, "the update handle is not valid (it may have been closed)"));

  server.serve_status("/download/varnel/updates/latest.json", 500);
  EXPECT_EQ(call(5, "plugin:updater|check", {{"timeout", 8000}}),
            resolved(5, false, "update endpoint did not respond with a successful status code"));
  // A wrong type, two values below 1, a fraction and a number far beyond the range. The endpoint
  // still answers 500, so a value let through would give the status message instead.
  for (const json& timeout : {json("soon"), json(0), json(-5), json(0.5), json(1e300)}) {
    EXPECT_EQ(call(6, "plugin:updater|check", {{"timeout", timeout}}),
              resolved(6, false,
                       "invalid args: `timeout` must be a number of milliseconds from 1 to "
                       "2147483647"))
        << timeout;
  }
}

TEST_F(UpdaterPluginTest, TheAdministratorsPolicyTurnsTheUpdaterOff) {
  publish(new_bundle, signer().sign(new_bundle));
  // Taken before the policy exists, so that download_and_install is refused by its own look at the
  // policy and not for want of a handle.
  const json handle = handle_of(call(1, "plugin:updater|check", {{"timeout", 8000}}));
  ASSERT_TRUE(handle.is_object());

  // Rewrites the same file each time, so the variable set below goes on naming the current policy.
  const auto policy_with = [&](bool disabled) {
    folder.write("policy.plist",
                 std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">"
                             "<dict><key>DisableSelfUpdate</key>") +
                     (disabled ? "<true/>" : "<false/>") + "</dict></plist>\n");
  };
  policy_with(true);
  const qelmar::test::ScopedEnv policy("QELMAR_MANAGED_POLICY_FILE",
                                       (folder / "policy.plist").string());
  const std::string refusal = "自动更新已由管理员停用";
  EXPECT_EQ(call(2, "plugin:updater|check", {{"timeout", 8000}}), resolved(2, false, refusal));
  EXPECT_EQ(call(3, "plugin:updater|download_and_install", {{"handle", handle}}),
            resolved(3, false, refusal));
  // The refusal comes before any installer step and before the Started event.
  EXPECT_TRUE(steps.empty());
  EXPECT_TRUE(emitter->events.empty());
  EXPECT_EQ(qelmar::test::read_file(folder / "Applications/Qelmar.app/Contents/MacOS/qelmar"),
            "0.1.5");

  // The policy is read at each call: once it allows updates again, the same handle installs.
  policy_with(false);
  EXPECT_EQ(call(4, "plugin:updater|download_and_install", {{"handle", handle}}),
            resolved(4, true, nullptr));
  EXPECT_EQ(qelmar::test::read_file(folder / "Applications/Qelmar.app/Contents/MacOS/qelmar"),
            "0.1.6");
}

TEST(Relaunch, StartsTheProgramDetachedWithoutAShell) {
  qelmar::test::TempDir folder;
  const auto marker = folder / "started with";
  // The program writes its first argument into the file named by its second.
  const auto script = folder.write("program", "#!/bin/sh\necho \"$1\" > \"$2\"\n");
  fs::permissions(script, fs::perms::owner_all);
  // A shell would split this argument at the blank and the semicolon and replace `$(false)` with
  // nothing. Arriving unchanged shows that it was passed on as one string.
  auto started = start_detached({script.string(), "a b; $(false)", marker.string()});
  ASSERT_TRUE(started) << started.error();
  for (int i = 0; i < 200 && !fs::exists(marker); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  // The redirection creates the marker before echo fills it, so the file can exist while still
  // empty.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(qelmar::test::read_file(marker), "a b; $(false)\n");
  // A program that cannot be started is reported to the caller, even though it would have run
  // detached.
  EXPECT_FALSE(start_detached({(folder / "missing").string()}));
#if defined(__APPLE__)
  EXPECT_EQ(relaunch_command("/Applications/Q.app").value(),
            (std::vector<std::string>{"/usr/bin/open", "-n", "/Applications/Q.app"}));
#else
  // The executable that the bundle's Info.plist names.
  folder.write("Q.app/Contents/Info.plist", test::info_plist("com.varnel", "0.1.6", "run-q"));
  // `run-q` comes from the Info.plist written above; the file itself need not exist for the
  // command to be formed.
  EXPECT_EQ(relaunch_command(folder / "Q.app").value(),
            std::vector<std::string>{(folder / "Q.app/Contents/MacOS/run-q").string()});
  EXPECT_FALSE(relaunch_command(folder / "missing.app"));
#endif
}

}  // namespace
}  // namespace qelmar::desktop::updater
