#pragma once
// One run of the command line: the page's bridge without a window (the command table and the
// framework operations, with the command line's own event emitter), and the inbox through which
// events, late answers and Ctrl-C reach the main thread in arrival order.

#include <atomic>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "desktop/bridge.hpp"
#include "desktop/install/task_runner.hpp"

namespace qelmar::desktop::cli {

struct InboxItem {
  enum class Kind { Event, Answer, Interrupt };
  Kind kind = Kind::Event;
  std::string event{};                          // Event: its name
  nlohmann::ordered_json payload{};             // Event: its payload
  TextResult<nlohmann::ordered_json> answer{};  // Answer: the late result of a deferred operation
};

// Receives from any thread; the main thread takes items out in order.
class Inbox final : public EventEmitter {
 public:
  void emit(std::string_view event, const nlohmann::ordered_json& payload) override;
  void answer(TextResult<nlohmann::ordered_json> result);
  void interrupt();
  InboxItem next();

  // Also hands every event to `watch` (nothing: no longer), on the emitting thread and before
  // the event is queued, so that a reader woken by it finds what `watch` recorded. Whoever reads
  // the inbox meanwhile may drop the event itself.
  using Watch = std::function<void(std::string_view event, const nlohmann::ordered_json& payload)>;
  void set_watch(Watch watch);

 private:
  void push(InboxItem item);

  std::mutex watch_mutex_;
  Watch watch_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<InboxItem> items_;
};

class Session {
 public:
  // `register_plugins` adds the framework operations (version, updater, process) to the bridge.
  Session(const Dispatcher& commands, const std::function<void(Bridge&)>& register_plugins,
          std::function<std::optional<std::filesystem::path>()> app_data_dir);

  // Runs a command of the table or a framework operation. A deferred operation is awaited; the
  // events that arrive meanwhile go to `on_event` (dropped without one).
  TextResult<nlohmann::ordered_json> call(
      std::string_view name, const nlohmann::json& args,
      const std::function<void(const InboxItem&)>& on_event = {});

  // Starts a command without awaiting it: an answer that comes at once is returned, a late one
  // arrives in the inbox as an event named after the command (its payload the result, or
  // {"error": text}).
  std::optional<TextResult<nlohmann::ordered_json>> begin(std::string_view name,
                                                          const nlohmann::json& args);

  // True for commands that answer at once and report through events until their task ends.
  bool long_running(std::string_view name) const;
  Inbox& inbox() { return *inbox_; }
  std::optional<std::filesystem::path> app_data_dir() const;

  // Ctrl-C (from any thread): while a task is followed it reaches the follower through the
  // inbox; otherwise the process ends at once with kExitInterrupted.
  void interrupt();
  void set_following(bool following) { following_ = following; }

 private:
  std::shared_ptr<Inbox> inbox_;
  // The install workers: joined when the session ends, before the inbox they report to.
  TaskRunner tasks_;
  Bridge bridge_;
  std::atomic<bool> following_ = false;
};

}  // namespace qelmar::desktop::cli
