// cancel_install through the real dispatcher, against a loopback HTTPS server with a slow large
// body: a stop during the download, the verification, the installer's package check, right
// before activation, and during activation. After each the target is unchanged or complete, the
// task row and the installed record agree, and a second start goes on from what the first left.

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <future>
#include <random>
#include <string>
#include <utility>

#include "core/install/step_hook.hpp"
#include "core/install/tests/zip_builder.hpp"
#include "core/state/state_store.hpp"
#include "desktop/tests/shell/shell_fixture.hpp"

namespace qelmar::desktop::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

constexpr std::string_view kTaskId = "slow-pack@1.0.0";
constexpr std::string_view kCancelled = "安装已取消";

std::string random_bytes(std::size_t size) {
  std::string bytes(size, '\0');
  std::mt19937_64 random(7);
  for (auto& byte : bytes) byte = static_cast<char>(random());
  return bytes;
}

// The step hook is a plain function: it reaches the test through this.
std::function<void(std::string_view)> g_step;

class CancelInstallTest : public ShellTest {
 protected:
  CancelInstallTest() {
    qelmar::test::write_zip(package_, {{"pack/texture.bin", random_bytes(4u << 20)}});
    size_ = fs::file_size(package_);
    // About 2 ms per block of 64 KiB.
    server_.serve_file("/pack.zip", package_, {.pause = 2ms});
    // What an earlier install left in the target.
    home_.write(target() / "old.txt", "old");
    set_install_step_hook([](std::string_view step) {
      if (g_step) g_step(step);
    });
  }
  ~CancelInstallTest() override {
    set_install_step_hook(nullptr);
    g_step = nullptr;
  }

  json item() const {
    return json{{"id", "slow-pack"},
                {"name", "慢速素材包"},
                {"kind", "asset"},
                {"format", "zip_asset"},
                {"version", "1.0.0"},
                {"download_url", server_.url("/pack.zip")},
                {"sha256", qelmar::test::sha256_hex_of_file(package_)},
                {"size_bytes", size_},
                {"install_name", "slow-pack"}};
  }
  fs::path target() const { return app_data() / "assets" / "slow-pack"; }
  fs::path download() const { return app_data() / "downloads" / "slow-pack-1.0.0.zip"; }
  fs::path partial() const { return app_data() / "downloads" / "slow-pack-1.0.0.zip.part"; }

  void cancel() {
    auto answer = invoke("cancel_install", {{"taskId", kTaskId}});
    EXPECT_TRUE(answer) << answer.error();
    if (answer) {
      EXPECT_EQ(*answer, nullptr);
    }
  }

  // Starts the install and answers its events once it ended.
  std::vector<ordered_json> run_task() {
    emitter_->clear();
    server_.reset_counts();
    auto started = invoke("start_install", {{"item", item()}});
    EXPECT_TRUE(started) << started.error();
    return emitter_->wait_for_end(std::string(kTaskId));
  }

  DownloadTaskRecord row() {
    auto store = StateStore::open(app_data() / "state.sqlite");
    EXPECT_TRUE(store);
    auto rows = store->list_download_tasks();
    EXPECT_TRUE(rows && rows->size() == 1u);
    return rows && !rows->empty() ? rows->front() : DownloadTaskRecord{};
  }
  std::optional<InstalledRecord> installed() {
    auto store = StateStore::open(app_data() / "state.sqlite");
    EXPECT_TRUE(store);
    return *store->get_installed("slow-pack");
  }

  // The asset folder holds the earlier content only: no staging or backup folder beside it.
  void expect_target_unchanged() {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(app_data() / "assets")) {
      names.push_back(entry.path().filename().string());
    }
    EXPECT_EQ(names, std::vector<std::string>{"slow-pack"});
    EXPECT_EQ(qelmar::test::read_file(target() / "old.txt"), "old");
    EXPECT_FALSE(fs::exists(target() / "texture.bin"));
    EXPECT_FALSE(installed().has_value());
  }

  void expect_cancelled(const std::vector<ordered_json>& events, std::uint64_t downloaded) {
    ASSERT_FALSE(events.empty());
    const auto& last = events.back();
    EXPECT_EQ(last["status"], "cancelled");
    EXPECT_EQ(last["downloaded_bytes"], downloaded);
    EXPECT_EQ(last["total_bytes"], size_);
    EXPECT_EQ(last["error"], kCancelled);
    EXPECT_EQ(last["target_path"], nullptr);
    const auto stored = row();
    EXPECT_EQ(stored.status, "cancelled");
    EXPECT_EQ(stored.error, std::optional<std::string>(kCancelled));
    EXPECT_EQ(stored.downloaded_bytes, downloaded);
    EXPECT_FALSE(tasks_.running(std::string(kTaskId)));
  }

  // The second start completes: the new content in the target, row and record in step.
  void expect_second_start_completes() {
    auto events = run_task();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back()["status"], "completed");
    EXPECT_EQ(qelmar::test::read_file(target() / "texture.bin").size(), 4u << 20);
    EXPECT_EQ(row().status, "completed");
    auto record = installed();
    ASSERT_TRUE(record.has_value());
    EXPECT_EQ(record->target_path, target());
    EXPECT_FALSE(fs::exists(partial()));
  }

  fs::path package_ = home_ / "pack.zip";
  std::uint64_t size_ = 0;
};

TEST_F(CancelInstallTest, DuringTheDownloadThePartialFileStaysAndTheNextStartResumesIt) {
  emitter_->on_event([&](const ordered_json& event) {
    if (event["status"] == "downloading" && event["downloaded_bytes"] == 3 * 65536) cancel();
  });
  auto events = run_task();
  emitter_->on_event(nullptr);
  const std::uint64_t kept = fs::file_size(partial());
  EXPECT_GE(kept, 3u * 65536);
  EXPECT_LT(kept, size_);
  expect_cancelled(events, 3 * 65536);
  EXPECT_EQ(server_.request_count("/pack.zip"), 1u);
  expect_target_unchanged();

  expect_second_start_completes();
  EXPECT_EQ(server_.header_values("/pack.zip", "Range"),
            std::vector<std::string>{"bytes=" + std::to_string(kept) + "-"});
}

TEST_F(CancelInstallTest, DuringVerificationTheWholePartialFileIsVerifiedAgainWithoutARequest) {
  emitter_->on_event([&](const ordered_json& event) {
    if (event["status"] == "downloading" && event["downloaded_bytes"] == event["total_bytes"]) {
      cancel();
    }
  });
  auto events = run_task();
  emitter_->on_event(nullptr);
  expect_cancelled(events, size_);
  EXPECT_EQ(fs::file_size(partial()), size_);
  expect_target_unchanged();

  expect_second_start_completes();
  EXPECT_EQ(server_.request_count("/pack.zip"), 0u);
}

// Stopped in the installer (its package check) and right before activation (after the
// extraction): the verified package stays in downloads, the staging folder goes.
TEST_F(CancelInstallTest, DuringTheInstallBeforeActivationTheTargetStaysAsItWas) {
  for (const bool at_extracted : {false, true}) {
    SCOPED_TRACE(at_extracted ? "after extraction" : "package check");
    emitter_->on_event([&](const ordered_json& event) {
      if (!at_extracted && event["status"] == "installing") cancel();
    });
    g_step = [&](std::string_view step) {
      if (at_extracted && step == "extracted") cancel();
    };
    auto events = run_task();
    emitter_->on_event(nullptr);
    g_step = nullptr;
    expect_cancelled(events, size_);
    EXPECT_EQ(fs::file_size(download()), size_);
    expect_target_unchanged();
  }
  expect_second_start_completes();
  EXPECT_EQ(server_.request_count("/pack.zip"), 0u);
}

TEST_F(CancelInstallTest, AStopDuringActivationTakesEffectAfterItAndTheTaskCompletes) {
  bool asked = false;
  g_step = [&](std::string_view step) {
    if (step == "activated") {
      cancel();
      asked = true;
    }
  };
  auto events = run_task();
  g_step = nullptr;
  EXPECT_TRUE(asked);
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back()["status"], "completed");
  EXPECT_EQ(events.back()["target_path"], target().string());
  EXPECT_EQ(qelmar::test::read_file(target() / "texture.bin").size(), 4u << 20);
  EXPECT_EQ(row().status, "completed");
  auto record = installed();
  ASSERT_TRUE(record.has_value());
  ASSERT_EQ(record->backup_entries.size(), 1u);
  EXPECT_EQ(qelmar::test::read_file(record->backup_entries[0].backup_path / "old.txt"), "old");
}

TEST_F(CancelInstallTest, UnknownAndFinishedTasksAnswerThatTheyDoNotRun) {
  auto unknown = invoke("cancel_install", {{"taskId", "nothing@1"}});
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error(), "该安装任务不存在或已结束");

  auto events = run_task();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back()["status"], "completed");
  auto finished = invoke("cancel_install", {{"taskId", kTaskId}});
  ASSERT_FALSE(finished);
  EXPECT_EQ(finished.error(), "该安装任务不存在或已结束");

  auto missing = invoke("cancel_install", {{"task_id", kTaskId}});
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().find("taskId"), std::string::npos) << missing.error();
}

// While a task of the item runs, another version of it is refused with the text of a running
// task, and another item with the same install name is refused too; once the task has ended the
// other version runs.
TEST_F(CancelInstallTest, OneTaskOfAnItemAndOfAnInstallPlaceAtATime) {
  // The first task waits at its first event until the refusals have been seen.
  struct Release {
    std::promise<void> promise;
    bool done = false;
    void operator()() {
      if (!std::exchange(done, true)) promise.set_value();
    }
    ~Release() { (*this)(); }  // never leave the worker waiting
  } release;
  std::shared_future<void> released = release.promise.get_future().share();
  std::atomic<bool> held = false;
  emitter_->on_event([&held, released](const ordered_json&) {
    if (!held.exchange(true)) released.wait();
  });
  auto started = invoke("start_install", {{"item", item()}});
  ASSERT_TRUE(started) << started.error();

  auto newer = item();
  newer["version"] = "2.0.0";
  auto second_version = invoke("start_install", {{"item", newer}});
  ASSERT_FALSE(second_version);
  EXPECT_EQ(second_version.error(), "该插件的这个版本正在安装中，请等待当前安装任务结束后再试");

  auto same_place = item();
  same_place["id"] = "slow-pack-copy";
  auto other_item = invoke("start_install", {{"item", same_place}});
  ASSERT_FALSE(other_item);
  EXPECT_EQ(other_item.error(), "另一个安装任务正在写入同一安装位置，请等待该任务结束后再试");
  EXPECT_FALSE(tasks_.running("slow-pack@2.0.0"));
  EXPECT_FALSE(tasks_.running("slow-pack-copy@1.0.0"));

  release();
  ASSERT_FALSE(emitter_->wait_for_end(std::string(kTaskId)).empty());
  emitter_->on_event(nullptr);
  auto after = invoke("start_install", {{"item", newer}});
  ASSERT_TRUE(after) << after.error();
  auto events = emitter_->wait_for_end("slow-pack@2.0.0");
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back()["status"], "completed");
  EXPECT_EQ(installed()->version, "2.0.0");
}

// Shutdown (the window closing, the command line ending) cancels a running task and waits for
// its worker; afterwards nothing new starts.
TEST_F(CancelInstallTest, ShutdownCancelsTheRunningTaskWaitsForItAndRefusesNewOnes) {
  emitter_->clear();
  std::promise<void> downloading;
  std::atomic<bool> seen = false;  // the handler may run as a copy: the flag lives outside it
  emitter_->on_event([&](const ordered_json& event) {
    if (event["status"] == "downloading" && event["downloaded_bytes"] > 0 && !seen.exchange(true))
      downloading.set_value();
  });
  auto started = invoke("start_install", {{"item", item()}});
  ASSERT_TRUE(started) << started.error();
  downloading.get_future().wait();
  tasks_.shutdown();
  emitter_->on_event(nullptr);

  // Ended before shutdown() returned.
  auto all = emitter_->all();
  ASSERT_FALSE(all.empty());
  EXPECT_EQ(all.back().second["status"], "cancelled");
  EXPECT_EQ(row().status, "cancelled");
  EXPECT_TRUE(fs::exists(partial()));
  expect_target_unchanged();

  auto refused = invoke("start_install", {{"item", item()}});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "应用正在退出，无法开始新的安装任务");
}

}  // namespace
}  // namespace qelmar::desktop::test
