#pragma once
// Shared pieces of the shell's tests: a temporary HOME with its application-data folder, the
// real dispatcher pointed at a loopback HTTPS vendor server, and an emitter that records events.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "desktop/commands/dispatcher.hpp"
#include "desktop/install/task_runner.hpp"
#include "desktop/shell_context.hpp"
#include "desktop/tests/shell/demo_samples.hpp"
#include "tests/support/https_test_server.hpp"
#include "tests/support/scoped_env.hpp"
#include "tests/support/temp_dir.hpp"

namespace qelmar::desktop::test {

using nlohmann::ordered_json;

// Records every event; wait_for_end blocks until a task's final payload.
class RecordingEmitter final : public EventEmitter {
 public:
  void emit(std::string_view event, const ordered_json& payload) override;
  // The payloads of `task_id` in order, once its last event arrived (fails the test on timeout).
  std::vector<ordered_json> wait_for_end(const std::string& task_id,
                                         std::chrono::seconds timeout = std::chrono::seconds(30));
  std::vector<std::pair<std::string, ordered_json>> all() const;
  // Forgets the events recorded so far.
  void clear();
  // Called with every payload after it was recorded, on the emitting thread.
  void on_event(std::function<void(const ordered_json&)> hook);

 private:
  mutable std::mutex mutex_;
  std::function<void(const ordered_json&)> hook_;
  std::condition_variable changed_;
  std::vector<std::pair<std::string, ordered_json>> events_;
};

class ShellTest : public ::testing::Test {
 protected:
  ShellTest();

  // Runs `command` through the real dispatcher with the given arguments.
  TextResult<nlohmann::ordered_json> invoke(const std::string& command,
                                            const nlohmann::json& args = nullptr);
  // Rebuilds the dispatcher for another vendor server.
  void use_vendor(const VendorServer& vendor);

  VendorServer server_vendor() const;
  // A vendor on a loopback port that refuses connections.
  static VendorServer offline_vendor();

  std::filesystem::path app_data() const { return home_ / ".local/share/com.varnel"; }

  qelmar::test::TempDir home_;
  qelmar::test::ScopedHome scoped_home_;
  qelmar::test::HttpsTestServer server_;
  std::shared_ptr<RecordingEmitter> emitter_ = std::make_shared<RecordingEmitter>();
  Dispatcher dispatcher_;
  CommandContext context_;
  // Last, so that its workers are stopped and joined before anything they use goes.
  TaskRunner tasks_;
};

}  // namespace qelmar::desktop::test
