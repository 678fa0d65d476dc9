#include "desktop/cli.hpp"

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "desktop/cli/interrupt.hpp"
#include "desktop/config.hpp"
#include "desktop/install/task_runner.hpp"

namespace qelmar::desktop {
namespace {

constexpr std::string_view usage =
    "usage: qelmar                        open the window\n"
    "       qelmar --version              print the version\n"
    "       qelmar invoke COMMAND [JSON]  run one command (JSON: the arguments object)";

// The command line's exit code after a task's final status; -1 for the others.
int exit_code_of(std::string_view status) {
  if (status == "completed") return 0;
  if (status == "failed") return 1;
  if (status == "cancelled") return kInterruptedExitCode;
  return -1;
}

std::string compact(const nlohmann::ordered_json& value) {
  return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

// Prints one line per event payload, serialised by a mutex. Lines are held back until the
// command's own result line has been printed, so that the result always comes first; the
// final statuses are remembered per task id for wait_for().
class CliEmitter final : public EventEmitter {
 public:
  explicit CliEmitter(std::ostream& out) : out_(out) {}

  void emit(std::string_view, const nlohmann::ordered_json& payload) override {
    std::lock_guard lock(mutex_);
    auto line = compact(payload);
    if (released_) {
      out_ << line << '\n' << std::flush;
    } else {
      held_.push_back(std::move(line));
    }
    if (!payload.is_object()) return;
    auto status = payload.find("status");
    if (status == payload.end() || !status->is_string()) return;
    const int code = exit_code_of(status->get_ref<const std::string&>());
    if (code < 0) return;
    auto task = payload.find("task_id");
    finished_[task != payload.end() && task->is_string() ? task->get<std::string>() : ""] = code;
    changed_.notify_all();
  }

  // Prints the result line, then everything held back; later events print at once.
  void release(const std::string& result_line) {
    std::lock_guard lock(mutex_);
    out_ << result_line << '\n';
    for (const auto& line : held_) out_ << line << '\n';
    out_ << std::flush;
    held_.clear();
    released_ = true;
  }

  // Waits until the task `task_id` (any task when empty) has ended; its exit code.
  int wait_for(const std::string& task_id) {
    std::unique_lock lock(mutex_);
    int code = 1;
    changed_.wait(lock, [&] {
      for (const auto& [task, result] : finished_) {
        if (task_id.empty() || task == task_id) {
          code = result;
          return true;
        }
      }
      return false;
    });
    return code;
  }

 private:
  std::ostream& out_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool released_ = false;
  std::vector<std::string> held_;
  std::map<std::string, int> finished_;
};

// Parse errors of the argument text can quote a long token; keep the line short.
std::string shorten(std::string text) {
  constexpr std::size_t limit = 200;
  if (text.size() <= limit) return text;
  std::size_t cut = limit;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  text.resize(cut);
  return text + "…";
}

}  // namespace

CliOutcome run_cli(const Dispatcher& commands, std::span<const std::string_view> args,
                   std::ostream& out, std::ostream& err) {
  if (args.size() == 1 && args[0] == "--version") {
    out << version << '\n' << std::flush;
    return {0};
  }
  if (args.size() == 1 && (args[0] == "--help" || args[0] == "-h")) {
    out << usage << '\n' << std::flush;
    return {0};
  }
  if (args.empty() || args[0] != "invoke" || args.size() < 2 || args.size() > 3) {
    err << usage << '\n' << std::flush;
    return {2};
  }

  const std::string_view name = args[1];
  nlohmann::json arguments = nlohmann::json::object();
  if (args.size() == 3) {
    try {
      arguments = nlohmann::json::parse(args[2]);
    } catch (const nlohmann::json::exception& error) {
      err << shorten(std::string("invalid JSON arguments: ") + error.what()) << '\n' << std::flush;
      return {1};
    }
  }

  auto emitter = std::make_shared<CliEmitter>(out);
  // Declared after the emitter: its workers are joined before the emitter goes.
  TaskRunner tasks;
  CommandContext context(
      emitter, [] { return app_data_dir(); }, &tasks);
  const CommandSpec* spec = commands.find(name);
  // Ctrl-C or SIGTERM during a long-running command cancels its task, which then ends with
  // "cancelled" (exit 130); started before the command's threads, so that they never see them.
  std::atomic<bool> interrupted = false;
  std::optional<InterruptWatcher> watcher;
  if (spec != nullptr && spec->long_running) {
    watcher.emplace([&](int) {
      interrupted = true;
      tasks.stop_all();
    });
  }
  auto result = commands.dispatch(name, arguments, context);
  if (!result) {
    err << result.error() << '\n' << std::flush;
    return {interrupted ? kInterruptedExitCode : 1};
  }
  emitter->release(compact(*result));
  if (spec == nullptr || !spec->long_running) return {0};
  const std::string task_id = result->is_string() ? result->get<std::string>() : std::string();
  return {emitter->wait_for(task_id)};
}

}  // namespace qelmar::desktop
