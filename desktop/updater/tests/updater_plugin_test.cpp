#include "desktop/updater/updater_plugin.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "desktop/commands/command_table.hpp"
#include "desktop/updater/relaunch.hpp"
#include "desktop/updater/tests/updater_fixtures.hpp"
#include "tests/support/https_test_server.hpp"

namespace qelmar::desktop::updater {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using nlohmann::ordered_json;
using test::TarEntry;

// Records emitted events.
class RecordingEmitter final : public EventEmitter {
 public:
  void emit(std::string_view event, const ordered_json& payload) override {
    std::lock_guard lock(mutex);
    events.emplace_back(std::string(event), payload);
  }
  std::mutex mutex;
  std::vector<std::pair<std::string, ordered_json>> events;
};

// Collects the answer scripts of deferred calls.
class Answers {
 public:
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
    changed_.wait_for(lock, std::chrono::seconds(30), [&] { return taken_ < scripts_.size(); });
    return taken_ < scripts_.size() ? scripts_[taken_++] : "no answer";
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> scripts_;
  std::size_t taken_ = 0;
};

class UpdaterPluginTest : public ::testing::Test {
 protected:
  UpdaterPluginTest() {
    folder.write("Applications/Qelmar.app/Contents/MacOS/qelmar", "0.1.5");
    options.settings.endpoints = {server.url("/download/varnel/updates/latest.json")};
    options.settings.current_version = "0.1.5";
    options.settings.extra_ca_file = server.ca_file();
    options.settings.public_key = signer().public_key();
    options.bundle = folder / "Applications/Qelmar.app";
    options.install_hooks.after_step = [this](std::string_view step, const fs::path&) {
      std::lock_guard lock(steps_mutex);
      steps.emplace_back(step);
    };
    options.end_event_loop = [this] { ++loop_ended; };
    options.start_program = [this](const fs::path& bundle) -> UpdateResult<void> {
      started.push_back(bundle);
      return {};
    };
  }

  static const test::MinisignKey& signer() {
    static const test::MinisignKey key;
    return key;
  }

  void publish(const std::string& archive, const std::string& signature) {
    server.serve_bytes("/v0.1.6/Qelmar.app.tar.gz", archive);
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

  Bridge& bridge() {
    if (!bridge_) {
      bridge_ = std::make_unique<Bridge>(
          commands, CommandContext(emitter, [] { return std::optional<fs::path>(); }));
      register_updater_plugins(*bridge_, options);
    }
    return *bridge_;
  }

  // Sends a call and returns its answer script, whether immediate or deferred.
  std::string call(int id, const std::string& command, const json& args) {
    auto sink = answers.sink();
    auto now = bridge().handle_message(
        json({{"id", id}, {"command", command}, {"args", args}}).dump(), sink);
    return now ? *now : answers.next();
  }

  static std::string resolved(int id, bool ok, const ordered_json& value) {
    return answer_script(id, ok, value);
  }

  // The handle in a successful check answer.
  static json handle_of(const std::string& script) {
    const auto begin = script.find(",true,");
    if (begin == std::string::npos) return nullptr;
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
  std::unique_ptr<Bridge> bridge_;
};

const std::string new_bundle = test::make_tar_gz({
    {"Qelmar.app/", TarEntry::Type::Folder, "", 0755},
    {"Qelmar.app/Contents/MacOS/qelmar", TarEntry::Type::File, "0.1.6", 0755},
});

TEST_F(UpdaterPluginTest, ChecksDownloadsInstallsAndRelaunches) {
  publish(new_bundle, signer().sign(new_bundle));

  const auto check = call(1, "plugin:updater|check", {{"timeout", 8000}});
  const json handle = handle_of(check);
  ASSERT_TRUE(handle.is_object()) << check;
  EXPECT_EQ(handle["rid"].type(), json::value_t::number_unsigned);
  EXPECT_EQ(handle["version"], "0.1.6");
  EXPECT_EQ(handle["currentVersion"], "0.1.5");
  EXPECT_EQ(handle["date"], "2026-12-01T08:00:00Z");
  EXPECT_EQ(handle["body"], "修复");
  EXPECT_EQ(handle["rawJson"]["version"], "v0.1.6");
  // The page's own key order.
  const auto begin = check.find(",true,") + 6;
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
  EXPECT_EQ(steps, (std::vector<std::string>{"unpacked", "moved-aside"}));

  // Progress: Started with the length, a Progress per chunk adding up to it, Finished.
  std::lock_guard lock(emitter->mutex);
  const auto& events = emitter->events;
  ASSERT_GE(events.size(), 3U);
  for (const auto& [name, payload] : events) EXPECT_EQ(name, progress_event);
  EXPECT_EQ(events.front().second.dump(), R"({"event":"Started","data":{"contentLength":)" +
                                              std::to_string(new_bundle.size()) + "}}");
  EXPECT_EQ(events.back().second.dump(), R"({"event":"Finished"})");
  std::size_t total = 0;
  for (std::size_t i = 1; i + 1 < events.size(); ++i) {
    EXPECT_EQ(events[i].second["event"], "Progress");
    total += events[i].second["data"]["chunkLength"].get<std::size_t>();
  }
  EXPECT_EQ(total, new_bundle.size());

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
  EXPECT_NE(answer.find("resolve(2,false,\"the update was signed with another key"),
            std::string::npos)
      << answer;
  EXPECT_TRUE(steps.empty());
  EXPECT_EQ(qelmar::test::read_file(folder / "Applications/Qelmar.app/Contents/MacOS/qelmar"),
            "0.1.5");
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(folder / "Applications")) {
    left.push_back(entry.path().filename().string());
  }
  EXPECT_EQ(left, std::vector<std::string>{"Qelmar.app"});
}

TEST_F(UpdaterPluginTest, AnswersNullWithoutUpdateAndForgetsClosedHandles) {
  server.serve_status("/download/varnel/updates/latest.json", 204);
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
  EXPECT_EQ(call(6, "plugin:updater|check", {{"timeout", "soon"}}),
            resolved(6, false, "invalid args: `timeout` must be a number of milliseconds"));
}

TEST(Relaunch, StartsTheProgramDetachedWithoutAShell) {
  qelmar::test::TempDir folder;
  const auto marker = folder / "started with";
  const auto script = folder.write("program", "#!/bin/sh\necho \"$1\" > \"$2\"\n");
  fs::permissions(script, fs::perms::owner_all);
  auto started = start_detached({script.string(), "a b; $(false)", marker.string()});
  ASSERT_TRUE(started) << started.error();
  for (int i = 0; i < 200 && !fs::exists(marker); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(qelmar::test::read_file(marker), "a b; $(false)\n");
  EXPECT_FALSE(start_detached({(folder / "missing").string()}));
#if defined(__APPLE__)
  EXPECT_EQ(relaunch_command("/Applications/Q.app"),
            (std::vector<std::string>{"/usr/bin/open", "-n", "/Applications/Q.app"}));
#else
  EXPECT_EQ(relaunch_command("/opt/q/qelmar"), std::vector<std::string>{"/opt/q/qelmar"});
#endif
}

}  // namespace
}  // namespace qelmar::desktop::updater
