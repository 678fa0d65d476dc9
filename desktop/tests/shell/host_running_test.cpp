// host_running through the real dispatcher: a SketchUp installation whose program is a copy of a
// small system program started by the test, seen as running for the item about to be installed
// and for the installed item, and no longer once the program ends.

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <filesystem>

#include "core/install/tests/zip_builder.hpp"
#include "desktop/tests/shell/shell_fixture.hpp"

namespace qelmar::desktop::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr std::string_view kRbzPath = "/download/su/Qelmar全景导出器_V1.0.rbz";

using qelmar::test::sha256_hex;

class HostRunningTest : public ShellTest {
 protected:
  HostRunningTest() {
    // A folder name with a space and Chinese characters, as users name them.
    const fs::path macos = home_ / "Applications/SketchUp 2024 草图/SketchUp.app/Contents/MacOS";
    fs::create_directories(macos);
    fs::copy_file("/bin/sleep", macos / "SketchUp");
    program_ = macos / "SketchUp";
  }
  ~HostRunningTest() override { stop_host(); }

  void start_host() {
    const std::string path = program_.string();
    std::string seconds = "60";
    char* argv[] = {const_cast<char*>(path.c_str()), seconds.data(), nullptr};
    ASSERT_EQ(::posix_spawn(&pid_, path.c_str(), nullptr, nullptr, argv, environ), 0);
  }
  void stop_host() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

  json extension_item() {
    auto bytes = demo_sample_bytes(kRbzPath);
    server_.serve_bytes(std::string(kRbzPath), bytes);
    return json{{"id", "su-panorama-exporter"},
                {"name", "全景导出"},
                {"kind", "plugin"},
                {"format", "rbz_plugin"},
                {"host", "sketchup"},
                {"version", "1.0.0"},
                {"min_sketchup_year", 2021},
                {"download_url",
                 "https://127.0.0.1:" + std::to_string(server_.port()) + std::string(kRbzPath)},
                {"sha256", sha256_hex(bytes)},
                {"size_bytes", bytes.size()},
                {"install_name", "su_halvex"}};
  }

  ordered_json running(const json& args) {
    auto answer = invoke("host_running", args);
    EXPECT_TRUE(answer) << answer.error();
    return answer ? *answer : ordered_json("error");
  }

  fs::path program_;
  pid_t pid_ = -1;
};

TEST_F(HostRunningTest, TheChosenInstallationRunsForTheNewAndTheInstalledItem) {
  const json item = extension_item();
  const ordered_json sketchup_2024 = {{"host", "SketchUp"}, {"name", "SketchUp 2024"}};
  EXPECT_EQ(running({{"item", item}}), nullptr);
  EXPECT_EQ(running({{"itemId", "su-panorama-exporter"}}), nullptr);  // not installed

  start_host();
  EXPECT_EQ(running({{"item", item}}), sketchup_2024);
  json asset = item;
  asset["kind"] = "asset";
  asset["format"] = "zip_asset";
  EXPECT_EQ(running({{"item", asset}}), nullptr);  // assets go to the program's own folder

  auto started = invoke("start_install", {{"item", item}});
  ASSERT_TRUE(started) << started.error();
  auto events = emitter_->wait_for_end(started->get<std::string>());
  ASSERT_FALSE(events.empty());
  ASSERT_EQ(events.back()["status"], "completed");
  EXPECT_EQ(running({{"itemId", "su-panorama-exporter"}}), sketchup_2024);

  stop_host();
  EXPECT_EQ(running({{"item", item}}), nullptr);
  EXPECT_EQ(running({{"itemId", "su-panorama-exporter"}}), nullptr);
}

TEST_F(HostRunningTest, AskingAboutNothingIsRefused) {
  for (const json& args : {json::object(), json{{"item", nullptr}}}) {
    auto answer = invoke("host_running", args);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), "请给出 item 或 itemId");
  }
}

}  // namespace
}  // namespace qelmar::desktop::test
